/*
 * The K-function estimators on the fast path (fast_ksums.cpp): same
 * arguments and effects as the entry points of the same names; and the
 * pieces that the window routines take from them: the K sums of patterns
 * already built, and the per-centre bin sums of weight 1.
 */
#ifndef INHOMPP_FAST_KSUMS_H
#define INHOMPP_FAST_KSUMS_H

#include <cstddef>
#include <memory>

#include "Klocnon.h"
#include "fast_search.h"
#include "tuning.h"

namespace inhompp {
namespace fast {

decltype(::Ktrans) Ktrans;
decltype(::Ktrans_cross) Ktrans_cross;
decltype(::dKtrans_dbeta) dKtrans_dbeta;

/* The 101 sums of Ktrans (pairs kWithin, neighbours the centres) or
 * Ktrans_cross for correction code `code` in the window ew x ns; a pair
 * with no overlap area is recorded in *first_zero (K is then not complete). */
void k_function(const Pattern& centres, const Pattern& neighbours, PairKind pairs, double max_t,
                double* K_estimatedat, int code, double ew, double ns, const Tuning& tuning,
                ZeroOverlap* first_zero);

/* The per-centre bin sums of weight 1 with bins of width max_t / 100,
 *   S(i, k) = (sum over the neighbours j of i in bin k, descending j, of
 *              1 / lambda_j) / lambda_i,
 * each sum formed as add_nan_first forms it, by the cell search and pair
 * loops of the K sums on `threads` workers.  The patterns must outlive the
 * object. */
class UnitBinSums {
public:
    UnitBinSums(const Pattern& centres, const Pattern& neighbours, PairKind pairs, double max_t,
                int threads, const Tuning& tuning);
    ~UnitBinSums();
    /* out[(i - first) * 100 + k] = S(i, k) for the centres i in [first,
     * last).  With caps (else null): only the pairs of centre i whose
     * computed distance is at most cap[i], cap_squared[i] being
     * squared_cap(cap[i]) (squared_bins.h). */
    void rows(std::size_t first, std::size_t last, const double* cap, const double* cap_squared,
              double* out) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace fast
}  // namespace inhompp

#endif
