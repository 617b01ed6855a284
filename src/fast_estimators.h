/*
 * The pair estimators without the neighbour table: a cell search for the
 * pairs that the table would hold, per-centre sums in compact arrays,
 * computed by worker threads and folded in the orders that define the
 * results, so that every value written is the one the literal pipeline
 * (reference_estimators.h) writes, bit for bit, at any thread count.
 *
 * The entry points of Klocnon.h call these inside guarded_call().
 */
#ifndef INHOMPP_FAST_ESTIMATORS_H
#define INHOMPP_FAST_ESTIMATORS_H

#include <cstddef>

namespace inhompp {
namespace fast {

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric);
void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric);
void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p);
void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype);
void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype);
void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov);

/* Most doubles that the per-centre bin sums of one K pass may take; beyond
 * it the 100 bins are computed in several passes (default 2^26, 512 MB).
 * For tests of the multi-pass path. */
void set_bin_sum_budget(std::size_t doubles);

/* For tests of the K fold: K[k + 1] = (((0 + K[k]) + sums[k * centres]) +
 * sums[k * centres + 1]) + ... for k < bins, K[0] given, formed as the K
 * estimators form it from their bin sums, in passes of at most 100 bins,
 * with total[k] as the estimate of bin k's sum. */
void fold_bin_sums(const double* sums, std::size_t centres, int bins, const double* total,
                   double* K);

/* Most candidates per block of centres in the pair-correlation sums, and
 * the entries of a worker's first chunk of filed pairs (0: the defaults,
 * 2^23 candidates and 1 MB), so that tests make many blocks and chunks from
 * few points. */
void set_pcf_blocks(std::size_t candidates, std::size_t chunk_entries);

/* Centres per segment of the K fold's vector pass (0: the default), so that
 * tests make many segments from few points. */
void set_fold_segment(std::size_t centres);

/* Turns the AVX loops off (false) or back on where the machine has AVX, so
 * that tests run the plain loops of the same sums too. */
void set_vector_instructions(bool on);

}  // namespace fast
}  // namespace inhompp

#endif
