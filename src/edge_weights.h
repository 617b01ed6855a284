/*
 * The edge weights of the pair estimators, without the fatal stop: the
 * translation weight over a window of rectangles (one overlap rule for every
 * window), no correction, and the isotropic weight; and the fatal stops for
 * a pair whose overlap area is zero.  Inline, so that the table pipeline and
 * the fast pair search evaluate the same expressions without a call per
 * pair.  The choice of weight by correction code is correction_rules.h.
 */
#ifndef INHOMPP_EDGE_WEIGHTS_H
#define INHOMPP_EDGE_WEIGHTS_H

#include <cmath>

#include "Klocnon.h"
#include "host.h"
#include "pair_primitives.h"
#include "window_tables.h"

namespace inhompp {

/* Correction codes of edge(); every other value selects the weed window. */
enum Correction {
    kWeedWindow = 0,     // translation, fixed 45-rectangle window
    kSpruceWindow = 1,   // translation, fixed 56 x 38 rectangle
    kNoCorrection = 2,   // weight 1
    kHostRectangle = 3,  // translation, sideEW x sideNS
    kWhaleWindow = 4,    // translation, fixed 31-rectangle window
    kIsotropic = 5,      // isotropic, sideEW x sideNS
};

/* The overlap rule: area of A intersected with B shifted by (h1, h2).
 * smaller and larger take A's bound first and the shifted bound second, the
 * difference first and 0 second, so a NaN difference clamps to 0. */
inline double overlap_term(const double* a, const double* b, double h1, double h2) {
    const double overlap1 = larger(smaller(a[2], b[2] + h1) - larger(a[0], b[0] + h1), 0);
    const double overlap2 = larger(smaller(a[3], b[3] + h2) - larger(a[1], b[1] + h2), 0);
    return overlap1 * overlap2;
}

/* Sum of the overlap terms of a window made of `groups` groups of `size`
 * rectangles: within each group every ordered pair (i, j), i outer; never two
 * rectangles of different groups.  A window of one rectangle is one group of
 * one, the whale window 31 groups of one, the cross one group of five, the
 * weed window nine groups of five. */
inline double overlap_area(const double* frames, int groups, int size, double h1, double h2) {
    double area = 0;
    for (int b = 0; b < groups; ++b) {
        const double* group = frames + 4 * size * b;
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                area = area + overlap_term(group + 4 * i, group + 4 * j, h1, h2);
            }
        }
    }
    return area;
}

/* Translation weight over a window: false when the area is exactly 0. */
inline bool translation_weight(const double* frames, int groups, int size, const Point& p1,
                               const Point& p2, double* weight) {
    const double h1 = p2.x - p1.x;
    const double h2 = p2.y - p1.y;
    const double area = overlap_area(frames, groups, size, h1, h2);
    if (area == 0) return false;
    *weight = 1 / area;
    return true;
}

inline bool rectangle_weight(const Point& p1, const Point& p2, double sideEW, double sideNS,
                             double* weight) {
    const double window[4] = {0, 0, sideEW, sideNS};
    return translation_weight(window, 1, 1, p1, p2, weight);
}

inline bool spruce_weight(const Point& p1, const Point& p2, double* weight) {
    return rectangle_weight(p1, p2, 56, 38, weight);
}

inline bool cross_weight(const Point& p1, const Point& p2, double* weight) {
    return translation_weight(kCrossFrames, 1, 5, p1, p2, weight);
}

inline bool whale_weight(const Point& p1, const Point& p2, double* weight) {
    return translation_weight(kWhaleFrames, 31, 1, p1, p2, weight);
}

inline bool weed_weight(const Point& p1, const Point& p2, double* weight) {
    return translation_weight(kWeedFrames, 9, 5, p1, p2, weight);
}

/* The isotropic weight: the inverse of the share of the circle of radius
 * dist around the first point that lies inside the window, from its
 * distances d1, d2 to the nearer vertical and the nearer horizontal side
 * (k1 when the circle misses the corner, k2 when it reaches past it). */
inline double isotropic_k1(double d1, double d2, double dist) {
    const double arg1 = d1 >= dist ? 0 : std::acos(d1 / dist);
    const double arg2 = d2 >= dist ? 0 : std::acos(d2 / dist);
    return 1 / (1 - (arg1 + arg2) / kPi);
}

inline double isotropic_k2(double d1, double d2, double dist) {
    const double arg1 = std::acos(d1 / dist);
    const double arg2 = std::acos(d2 / dist);
    return 1 / (0.75 - 0.5 * (arg1 + arg2) / kPi);
}

/* The centre's distances d1, d2 to the nearer vertical and the nearer
 * horizontal side, and d to the corner where they meet: only these two sides
 * count. */
struct IsotropicSides {
    double d1, d2, d;
};

inline IsotropicSides isotropic_sides(const Point& p1, double sideEW, double sideNS) {
    const double d1 = smaller(p1.x, sideEW - p1.x);
    const double d2 = smaller(p1.y, sideNS - p1.y);
    return {d1, d2, std::sqrt(d1 * d1 + d2 * d2)};
}

/* The weight of a pair at distance t1 from a centre with sides c. */
inline double isotropic_weight_at(const IsotropicSides& c, double t1) {
    if (t1 <= c.d) return isotropic_k1(c.d1, c.d2, t1);
    return isotropic_k2(c.d1, c.d2, t1);
}

inline double isotropic_weight(const Point& p1, const Point& p2, double sideEW, double sideNS) {
    return isotropic_weight_at(isotropic_sides(p1, sideEW, sideNS),
                               point_distance(p1.x, p1.y, p2.x, p2.y));
}

/* The fatal stops of a pair whose translation overlap area is zero: the
 * line with the shift and both points (the rectangle windows and the
 * cross), and the short line (the whale and weed windows). */
[[noreturn]] inline void stop_overlap_with_shift(const Point& p1, const Point& p2) {
    fatal_stop("area of overlap is 0 h1: %lf h2: %lf p1: %lf %lf p2 %lf %lf\n", p2.x - p1.x,
               p2.y - p1.y, p1.x, p1.y, p2.x, p2.y);
}

[[noreturn]] inline void stop_overlap_plain() { fatal_stop("area of overlap is 0\n"); }

}  // namespace inhompp

#endif
