/*
 * Expected work of the pair estimators' calls (pair_work.h).  The costs are
 * one-thread nanoseconds measured by bench/bench_threads.cpp; they set the
 * thread count only, never a result.
 */
#include "pair_work.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "edge_weights.h"

namespace inhompp {

namespace {

/* One-thread costs per centre: the K sums' candidates, 101 bins and fold
 * (0.5 to 0.9 us from 300 to 30000 points), the pair correlation's, and
 * kernelestimate's partner search. */
constexpr double kKCentre = 700;
constexpr double kPcfCentre = 700;
constexpr double kCovCentre = 200;

/* Per pair: finding, binning and weighting it (K sums). */
double pair_cost(int code) {
    switch (code) {
        case kNoCorrection:
            return 3;
        case kHostRectangle:
        case kSpruceWindow:
            return 4;
        case kIsotropic:
            return 14;
        case kWhaleWindow:
            return 450;  // 31 x 31 rectangle overlaps
        default:
            return 950;  // the weed window: 45 x 45
    }
}

/* The pair correlation adds the kernel and its entries (50 to 125 ns a pair
 * from 300 to 10^4 points); a derivative column adds a product and a sum;
 * kernelestimate's p x p products per ordered pair. */
constexpr double kPcfPair = 60;
constexpr double kDerivColumnPair = 4;
constexpr double kCovProductPair = 2.7;

/* What a worker adds to a call: about 65 us per start and join of a parallel
 * pass; the K sums start three (cells, sums, fold); the pair correlation's
 * workers each fill a fresh first chunk of filed pairs (a worker beyond the
 * first added 600 to 850 us at 300 to 1000 points); kernelestimate's second
 * pass shares only p rows among the workers, so a worker pays off later. */
constexpr double kKThread = 250e3;
constexpr double kPcfThread = 700e3;
constexpr double kCovThread = 400e3;
constexpr double kPatternThread = 65e3;

/* The grid sums (bench_threads, BM_GridWork): a rule point's box and row
 * about 30 ns; a cell visited 3.5 ns for the plain sum (a distance test), 20
 * ns for the Gaussian kernel (two exp), 30 ns for the log-Gaussian Cox
 * term (two exp and a root), those of small grids in the caches about half
 * of that; a column of a cell about 1 ns.  Their one parallel pass starts
 * its workers once and takes no scratch, but on a 30 x 30 grid three
 * workers added 95 to 190 us: 100 us is charged a worker. */
constexpr double kGridRule = 30;
constexpr double kGridColumn = 1;
constexpr double kGridThread = 100e3;

double grid_cell_cost(GridTerm term) {
    switch (term) {
        case GridTerm::kPlain:
            return 3.5;
        case GridTerm::kGaussian:
            return 20;
        default:
            return 30;
    }
}

/* Cells of a box of half-width R along one axis of `cells` cells of
 * `width`: min(cells, 2 R / width + 1), 0 when that is not a positive
 * number (no cells, a NaN quotient). */
double box_cells(int cells, double width, double R) {
    if (cells <= 0) return 0;
    const double along = 2 * R / width + 1;
    if (!(along > 0)) return 0;
    return along < cells ? along : cells;
}

/* The K sums in a window (bench_threads, BM_KpolyWork, BM_KmaskWork, a
 * notched 1000 x 500 window), as the window routine's own pair loop runs
 * them (translation and isotropic; the uncorrected and border sums take the
 * K sums' pair loops and are costed as those are): per centre its candidates, 100 bins and
 * fold, 0.9 us at 300 points to 1.6 us at 3000 (2 to 3 us at 30000, where
 * the threads pay anyway), 0.6 us more for the boundary distance (border)
 * and 0.5 us for the near edges and winding (isotropic); per pair its
 * filing, ordering and weight.  A polygon's overlap area is a sweep over
 * its edges: 90 ns an edge (8 edges: about 0.7 us a pair, the cache of each
 * worker saving little).  Each worker adds a start of the sums' pass and a
 * cache of its own: 4 threads added about 100 us to a 300-point call, and
 * at 150 us a worker no 300-point call takes a second one. */
constexpr double kWindowCentre = 1000;
constexpr double kWindowBorderCentre = 600;
constexpr double kWindowIsotropicCentre = 500;
constexpr double kWindowPair = 25;
constexpr double kWindowIsotropicPair = 55;
constexpr double kMaskOverlapPair = 45;
constexpr double kPolygonOverlapEdge = 90;
constexpr double kWindowThread = 150e3;

/* min(1, 2 reach / len) */
double axis_share(double len, double reach) {
    const double share = 2 * reach / len;
    return share < 1 ? share : 1;  // len 0 gives +inf (or NaN for reach inf): 1
}

}  // namespace

double expected_pairs(double centres, const double* x, const double* y, int neighbours,
                      double reach) {
    if (!(reach > 0) || neighbours <= 0 || !(centres > 0)) return 0;
    // The box over ranges of points taken in order, each keeping the first
    // of two equal values as one loop over all of them does; read on the
    // threads of reading a pattern, since the call's own are not chosen yet.
    struct Box {
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        double seen = 0;
    };
    constexpr std::size_t kRange = 16384;
    const std::size_t n = static_cast<std::size_t>(neighbours);
    std::vector<Box> part((n + kRange - 1) / kRange);
    parallel_chunks(n, kRange, thread_count_for(pattern_work(neighbours, 0)),
                    [&](int, std::size_t first, std::size_t last) {
                        Box b;
                        for (std::size_t i = first; i < last; ++i) {
                            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
                            b.x0 = x[i] < b.x0 ? x[i] : b.x0;
                            b.x1 = x[i] > b.x1 ? x[i] : b.x1;
                            b.y0 = y[i] < b.y0 ? y[i] : b.y0;
                            b.y1 = y[i] > b.y1 ? y[i] : b.y1;
                            b.seen += 1;
                        }
                        part[first / kRange] = b;
                    });
    Box all;
    for (const Box& b : part) {
        all.x0 = b.x0 < all.x0 ? b.x0 : all.x0;
        all.x1 = b.x1 > all.x1 ? b.x1 : all.x1;
        all.y0 = b.y0 < all.y0 ? b.y0 : all.y0;
        all.y1 = b.y1 > all.y1 ? b.y1 : all.y1;
        all.seen += b.seen;
    }
    if (all.seen == 0) return 0;
    return centres * all.seen * (M_PI / 4) * axis_share(all.x1 - all.x0, reach) *
           axis_share(all.y1 - all.y0, reach);
}

CallWork pattern_work(int n, int parametric) {
    return {n * (parametric == 0 ? 2.0 : 40.0), kPatternThread};
}

CallWork k_work(int centres, const double* x, const double* y, int neighbours, double max_t,
                int code) {
    return {centres * kKCentre + expected_pairs(centres, x, y, neighbours, max_t) * pair_cost(code),
            kKThread};
}

CallWork deriv_work(int n, const double* x, const double* y, double max_t, int code, int p) {
    return {
        n * kKCentre + expected_pairs(n, x, y, n, max_t) * (pair_cost(code) + kDerivColumnPair * p),
        kKThread};
}

CallWork pcf_work(int centres, const double* x, const double* y, int neighbours, double max_t,
                  double bandwidth, int code) {
    const double reach = max_t + std::fabs(bandwidth);
    return {centres * kPcfCentre +
                expected_pairs(centres, x, y, neighbours, reach) * (pair_cost(code) + kPcfPair),
            kPcfThread};
}

CallWork cov_work(int n, const double* x, const double* y, double bandwidth, int p) {
    return {n * kCovCentre + expected_pairs(n, x, y, n, bandwidth) * kCovProductPair *
                                 static_cast<double>(p) * p,
            kCovThread};
}

CallWork grid_sum_work(int rules, int dimx, int dimy, double discrx, double discry, double R,
                       int cols, GridTerm term) {
    if (rules <= 0) return {0, kGridThread};
    const double visits = box_cells(dimx, discrx, R) * box_cells(dimy, discry, R);
    const double columns = cols > 0 ? cols : 0;
    return {rules * (kGridRule + visits * (grid_cell_cost(term) + kGridColumn * columns)),
            kGridThread};
}

CallWork window_k_work(bool pixel_counts, std::size_t edges, int centres, const double* x,
                       const double* y, int neighbours, double max_t, int correction) {
    if (centres <= 0) return {0, kWindowThread};
    if (correction == 0) return k_work(centres, x, y, neighbours, max_t, kNoCorrection);
    if (correction == 3 || correction == 4) {
        // The K sums' pair loops with weight 1, the boundary distance of
        // each centre, and the window routine's fold.
        return {centres * (kKCentre + kWindowBorderCentre) +
                    expected_pairs(centres, x, y, neighbours, max_t) * pair_cost(kNoCorrection),
                kKThread};
    }
    double centre = kWindowCentre, pair = kWindowPair;
    if (correction == 1) {
        pair += pixel_counts ? kMaskOverlapPair : kPolygonOverlapEdge * static_cast<double>(edges);
    } else if (correction == 2) {
        centre += kWindowIsotropicCentre;
        pair = kWindowIsotropicPair;
    }
    return {centres * centre + expected_pairs(centres, x, y, neighbours, max_t) * pair,
            kWindowThread};
}

}  // namespace inhompp
