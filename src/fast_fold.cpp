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

double ordered_sum(double running, const double* v, std::size_t n) {
    return ordered_sum(running, v, n, 1);
}

/* ---- the streamed fold ----------------------------------------------------
 *
 * Why a cell's rounded terms carry the running sum over exactly.  Let L =
 * 2^e be a normal power of two, u = L * 2^-52 the spacing of the doubles in
 * [L, 2L), and v in [0, L) a term.  Then fl(v + L) is L plus the multiple of
 * u nearest to v (v + L lies in [L, 2L], whose doubles are the multiples of
 * u), and t = fl(fl(v + L) - L) is that multiple, exactly (Sterbenz).  Let r
 * be a double in [L, 2L) (a multiple of u).  If the exact r + v lies below
 * 2L, the doubles around it are multiples of u too, so r + v rounds to r
 * plus the multiple of u nearest to v, which is r + t, unless v lies halfway
 * between two multiples (a tie): there the rounding picks the even multiple
 * of r + v, which depends on r.  A tie is |t - v| = u / 2 (exact: t and v are
 * within a factor 2 of each other, or t = 0).  If instead r + v >= 2L, then
 * r + t >= 2L too (rounding to multiples of u keeps the order, and 2L is
 * one).
 *
 * So for a cell whose terms all lie in [0, L) and a running sum r in [L, 2L)
 * on entering it: if r + (T_1 + T_2 + ...) < 2L, where T_j = t_j except at
 * a tie, every step of the chain r <- r + v_j stayed in [L, 2L) and gave r
 * + T_1 + ... + T_j, and the chain ends at r + sum T_j; add_nan_first is the
 * plain sum there (no NaN).  (If a step's exact sum reached 2L, so would r
 * + T_1 + ... + T_j, and the check fails.)  At a tie the step rounds to the
 * multiple whose last bit (in units of u) is 0; t_j is the neighbour of v_j
 * whose last bit is 0 (the last bit of v + L, as L / u is even), so T_j = t_j
 * when the running sum's last bit is 0 before the step and the other
 * neighbour, t_j + u or t_j - u, when it is 1.  The fold follows that bit
 * from r through the cell, in order, from the last bits of the t_j, which
 * the pass keeps per term.
 *
 * The t_j are multiples of u of at most L, so any sum of them whose result
 * is below L is exact in every order (each partial sum is a multiple of u
 * below 2L): the workers add a cell's terms as they come and their sums are
 * then added in any order; the ties' corrections are a few u.  A computed
 * sum of L or more, a running sum outside [L, 2L) or a term outside [0, L)
 * and the cell is not carried over.
 *
 * A cell planned as zeros (L = 0) records, with their centres, the terms
 * that are not +-0, and the fold adds them in centre order: a term +-0
 * leaves every running sum as it is (r + +-0 = r, as r is never -0: every
 * running sum starts from 0 + K[k], and a sum is -0 only when both its
 * operands are; a NaN r is quiet, and add_nan_first returns it as it is), so
 * the chain over the recorded terms is the chain over all of them, whatever
 * they are.
 *
 * A cell that is not carried over (a check failed, or more terms than the
 * room for them) has its terms computed again, in order, where the caller
 * can do so: the running sum is then the chain itself.  Otherwise the fold
 * stops at its bin.  A running sum that is NaN is the end of its chain: it
 * comes from add_nan_first, whose NaN results r are r + r of a NaN or a NaN
 * of the machine's, so add_nan_first(r, v) = r + r = r for every v.
 *
 * The plan only chooses L per cell, from estimates (of every term, or of a
 * sample of the centres, with a margin from their spread); a wrong choice
 * costs a check that fails, never a wrong value. */

void plan_stream(const double* estimate, const double* variance, const double* K, int k0,
                 std::size_t centres, std::size_t segment, std::size_t budget, StreamPlan* plan) {
    plan->centres = centres;
    plan->segment = segment;
    plan->segments = (centres + segment - 1) / segment;
    plan->k0 = plan->k1 = k0;
    plan->binade.assign(plan->segments * static_cast<std::size_t>(kKBins), 0.0);
    plan->slot.assign(plan->segments * static_cast<std::size_t>(kKBins), -1);
    plan->kept = 0;
    const std::size_t most_kept = budget / (segment > 0 ? segment : 1);
    // The running sums as the estimates give them, kept a margin from the
    // ends of each binade: 2^-20 of it (far more than the error of sums of
    // every term) and kSpread standard errors of a sampled estimate.
    constexpr double kMargin = 0x1p-20, kSpread = 10;
    double running = 0.0 + K[k0], spread = 0;  // spread: the running sum's variance
    if (!(running >= 0 && running <= std::numeric_limits<double>::max())) return;
    for (int k = k0; k < kKBins; ++k) {
        const std::size_t kept_before = plan->kept;
        double a = running, va = spread;
        bool ok = true;
        for (std::size_t q = 0; q < plan->segments && ok; ++q) {
            const std::size_t c = plan->cell(q, k);
            const double add = estimate[c];
            const double vadd = variance != nullptr ? variance[c] : 0.0;
            const double b = a + add, vb = va + vadd;
            if (!(add >= 0 && b <= std::numeric_limits<double>::max() && vadd >= 0 &&
                  vb <= std::numeric_limits<double>::max())) {
                ok = false;
                break;
            }
            int e = 0;
            std::frexp(a, &e);
            const double L = std::ldexp(1.0, e - 1);  // a in [L, 2L)
            const double off = kSpread * std::sqrt(vb);
            if (add == 0 && vadd == 0) {
                plan->binade[c] = 0;  // zeros expected: the others are recorded
            } else if (a > 0 && e - 1 >= -960 && e - 1 <= 1020 && a - off >= L * (1 + kMargin) &&
                       b + off <= 2 * L * (1 - kMargin)) {
                plan->binade[c] = L;
            } else if (plan->kept < most_kept) {
                plan->binade[c] = -1;
                plan->slot[c] = static_cast<long>(plan->kept++);
            } else {
                ok = false;
            }
            a = b;
            va = vb;
        }
        if (!ok) {  // bin k is not planned
            for (std::size_t q = 0; q < plan->segments; ++q) {
                plan->slot[plan->cell(q, k)] = -1;
                plan->binade[plan->cell(q, k)] = 0;
            }
            plan->kept = kept_before;
            return;
        }
        running = a;
        spread = va;
        plan->k1 = k + 1;
    }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
/* stream_centre with AVX2.  Four bins whose cells are all rounded (L > 0)
 * take the operations of stream_term on the four terms at once; the last
 * bit of t / u is that of fl(v + L) = L + t, whose significand, in [L, 2L),
 * is t / u (and 0 for t = L, as is t / u = 2^52 mod 2).  Other bins, and
 * the terms that are ties or outside [0, L), go through stream_term. */
__attribute__((target("avx2"))) void stream_centre_avx2(const StreamPlan& plan, StreamCells* w,
                                                        double* kept, std::size_t i,
                                                        double lambda_i, const double* acc,
                                                        std::uint64_t* words) {
    const std::size_t q = i / plan.segment;
    const double* binade = plan.binade.data() + plan.cell(q, 0);
    double* sum = w->sum.data() + plan.cell(q, 0);
    const __m256d l = _mm256_set1_pd(lambda_i), zero = _mm256_setzero_pd();
    const __m256d half_unit = _mm256_set1_pd(0x1p-53);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    auto set = [words](int k, std::uint64_t bit) { words[k / 64] |= bit << (k % 64); };
    int k = plan.k0;
    for (; k + 4 <= plan.k1; k += 4) {
        const __m256d L = _mm256_loadu_pd(binade + k);
        alignas(32) double v[4];
        _mm256_store_pd(v, _mm256_div_pd(_mm256_loadu_pd(acc + k), l));
        if (_mm256_movemask_pd(_mm256_cmp_pd(L, zero, _CMP_GT_OQ)) != 15) {
            for (int j = 0; j < 4; ++j) set(k + j, stream_term(plan, w, kept, i, q, k + j, v[j]));
            continue;
        }
        const __m256d vv = _mm256_load_pd(v);
        const __m256d s = _mm256_add_pd(vv, L);
        const __m256d t = _mm256_sub_pd(s, L);
        _mm256_storeu_pd(sum + k, _mm256_add_pd(_mm256_loadu_pd(sum + k), t));
        const __m256d in =
            _mm256_and_pd(_mm256_cmp_pd(vv, zero, _CMP_GE_OQ), _mm256_cmp_pd(vv, L, _CMP_LT_OQ));
        const __m256d tie = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(t, vv), magnitude),
                                          _mm256_mul_pd(L, half_unit), _CMP_EQ_OQ);
        const unsigned out = static_cast<unsigned>(_mm256_movemask_pd(in)) ^ 15u;
        const unsigned ties = static_cast<unsigned>(_mm256_movemask_pd(tie)) & ~out;
        const unsigned odd = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
                                 _mm256_slli_epi64(_mm256_castpd_si256(s), 63)))) &
                             ~(out | ties) & 15u;
        // Bits k .. k + 3, which cross into words[1] when k % 64 > 60.
        const unsigned place = static_cast<unsigned>(k) % 64;
        words[k / 64] |= static_cast<std::uint64_t>(odd) << place;
        if (place > 60) words[k / 64 + 1] |= static_cast<std::uint64_t>(odd) >> (64 - place);
        if ((out | ties) != 0) {
            alignas(32) double tt[4];
            _mm256_store_pd(tt, t);
            for (int j = 0; j < 4; ++j) {
                const std::size_t c = plan.cell(q, k + j);
                if (out >> j & 1) {
                    w->flag[c] = 1;
                } else if (ties >> j & 1) {
                    w->ties.push_back(StreamTie{c, i, v[j] > tt[j]});
                }
            }
        }
    }
    for (; k < plan.k1; ++k) set(k, stream_term(plan, w, kept, i, q, k, acc[k] / lambda_i));
}
#endif

}  // namespace

void stream_centre(const StreamPlan& plan, StreamCells* w, double* kept, std::size_t i,
                   double lambda_i, const double* acc, bool avx2, std::uint64_t* words) {
    words[0] = words[1] = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (avx2) {
        stream_centre_avx2(plan, w, kept, i, lambda_i, acc, words);
        return;
    }
#endif
    (void)avx2;
    const std::size_t q = i / plan.segment;
    for (int k = plan.k0; k < plan.k1; ++k) {
        words[k / 64] |= stream_term(plan, w, kept, i, q, k, acc[k] / lambda_i) << (k % 64);
    }
}

int fold_stream(const StreamPlan& plan, const std::vector<const StreamCells*>& workers,
                const double* kept, const std::uint64_t* parity, const CellTerms& again,
                double* K) {
    // The ties and the recorded terms of each cell, by centre.
    std::vector<StreamTie> ties;
    std::vector<StreamTerm> terms;
    for (const StreamCells* w : workers) {
        ties.insert(ties.end(), w->ties.begin(), w->ties.end());
        terms.insert(terms.end(), w->terms.begin(), w->terms.end());
    }
    std::sort(ties.begin(), ties.end(), [](const StreamTie& a, const StreamTie& b) {
        return a.cell < b.cell || (a.cell == b.cell && a.centre < b.centre);
    });
    std::sort(terms.begin(), terms.end(), [](const StreamTerm& a, const StreamTerm& b) {
        return a.cell < b.cell || (a.cell == b.cell && a.centre < b.centre);
    });
    for (int k = plan.k0; k < plan.k1; ++k) {
        double r = add_nan_first(K[k + 1], K[k]);
        for (std::size_t q = 0; q < plan.segments; ++q) {
            // A NaN running sum ends the chain as it is (add_nan_first).
            if (r != r) break;
            const std::size_t c = plan.cell(q, k);
            const std::size_t first = q * plan.segment;
            const std::size_t last = std::min(plan.centres, first + plan.segment);
            const long slot = plan.slot[c];
            if (slot >= 0) {
                r = ordered_sum(r, kept + static_cast<std::size_t>(slot) * plan.segment,
                                last - first, 1);
                continue;
            }
            // The cell's terms in order, where it cannot be carried over.
            auto in_order = [&]() {
                const double* v = again ? again(q, k) : nullptr;
                if (v == nullptr) return false;
                r = ordered_sum(r, v, last - first, 1);
                return true;
            };
            unsigned flags = 0;
            double sum = 0;
            for (const StreamCells* w : workers) {
                flags |= w->flag[c];
                sum += w->sum[c];
            }
            const double L = plan.binade[c];
            if (L == 0) {
                if (flags != 0) {
                    if (!in_order()) return k;
                    continue;
                }
                // The terms that are not +-0, in order: the others leave r
                // as it is.
                auto t = std::lower_bound(
                    terms.begin(), terms.end(), c,
                    [](const StreamTerm& x, std::size_t cell) { return x.cell < cell; });
                for (; t != terms.end() && t->cell == c; ++t) r = add_nan_first(r, t->value);
                continue;
            }
            if (flags != 0 || !(r >= L && r < 2 * L) || !(sum < L)) {
                if (!in_order()) return k;
                continue;
            }
            // A tie rounds to the neighbour whose last bit is 0: the last
            // bit of the running sum before it, followed term by term.
            auto tie = std::lower_bound(
                ties.begin(), ties.end(), c,
                [](const StreamTie& t, std::size_t cell) { return t.cell < cell; });
            if (tie != ties.end() && tie->cell == c) {
                const double u = L * 0x1p-52;
                std::uint64_t bit = static_cast<std::uint64_t>(r * (0x1p52 / L)) & 1;
                double shift = 0;  // a few u at most: exact
                const unsigned word = static_cast<unsigned>(k) / 64,
                               place = static_cast<unsigned>(k) % 64;
                for (std::size_t i = first; i < last; ++i) {
                    if (tie != ties.end() && tie->cell == c && tie->centre == i) {
                        if (bit != 0) shift += tie->up ? u : -u;
                        bit = 0;
                        ++tie;
                    } else {
                        bit ^= parity[2 * i + word] >> place & 1;
                    }
                }
                sum += shift;
            }
            const double end = r + sum;
            if (!(end < 2 * L)) {
                if (!in_order()) return k;
                continue;
            }
            r = end;
        }
        K[k + 1] = r;
    }
    return plan.k1;
}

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

StreamReport fold_streamed_sums(const double* sums, std::size_t centres, int bins,
                                std::size_t segment, std::size_t budget, double* K,
                                std::size_t sample, std::size_t most_again) {
    StreamReport report;
    const std::size_t segments = (centres + segment - 1) / segment;
    const std::size_t step = std::max<std::size_t>(1, sample);
    // The estimates: the sampled centres' terms added from the last centre
    // back.
    std::vector<CellEstimate> cells_est(segments * static_cast<std::size_t>(kKBins));
    for (int k = 0; k < bins; ++k) {
        for (std::size_t i = centres; i-- > 0;) {
            if (i % step != 0) continue;
            cells_est[i / segment * static_cast<std::size_t>(kKBins) + static_cast<std::size_t>(k)]
                .add(sums[static_cast<std::size_t>(k) * centres + i], static_cast<double>(step));
        }
    }
    std::vector<double> est_bins(cells_est.size()), var_bins(cells_est.size());
    for (std::size_t c = 0; c < cells_est.size(); ++c) {
        est_bins[c] = cells_est[c].sum;
        var_bins[c] = cells_est[c].variance;
    }
    std::vector<std::uint64_t> parity(2 * std::max<std::size_t>(1, centres), 0);
    for (int k = 0; k < bins; ++k) K[k + 1] = 0;
    auto in_order = [&](int k) {
        K[k + 1] = ordered_sum(add_nan_first(K[k + 1], K[k]),
                               sums + static_cast<std::size_t>(k) * centres, centres, 1);
    };
    const CellTerms again = [&](std::size_t q, int k) -> const double* {
        if (report.again >= most_again) return nullptr;
        ++report.again;
        return sums + static_cast<std::size_t>(k) * centres + q * segment;
    };
    int k0 = 0;
    while (k0 < bins) {
        StreamPlan plan;
        plan_stream(est_bins.data(), var_bins.data(), K, k0, centres, segment, budget, &plan);
        plan.k1 = std::min(plan.k1, bins);
        if (plan.k1 <= k0) {
            in_order(k0++);
            continue;
        }
        std::vector<double> kept(std::max<std::size_t>(1, plan.kept * segment));
        StreamCells cells[3];
        for (StreamCells& c : cells) c.reset(plan, budget / 3);
        // Centres from the last one back, each worker taking every third,
        // the vector loop for two of them; the terms divided by 1.
        const bool avx2 = current_tuning().avx2();
        for (std::size_t i = centres; i-- > 0;) {
            double acc[kKBins] = {};
            for (int k = plan.k0; k < plan.k1; ++k)
                acc[k] = sums[static_cast<std::size_t>(k) * centres + i];
            const std::size_t w = (i * 7) % 3;
            stream_centre(plan, &cells[w], kept.data(), i, 1.0, acc, avx2 && w != 2,
                          &parity[2 * i]);
        }
        for (const StreamCells& c : cells) {
            report.ties += c.ties.size();
            report.recorded += c.terms.size();
        }
        report.kept += plan.kept;
        const int done = fold_stream(plan, {&cells[0], &cells[1], &cells[2]}, kept.data(),
                                     parity.data(), again, K);
        report.carried += done - k0;
        if (done < plan.k1) {
            for (int k = done; k < bins; ++k) in_order(k);
            return report;
        }
        k0 = done;
    }
    return report;
}

}  // namespace fast
}  // namespace inhompp
