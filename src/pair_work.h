/*
 * The expected work of a pair estimator's call, from which
 * thread_count_for() chooses its threads: one-thread time as a cost per
 * centre (its search, its bins and its share of the fold) plus a cost per
 * expected pair within the call's reach (the distance, the bin, the edge
 * weight, the terms), and what each worker thread adds to the call.
 *
 * The expected pairs assume the neighbours spread evenly over their bounding
 * box.  A clustered pattern has more pairs than that, so its call may run on
 * fewer threads than it could use, never on more than its work pays for.
 * Only the order of magnitude matters: the count grows as the square root of
 * the work.
 *
 * The costs were measured on one and several threads with
 * bench/bench_threads.cpp (uniform points in 1000 x 500, n from 300 to
 * 30000, reach 5 to 100); bench/README.md says how.
 */
#ifndef INHOMPP_PAIR_WORK_H
#define INHOMPP_PAIR_WORK_H

#include "threads.h"

namespace inhompp {

/* Ordered pairs of `centres` centres and the `neighbours` points (x, y) whose
 * coordinates differ by less than `reach`, expected when the points spread
 * evenly over their bounding box: centres * neighbours * pi/4 * f(width) *
 * f(height), f(len) = min(1, 2 reach / len).  0 for a reach that is not
 * positive or not a number; points with a coordinate that is not finite are
 * left out of the box. */
double expected_pairs(double centres, const double* x, const double* y, int neighbours,
                      double reach);

/* Reading a pattern and its intensities (lm at every point when
 * `parametric`). */
CallWork pattern_work(int n, int parametric);

/* The K sums (Ktrans, Ktrans_cross) of `centres` centres against the
 * neighbours (x, y), pairs closer than max_t, edge weights of `code`. */
CallWork k_work(int centres, const double* x, const double* y, int neighbours, double max_t,
                int code);

/* The K-function's derivative sums in p parameters (dKtrans_dbeta). */
CallWork deriv_work(int n, const double* x, const double* y, double max_t, int code, int p);

/* The pair-correlation sums (gtrans, gtrans_cross): pairs closer than
 * max_t + bandwidth. */
CallWork pcf_work(int centres, const double* x, const double* y, int neighbours, double max_t,
                  double bandwidth, int code);

/* The covariate outer products of kernelestimate over pairs closer than
 * `bandwidth`, p covariates. */
CallWork cov_work(int n, const double* x, const double* y, double bandwidth, int p);

/* The term that a grid sum adds for each cell near a rule point: Vn22's
 * plain sum, Ginner's Gaussian kernel, Ginner2's log-Gaussian Cox term. */
enum class GridTerm { kPlain, kGaussian, kLgcp };

/* The grid sums of `rules` rule points, each over the cells of a dimx x dimy
 * grid (cells discrx x discry) within R along both axes, `cols` values per
 * cell.  Every rule point is counted with the whole box of 2 R / width + 1
 * cells along each axis (at most the grid's cells): near the grid's sides
 * the boxes are cut, so the estimate errs high by at most the share of rule
 * points near the sides. */
CallWork grid_sum_work(int rules, int dimx, int dimy, double discrx, double discry, double R,
                       int cols, GridTerm term);

/* The K sums in a polygon or mask window (Kpoly, Kmask and their cross
 * forms), `correction` as they take it (0 none, 1 translate, 2 isotropic,
 * 3 and 4 border): a translation pair costs an overlap area, which in a polygon
 * grows with the number of its edges and in a mask is read off its
 * pixel-pair counts. */
CallWork window_k_work(bool pixel_counts, std::size_t edges, int centres, const double* x,
                       const double* y, int neighbours, double max_t, int correction);

}  // namespace inhompp

#endif
