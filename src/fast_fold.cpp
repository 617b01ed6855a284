/*
 * The fold of the K sums (fast_fold.h).
 */
#include "fast_fold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "pair_primitives.h"
#include "threads.h"

namespace inhompp {
namespace fast {

namespace {

/* running + v[0] + v[stride] + ... + v[(n - 1) stride], in that order, each
 * sum formed as add_nan_first forms it.  Plain sums a segment at a time: a
 * sum that is not NaN at the end of a segment was never NaN in it (NaN + x
 * is NaN), so every add_nan_first of the segment was the plain sum; a
 * segment that ends in NaN is formed again with add_nan_first.  The plain
 * loop's chain is the addition alone. */
double ordered_sum(double running, const double* v, std::size_t n, std::size_t stride) {
    constexpr std::size_t kSegment = 256;
    for (std::size_t a = 0; a < n; a += kSegment) {
        const std::size_t b = std::min(n, a + kSegment);
        double r = running;
        for (std::size_t i = a; i < b; ++i) r = r + v[i * stride];
        if (r != r) {
            r = running;
            for (std::size_t i = a; i < b; ++i) r = add_nan_first(r, v[i * stride]);
        }
        running = r;
    }
    return running;
}

/* ---- the fold of the K sums --------------------------------------------
 *
 * Each K sum is one chain of additions r <- r + v over all the centres, bin
 * after bin; a chain of 10^7 dependent additions takes longer than the rest
 * of the fold.  So the chains of all bins run side by side, eight bins of a
 * block of the bin sums in two AVX registers, each from an estimate of its
 * starting value, and the true sums are then derived from them, segment of
 * centres after segment, or formed one by one where that cannot be done.
 *
 * Why a chain from another start gives the true sums.  Within a binade [L,
 * 2L) the doubles are the multiples of u = L * 2^-52.  Let g be a chain of
 * terms v >= 0 from g0 whose values all lie in [L, 2L), and r a start in
 * [L, 2L) with d = r - g0 (a multiple of u).  If g's end + d lies in [L,
 * 2L) too, then the chain from r takes, step by step, the values g + d: the
 * exact sum r + v is g + v shifted by d, rounds to the multiple of u nearest
 * to it, which is g's result shifted by d, unless the exact sum lies halfway
 * between two multiples (a tie), where the one with the even multiple is
 * taken; that choice too is shifted when d is an even multiple of u.  So a
 * segment that had a tie is carried over only for such d.  A tie at a step
 * is the error of its sum being exactly u / 2; the error is v - ((g + v) -
 * g), exact when g >= v, which holds for every step whose result stays below
 * 2L. */

/* What the vector pass records of a block of eight bins: for segment q,
 * lane l, the chain's value at the segment's start, start[(q * 8 + l)] (and
 * at the end of the centres, start[segments * 8 + l]); in flags[q], bit l
 * when a step in lane l may have been a tie, bit 8 + l when a term was
 * negative or NaN. */
struct FoldBlock {
    std::vector<double> start;
    std::vector<unsigned> flags;
};

#if defined(__x86_64__) && defined(__GNUC__)
/* The chains of the bins of one block (lanes of them, from guess[0 ..
 * lanes)) over centres [0, centres), whose lines begin at `lines`. */
__attribute__((target("avx"))) void fold_block_avx(const double* lines, std::size_t centres,
                                                   int lanes, const double* guess,
                                                   std::size_t segment, FoldBlock* out) {
    const std::size_t segments = (centres + segment - 1) / segment;
    out->start.resize((segments + 1) * 8);
    out->flags.resize(segments);
    alignas(32) std::int64_t mask[8];
    for (int l = 0; l < 8; ++l) mask[l] = l < lanes ? -1 : 0;
    const __m256i m0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    const __m256i m1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask + 4));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
    const __m256d half_unit = _mm256_set1_pd(0x1p-53), zero = _mm256_setzero_pd();
    __m256d g0 = _mm256_maskload_pd(guess, m0), g1 = _mm256_maskload_pd(guess + 4, m1);
    for (std::size_t q = 0; q < segments; ++q) {
        _mm256_storeu_pd(&out->start[q * 8], g0);
        _mm256_storeu_pd(&out->start[q * 8 + 4], g1);
        // Half the spacing of the doubles in the binade of the start.
        const __m256d h0 = _mm256_mul_pd(_mm256_and_pd(g0, exponent), half_unit);
        const __m256d h1 = _mm256_mul_pd(_mm256_and_pd(g1, exponent), half_unit);
        __m256d tie0 = zero, tie1 = zero, bad0 = zero, bad1 = zero;
        const std::size_t last = std::min(centres, (q + 1) * segment);
        for (std::size_t i = q * segment; i < last; ++i) {
            // Masked loads only where a register is part used: they cost
            // more than twice a plain load here.
            const __m256d v0 =
                lanes >= 4 ? _mm256_loadu_pd(lines + i * 8) : _mm256_maskload_pd(lines + i * 8, m0);
            const __m256d v1 = lanes >= 8   ? _mm256_loadu_pd(lines + i * 8 + 4)
                               : lanes <= 4 ? zero
                                            : _mm256_maskload_pd(lines + i * 8 + 4, m1);
            const __m256d n0 = _mm256_add_pd(g0, v0), n1 = _mm256_add_pd(g1, v1);
            const __m256d e0 = _mm256_sub_pd(v0, _mm256_sub_pd(n0, g0));
            const __m256d e1 = _mm256_sub_pd(v1, _mm256_sub_pd(n1, g1));
            tie0 = _mm256_or_pd(tie0, _mm256_cmp_pd(_mm256_and_pd(e0, magnitude), h0, _CMP_EQ_OQ));
            tie1 = _mm256_or_pd(tie1, _mm256_cmp_pd(_mm256_and_pd(e1, magnitude), h1, _CMP_EQ_OQ));
            bad0 = _mm256_or_pd(bad0, _mm256_cmp_pd(v0, zero, _CMP_NGE_UQ));
            bad1 = _mm256_or_pd(bad1, _mm256_cmp_pd(v1, zero, _CMP_NGE_UQ));
            g0 = n0;
            g1 = n1;
        }
        const unsigned tie =
            static_cast<unsigned>(_mm256_movemask_pd(tie0) | _mm256_movemask_pd(tie1) << 4);
        const unsigned bad =
            static_cast<unsigned>(_mm256_movemask_pd(bad0) | _mm256_movemask_pd(bad1) << 4);
        out->flags[q] = tie | bad << 8;
    }
    _mm256_storeu_pd(&out->start[segments * 8], g0);
    _mm256_storeu_pd(&out->start[segments * 8 + 4], g1);
}
#endif

/* The end of the chain from r over a segment that the vector pass summed
 * from `from` to `to` (terms >= 0, no NaN), if the shift of the note above
 * carries it over: *end = to + (r - from).  False when it cannot tell. */
bool shifted_end(double r, double from, double to, bool tie, double* end) {
    if (!(r >= std::numeric_limits<double>::min()) || !(r <= std::numeric_limits<double>::max()))
        return false;
    int e = 0;
    std::frexp(r, &e);
    const double low = std::ldexp(1.0, e - 1), high = 2 * low;  // r in [low, high)
    if (!(from >= low && from < high && to < high)) return false;
    const double d = r - from;      // exact: both are multiples of the binade's spacing
    const double shifted = to + d;  // at least r, as to >= from
    if (!(shifted < high)) return false;
    if (tie) {
        const double halves = d / std::ldexp(low, -51);  // d in units of twice the spacing
        if (halves != std::trunc(halves)) return false;
    }
    *end = shifted;
    return true;
}

}  // namespace

int bins_per_pass(std::size_t centres, const Tuning& tuning) {
    if (centres == 0) return kKBins;
    const std::size_t fit = tuning.bin_sum_budget / centres;
    if (fit >= static_cast<std::size_t>(kKBins)) return kKBins;
    return fit < 1 ? 1 : static_cast<int>(fit);
}

void fold_pass(const BinSums& s, std::size_t centres, int k0, int k1, const double* total,
               int threads, const Tuning& tuning, double* K) {
    const int bins = k1 - k0;
    auto in_order = [&](int k) {
        const double start = add_nan_first(K[k + 1], K[k]);
        K[k + 1] = ordered_sum(start, s.bin(k - k0), centres, BinSums::stride);
    };
    if (!tuning.avx() || centres == 0) {
        for (int k = k0; k < k1; ++k) in_order(k);
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // Estimated starts: the first is the true one.
    std::vector<double> guess(static_cast<std::size_t>(bins + 8), 0.0);
    guess[0] = add_nan_first(K[k0 + 1], K[k0]);
    for (int kk = 1; kk < bins; ++kk) guess[kk] = guess[kk - 1] + total[kk - 1];
    const std::size_t blocks = static_cast<std::size_t>(bins + 7) / 8;
    const std::size_t segment = tuning.fold_segment;
    std::vector<FoldBlock> block(blocks);
    parallel_chunks(blocks, 1, threads, [&](int, std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            const int lanes = std::min(8, bins - static_cast<int>(b) * 8);
            fold_block_avx(s.line(0, static_cast<int>(b) * 8), centres, lanes, &guess[b * 8],
                           segment, &block[b]);
        }
    });
    const std::size_t segments = (centres + segment - 1) / segment;
    for (int k = k0; k < k1; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k - k0), lane = kk % 8;
        const FoldBlock& fb = block[kk / 8];
        double r = add_nan_first(K[k + 1], K[k]);
        for (std::size_t q = 0; q < segments; ++q) {
            const double from = fb.start[q * 8 + lane], to = fb.start[(q + 1) * 8 + lane];
            const bool tie = (fb.flags[q] >> lane & 1) != 0;
            const bool bad = (fb.flags[q] >> (8 + lane) & 1) != 0;
            double end = 0;
            if (!bad && r == r && std::memcmp(&r, &from, sizeof r) == 0) {
                r = to;  // the same chain
            } else if (!bad && shifted_end(r, from, to, tie, &end)) {
                r = end;
            } else {
                const std::size_t first = q * segment;
                r = ordered_sum(r, s.bin(static_cast<int>(kk)) + first * BinSums::stride,
                                std::min(segment, centres - first), BinSums::stride);
            }
        }
        K[k + 1] = r;
    }
#endif
}

void fold_bin_sums(const double* sums, std::size_t centres, int bins, const double* total,
                   double* K) {
    const Tuning tuning = current_tuning();
    const int step = std::max(1, std::min(bins, kKBins));
    const BinSums s(centres, step);
    for (int k = 0; k < bins; ++k) K[k + 1] = 0;
    for (int k0 = 0; k0 < bins; k0 += step) {
        const int k1 = std::min(bins, k0 + step);
        for (int k = k0; k < k1; ++k) {
            for (std::size_t i = 0; i < centres; ++i) {
                s.line(i, k - k0)[(k - k0) % 8] = sums[static_cast<std::size_t>(k) * centres + i];
            }
        }
        fold_pass(s, centres, k0, k1, total + k0, thread_count(), tuning, K);
    }
}

}  // namespace fast
}  // namespace inhompp
