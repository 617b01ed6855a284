/*
 * The K bin of a pair read from its squared distance, exactly as the bin
 * rule computes it from the distance (the fast K sums' pair loops), and
 * the squares below which a pair's distance stays within a cap.
 */
#ifndef INHOMPP_SQUARED_BINS_H
#define INHOMPP_SQUARED_BINS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pair_primitives.h"

namespace inhompp {
namespace fast {

/* The K bin of a pair as a function of s = dx * dx + dy * dy, as computed.
 * bin_of(point_distance(...), width, 100) is the integer part of
 * fl(fl(sqrt(s)) / width) while that is below 100; for width > 0 both the
 * root and the quotient are correctly rounded and so never decrease as s
 * grows.  The pairs whose quotient is k or more are therefore those with
 * s >= edge[k], edge[k] being the smallest double with that property: the
 * bin of s is the largest k < 100 with s >= edge[k], and s >= edge[100] has
 * no bin.  The edges are found once per call by bisection over the doubles
 * with the expressions of point_distance and bin_of themselves, so the pair
 * loop needs neither root nor quotient to file a pair exactly. */
struct SquaredBinEdges {
    double edge[kKBins + 2];  // edge[0] = 0, edge[kKBins + 1] = +inf
    double guess_scale;       // 1 / width^2: sqrt(s * guess_scale) is near the quotient
};

/* The edges of `width`; false where the bins are not read from s (width not
 * positive, or so small or large that its square leaves the normal
 * doubles). */
inline bool squared_bin_edges(double width, SquaredBinEdges* e) {
    if (!(width >= 0x1p-300 && width <= 0x1p300)) return false;
    const std::uint64_t inf_bits = 0x7ff0000000000000ULL;
    auto value = [](std::uint64_t bits) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    e->edge[0] = 0;
    std::uint64_t lo = 0;  // the edges never decrease: each search starts at the last
    for (int k = 1; k <= kKBins; ++k) {
        // Smallest bits b in [lo, inf_bits] whose double reaches quotient k.
        std::uint64_t a = lo, b = inf_bits;
        while (a < b) {
            const std::uint64_t mid = a + (b - a) / 2;
            const double q = std::sqrt(value(mid)) / width;
            if (q >= static_cast<double>(k)) {
                b = mid;
            } else {
                a = mid + 1;
            }
        }
        e->edge[k] = value(a);
        lo = a;
    }
    e->edge[kKBins + 1] = std::numeric_limits<double>::infinity();
    e->guess_scale = 1 / (width * width);
    return true;
}

/* The least square s with sqrt(s) > cap (correctly rounded, so increasing
 * in s): a pair whose computed squared distance s lies below it has a
 * computed distance of at most cap, and no other pair has.  0 for a cap
 * that is negative or NaN (no pair), +inf for an infinite cap. */
inline double squared_cap(double cap) {
    if (!(cap >= 0)) return 0;
    if (cap == std::numeric_limits<double>::infinity()) return cap;
    double s = cap * cap;  // within a few units of the last place of the bound
    if (std::sqrt(s) > cap) {
        while (s > 0 && std::sqrt(std::nextafter(s, 0.0)) > cap) s = std::nextafter(s, 0.0);
        return s;
    }
    while (!(std::sqrt(s) > cap)) s = std::nextafter(s, std::numeric_limits<double>::infinity());
    return s;
}

/* The bin of a squared distance s below edge[100], from a guess. */
inline int squared_bin(const SquaredBinEdges& e, double s, int guess) {
    int b = guess < 0 ? 0 : (guess > kKBins ? kKBins : guess);
    while (s >= e.edge[b + 1]) ++b;
    while (s < e.edge[b]) --b;
    return b;
}

}  // namespace fast
}  // namespace inhompp

#endif
