/*
 * The pair estimators without the neighbour table: a cell search for the
 * pairs that the table would hold, per-centre sums in compact arrays,
 * computed by worker threads and folded in the orders that define the
 * results, so that every value written is the one the literal pipeline
 * (reference_estimators.h) writes, bit for bit, at any thread count.  The
 * entry points of Klocnon.h call these inside guarded_call().
 *
 * The files, by job: fast_search (patterns, pair search, per-worker storage
 * and the stop's bookkeeping), fast_ksums and fast_kcentre (the K sums), fast_fold (the bin
 * sums and their fold), fast_pcf and fast_pcf_lanes (the pair-correlation
 * sums), fast_covariance (the covariate products); their settings for tests
 * are tuning.h.  This header declares the entry functions of all three.
 *
 * What stays fixed from the literal pipeline, and why the doubles agree:
 *  - the same pairs: a pair is filed when bin_of(point_distance(...)) says
 *    so, the very expressions of the table's pair pass; the cell search only
 *    proposes candidates (pair_grid.h).  point_distance is exactly
 *    symmetric, so it does not matter which point of a pair comes first.
 *    The vector K loops file and bin a pair from its squared distance
 *    against bin edges that those expressions give (SquaredBinEdges), which
 *    decides every pair as they would.
 *  - the same terms: edge weights come from the rules of edge_weights.h,
 *    the rules behind edge(), with the centre first; each term is formed by
 *    the expression of the list walk.  The AVX loops apply the same IEEE
 *    operations to the same operands, four at a time, and leave every sum to
 *    be formed in order (or redo a lane whose sum turns NaN with the scalar
 *    expressions, so that NaN payloads agree too).
 *  - the same orders: within a (centre, bin) the neighbours are visited in
 *    descending index, which is the order of the table's lists (a node goes
 *    to the front, pairs are filed with the neighbour index rising); every
 *    running sum of the output is formed in the stated order, from
 *    per-centre values or per-centre pair lists that the workers computed.
 *    The long chains of the K sums run side by side from estimated starts
 *    and are moved to their true starts only where that gives the very
 *    doubles of the chain in order (the fold of the K sums); elsewhere they
 *    are formed in order.
 *  - the same stop: weights are computed without the fatal stop; a pair
 *    whose overlap area is zero is recorded with its place in the stated
 *    order, and after the workers are joined and the storage released the
 *    first such pair takes the stop, as edge() would have for it.
 */
#ifndef INHOMPP_FAST_ESTIMATORS_H
#define INHOMPP_FAST_ESTIMATORS_H

#include "fast_covariance.h"
#include "fast_ksums.h"
#include "fast_pcf.h"

#endif
