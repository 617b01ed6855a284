/*
 * The per-centre bin sums of the K estimators and their fold into the K
 * sums: K[k + 1] = (((0 + K[k]) + S(0, k)) + S(1, k)) + ..., each sum formed
 * as add_nan_first forms it, the chains of all bins run side by side and
 * moved to their true starts only where that gives the very doubles of the
 * chain in order (fast_fold.cpp says why).
 */
#ifndef INHOMPP_FAST_FOLD_H
#define INHOMPP_FAST_FOLD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <cmath>

#include "call_memory.h"
#include "pair_primitives.h"
#include "tuning.h"

namespace inhompp {
namespace fast {

/* The per-centre bin sums S(i, k) of one pass (bins k0 + kk, kk < bins),
 * stored in blocks of eight bins: block b holds, centre after centre, the
 * eight sums of bins 8b .. 8b + 7, one cache line per centre.  A worker then
 * writes whole lines of its own centres, and the fold, which runs through
 * every centre for one bin after another, finds the lines of eight
 * consecutive bins in a block small enough to stay in the cache. */
class BinSums {
public:
    BinSums(std::size_t centres, int bins)
        : centres_(centres),
          blocks_((static_cast<std::size_t>(bins) + 7) / 8),
          storage_(blocks_ * centres_ * 8 * sizeof(double)),
          base_(static_cast<double*>(storage_.data())) {}
    /* The eight sums of centre i in the block of bin kk. */
    double* line(std::size_t i, int kk) const {
        return base_ + ((static_cast<std::size_t>(kk) / 8) * centres_ + i) * 8;
    }
    /* The sum of bin kk for centre 0; centre i's is `stride` further on. */
    const double* bin(int kk) const { return line(0, kk) + kk % 8; }
    static constexpr std::size_t stride = 8;

private:
    std::size_t centres_, blocks_;
    PageBuffer storage_;  // every sum is written before it is read
    double* base_;
};

/* Bins per pass of the K sums so that the pass's sums stay in the budget. */
int bins_per_pass(std::size_t centres, const Tuning& tuning);

/* K[k + 1] for k in [k0, k1) from the pass's bin sums s, given K[k0]:
 * K[k + 1] = (((0 + K[k]) + S(0, k)) + S(1, k)) + ..., the sums of
 * add_nan_first.  `total` estimates each bin's sum over the centres. */
void fold_pass(const BinSums& s, std::size_t centres, int k0, int k1, const double* total,
               int threads, const Tuning& tuning, double* K);

/* running + v[0] + v[1] + ... + v[n - 1], in that order, each sum formed as
 * add_nan_first forms it. */
double ordered_sum(double running, const double* v, std::size_t n);

/* ---- the streamed fold --------------------------------------------------
 *
 * For patterns whose bin sums would not fit the budget, the centres are cut
 * into segments of consecutive indices, and the fold needs of each segment
 * q and bin k (a cell) only what its terms add to the running sum of bin k:
 * a few doubles per cell instead of the segment's terms.  fast_fold.cpp
 * shows when that is exact. */

/* What a pass first learns of each cell: the sum of its terms in no
 * particular order, or an estimate of it from a sample of the centres, with
 * the variance of that estimate. */
struct StreamPlan {
    std::size_t centres = 0, segment = 0, segments = 0;
    int k0 = 0, k1 = 0;  // the bins of the plan, [k0, k1)
    /* Per cell (q * kKBins + k): the binade [L, 2L) in which the running sum
     * stays, L; 0 for a cell whose terms are expected to be zeros, whose
     * other terms are then recorded one by one; -1 where slot is set. */
    std::vector<double> binade;
    /* Per cell: the place among the kept cells of one whose terms are kept
     * as they are (the running sum crosses or may come near a binade's end
     * there), or -1. */
    std::vector<long> slot;
    std::size_t kept = 0;
    std::size_t cell(std::size_t q, int k) const {
        return q * static_cast<std::size_t>(kKBins) + static_cast<std::size_t>(k);
    }
};

/* The estimate of a cell's sum from the terms of every step-th centre:
 * step times their sum, and step (step - 1) times the sum of their squares
 * as its variance (0 for step 1, where the estimate is the sum itself). */
struct CellEstimate {
    double sum = 0, variance = 0;
    void add(double v, double step) {
        sum += step * v;
        variance += step * (step - 1) * (v * v);
    }
};

/* Plans bins k0, k0 + 1, ... (as many as keep the kept cells' terms within
 * `budget` doubles and have finite, non-negative estimates) from K[k0] and
 * the estimated cell sums estimate[q * kKBins + k] (their variances in
 * `variance`, or none).  Sets plan->k1; no bin is planned when plan->k1 ==
 * k0. */
void plan_stream(const double* estimate, const double* variance, const double* K, int k0,
                 std::size_t centres, std::size_t segment, std::size_t budget, StreamPlan* plan);

/* One worker's account of the planned cells: the sum of each term rounded
 * to a multiple of the spacing u of the cell's binade, a flag per cell (a
 * term outside [0, L), or more recorded terms than `room`), the terms
 * halfway between two multiples (ties), whose rounding in the running sum
 * depends on the sum's last bit, and the terms of the cells planned as zeros
 * that are not zeros. */
struct StreamTie {
    std::size_t cell, centre;
    bool up;  // the term lies above its rounded value
};
struct StreamTerm {
    std::size_t cell, centre;
    double value;
};
struct StreamCells {
    std::vector<double> sum;
    std::vector<unsigned char> flag;
    std::vector<StreamTie> ties;
    std::vector<StreamTerm> terms;
    std::size_t room = 0;
    void reset(const StreamPlan& plan, std::size_t most_terms) {
        sum.assign(plan.segments * static_cast<std::size_t>(kKBins), 0.0);
        flag.assign(plan.segments * static_cast<std::size_t>(kKBins), 0);
        ties.clear();
        terms.clear();
        room = most_terms;
    }
};

/* Files the term v = S(i, k) of centre i (segment q) in its cell: kept as it
 * is, recorded (a cell of zeros), or rounded and added.  Returns the last bit
 * of the rounded term in units of u (0 for kept and recorded terms, ties and
 * terms outside [0, L)), which the fold reads where the cell has ties. */
inline std::uint64_t stream_term(const StreamPlan& plan, StreamCells* w, double* kept,
                                 std::size_t i, std::size_t q, int k, double v) {
    const std::size_t c = plan.cell(q, k);
    const long slot = plan.slot[c];
    if (slot >= 0) {
        kept[static_cast<std::size_t>(slot) * plan.segment + (i - q * plan.segment)] = v;
        return 0;
    }
    const double L = plan.binade[c];
    if (L == 0) {
        // +-0 leaves every running sum as it is (fast_fold.cpp); NaN is kept.
        if (!(v == 0)) {
            if (w->terms.size() < w->room) {
                w->terms.push_back(StreamTerm{c, i, v});
            } else {
                w->flag[c] = 1;
            }
        }
        return 0;
    }
    const double t = (v + L) - L;
    w->sum[c] += t;
    if (!(v >= 0 && v < L)) {
        w->flag[c] = 1;
        return 0;
    }
    if (std::fabs(t - v) == L * 0x1p-53) {
        w->ties.push_back(StreamTie{c, i, v > t});
        return 0;
    }
    // t / u, a whole number of at most 2^52, exactly.
    return static_cast<std::uint64_t>(t * (0x1p52 / L)) & 1;
}

/* Files the terms acc[k] / lambda_i of centre i for the planned bins, as
 * stream_term() files each (four at a time with AVX2 where `avx2`), and
 * sets the last bits it returns in words[0] (bins below 64) and words[1]. */
void stream_centre(const StreamPlan& plan, StreamCells* w, double* kept, std::size_t i,
                   double lambda_i, const double* acc, bool avx2, std::uint64_t* words);

/* The terms S(i, k) of the centres of segment q, in order, computed again
 * for a cell that the fold cannot carry over; null where they cannot be. */
using CellTerms = std::function<const double*(std::size_t q, int k)>;

/* K[k + 1] for the planned bins from K[k0], the workers' cells, the kept
 * terms and the last bits of the rounded terms (bit k of parity[2 i + k /
 * 64] for centre i), as long as each cell is carried over exactly or its
 * terms come from `again`; returns the first bin that could not be (plan.k1
 * when every one was), whose K[k + 1] and those after it are left as they
 * are. */
int fold_stream(const StreamPlan& plan, const std::vector<const StreamCells*>& workers,
                const double* kept, const std::uint64_t* parity, const CellTerms& again, double* K);

/* For tests of the K fold: K[k + 1] = (((0 + K[k]) + sums[k * centres]) +
 * sums[k * centres + 1]) + ... for k < bins, K[0] given, formed as the K
 * estimators form it from their bin sums, in passes of at most 100 bins,
 * with total[k] as the estimate of bin k's sum. */
void fold_bin_sums(const double* sums, std::size_t centres, int bins, const double* total,
                   double* K);

/* For tests of the streamed fold: K[k + 1] for k < bins (at most kKBins)
 * from K[0] and sums[k * centres + i], as the K estimators form them when
 * they stream: cells of `segment` centres planned from estimates of their
 * sums (from every `sample`-th centre), the terms filed by three workers in
 * an order of their own, at most `budget` terms kept, at most `most_again`
 * cells that cannot be carried over taken in order from `sums`, and the bins
 * from a further one on folded in order.  Reports what the fold did. */
struct StreamReport {
    int carried = 0;  // bins folded from the cells
    std::size_t ties = 0, kept = 0, recorded = 0, again = 0;
};
StreamReport fold_streamed_sums(const double* sums, std::size_t centres, int bins,
                                std::size_t segment, std::size_t budget, double* K,
                                std::size_t sample = 1, std::size_t most_again = 0);

}  // namespace fast
}  // namespace inhompp

#endif
