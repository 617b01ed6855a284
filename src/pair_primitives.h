/*
 * The rules that every pair estimator shares, each written once, so that the
 * literal table pipeline and the fast path apply the very same expressions:
 * the distance of two points, the smaller/larger rule of min() and max(),
 * the sums and products that keep the first NaN, the bin width and the
 * distance-bin rule, the pair-correlation scan and range check, the
 * log-cubic intensity, the smoothing kernels and their selector, and pi.
 *
 * Every function is inline and compiles to the same IEEE operations in every
 * translation unit that uses it (-ffp-contract=off, no fast-math).
 */
#ifndef INHOMPP_PAIR_PRIMITIVES_H
#define INHOMPP_PAIR_PRIMITIVES_H

#include <cmath>
#include <cstddef>

#include "host.h"

namespace inhompp {

/* Bins per row of the neighbour table. */
constexpr int kTableBins = 200;
/* Bins that the K estimators file and read. */
constexpr int kKBins = 100;
/* Evaluation distances of the pair-correlation estimators. */
constexpr int kPcfDistances = 100;

constexpr double kPi = 3.141592653589793;
/* 2 pi as the pair-correlation and support sums write it (doubling is exact). */
constexpr double kTwoPi = 2 * kPi;
static_assert(kTwoPi == 6.283185307179586, "2 pi is the double the sums are written with");

/* The Euclidean distance of (x1, y1) and (x2, y2), as distance() computes
 * it: the x difference squared plus the y difference squared, then the root.
 * Exactly symmetric: swapping the points negates the differences exactly. */
inline double point_distance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

/* min() and max(): the first argument when the strict comparison holds, else
 * the second (so a NaN first argument yields the second, and the sign of
 * equal zeros follows the second). */
inline double smaller(double a1, double a2) { return a1 < a2 ? a1 : a2; }
inline double larger(double a1, double a2) { return a1 > a2 ? a1 : a2; }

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

/* The width of a distance bin of the K and pair-correlation estimators. */
inline double bin_width(double max_t) { return max_t / 100; }

/* The distance-bin rule: the bin of a pair at distance d is the integer part
 * of d / width when that quotient lies in [0, bins); otherwise the pair has
 * no bin and -1 is returned.  The quotient is range-checked as a double
 * before it becomes an int, so NaN and huge quotients never convert. */
inline int bin_of(double d, double width, int bins) {
    const double q = d / width;
    if (!(q >= 0.0 && q < static_cast<double>(bins))) return -1;
    return static_cast<int>(q);
}

/* The range check of the one-pattern pair correlation: the bandwidth must
 * leave the largest evaluation distance within the table's 200 bins. */
inline void check_extended_range(double max_t, double width, double bandwidth) {
    if (max_t + bandwidth > width * 200) fatal_stop("max_ext_t too small\n");
}

/* The scanned bins of one evaluation distance l (1..100) for a bandwidth span
 * given as the double bandwidth / width; false when no bin is scanned. */
inline bool pcf_bin_range(int l, double span_quotient, int* lower, int* upper) {
    // The span s is bandwidth / width truncated toward zero.  It is clamped as
    // a double before it becomes an int: beyond +-400 bins the clipped range
    // is the same (all bins, or none), and NaN scans nothing (a NaN
    // bandwidth passes no bandwidth test anyway).
    if (std::isnan(span_quotient)) return false;
    const double clamped =
        span_quotient > 400 ? 400 : (span_quotient < -400 ? -400 : span_quotient);
    const int s = static_cast<int>(clamped);
    int lo = l - 1 - s;
    int hi = l + s;
    if (lo < 0) lo = 0;
    if (hi > kTableBins - 1) hi = kTableBins - 1;
    *lower = lo;
    *upper = hi;
    return lo <= hi;
}

/* The pair-correlation term of one pair at evaluation distance r. */
inline double pcf_term(double weight, double kv, double r, double lambda_neighbour,
                       double lambda_centre) {
    return mul_nan_first(weight, kv) /
           mul_nan_first(mul_nan_first(r * kTwoPi, lambda_neighbour), lambda_centre);
}

/* The intensity at point `no`, whose y coordinate is y, as lm() gives it:
 * par[no] itself, or for a parametric intensity the log-cubic model
 * exp(b0 + b1 y + b2 y^2 + b3 y^3) of the four coefficients in par. */
inline double intensity_at(double y, const double* par, int no, int parametric) {
    if (parametric == 0) return par[no];
    return std::exp(((par[0] + par[1] * y) + par[2] * (y * y)) + par[3] * std::pow(y, 3.0));
}

/* Kernel codes of kernel(); every other value selects the uniform kernel. */
enum KernelType { kUniformKernel = 1, kEpanechnikovKernel = 2 };

/* The kernel that a code selects. */
inline KernelType kernel_type(int code) {
    return code == kEpanechnikovKernel ? kEpanechnikovKernel : kUniformKernel;
}

/* The kernel's half-width at evaluation distance r: the bandwidth, or for an
 * adaptive kernel the smaller of it and r, which keeps the kernel above
 * distance 0. */
inline double kernel_half_width(double bw, double r, int adaptive) {
    return adaptive == 0 ? bw : smaller(bw, r);
}

/* The uniform and Epanechnikov kernels of half-width h at offset t. */
inline double uniform_kernel(double t, double h) {
    if (h > std::fabs(t)) return 1 / (h + h);
    return 0;
}

inline double epanechnikov_kernel(double t, double h) {
    if (h > std::fabs(t)) {
        const double q = t / h;
        return (0.75 / h) * (1 - q * q);
    }
    return 0;
}

/* kernel(): the selected kernel at offset r - d. */
inline double kernel_value(double r, double d, double bw, int adaptive, int type) {
    const double t = r - d;
    const double h = kernel_half_width(bw, r, adaptive);
    switch (kernel_type(type)) {
        case kEpanechnikovKernel:
            return epanechnikov_kernel(t, h);
        case kUniformKernel:
        default:
            return uniform_kernel(t, h);
    }
}

}  // namespace inhompp

#endif
