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
 *      the root), a list of those arc terms per side and a word per quartet
 *      that has one (IsotropicNotes, carried by the caller's own loop over
 *      the pairs, so that the squared distances are read once);
 *   2. four at a time, their ratios d1 / dist and d2 / dist (the very IEEE
 *      operations of the scalar expressions, on the same operands) and the
 *      range of each;
 *   3. acos of every listed ratio, called one at a time exactly as the scalar
 *      formula calls it, but grouped by the range of its argument (a
 *      counting sort), so that its branches are predicted: the grouping only
 *      orders the calls, each value is acos of the same argument, kept in
 *      the list's order;
 *   4. four at a time, the weights of the quartets with an arc term from
 *      their arc terms (moved back from the lists to their lanes), by the
 *      scalar expression's operations in its order; every other weight is 1.
 * Where the machine has AVX-512F, passes 1, 2 and 4 run eight lanes at a
 * time, pass 1 then over the squared distances after the caller's loop
 * (IsotropicScratch::wide): passes 2 and 4 are bound by the roots and
 * divisions, and on a 15-core AMD EPYC (family 26) a 512-bit root or
 * division takes as long as a 256-bit one, so that the eight lanes took
 * about 7 % off the call (code 5 at 3e4 points, max_t 100); there, calling
 * acos unsorted made the call slower by a third, and sorting its arguments
 * fully cost more than the 6 % it saved in acos.  (The memory form of
 * AVX-512's expand is far slower there than a load and the register form.)
 * A lane whose weight is not a number is given the scalar weight itself
 * (isotropic_weight_at() of the root of its squared distance, which is
 * isotropic_weight()'s distance), so that even a NaN's payload is the scalar
 * one (a sum of two NaNs may carry either, depending on how the compiler
 * orders the operands).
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
#include "tuning.h"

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

/* Whether the machine and the system have AVX-512F, for the loops that run
 * eight lanes at a time (here, and the K sums' bins in fast_kcentre.h). */
inline bool wide_batches_supported() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx512f") != 0;
    return wide;
#else
    return false;
#endif
}

/* Working storage of the batched weights, per worker; grown, never shrunk. */
struct IsotropicScratch {
    std::vector<double> square[2];            // s of each listed arc term, per side
    std::vector<double> ratio, arc;           // its acos argument and acos, by entry
    std::vector<std::uint64_t> group;         // its acos group, by entry
    std::vector<double> sorted_ratio;         // the arguments by group
    std::vector<std::uint64_t> sorted_entry;  // and their entries
    /* The quartets with an arc term: t | m1 << 32 | m2 << 36 | far << 40,
     * with lane masks of the arc terms of each side and of the lanes where
     * the circle reaches past the corner. */
    std::vector<std::uint64_t> weighted;
    std::size_t per_side = 0;  // room for the entries of one side, a last block of eight included
    /* Passes 1, 2 and 4 eight lanes at a time (else four); the same bits
     * either way.  Made on the host thread, with the call's settings. */
    bool wide = wide_batches_supported() && fast::current_tuning().wide_vectors;

    void room(std::size_t pairs) {
        per_side = (pairs + 7) / 8 * 8 + 8;
        if (arc.size() >= 2 * per_side + 16) return;
        for (int side = 0; side < 2; ++side) square[side].resize(per_side + 8);
        for (auto* v : {&ratio, &arc, &sorted_ratio}) v->resize(2 * per_side + 16);
        for (auto* v : {&sorted_entry, &group}) v->resize(2 * per_side + 16);
        weighted.resize(per_side / 4 + 1);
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

/* For each mask of four 64-bit lanes, the vpermps indices that move the
 * first elements, in order, to the lanes set (the inverse of
 * LaneCompress). */
struct LaneExpand {
    alignas(32) std::int32_t lanes[16][8];
    constexpr LaneExpand() : lanes{} {
        for (int mask = 0; mask < 16; ++mask) {
            int rank = 0;
            for (int lane = 0; lane < 4; ++lane) {
                if (((mask >> lane) & 1) == 0) continue;
                lanes[mask][2 * lane] = 2 * rank;
                lanes[mask][2 * lane + 1] = 2 * rank + 1;
                ++rank;
            }
        }
    }
};
inline constexpr LaneExpand kLaneExpand{};

/* For each mask of four 64-bit lanes, the lanes set to all ones. */
struct LaneMasks {
    alignas(32) std::int64_t lanes[16][4];
    constexpr LaneMasks() : lanes{} {
        for (int mask = 0; mask < 16; ++mask) {
            for (int lane = 0; lane < 4; ++lane) lanes[mask][lane] = -((mask >> lane) & 1);
        }
    }
};
inline constexpr LaneMasks kLaneMasks{};

/* The lanes of the low four bits of `mask`, all ones. */
__attribute__((target("avx2"))) inline __m256d lane_mask(std::uint64_t mask) {
    return _mm256_load_pd(reinterpret_cast<const double*>(kLaneMasks.lanes[mask & 15]));
}

/* Stores v permuted by perm (a row of kLaneCompress: the lanes of its mask,
 * in order, to the front) at out. */
__attribute__((target("avx2"))) inline void store_permuted(void* out, __m256i v, __m256i perm) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(v, perm));
}

/* Pass 1 of one centre's batch: where note() writes and how far it has
 * come.  The caller keeps it in a local, so that its counters stay in
 * registers: in memory they could be aliased by the batch's own stores and
 * would be read back after every one. */
struct IsotropicNotes {
    __m256d lim1, lim2, limc;  // the limits of begin()
    bool squares;
    double* square[2];
    std::uint64_t* weighted;
    std::size_t quartets, listed[2];

    /* The pairs t to t + 3 (t a multiple of 4), s4 their squared distances
     * dx * dx + dy * dy with dx = centre.x - x[t] and dy = centre.y - y[t],
     * as point_distance() forms them, never a NaN (filed pairs'); `valid`
     * has a bit for each of them that is a pair. */
    __attribute__((target("avx2"), always_inline)) void note(std::size_t t, __m256d s4, int valid) {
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
        const int far = _mm256_movemask_pd(beyond) & valid;
        // The quartet is written where the next quartet with an arc term
        // goes: kept only if this one has one.
        weighted[quartets] = t | static_cast<std::uint64_t>(m1) << 32 |
                             static_cast<std::uint64_t>(m2) << 36 |
                             static_cast<std::uint64_t>(far) << 40;
        quartets += (m1 | m2) != 0 ? 1 : 0;
        const __m256i perm1 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneCompress.lanes[m1]));
        const __m256i perm2 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneCompress.lanes[m2]));
        const __m256i sq = _mm256_castpd_si256(s4);
        store_permuted(square[0] + listed[0], sq, perm1);
        listed[0] += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(m1)));
        store_permuted(square[1] + listed[1], sq, perm2);
        listed[1] += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(m2)));
    }
};

/* The isotropic weights of one centre's pairs, formed in the passes above:
 * begin() once, note() of its IsotropicNotes for the pairs t, t + 1, t + 2,
 * t + 3 with t = 0, 4, 8, ... (pass 1, so that the caller's own loop over
 * the pairs can carry it), then finish() (passes 2 to 4), which gives only
 * the quartets that have an arc term: every other weight is 1 / (1 - (0 +
 * 0) / pi), 1 exactly. */
class IsotropicBatch {
public:
    __attribute__((target("avx2"))) IsotropicNotes begin(const Point& centre, double ew, double ns,
                                                         std::size_t pairs, IsotropicScratch* sc) {
        sides_ = isotropic_sides(centre, ew, ns);
        sc_ = sc;
        sc->room(pairs);
        // k2 unless t1 <= d (so also when a comparison meets a NaN); in k2
        // both arc terms are acos, in k1 each one where !(d_i >= dist).
        // With the limits of root_limit() these are comparisons of s, no
        // root.
        IsotropicNotes notes;
        double limit1, limit2, limit_corner;
        notes.squares = root_limit(sides_.d1, &limit1) && root_limit(sides_.d2, &limit2) &&
                        root_limit(sides_.d, &limit_corner);
        notes.lim1 = _mm256_set1_pd(notes.squares ? limit1 : sides_.d1);
        notes.lim2 = _mm256_set1_pd(notes.squares ? limit2 : sides_.d2);
        notes.limc = _mm256_set1_pd(notes.squares ? limit_corner : sides_.d);
        for (int side = 0; side < 2; ++side) {
            notes.square[side] = sc->square[side].data();
            notes.listed[side] = 0;
        }
        notes.weighted = sc->weighted.data();
        notes.quartets = 0;
        return notes;
    }

    /* Passes 2 to 4 over the noted pairs, n of them, given their squared
     * distances s (as note() was given them): for each quartet t with an
     * arc term, out[t + lane] = its weight, or, when lambda is not null,
     * weight / lambda[t + lane] (s, out and lambda have room for n rounded
     * up to a multiple of 4; with four lanes at a time, lanes beyond n are
     * written too, never to be used).  With eight lanes at a time
     * (wide_notes()), note() is not called, pass 1 runs here over s, and
     * the quartet beside one with an arc term in its octet is written too,
     * with the weight it has, 1 / (1 - (0 + 0) / pi) = 1. */
    __attribute__((target("avx2"))) void finish(const IsotropicNotes& notes, const double* s,
                                                std::size_t n, const double* lambda, double* out) {
        if (sc_->wide) {
            finish_wide(notes, s, n, lambda, out);
            return;
        }
        // Pass 2: the ratios d_i / dist, four at a time, and their acos
        // groups: side 0's from entry 0, side 1's from the next multiple of
        // 4, the lanes beyond a side's list in a group of their own
        // (kAcosGroups, last).  The counting sort of pass 3 runs in four
        // interleaved streams (entry e in stream e % 4, so that no one
        // counter is a chain through the whole list), and each stream's
        // counts are the lanes' sums of the comparisons with the bounds.
        const std::size_t first1 = (notes.listed[0] + 3) / 4 * 4;
        const std::size_t padded = first1 + (notes.listed[1] + 3) / 4 * 4;
        AcosCounts counts;
        ratios_avx2(notes, first1, &counts);
        // Pass 3: the acos calls, group by group.
        acos_by_group<4>(counts, padded, notes.listed[0] + notes.listed[1]);
        // Pass 4: isotropic_k1's 1 / (1 - (arg1 + arg2) / pi) and
        // isotropic_k2's 1 / (0.75 - 0.5 * (arg1 + arg2) / pi), the
        // operations in their order.
        weights_avx2(notes.quartets, first1, s, n, lambda, out);
    }

    /* Whether the passes run eight lanes at a time, pass 1 in finish(): then
     * the caller need not call note(). */
    bool wide_notes() const { return sc_->wide; }

private:
    /* Per stream j of pass 3: at_least[g][j] entries with a ratio of at
     * least kAcosBounds[g], listed[j] entries of a list. */
    struct AcosCounts {
        alignas(64) std::int64_t at_least[kAcosGroups - 1][8];
        alignas(64) std::int64_t listed[8];
    };

    /* finish() eight lanes at a time: pass 1 over s (the very comparisons
     * of note()), with a word per octet t, ..., t + 7 (t a multiple of 8)
     * that has an arc term, t | m1 << 32 | m2 << 40 | far << 48; then the
     * passes of finish(), the lists of each side in blocks of eight. */
    __attribute__((target("avx512f"))) void finish_wide(const IsotropicNotes& begun,
                                                        const double* s, std::size_t n,
                                                        const double* lambda, double* out) {
        IsotropicNotes notes = begun;
        std::uint64_t* weighted = notes.weighted;
        std::size_t octets = 0, listed0 = 0, listed1 = 0;
        const __m512d lim1 = _mm512_set1_pd(_mm256_cvtsd_f64(notes.lim1));
        const __m512d lim2 = _mm512_set1_pd(_mm256_cvtsd_f64(notes.lim2));
        const __m512d limc = _mm512_set1_pd(_mm256_cvtsd_f64(notes.limc));
        double* square0 = notes.square[0];
        double* square1 = notes.square[1];
        for (std::size_t t = 0; t < n; t += 8) {
            const __mmask8 valid = n - t < 8 ? static_cast<__mmask8>((1u << (n - t)) - 1)
                                             : static_cast<__mmask8>(0xff);
            const __m512d s8 = _mm512_maskz_loadu_pd(valid, s + t);
            __mmask8 beyond, need1, need2;
            if (notes.squares) {
                beyond = _mm512_mask_cmp_pd_mask(valid, s8, limc, _CMP_GT_OQ);
                need1 = beyond | _mm512_mask_cmp_pd_mask(valid, s8, lim1, _CMP_GT_OQ);
                need2 = beyond | _mm512_mask_cmp_pd_mask(valid, s8, lim2, _CMP_GT_OQ);
            } else {
                const __m512d dist = _mm512_maskz_sqrt_pd(valid, s8);
                beyond = _mm512_mask_cmp_pd_mask(valid, dist, limc, _CMP_NLE_UQ);
                need1 = beyond | _mm512_mask_cmp_pd_mask(valid, lim1, dist, _CMP_NGE_UQ);
                need2 = beyond | _mm512_mask_cmp_pd_mask(valid, lim2, dist, _CMP_NGE_UQ);
            }
            // The octet is written where the next octet with an arc term
            // goes: kept only if this one has one.
            weighted[octets] = t | static_cast<std::uint64_t>(need1) << 32 |
                               static_cast<std::uint64_t>(need2) << 40 |
                               static_cast<std::uint64_t>(beyond) << 48;
            octets += (need1 | need2) != 0 ? 1 : 0;
            _mm512_storeu_pd(square0 + listed0, _mm512_maskz_compress_pd(need1, s8));
            listed0 += static_cast<std::size_t>(__builtin_popcount(need1));
            _mm512_storeu_pd(square1 + listed1, _mm512_maskz_compress_pd(need2, s8));
            listed1 += static_cast<std::size_t>(__builtin_popcount(need2));
        }
        notes.listed[0] = listed0;
        notes.listed[1] = listed1;
        const std::size_t first1 = (listed0 + 7) / 8 * 8;
        const std::size_t padded = first1 + (listed1 + 7) / 8 * 8;
        AcosCounts counts;
        ratios_wide(notes, first1, &counts);
        acos_by_group<8>(counts, padded, listed0 + listed1);
        weights_wide(octets, first1, s, n, lambda, out);
    }

    __attribute__((target("avx2"))) void ratios_avx2(const IsotropicNotes& notes,
                                                     std::size_t first1, AcosCounts* counts) {
        IsotropicScratch* sc = sc_;
        double* ratio = sc->ratio.data();
        std::uint64_t* group = sc->group.data();
        __m256d bound[kAcosGroups - 1];
        for (int g = 0; g < kAcosGroups - 1; ++g) bound[g] = _mm256_set1_pd(kAcosBounds[g]);
        __m256i at_least[kAcosGroups - 1];
        for (int g = 0; g < kAcosGroups - 1; ++g) at_least[g] = _mm256_setzero_si256();
        __m256i entries = _mm256_setzero_si256();
        const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256i own_group = _mm256_set1_epi64x(kAcosGroups);
        const double dside[2] = {sides_.d1, sides_.d2};
        const std::size_t first[2] = {0, first1};
        for (int side = 0; side < 2; ++side) {
            const __m256d d = _mm256_set1_pd(dside[side]);
            const double* sq = sc->square[side].data();
            const long long listed = static_cast<long long>(notes.listed[side]);
            for (std::size_t q = 0; q < notes.listed[side]; q += 4) {
                const __m256i in = _mm256_cmpgt_epi64(
                    _mm256_set1_epi64x(listed - static_cast<long long>(q)), lane);
                const __m256d r = _mm256_div_pd(d, _mm256_sqrt_pd(_mm256_loadu_pd(sq + q)));
                __m256i g = _mm256_setzero_si256();
                for (int b = 0; b < kAcosGroups - 1; ++b) {
                    const __m256i ge = _mm256_and_si256(
                        in, _mm256_castpd_si256(_mm256_cmp_pd(r, bound[b], _CMP_GE_OQ)));
                    g = _mm256_sub_epi64(g, ge);
                    at_least[b] = _mm256_sub_epi64(at_least[b], ge);
                }
                g = _mm256_or_si256(g, _mm256_andnot_si256(in, own_group));
                entries = _mm256_sub_epi64(entries, in);
                const std::size_t e = first[side] + q;
                _mm256_storeu_pd(ratio + e, r);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(group + e), g);
            }
        }
        for (int g = 0; g < kAcosGroups - 1; ++g)
            _mm256_store_si256(reinterpret_cast<__m256i*>(counts->at_least[g]), at_least[g]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts->listed), entries);
    }

    __attribute__((target("avx512f"))) void ratios_wide(const IsotropicNotes& notes,
                                                        std::size_t first1, AcosCounts* counts) {
        IsotropicScratch* sc = sc_;
        double* ratio = sc->ratio.data();
        std::uint64_t* group = sc->group.data();
        __m512d bound[kAcosGroups - 1];
        for (int g = 0; g < kAcosGroups - 1; ++g) bound[g] = _mm512_set1_pd(kAcosBounds[g]);
        __m512i at_least[kAcosGroups - 1];
        for (int g = 0; g < kAcosGroups - 1; ++g) at_least[g] = _mm512_setzero_si512();
        __m512i entries = _mm512_setzero_si512();
        const __m512i one = _mm512_set1_epi64(1);
        const __m512i own_group = _mm512_set1_epi64(kAcosGroups);
        const double dside[2] = {sides_.d1, sides_.d2};
        const std::size_t first[2] = {0, first1};
        for (int side = 0; side < 2; ++side) {
            const __m512d d = _mm512_set1_pd(dside[side]);
            const double* sq = sc->square[side].data();
            const std::size_t listed = notes.listed[side];
            for (std::size_t q = 0; q < listed; q += 8) {
                const __mmask8 in = listed - q >= 8
                                        ? static_cast<__mmask8>(0xff)
                                        : static_cast<__mmask8>((1u << (listed - q)) - 1);
                const __m512d r =
                    _mm512_div_pd(d, _mm512_maskz_sqrt_pd(in, _mm512_loadu_pd(sq + q)));
                __m512i g = _mm512_setzero_si512();
                for (int b = 0; b < kAcosGroups - 1; ++b) {
                    const __mmask8 ge = _mm512_mask_cmp_pd_mask(in, r, bound[b], _CMP_GE_OQ);
                    g = _mm512_mask_add_epi64(g, ge, g, one);
                    at_least[b] = _mm512_mask_add_epi64(at_least[b], ge, at_least[b], one);
                }
                g = _mm512_mask_mov_epi64(g, static_cast<__mmask8>(~in), own_group);
                entries = _mm512_mask_add_epi64(entries, in, entries, one);
                const std::size_t e = first[side] + q;
                _mm512_storeu_pd(ratio + e, r);
                _mm512_storeu_si512(group + e, g);
            }
        }
        for (int g = 0; g < kAcosGroups - 1; ++g)
            _mm512_store_si512(counts->at_least[g], at_least[g]);
        _mm512_store_si512(counts->listed, entries);
    }

    /* acos of every listed ratio into arc[] by entry, the calls grouped by
     * the range of the argument: a counting sort in kStreams streams of the
     * `padded` entries (`total` of them listed, the rest in the last
     * group). */
    template <int kStreams>
    void acos_by_group(const AcosCounts& counts, std::size_t padded, std::size_t total) {
        IsotropicScratch* sc = sc_;
        const double* ratio = sc->ratio.data();
        const std::uint64_t* group = sc->group.data();
        const std::int64_t per_stream = static_cast<std::int64_t>(padded / kStreams);
        // start[g][j]: where the next entry of group g in stream j goes;
        // 32-bit, so that the stores of the 64-bit entries below cannot
        // alias them.
        std::uint32_t start[kAcosGroups + 1][kStreams];
        std::size_t next = 0;
        for (int g = 0; g <= kAcosGroups; ++g) {
            for (int j = 0; j < kStreams; ++j) {
                const std::int64_t above = g < kAcosGroups - 1 ? counts.at_least[g][j] : 0;
                const std::int64_t count = g == 0            ? counts.listed[j] - above
                                           : g < kAcosGroups ? counts.at_least[g - 1][j] - above
                                                             : per_stream - counts.listed[j];
                start[g][j] = static_cast<std::uint32_t>(next);
                next += static_cast<std::size_t>(count);
            }
        }
        double* sorted_ratio = sc->sorted_ratio.data();
        std::uint64_t* sorted_entry = sc->sorted_entry.data();
        for (std::size_t e = 0; e < padded; e += kStreams) {
#pragma GCC unroll 8
            for (int j = 0; j < kStreams; ++j) {
                const std::size_t p = start[group[e + static_cast<std::size_t>(j)]][j]++;
                sorted_ratio[p] = ratio[e + static_cast<std::size_t>(j)];
                sorted_entry[p] = e + static_cast<std::size_t>(j);
            }
        }
        double* arc = sc->arc.data();
        for (std::size_t p = 0; p < total; ++p) arc[sorted_entry[p]] = std::acos(sorted_ratio[p]);
    }

    /* isotropic_weight() of the pair at squared distance s, dx * dx + dy *
     * dy as point_distance() forms it, for the lanes whose weight is not a
     * number, whose payload then is the scalar one. */
    double scalar_weight(double s) const { return isotropic_weight_at(sides_, std::sqrt(s)); }

    __attribute__((target("avx2"))) void weights_avx2(std::size_t quartets, std::size_t first1,
                                                      const double* s, std::size_t n,
                                                      const double* lambda, double* out) {
        const std::uint64_t* weighted = sc_->weighted.data();
        const double* arc = sc_->arc.data();
        const __m256d one = _mm256_set1_pd(1.0), pi = _mm256_set1_pd(kPi);
        const __m256d half = _mm256_set1_pd(0.5), three_quarters = _mm256_set1_pd(0.75);
        // Each side's arc terms, in the order listed, go back to their lanes.
        const double* side_arc[2] = {arc, arc + first1};
        for (std::size_t k = 0; k < quartets; ++k) {
            const std::uint64_t quartet = weighted[k];
            const std::size_t t = quartet & 0xffffffffu;
            const int valid = n - t < 4 ? (1 << (n - t)) - 1 : 15;
            // An arc term that is not acos is the literal 0: +0.
            __m256d arg[2];
            for (int side = 0; side < 2; ++side) {
                const unsigned m = static_cast<unsigned>(quartet >> (32 + 4 * side)) & 15;
                const __m256i perm =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneExpand.lanes[m]));
                const __m256d listed = _mm256_castps_pd(_mm256_permutevar8x32_ps(
                    _mm256_castpd_ps(_mm256_loadu_pd(side_arc[side])), perm));
                arg[side] = _mm256_and_pd(listed, lane_mask(m));
                side_arc[side] += __builtin_popcount(m);
            }
            const __m256d arg1 = arg[0], arg2 = arg[1];
            const __m256d arcs = _mm256_add_pd(arg1, arg2);
            __m256d weight = _mm256_div_pd(one, _mm256_sub_pd(one, _mm256_div_pd(arcs, pi)));
            if ((quartet >> 40) != 0) {  // rare: past the corner
                const __m256d beyond = lane_mask(quartet >> 40);
                const __m256d outside = _mm256_div_pd(
                    one,
                    _mm256_sub_pd(three_quarters, _mm256_div_pd(_mm256_mul_pd(half, arcs), pi)));
                weight = _mm256_blendv_pd(weight, outside, beyond);
            }
            const int nan = _mm256_movemask_pd(_mm256_cmp_pd(weight, weight, _CMP_UNORD_Q)) & valid;
            if (nan != 0) {
                alignas(32) double w[4];
                _mm256_store_pd(w, weight);
                for (int m = nan; m != 0; m &= m - 1) {
                    const int u = __builtin_ctz(static_cast<unsigned>(m));
                    w[u] = scalar_weight(s[t + static_cast<std::size_t>(u)]);
                }
                weight = _mm256_load_pd(w);
            }
            if (lambda != nullptr) weight = _mm256_div_pd(weight, _mm256_loadu_pd(lambda + t));
            _mm256_storeu_pd(out + t, weight);
        }
    }

    __attribute__((target("avx512f"))) void weights_wide(std::size_t octets, std::size_t first1,
                                                         const double* s, std::size_t n,
                                                         const double* lambda, double* out) {
        const std::uint64_t* weighted = sc_->weighted.data();
        const double* arc = sc_->arc.data();
        const __m512d one = _mm512_set1_pd(1.0), pi = _mm512_set1_pd(kPi);
        const __m512d half = _mm512_set1_pd(0.5), three_quarters = _mm512_set1_pd(0.75);
        const double* side_arc[2] = {arc, arc + first1};
        for (std::size_t k = 0; k < octets; ++k) {
            const std::uint64_t octet = weighted[k];
            const std::size_t t = octet & 0xffffffffu;
            const __mmask8 valid = n - t < 8 ? static_cast<__mmask8>((1u << (n - t)) - 1)
                                             : static_cast<__mmask8>(0xff);
            const __mmask8 ms[2] = {static_cast<__mmask8>(octet >> 32),
                                    static_cast<__mmask8>(octet >> 40)};
            const __mmask8 far = static_cast<__mmask8>(octet >> 48);
            // The side's next arc terms, in the order listed, to their lanes;
            // an arc term that is not acos is the literal 0: +0.
            __m512d arg[2];
            for (int side = 0; side < 2; ++side) {
                const __mmask8 m = ms[side];
                // (From a register: the form that reads memory itself is far
                // slower here.)
                __m512d listed = _mm512_loadu_pd(side_arc[side]);
                __asm__("" : "+v"(listed));
                arg[side] = _mm512_maskz_expand_pd(m, listed);
                side_arc[side] += __builtin_popcount(m);
            }
            const __m512d arg1 = arg[0], arg2 = arg[1];
            const __m512d arcs = _mm512_add_pd(arg1, arg2);
            __m512d weight = _mm512_div_pd(one, _mm512_sub_pd(one, _mm512_div_pd(arcs, pi)));
            if (far != 0) {  // rare: past the corner
                const __m512d outside = _mm512_div_pd(
                    one,
                    _mm512_sub_pd(three_quarters, _mm512_div_pd(_mm512_mul_pd(half, arcs), pi)));
                weight = _mm512_mask_blend_pd(far, weight, outside);
            }
            const unsigned nan =
                static_cast<unsigned>(_mm512_cmp_pd_mask(weight, weight, _CMP_UNORD_Q) & valid);
            if (nan != 0) {
                alignas(64) double w[8];
                _mm512_store_pd(w, weight);
                for (unsigned m = nan; m != 0; m &= m - 1) {
                    const unsigned u = static_cast<unsigned>(__builtin_ctz(m));
                    w[u] = scalar_weight(s[t + u]);
                }
                weight = _mm512_load_pd(w);
            }
            if (lambda != nullptr)
                weight = _mm512_div_pd(weight, _mm512_maskz_loadu_pd(valid, lambda + t));
            _mm512_mask_storeu_pd(out + t, valid, weight);
        }
    }

    IsotropicSides sides_;
    IsotropicScratch* sc_;
};

/* w[t] = isotropic_weight(centre, p_t, ew, ns) for t < n, given s[t], the
 * squared distance dx * dx + dy * dy of the pair with dx = centre.x - p_t.x
 * and dy = centre.y - p_t.y, as point_distance() forms it, never a NaN (a
 * filed pair's): the weight depends on the neighbour through that distance
 * alone.  s and w have room for n rounded up to a multiple of 4 (the lanes
 * beyond n are read, and w's are written, but never used). */
__attribute__((target("avx2"))) inline void isotropic_weights_avx2(const Point& centre, double ew,
                                                                   double ns, const double* s,
                                                                   std::size_t n,
                                                                   IsotropicScratch* sc,
                                                                   double* w) {
    IsotropicBatch batch;
    IsotropicNotes notes = batch.begin(centre, ew, ns, n, sc);
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::size_t t = 0; t < n; t += 4) {
        _mm256_storeu_pd(w + t, one);
        if (!batch.wide_notes())
            notes.note(t, _mm256_loadu_pd(s + t), n - t < 4 ? (1 << (n - t)) - 1 : 15);
    }
    batch.finish(notes, s, n, nullptr, w);
}
#endif

}  // namespace inhompp

#endif
