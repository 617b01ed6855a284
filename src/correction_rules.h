/*
 * The edge correction of a call, chosen once from its code: one rule object
 * per correction (codes of the Correction enum, every other code meaning
 * the weed window), each with the weight that edge() gives a pair, the stop
 * that edge() takes for a zero overlap area, and one trait, the form in
 * which the vector pair loops can compute the same weight.  with_rule() is
 * the only place where a correction code is turned into a rule; edge(), the
 * fatal stop and the fast pair sums all go through it.
 */
#ifndef INHOMPP_CORRECTION_RULES_H
#define INHOMPP_CORRECTION_RULES_H

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Klocnon.h"
#include "edge_weights.h"

namespace inhompp {

/* How the vector pair loops can weight a pair under a rule: not at all (the
 * pair is left to the rule itself), by 1, by the translation weight of the
 * rectangle [0, frame_ew()] x [0, frame_ns()] (rectangle_weights_avx), or by
 * the isotropic weight in that rectangle (1 for a pair closer than the
 * nearer sides, the rule itself for the others). */
enum class VectorWeight { kScalar, kUnit, kRectangle, kIsotropic };

/* Each rule: operator() is edge()'s weight without the stop (false when the
 * overlap area is exactly zero, *w then unwritten), with the centre first;
 * kStopShowsShift says which line the stop prints. */
struct RectangleRule {
    double ew, ns;
    static constexpr VectorWeight kVectorWeight = VectorWeight::kRectangle;
    static constexpr bool kStopShowsShift = true;
    double frame_ew() const { return ew; }
    double frame_ns() const { return ns; }
    bool operator()(const Point& c, const Point& n, double* w) const {
        return rectangle_weight(c, n, ew, ns, w);
    }
};
struct SpruceRule {
    static constexpr VectorWeight kVectorWeight = VectorWeight::kRectangle;
    static constexpr bool kStopShowsShift = true;
    double frame_ew() const { return 56; }
    double frame_ns() const { return 38; }
    bool operator()(const Point& c, const Point& n, double* w) const {
        return spruce_weight(c, n, w);
    }
};
struct NoCorrectionRule {
    static constexpr VectorWeight kVectorWeight = VectorWeight::kUnit;
    static constexpr bool kStopShowsShift = false;  // never stops
    double frame_ew() const { return 0; }
    double frame_ns() const { return 0; }
    bool operator()(const Point&, const Point&, double* w) const {
        *w = 1.0;
        return true;
    }
};
struct IsotropicRule {
    double ew, ns;
    static constexpr VectorWeight kVectorWeight = VectorWeight::kIsotropic;
    static constexpr bool kStopShowsShift = false;  // never stops
    double frame_ew() const { return ew; }
    double frame_ns() const { return ns; }
    bool operator()(const Point& c, const Point& n, double* w) const {
        *w = isotropic_weight(c, n, ew, ns);
        return true;
    }
};
struct WhaleRule {
    static constexpr VectorWeight kVectorWeight = VectorWeight::kScalar;
    static constexpr bool kStopShowsShift = false;
    double frame_ew() const { return 0; }
    double frame_ns() const { return 0; }
    bool operator()(const Point& c, const Point& n, double* w) const {
        return whale_weight(c, n, w);
    }
};
struct WeedRule {
    static constexpr VectorWeight kVectorWeight = VectorWeight::kScalar;
    static constexpr bool kStopShowsShift = false;
    double frame_ew() const { return 0; }
    double frame_ns() const { return 0; }
    bool operator()(const Point& c, const Point& n, double* w) const {
        return weed_weight(c, n, w);
    }
};

/* body(rule) for the rule of correction code `code` in the window
 * sideEW x sideNS.  Always inlined: edge() dispatches once per pair through
 * it, and a call there would cost the literal pipeline a tenth of its time. */
template <class Body>
__attribute__((always_inline)) inline decltype(auto) with_rule(int code, double ew, double ns,
                                                               Body&& body) {
    switch (code) {
        case kHostRectangle:
            return body(RectangleRule{ew, ns});
        case kSpruceWindow:
            return body(SpruceRule{});
        case kNoCorrection:
            return body(NoCorrectionRule{});
        case kIsotropic:
            return body(IsotropicRule{ew, ns});
        case kWhaleWindow:
            return body(WhaleRule{});
        case kWeedWindow:
        default:
            return body(WeedRule{});
    }
}

/* The weight that edge() returns for the pair, without the fatal stop: false
 * when the translation overlap area is exactly zero (then *weight is not
 * written), true otherwise.  `centre` is the first point. */
inline bool edge_weight(const Point& centre, const Point& neighbour, int correctype, double sideEW,
                        double sideNS, double* weight) {
    return with_rule(correctype, sideEW, sideNS,
                     [&](const auto& rule) { return rule(centre, neighbour, weight); });
}

/* The fatal stop that edge() takes for a pair with zero overlap area, with
 * the message of the correction that `correctype` selects. */
[[noreturn]] inline void stop_zero_overlap(const Point& centre, const Point& neighbour,
                                           int correctype) {
    const bool shift =
        with_rule(correctype, 0, 0, [](const auto& rule) { return rule.kStopShowsShift; });
    if (shift) stop_overlap_with_shift(centre, neighbour);
    stop_overlap_plain();
}

#if defined(__x86_64__) && defined(__GNUC__)
/* The translation weights 1 / |W intersected with W + h| of four pairs in the
 * window W = [0, ew] x [0, ns], h = neighbour - centre, by the overlap rule
 * of rectangle_weight(); `none` gets the lanes whose area is exactly 0 (their
 * weight is not used). */
__attribute__((target("avx"))) inline __m256d rectangle_weights_avx(__m256d cx, __m256d cy,
                                                                    __m256d nx, __m256d ny,
                                                                    __m256d ew, __m256d ns,
                                                                    int* none) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d h1 = _mm256_sub_pd(nx, cx);
    const __m256d h2 = _mm256_sub_pd(ny, cy);
    const __m256d o1 = _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(ew, _mm256_add_pd(ew, h1)),
                                                   _mm256_max_pd(zero, _mm256_add_pd(zero, h1))),
                                     zero);
    const __m256d o2 = _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(ns, _mm256_add_pd(ns, h2)),
                                                   _mm256_max_pd(zero, _mm256_add_pd(zero, h2))),
                                     zero);
    const __m256d area = _mm256_mul_pd(o1, o2);
    *none = _mm256_movemask_pd(_mm256_cmp_pd(area, zero, _CMP_EQ_OQ));
    return _mm256_div_pd(_mm256_set1_pd(1.0), area);
}
#endif

}  // namespace inhompp

#endif
