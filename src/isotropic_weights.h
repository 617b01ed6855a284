/*
 * The isotropic weights of many pairs of one centre at once, for the vector
 * pair loops: bit for bit the values of isotropic_weight() (edge_weights.h)
 * for the same centre and neighbours, in less time per pair.
 *
 * The weight of a pair is 1 / (1 - (arg1 + arg2) / pi) when the circle stays
 * within the corner distance and 1 / (0.75 - 0.5 * (arg1 + arg2) / pi)
 * beyond it, each arc term either the literal 0 or acos(d / dist).  Almost
 * all of its cost is the C library's acos, and most of that is not the
 * arithmetic but mispredicted branches: acos takes one of several paths by
 * the range of its argument, and the arguments of consecutive pairs jump
 * between ranges at random.  So the weights are formed in four passes:
 *   1. four pairs at a time, the branch of each weight and the arc terms
 *      that need acos, by comparing the squared distance with limits found
 *      once per centre (root_limit: the very outcome of the scalar tests on
 *      the root), and a list of those arc terms;
 *   2. four at a time, their ratios d1 / dist and d2 / dist (the very IEEE
 *      operations of the scalar expressions, on the same operands) and the
 *      range of each;
 *   3. acos of every listed ratio, called one at a time exactly as the scalar
 *      formula calls it, but grouped by the range of its argument (a
 *      counting sort), so that its branches are predicted: the grouping only
 *      orders the calls, each value is acos of the same argument;
 *   4. four at a time, the weights from the arc terms, by the scalar
 *      expression's operations in its order.
 * A lane whose weight is not a number is given isotropic_weight() itself, so
 * that even a NaN's payload is the scalar one (a sum of two NaNs may carry
 * either, depending on how the compiler orders the operands).
 */
#ifndef INHOMPP_ISOTROPIC_WEIGHTS_H
#define INHOMPP_ISOTROPIC_WEIGHTS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Klocnon.h"
#include "edge_weights.h"
#include "pair_primitives.h"

namespace inhompp {

/* The ranges of acos's argument in which the C library's acos takes one
 * path each: glibc's x86-64 acos splits at these bounds (for a non-negative
 * argument, comparing the double is comparing the high word of its bits, on
 * which glibc branches).  Another library may split elsewhere, and then the
 * grouping only helps less: no value depends on it.  Negative and NaN
 * arguments join the first group. */
constexpr int kAcosGroups = 8;
constexpr double kAcosBounds[kAcosGroups - 1] = {0.125,    0.5,     0.75, 0.921875,
                                                 0.953125, 0.96875, 1.0};

/* The largest s with sqrt(s) <= d, for a test !(d >= sqrt(s)) as the single
 * comparison s > limit (sqrt is correctly rounded, so it never decreases as
 * s grows, and the s that pass d >= sqrt(s) are those up to the limit).
 * False where d is too small or too large for the square to be searched
 * among the normal doubles; a NaN or negative d passes no s (-inf), a zero
 * d only s = 0. */
inline bool root_limit(double d, double* limit) {
    if (d != d || d < 0) {
        *limit = -HUGE_VAL;
        return true;
    }
    if (d == 0) {
        *limit = 0;
        return true;
    }
    if (d == HUGE_VAL) {
        *limit = HUGE_VAL;
        return true;
    }
    if (!(d >= 0x1p-500 && d <= 0x1p500)) return false;
    double c = d * d;  // within an ulp or two of the limit
    while (std::sqrt(c) > d) c = std::nextafter(c, 0.0);
    while (std::sqrt(std::nextafter(c, HUGE_VAL)) <= d) c = std::nextafter(c, HUGE_VAL);
    *limit = c;
    return true;
}

/* Working storage of the batched weights, per worker; grown, never shrunk. */
struct IsotropicScratch {
    std::vector<double> arc;        // arc terms: pair t's at t and at stride + t
    std::vector<double> far;        // all bits set where the circle reaches past the corner
    std::vector<double> square[2];  // s of each listed arc term, per side
    std::vector<std::uint64_t> slot[2], group;         // where it goes; its acos group
    std::vector<double> ratio, sorted_ratio;           // the acos arguments
    std::vector<std::uint64_t> all_slot, sorted_slot;  // their arc slots
    std::vector<std::uint32_t> weighted;               // quartets with an arc term
    std::size_t stride = 0;

    void room(std::size_t pairs) {
        stride = pairs + 4;
        if (arc.size() >= 2 * stride) return;
        arc.resize(2 * stride);
        far.resize(stride);
        for (int side = 0; side < 2; ++side) {
            square[side].resize(stride + 4);
            slot[side].resize(stride + 4);
        }
        for (auto* v : {&ratio, &sorted_ratio}) v->resize(2 * stride + 8);
        for (auto* v : {&all_slot, &sorted_slot, &group}) v->resize(2 * stride + 8);
        weighted.resize(stride / 4 + 1);
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
/* For each mask of four 64-bit lanes, the vpermps indices that move the
 * lanes set, in order, to the front. */
struct LaneCompress {
    alignas(32) std::int32_t lanes[16][8];
    constexpr LaneCompress() : lanes{} {
        for (int mask = 0; mask < 16; ++mask) {
            int out = 0;
            for (int lane = 0; lane < 4; ++lane) {
                if (((mask >> lane) & 1) == 0) continue;
                lanes[mask][2 * out] = 2 * lane;
                lanes[mask][2 * out + 1] = 2 * lane + 1;
                ++out;
            }
        }
    }
};
inline constexpr LaneCompress kLaneCompress{};

/* Stores the 64-bit lanes of v that `mask` selects, in order, at out. */
__attribute__((target("avx2"))) inline void store_lanes(void* out, __m256i v, int mask) {
    const __m256i perm =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneCompress.lanes[mask]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(v, perm));
}

/* w[t] = isotropic_weight(centre, (x[t], y[t]), ew, ns) for t < n, given
 * s[t], the squared distance dx * dx + dy * dy of the pair with dx =
 * centre.x - x[t] and dy = centre.y - y[t], as point_distance() forms it,
 * never a NaN (a filed pair's).  s, x, y and w have room for n rounded up to
 * a multiple of 4 (the lanes beyond n are read, and w's are written, but
 * never used). */
__attribute__((target("avx2"))) inline void isotropic_weights_avx2(
    const Point& centre, double ew, double ns, const double* s, const double* x, const double* y,
    std::size_t n, IsotropicScratch* sc, double* w) {
    const IsotropicSides sides = isotropic_sides(centre, ew, ns);
    sc->room(n);
    double* arc1 = sc->arc.data();
    double* arc2 = arc1 + sc->stride;
    double* far = sc->far.data();
    std::uint32_t* weighted = sc->weighted.data();
    std::size_t quartets = 0, listed[2] = {0, 0};
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const double dside[2] = {sides.d1, sides.d2};
    // Pass 1: the branch of each pair's weight and its arc terms that need
    // acos: k2 unless t1 <= d (so also when a comparison meets a NaN); in k2
    // both arc terms are acos, in k1 each one where !(d_i >= dist).  With
    // the limits of root_limit() these are comparisons of s, no root.
    double limit1, limit2, limit_corner;
    const bool squares = root_limit(sides.d1, &limit1) && root_limit(sides.d2, &limit2) &&
                         root_limit(sides.d, &limit_corner);
    const __m256d lim1 = _mm256_set1_pd(squares ? limit1 : sides.d1);
    const __m256d lim2 = _mm256_set1_pd(squares ? limit2 : sides.d2);
    const __m256d limc = _mm256_set1_pd(squares ? limit_corner : sides.d);
    __m256i at = _mm256_setr_epi64x(0, 1, 2, 3);
    const __m256i four = _mm256_set1_epi64x(4);
    const __m256i second = _mm256_set1_epi64x(static_cast<long long>(sc->stride));
    for (std::size_t t = 0; t < n; t += 4, at = _mm256_add_epi64(at, four)) {
        const int valid = n - t < 4 ? (1 << (n - t)) - 1 : 15;
        const __m256d s4 = _mm256_loadu_pd(s + t);
        __m256d beyond, need1, need2;
        if (squares) {
            beyond = _mm256_cmp_pd(s4, limc, _CMP_GT_OQ);
            need1 = _mm256_or_pd(beyond, _mm256_cmp_pd(s4, lim1, _CMP_GT_OQ));
            need2 = _mm256_or_pd(beyond, _mm256_cmp_pd(s4, lim2, _CMP_GT_OQ));
        } else {
            const __m256d dist = _mm256_sqrt_pd(s4);
            beyond = _mm256_cmp_pd(dist, limc, _CMP_NLE_UQ);
            need1 = _mm256_or_pd(beyond, _mm256_cmp_pd(lim1, dist, _CMP_NGE_UQ));
            need2 = _mm256_or_pd(beyond, _mm256_cmp_pd(lim2, dist, _CMP_NGE_UQ));
        }
        const int m1 = _mm256_movemask_pd(need1) & valid;
        const int m2 = _mm256_movemask_pd(need2) & valid;
        _mm256_storeu_pd(w + t, one);  // 1 / (1 - (0 + 0) / pi) is 1 exactly
        _mm256_storeu_pd(far + t, beyond);
        _mm256_storeu_pd(arc1 + t, zero);
        _mm256_storeu_pd(arc2 + t, zero);
        weighted[quartets] = static_cast<std::uint32_t>(t);
        quartets += (m1 | m2) != 0 ? 1 : 0;
        store_lanes(sc->square[0].data() + listed[0], _mm256_castpd_si256(s4), m1);
        store_lanes(sc->slot[0].data() + listed[0], at, m1);
        listed[0] += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(m1)));
        store_lanes(sc->square[1].data() + listed[1], _mm256_castpd_si256(s4), m2);
        store_lanes(sc->slot[1].data() + listed[1], _mm256_add_epi64(at, second), m2);
        listed[1] += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(m2)));
    }
    // Pass 2: the ratios d_i / dist, four at a time, and their acos groups.
    double* ratio = sc->ratio.data();
    std::uint64_t* all_slot = sc->all_slot.data();
    std::uint64_t* group = sc->group.data();
    __m256d bound[kAcosGroups - 1];
    for (int g = 0; g < kAcosGroups - 1; ++g) bound[g] = _mm256_set1_pd(kAcosBounds[g]);
    std::size_t total = 0;
    for (int side = 0; side < 2; ++side) {
        const __m256d d = _mm256_set1_pd(dside[side]);
        const double* sq = sc->square[side].data();
        const std::uint64_t* sl = sc->slot[side].data();
        for (std::size_t q = 0; q < listed[side]; q += 4) {
            const __m256d r = _mm256_div_pd(d, _mm256_sqrt_pd(_mm256_loadu_pd(sq + q)));
            __m256i g = _mm256_setzero_si256();
            for (int b = 0; b < kAcosGroups - 1; ++b) {
                g = _mm256_sub_epi64(g,
                                     _mm256_castpd_si256(_mm256_cmp_pd(r, bound[b], _CMP_GE_OQ)));
            }
            _mm256_storeu_pd(ratio + total + q, r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(group + total + q), g);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(all_slot + total + q),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sl + q)));
        }
        total += listed[side];
    }
    // Pass 3: the acos calls, group by group: a counting sort of the list in
    // four interleaved streams (entry q in stream q % 4), so that no one
    // counter is a chain through the whole list.
    const std::size_t padded = (total + 3) & ~static_cast<std::size_t>(3);
    for (std::size_t q = total; q < padded; ++q) group[q] = kAcosGroups;  // a group of its own
    std::size_t count0[kAcosGroups + 1] = {}, count1[kAcosGroups + 1] = {};
    std::size_t count2[kAcosGroups + 1] = {}, count3[kAcosGroups + 1] = {};
    for (std::size_t q = 0; q < padded; q += 4) {
        ++count0[group[q]];
        ++count1[group[q + 1]];
        ++count2[group[q + 2]];
        ++count3[group[q + 3]];
    }
    std::size_t next = 0;
    for (int g = 0; g <= kAcosGroups; ++g) {  // the starts, counts turned into them
        const std::size_t c0 = count0[g], c1 = count1[g], c2 = count2[g], c3 = count3[g];
        count0[g] = next;
        count1[g] = next + c0;
        count2[g] = next + c0 + c1;
        count3[g] = next + c0 + c1 + c2;
        next += c0 + c1 + c2 + c3;
    }
    double* sorted_ratio = sc->sorted_ratio.data();
    std::uint64_t* sorted_slot = sc->sorted_slot.data();
    for (std::size_t q = 0; q < padded; q += 4) {
        const std::size_t p0 = count0[group[q]]++;
        const std::size_t p1 = count1[group[q + 1]]++;
        const std::size_t p2 = count2[group[q + 2]]++;
        const std::size_t p3 = count3[group[q + 3]]++;
        sorted_ratio[p0] = ratio[q];
        sorted_slot[p0] = all_slot[q];
        sorted_ratio[p1] = ratio[q + 1];
        sorted_slot[p1] = all_slot[q + 1];
        sorted_ratio[p2] = ratio[q + 2];
        sorted_slot[p2] = all_slot[q + 2];
        sorted_ratio[p3] = ratio[q + 3];
        sorted_slot[p3] = all_slot[q + 3];
    }
    for (std::size_t p = 0; p < total; ++p) arc1[sorted_slot[p]] = std::acos(sorted_ratio[p]);
    // Pass 4: isotropic_k1's 1 / (1 - (arg1 + arg2) / pi) and isotropic_k2's
    // 1 / (0.75 - 0.5 * (arg1 + arg2) / pi), the operations in their order.
    const __m256d pi = _mm256_set1_pd(kPi), half = _mm256_set1_pd(0.5);
    const __m256d three_quarters = _mm256_set1_pd(0.75);
    for (std::size_t k = 0; k < quartets; ++k) {
        const std::size_t t = weighted[k];
        const int valid = n - t < 4 ? (1 << (n - t)) - 1 : 15;
        const __m256d arcs = _mm256_add_pd(_mm256_loadu_pd(arc1 + t), _mm256_loadu_pd(arc2 + t));
        __m256d weight = _mm256_div_pd(one, _mm256_sub_pd(one, _mm256_div_pd(arcs, pi)));
        const __m256d beyond = _mm256_loadu_pd(far + t);
        if ((_mm256_movemask_pd(beyond) & valid) != 0) {  // rare: past the corner
            const __m256d outside = _mm256_div_pd(
                one, _mm256_sub_pd(three_quarters, _mm256_div_pd(_mm256_mul_pd(half, arcs), pi)));
            weight = _mm256_blendv_pd(weight, outside, beyond);
        }
        _mm256_storeu_pd(w + t, weight);
        const int nan = _mm256_movemask_pd(_mm256_cmp_pd(weight, weight, _CMP_UNORD_Q)) & valid;
        for (int m = nan; m != 0; m &= m - 1) {
            const std::size_t u =
                t + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
            w[u] = isotropic_weight(centre, Point{x[u], y[u], 0, nullptr}, ew, ns);
        }
    }
}
#endif

}  // namespace inhompp

#endif
