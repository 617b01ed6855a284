/*
 * One centre's K bin sums in the fast pair loops (fast_ksums.cpp): the
 * candidates near enough for the scalar loop, and with AVX2 the filing,
 * weighting and binning of a centre's candidates four at a time, and the
 * division of its sums by the centre's intensity.
 */
#ifndef INHOMPP_FAST_KCENTRE_H
#define INHOMPP_FAST_KCENTRE_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "correction_rules.h"
#include "fast_fold.h"
#include "fast_search.h"
#include "isotropic_weights.h"
#include "pair_primitives.h"
#include "squared_bins.h"

namespace inhompp {
namespace fast {

/* The indices u < m of the candidates with dx * dx + dy * dy <= limit (NaN
 * kept), ascending; returns their number. */
inline std::size_t near_candidates(double xi, double yi, const double* x, const double* y,
                                   std::size_t m, double limit, std::uint32_t* keep) {
    std::size_t count = 0;
    for (std::size_t u = 0; u < m; ++u) {
        const double dx = xi - x[u];
        const double dy = yi - y[u];
        keep[count] = static_cast<std::uint32_t>(u);
        count += (dx * dx + dy * dy > limit) ? 0 : 1;
    }
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* Stores the lanes of v that perm (a row of kLaneCompress, isotropic_weights.h) selects, in order.
 */
__attribute__((target("avx2"))) inline void compress_store(double* out, __m256d v, __m256i perm) {
    _mm256_storeu_pd(out, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), perm)));
}

/* What the filing loop keeps of each filed candidate besides its squared
 * distance (fs): its coordinates (fx, fy), its intensity (fl), its term
 * 1 / lambda for a weight of 1 (term; VectorScratch::unit holds the
 * candidates'). */
enum FiledKeep : unsigned { kKeepXY = 1, kKeepLambda = 2, kKeepUnit = 4 };

/* Files the candidates, four at a time: their squared distances are
 * compared with [lo, hi), and what `keep` says of those filed is moved to
 * the front of the scratch arrays.  Returns their number. */
template <unsigned kKeep>
__attribute__((target("avx2"), always_inline)) inline std::size_t file_candidates(
    double xi, double yi, std::size_t self, const Candidates& c, __m256d lo, __m256d hi,
    VectorScratch* sc) {
    const std::size_t m = c.index.size();  // c.x, c.y, c.lambda: NaN-padded to a multiple of 4
    double* fx = sc->fx.data();
    double* fy = sc->fy.data();
    double* fl = sc->fl.data();
    double* fs = sc->x2.data();
    double* fu = sc->term.data();
    const double* unit = sc->unit.data();
    const __m256d cx = _mm256_set1_pd(xi), cy = _mm256_set1_pd(yi);
    std::size_t nf = 0;
    for (std::size_t u = 0; u < m; u += 4) {
        const __m256d x = _mm256_loadu_pd(c.x.data() + u);
        const __m256d y = _mm256_loadu_pd(c.y.data() + u);
        const __m256d dx = _mm256_sub_pd(cx, x);
        const __m256d dy = _mm256_sub_pd(cy, y);
        const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        const __m256d in =
            _mm256_and_pd(_mm256_cmp_pd(s, lo, _CMP_GE_OQ), _mm256_cmp_pd(s, hi, _CMP_LT_OQ));
        unsigned keep = static_cast<unsigned>(_mm256_movemask_pd(in));
        const std::size_t off = self - u;  // the centre itself is never its neighbour
        keep &= off < 4 ? ~(1u << off) : ~0u;
        const __m256i perm =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneCompress.lanes[keep]));
        if (kKeep & kKeepXY) {
            compress_store(fx + nf, x, perm);
            compress_store(fy + nf, y, perm);
        }
        if (kKeep & kKeepLambda)
            compress_store(fl + nf, _mm256_loadu_pd(c.lambda.data() + u), perm);
        if (kKeep & kKeepUnit) compress_store(fu + nf, _mm256_loadu_pd(unit + u), perm);
        compress_store(fs + nf, s, perm);
        nf += static_cast<std::size_t>(__builtin_popcount(keep));
    }
    return nf;
}

/* The bins of the filed pairs t < nf from their squared distances s, eight
 * at a time: the guesses and the settling of centre_sums_avx2(), the same
 * operations on the same lanes (s and bin have room for nf + 4). */
__attribute__((target("avx512f,avx2"))) inline void bins_wide(const double* s, std::size_t nf,
                                                              const SquaredBinEdges& e, int* bin) {
    const __m512d scale = _mm512_set1_pd(e.guess_scale);
    const __m256i top = _mm256_set1_epi32(kKBins);
    const __m256 sign = _mm256_set1_ps(-0.0f), near = _mm256_set1_ps(0x1p-12f);
    for (std::size_t t = 0; t < nf; t += 8) {
        const std::size_t valid = nf - t < 8 ? nf - t : 8;
        const __mmask8 lanes = static_cast<__mmask8>((1u << valid) - 1);
        const __m512d s8 = _mm512_maskz_loadu_pd(lanes, s + t);
        const __m256 q = _mm256_sqrt_ps(_mm512_maskz_cvtpd_ps(lanes, _mm512_mul_pd(s8, scale)));
        const __m256 frac = _mm256_sub_ps(q, _mm256_round_ps(q, _MM_FROUND_TO_NEAREST_INT));
        const int close =
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, frac), near, _CMP_LT_OQ)) &
            lanes;
        int* bt = bin + t;
        const __m256i guess = _mm256_min_epi32(_mm256_cvttps_epi32(q), top);
        if (valid > 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bt), guess);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bt), _mm256_castsi256_si128(guess));
        }
        if (close != 0) {
            for (std::size_t k = 0; k < valid; ++k) bt[k] = squared_bin(e, s[t + k], bt[k]);
        }
    }
}

/* One centre's bin sums with AVX2, for the weights of `kind` (the window
 * side_ew x side_ns for the rectangle and isotropic weights): acc[k] for k
 * in [k0, k1) gets, in the candidates' (descending index) order, weight /
 * lambda of every candidate filed in those bins.  `self` is the centre's own
 * place among the candidates (none when it is larger than their number).
 * Four candidates at a time the squared distances are compared with the bin
 * edges, and the candidates filed in the pass are moved to the front of
 * scratch arrays (file_candidates); their weights and terms follow four at a
 * time (the IEEE operations of the scalar expressions on the same operands,
 * the overlap's min and max as vminpd / vmaxpd, which return the second
 * operand unless the strict comparison holds, like smaller() and larger()),
 * with a first guess at each bin from a single-precision root; a weight of
 * 1 gives the term 1 / lambda, which VectorScratch::unit holds for every
 * candidate (the same division); the isotropic weights come from one batch
 * per centre (isotropic_weights.h); the sums are formed one at a time, in
 * order, each pair's bin settled exactly by the edges.  Returns false,
 * leaving acc undefined, when an overlap area is zero: the caller then
 * redoes the centre with the scalar loop, which records the pair.  Only the
 * candidates whose squared distance is below `below` are filed (a cap on
 * the centre's distances, squared_cap()). */
__attribute__((target("avx2"))) inline bool centre_sums_avx2(
    double xi, double yi, std::size_t self, const Candidates& c, const SquaredBinEdges& e, int k0,
    int k1, VectorWeight kind, double side_ew, double side_ns, VectorScratch* sc, double* acc,
    double below) {
    sc->room(c.index.size());
    const __m256d lo = _mm256_set1_pd(e.edge[k0]);
    const __m256d hi = _mm256_set1_pd(below < e.edge[k1] ? below : e.edge[k1]);
    // The isotropic weights of the filed pairs in one batch
    // (isotropic_weights.h), noted in the loop below, unless the centre's
    // circle of the largest filed distance stays within its nearer sides:
    // every filed pair has s below edge[k1], hence a distance of at most
    // reach, which then passes isotropic_weight()'s tests for 1 / (1 - (0 +
    // 0) / pi) = 1 exactly.  The batch rewrites the terms of its quartets
    // with an arc term.
    const Point centre{xi, yi, 0, nullptr};
    bool batched = false;
    if (kind == VectorWeight::kIsotropic) {
        const IsotropicSides sides = isotropic_sides(centre, side_ew, side_ns);
        const double reach = std::sqrt(e.edge[k1]);
        batched = !(sides.d1 >= reach && sides.d2 >= reach && reach <= sides.d);
    }
    const bool unit_terms = kind == VectorWeight::kUnit || kind == VectorWeight::kIsotropic;
    std::size_t nf;
    if (batched) {
        nf = file_candidates<kKeepLambda | kKeepUnit>(xi, yi, self, c, lo, hi, sc);
    } else if (unit_terms) {
        nf = file_candidates<kKeepUnit>(xi, yi, self, c, lo, hi, sc);
    } else {
        nf = file_candidates<kKeepXY | kKeepLambda>(xi, yi, self, c, lo, hi, sc);
    }
    const double* fx = sc->fx.data();
    const double* fy = sc->fy.data();
    const double* fl = sc->fl.data();
    const double* fs = sc->x2.data();
    IsotropicBatch batch;
    IsotropicNotes notes{};
    batched = batched && nf > 0;
    if (batched) notes = batch.begin(centre, side_ew, side_ns, nf, &sc->iso);
    // With eight lanes at a time the batch notes the pairs itself.
    const bool noted = batched && !batch.wide_notes();
    const __m256d cx = _mm256_set1_pd(xi), cy = _mm256_set1_pd(yi);
    const __m256d ew = _mm256_set1_pd(side_ew), ns = _mm256_set1_pd(side_ns);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d scale = _mm256_set1_pd(e.guess_scale);
    const __m128i top = _mm_set1_epi32(kKBins);
    const __m128 sign = _mm_set1_ps(-0.0f), near = _mm_set1_ps(0x1p-12f);
    int none_seen = 0;
    // Without weights to form here, the bins alone, eight at a time where the
    // machine has AVX-512F.
    const bool wide_bins = unit_terms && !noted && sc->iso.wide;
    if (wide_bins) bins_wide(fs, nf, e, sc->bin.data());
    for (std::size_t t = 0; t < (wide_bins ? 0 : nf); t += 4) {
        const std::size_t valid = nf - t < 4 ? nf - t : 4;
        if (!unit_terms) {
            __m256d weight = one;
            int none = 0;
            if (kind == VectorWeight::kRectangle) {
                weight = rectangle_weights_avx(cx, cy, _mm256_loadu_pd(fx + t),
                                               _mm256_loadu_pd(fy + t), ew, ns, &none);
            }
            none_seen |= none & ((1 << valid) - 1);
            _mm256_storeu_pd(sc->term.data() + t, _mm256_div_pd(weight, _mm256_loadu_pd(fl + t)));
        }
        const __m256d s4 = _mm256_loadu_pd(fs + t);
        if (noted) notes.note(t, s4, (1 << valid) - 1);
        // The bins: the integer part of a single-precision root of
        // s / width^2, which is within 2^-16 of the quotient (below 101
        // here).  Where that root is within 2^-12 of a whole number the
        // integer part may be off by one, and the edges settle it.
        const __m128 q = _mm_sqrt_ps(_mm256_cvtpd_ps(_mm256_mul_pd(s4, scale)));
        const __m128 frac = _mm_sub_ps(q, _mm_round_ps(q, _MM_FROUND_TO_NEAREST_INT));
        const int close =
            _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, frac), near)) & ((1 << valid) - 1);
        int* bt = sc->bin.data() + t;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bt), _mm_min_epi32(_mm_cvttps_epi32(q), top));
        if (close != 0) {
            for (std::size_t k = 0; k < valid; ++k) bt[k] = squared_bin(e, fs[t + k], bt[k]);
        }
    }
    if (none_seen != 0) return false;
    if (batched) batch.finish(notes, fs, nf, fl, sc->term.data());
    const double* term = sc->term.data();
    const int* bin = sc->bin.data();
    for (std::size_t t = 0; t < nf; ++t) acc[bin[t]] += term[t];
    // Plain sums first: where no sum becomes NaN they are the sums of
    // add_nan_first.  If one does, the sums are formed again with it, so that
    // each keeps the NaN that entered it first.
    __m256d nan = _mm256_setzero_pd();
    int k = k0;
    for (; k + 4 <= k1; k += 4) {
        const __m256d a = _mm256_loadu_pd(acc + k);
        nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
    }
    bool any_nan = _mm256_movemask_pd(nan) != 0;
    for (; k < k1; ++k) any_nan = any_nan || acc[k] != acc[k];
    if (!any_nan) return true;
    for (k = k0; k < k1; ++k) acc[k] = 0;
    for (std::size_t t = 0; t < nf; ++t) acc[bin[t]] = add_nan_first(acc[bin[t]], term[t]);
    return true;
}

/* S(i, k) = acc[k] / lambda for k in [k0, k1), four at a time, each also
 * added to total[k - k0]. */
__attribute__((target("avx"))) inline void divide_avx(const double* acc, int k0, int k1,
                                                      double lambda, const BinSums& s,
                                                      std::size_t i, double* total) {
    const __m256d l = _mm256_set1_pd(lambda);
    int k = k0;
    for (; k + 4 <= k1; k += 4) {  // k - k0 is a multiple of 4: within one line
        double* out = s.line(i, k - k0) + (k - k0) % 8;
        const __m256d q = _mm256_div_pd(_mm256_loadu_pd(acc + k), l);
        _mm256_storeu_pd(out, q);
        double* t = total + (k - k0);
        _mm256_storeu_pd(t, _mm256_add_pd(_mm256_loadu_pd(t), q));
    }
    for (; k < k1; ++k) {
        const double q = acc[k] / lambda;
        s.line(i, k - k0)[(k - k0) % 8] = q;
        total[k - k0] += q;
    }
}
#endif

}  // namespace fast
}  // namespace inhompp

#endif
