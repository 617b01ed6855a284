/*
 * Internal interface of pairK.cpp: the rules that every pair estimator
 * shares (working storage, the distance-bin rule, edge weights without the
 * fatal stop, the fatal stop itself), so that the literal table pipeline and
 * the fast pair search apply each rule from one place.
 */
#ifndef INHOMPP_PAIRK_H
#define INHOMPP_PAIRK_H

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "Klocnon.h"
#include "host.h"

namespace inhompp {

/* Bins per row of the neighbour table. */
constexpr int kTableBins = 200;
/* Bins that the K estimators file and read. */
constexpr int kKBins = 100;
/* Evaluation distances of the pair-correlation estimators. */
constexpr int kPcfDistances = 100;
/* 2 pi as the pair-correlation and support sums write it. */
constexpr double kTwoPi = 6.283185307179586;

/* Zero-filled working storage of one call, released on every path. */
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t count) : data_(nullptr) {
        if (count == 0) return;
        data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (data_ == nullptr) out_of_memory();
    }
    ~Scratch() { std::free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* get() const { return data_; }
    T& operator[](std::size_t k) const { return data_[k]; }

private:
    T* data_;
};

/* The Euclidean distance of (x1, y1) and (x2, y2), as distance() computes
 * it: the x difference squared plus the y difference squared, then the root.
 * Exactly symmetric: swapping the points negates the differences exactly. */
inline double point_distance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

/* Sum and product whose NaN is the first operand's when both operands are
 * NaN.  IEEE 754 leaves open which payload a sum or product of two NaNs
 * carries, and a compiler may swap the operands of + and *, so plain
 * arithmetic could give one payload in the literal pipeline and another in
 * the fast path (and R tells NA from NaN by the payload).  Every running sum
 * of the estimators adds with add_nan_first(running, term), every product of
 * two inputs uses mul_nan_first: a running sum keeps the first NaN that
 * entered it, in every build.  Values that are not NaN are those of + and *;
 * a NaN made from numbers (inf - inf, 0 * inf) is the machine's. */
inline double add_nan_first(double a, double b) {
    const double r = a + b;
    if (r == r) return r;
    if (a != a) return a + a;  // a, quieted
    if (b != b) return b + b;
    return r;
}
inline double mul_nan_first(double a, double b) {
    const double r = a * b;
    if (r == r) return r;
    if (a != a) return a + a;
    if (b != b) return b + b;
    return r;
}

/* Count as a size, 0 for a negative count. */
inline std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

/* The distance-bin rule: the bin of a pair at distance d is the integer part
 * of d / width when that quotient lies in [0, bins); otherwise the pair has
 * no bin and -1 is returned.  The quotient is range-checked as a double
 * before it becomes an int, so NaN and huge quotients never convert. */
inline int bin_of(double d, double width, int bins) {
    const double q = d / width;
    if (!(q >= 0.0 && q < static_cast<double>(bins))) return -1;
    return static_cast<int>(q);
}

/* Copies a pattern's coordinates into Point records (number 0, next null). */
void fill_points(Point* points, int n, const double* x, const double* y);

/* The neighbour table of one call: n rows of 200 heads, zero-filled, passed
 * through init(); its nodes and head array are released on every path. */
class NeighbourTable {
public:
    explicit NeighbourTable(int rows);
    ~NeighbourTable();
    NeighbourTable(const NeighbourTable&) = delete;
    NeighbourTable& operator=(const NeighbourTable&) = delete;
    Pointptr* heads() const { return heads_.get(); }

private:
    int rows_;
    Scratch<Pointptr> heads_;
};

/* The fatal stop that edge() takes for a pair with zero overlap area, with
 * the message of the correction that `correctype` selects. */
[[noreturn]] void stop_zero_overlap(const Point& centre, const Point& neighbour, int correctype);

/* The pair-correlation term of one pair at evaluation distance r. */
inline double pcf_term(double weight, double kv, double r, double lambda_neighbour,
                       double lambda_centre) {
    return mul_nan_first(weight, kv) /
           mul_nan_first(mul_nan_first(r * kTwoPi, lambda_neighbour), lambda_centre);
}

/* The scanned bins of one evaluation distance l (1..100) for a bandwidth span
 * given as the double bandwidth / width; false when no bin is scanned. */
bool pcf_bin_range(int l, double span_quotient, int* lower, int* upper);

}  // namespace inhompp

#endif
