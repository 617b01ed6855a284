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

#include "call_memory.h"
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

/* For tests of the K fold: K[k + 1] = (((0 + K[k]) + sums[k * centres]) +
 * sums[k * centres + 1]) + ... for k < bins, K[0] given, formed as the K
 * estimators form it from their bin sums, in passes of at most 100 bins,
 * with total[k] as the estimate of bin k's sum. */
void fold_bin_sums(const double* sums, std::size_t centres, int bins, const double* total,
                   double* K);

}  // namespace fast
}  // namespace inhompp

#endif
