/*
 * The overlap areas |W n (W + h)| of a polygon window for many shifts at
 * once, exact up to rounding, at a small cost per shift.
 *
 * WindowGeometry::overlap sums, per shift, one term per pair of
 * non-vertical edges (e of W, f of W + h) whose x-ranges meet:
 * s_e s_f times the integral over their common x-range I of
 * min(y_e, y_f + h).  With min(a, b) = a - max(0, a - b), and since the
 * terms s_e s_f * integral of y_e cancel over all pairs (every vertical
 * line crosses as many rightward as leftward edges),
 *
 *     |W n (W + h)| = - sum_(e,f) s_e s_f M_ef(h),
 *     M_ef(h) = integral over I of max(0, y_e(x) - y_f(x - hx) - hy).
 *
 * The shifts at which f + h meets e form the parallelogram P = e - f.
 * Below P (e above f + h on all of I) M is G(hx) - hy L(hx), G the
 * integral of y_e - y_f(. - hx) over I and L its length: a polynomial of
 * degree two in hx (times one in hy) on each of the up to three slabs
 * between P's vertices.  Above P, and where I is empty, M is 0.  Inside P
 * (the two edges cross) the gaps at I's ends have opposite signs and differ
 * by w |s_e - s_f|, so M = pos^2 / (2 |s_e - s_f|), pos the positive one: a
 * polynomial of degree two in hx and hy on each slab.  Only near P's
 * boundary does M need the shift itself.
 *
 * A shift and its negative have the same area, so only hx >= 0 is held:
 * the shifts [0, R] x [-R, R] are cut into columns and rows of cells.  Per
 * column, each pair of edges is
 *  - explicit in the cells that P's boundary over the column touches:
 *    evaluated exactly for each shift there;
 *  - a polynomial in the cells below that extent: its slab's polynomial
 *    in u = hx - (column centre), added at the highest such row and summed
 *    downwards (suffix sums over rows), so a cell holds the sum of every
 *    pair below it in one coefficient vector;
 *  - a polynomial in the band of cells wholly inside P (for edges that are
 *    not parallel, and whose polynomial does not lose too much to
 *    cancellation): added at the band's top row and subtracted again just
 *    below its bottom row, in the same suffix sums and steps;
 *  - where a slab boundary x_k of P falls inside the column, the step
 *    D_k(h) 1[hx >= x_k] (D_k the difference of the polynomials on either
 *    side, which vanishes at x_k) joins the column's steps; a batch of
 *    shifts sweeps each column's rows from the top, a Fenwick tree over the
 *    steps' x (in a fixed order) holding the steps of the rows swept;
 *  - nothing in the cells above P.
 *
 * Pairs whose P lies over every row have no row: their steps are
 * polynomials in hx itself, filed by the column of their x (those at
 * x <= 0 serve every shift), each column's running sums starting from the
 * sum of every step left of it.
 *
 * Rounding: every coefficient vector carries a bound on its own rounding
 * error (for |u| up to the half-width it serves, times 1 and |hy|): a
 * pair's polynomial starts with a few eps times the sizes of its terms
 * and of the values it comes from (the width times the window's height;
 * inside P also the rounding of the gap and of the slopes' difference,
 * for |hy| up to the reach), and each addition adds the bounds of both
 * sides and eps times the size of the sum.  A shift's bound adds the
 * evaluation of its polynomials and its cell's bound on the explicit terms
 * (their own rounding, polygon_terms::term_rounding, and eps times each
 * partial sum, bounded by the sum of the terms' sizes).  A shift whose area is not
 * at least 1e7 times its bound (areas near zero among them) is computed by
 * WindowGeometry::overlap instead: every area returned is within 1e-7 of
 * the exact value relatively (up to the bound's model of the rounding of
 * single operations), and the zero-overlap decision is always overlap()'s.
 * On the test windows the areas agree with overlap() within 2e-13.
 *
 * A shift's value depends on the shift alone: the cells, the steps'
 * order and every sum's order are fixed when the structure is built, and
 * each shift reads them in the same way in any batch at any thread count.
 */
#ifndef INHOMPP_POLYGON_COVARIANCE_H
#define INHOMPP_POLYGON_COVARIANCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "polygon_pair_terms.h"
#include "window_geometry.h"

namespace inhompp {

class PolygonCovariance {
public:
    /* For the shifts with |hx|, |hy| <= reach; `cell` the cells' side (0:
     * chosen from `expected_shifts`, the number of shifts up to sign the
     * structure will serve, or where that is 0 a third of the mean length
     * of the edges); with `avx`, the explicit pairs four shifts to a vector,
     * eight where AVX-512 runs unless `avx512` is false (the same doubles);
     * built on up to `threads` workers (the same structure at every count).
     * `window` must outlive the structure (wider shifts are passed to it). */
    PolygonCovariance(const WindowGeometry& window, double reach, double cell = 0, bool avx = false,
                      double expected_shifts = 0, int threads = 1, bool avx512 = true);

    /* area[k] = |W n (W + h_k)| for the n shifts, on up to `threads`
     * workers; with `referred`, the number of shifts that were passed to
     * WindowGeometry::overlap (beyond the reach, or not trusted). */
    void areas(const double* hx, const double* hy, std::size_t n, double* area, int threads = 1,
               std::size_t* referred = nullptr) const;

    double reach() const { return reach_; }
    /* The bytes the structure holds, about. */
    std::size_t bytes() const;
    /* Figures of the structure, for benchmarks and tests. */
    std::size_t pair_count() const { return pair_count_; }
    std::size_t explicit_entries() const { return cell_pairs_.size(); }
    std::size_t step_count() const { return step_count_; }
    /* The bands of rows, one per pair and column, wholly inside the pair's
     * parallelogram and served by polynomials. */
    std::size_t inside_bands() const { return inside_bands_; }
    int columns() const { return nc_; }
    int rows() const { return ny_; }

    using Coef = polygon_terms::Coef;
    using Pair = polygon_terms::Pair;

private:
    /* Where x falls among sorted keys: the keys were filed into buckets by
     * floor((x - lo) * scale), clamped to the buckets, and start[b] counts
     * the keys in buckets below b. */
    struct KeyBuckets {
        double lo = 0, scale = 0;
        std::vector<std::uint32_t> start;
        /* The number of keys <= x (keys ascending, as filed). */
        std::size_t upper_bound(const std::vector<double>& keys, double x) const;
    };
    struct Column {
        std::vector<Coef> below;     // per row: the polynomials of the pairs below it
        std::vector<double> step_x;  // the steps' x, ascending
        KeyBuckets step_buckets;
        // In the order the sweep adds them (highest row first): the step's
        // rank in step_x, its row and coefficients.
        std::vector<std::uint32_t> step_rank;
        std::vector<int> step_row;
        std::vector<Coef> step_coef;
        // The steps of the pairs whose P lies over every row, as polynomials
        // in hx, with x in the column: x ascending, and the sums of every
        // such step left of the column and of the first k here.
        std::vector<double> over_x;
        KeyBuckets over_buckets;
        std::vector<Coef> over_sum;
    };

    void build(int threads);

    const WindowGeometry& window_;
    double reach_, cell_;
    bool avx_ = false, avx512_ = false;  // the explicit pairs on AVX, on AVX-512 where it runs
    double expected_shifts_ = 0;
    double cx_ = 1, cy_ = 1;  // columns' and rows' widths
    int nc_ = 1, ny_ = 1;
    double height_ = 0;  // the y-extent of the window, for the magnitudes
    std::size_t pair_count_ = 0, step_count_ = 0, inside_bands_ = 0;
    std::vector<Column> columns_;
    std::vector<polygon_terms::Term> terms_;  // the pairs explicit somewhere
    std::vector<double> cell_rounding_;       // per cell, its explicit sum's bound
    std::vector<std::size_t> cell_start_;
    std::vector<std::uint32_t> cell_pairs_;
};

}  // namespace inhompp

#endif
