/*
 * The pair search of the fast estimators: square cells over the points of a
 * pattern, sized so that every pair that can be filed lies within `span`
 * cells of each other along both axes.  A candidate pair is then decided by
 * the very expressions of the literal pipeline (point_distance and bin_of),
 * so the grid only has to find a superset of the filed pairs; it never
 * decides one.
 *
 * Why the cells find every such pair.  The callers turn the bin rule into a
 * bound D on the computed distance of a filed pair (filing_distance_bound)
 * and D into a bound on the true coordinate differences
 * (coordinate_reach).  The cell size is that reach times (1 + 2^-16) / span.
 * A point's cell is floor((x - x0) / size), computed with two roundings, so
 * its position in cells is off by at most 2^-52 times the number of cells;
 * with at most 2^34 cells along an axis that is below 2^-18, while two
 * points within the reach are at least span * 2^-17 cells short of `span`
 * cells apart.  Their cell indices therefore differ by at most `span`.
 * Cells are enlarged (never shrunk) to keep their number near the number of
 * points; an axis whose extent is not finite is one cell wide.
 *
 * Points with a coordinate that is not finite are left out: their distance
 * to any point is infinite or not a number, and such a pair has no bin for
 * any width (the quotient is +-inf or NaN; an infinite width gives NaN).
 */
#ifndef INHOMPP_PAIR_GRID_H
#define INHOMPP_PAIR_GRID_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "call_memory.h"

namespace inhompp {

/* A bound on the computed distance d of any pair with
 * bin_of(d, width, bins) >= 0: -1 when no pair can have a bin (zero or NaN
 * width), +inf when every pair of finite points may have one (infinite
 * width, or bins * width beyond the doubles). */
double filing_distance_bound(double width, int bins);

/* A bound on |x1 - x2| and |y1 - y2|, as real numbers, for two points whose
 * computed distance point_distance() is at most `bound` (bound >= 0).  The
 * constant term covers differences whose squares underflow to 0. */
double coordinate_reach(double bound);

class PairGrid {
public:
    /* Cells over the finite points among (x[u], y[u]), u < n; the points'
     * cells are found by `threads` threads. */
    PairGrid(const double* x, const double* y, int n, double reach, int span, int threads = 1);

    int span() const { return span_; }
    long cells_x() const { return nx_; }
    long cells_y() const { return ny_; }
    std::size_t cells() const {
        return static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    }

    /* The cell of a finite point, clamped to the grid (a point outside the
     * grid keeps within `span` of every point it can pair with); false for a
     * point with a coordinate that is not finite. */
    bool home_cell(double x, double y, long* cx, long* cy) const {
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        *cx = axis_cell(x, x0_, nx_);
        *cy = axis_cell(y, y0_, ny_);
        return true;
    }
    std::size_t cell_id(long cx, long cy) const {
        return static_cast<std::size_t>(cy) * static_cast<std::size_t>(nx_) +
               static_cast<std::size_t>(cx);
    }

    /* The place of cell c's first point among the points of all cells, cell
     * after cell (c <= cells(); cell_start(cells()) is their number). */
    std::size_t cell_start(std::size_t cell) const { return start_[cell]; }
    /* The points of one cell, ascending index. */
    const int* cell_begin(std::size_t cell) const { return index_.data() + start_[cell]; }
    const int* cell_end(std::size_t cell) const { return index_.data() + start_[cell + 1]; }

    /* Appends the points of the cells within `span` of (cx, cy). */
    void gather(long cx, long cy, std::vector<int>* out) const;

    /* id[u] = the cell of point u, or cells() for a point without one. */
    void cell_ids(const double* x, const double* y, std::size_t n, int threads,
                  std::size_t* id) const;

private:
    long axis_cell(double v, double origin, long cells) const {
        if (cells <= 1) return 0;
        // floor(q), clamped to [0, cells - 1] as a double before the
        // conversion (q may be huge, infinite or NaN).  floor(q) > 0 exactly
        // when q >= 1, floor(q) >= top exactly when q >= top (an integer),
        // and in between the truncation of the positive q is its floor.
        const double q = (v - origin) / size_;
        if (!(q >= 1)) return 0;
        const double top = static_cast<double>(cells - 1);
        if (q >= top) return cells - 1;
        return static_cast<long>(q);
    }

    int span_;
    double x0_, y0_;
    double size_;
    long nx_, ny_;
    CallVector<std::size_t> start_;
    CallVector<int> index_;
};

/* A stable counting sort of the points u < n by group[u]: order holds the
 * points with group[u] < groups, group after group, ascending index within
 * each, and start[g] (g <= groups) the place of group g's first point.  The
 * same order at every thread count; `threads` sort ranges of at least 65536
 * points. */
void sort_by_group(const std::size_t* group, std::size_t n, std::size_t groups, int threads,
                   std::size_t* start, int* order);

/* The centres of a call grouped by their home cell in a grid: group g < cells
 * holds the centres whose home cell is g, the last group those without one
 * (a coordinate that is not finite); ascending index within each group. */
struct CentreGroups {
    CentreGroups() = default;  // no groups: start and order to be filled
    CentreGroups(const PairGrid* grid, const double* x, const double* y, int n, int threads = 1);
    /* The same for the grid's own points (x, y, n as given to the grid),
     * read off the grid's cells. */
    CentreGroups(const PairGrid& grid, const double* x, const double* y, int n);
    std::size_t groups() const { return start.size() - 1; }
    CallVector<std::size_t> start;  // groups() + 1 offsets into `order`
    CallVector<int> order;
};

}  // namespace inhompp

#endif
