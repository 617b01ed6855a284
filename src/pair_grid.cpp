/*
 * Cells of the fast pair search; the argument that they find every pair
 * that can be filed is in pair_grid.h.
 */
#include "pair_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "threads.h"

namespace inhompp {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
/* Most cells along one axis for which a cell index is off by less than
 * 2^-18 cells. */
constexpr double kMaxAxisCells = 17179869184.0;  // 2^34
}  // namespace

double filing_distance_bound(double width, int bins) {
    if (std::isnan(width) || width == 0 || bins <= 0) return -1;
    if (std::isinf(width)) return kInf;
    if (width > 0) {
        // fl(d / width) < bins implies d / width < bins for the real quotient,
        // since bins is a double and rounding is monotone.
        const double bound = static_cast<double>(bins) * width * (1 + 0x1p-40);
        return bound;  // +inf when beyond the doubles
    }
    // A negative width: the quotient is -0 or below, and only -0 passes the
    // bin rule's q >= 0.  It is -0 only when |d / width| <= 2^-1075.
    return (-width) * 0x1p-1000 * 0x1p-72;
}

double coordinate_reach(double bound) {
    // |fl(x1 - x2)| <= d (1 + 2^-50) unless its square underflows (below
    // 2^-511); the true difference is within one more rounding of it.
    return bound * (1 + 0x1p-40) + 1e-150;
}

PairGrid::PairGrid(const double* x, const double* y, int n, double reach, int span, int threads)
    : span_(span < 1 ? 1 : span), x0_(0), y0_(0), size_(kInf), nx_(1), ny_(1) {
    double x1 = -kInf, y1 = -kInf;
    x0_ = kInf;
    y0_ = kInf;
    std::size_t finite = 0;
    for (int u = 0; u < n; ++u) {
        if (!std::isfinite(x[u]) || !std::isfinite(y[u])) continue;
        ++finite;
        x0_ = std::min(x0_, x[u]);
        y0_ = std::min(y0_, y[u]);
        x1 = std::max(x1, x[u]);
        y1 = std::max(y1, y[u]);
    }
    if (finite > 0) {
        const double ext_x = x1 - x0_, ext_y = y1 - y0_;
        const double max_cells = std::min(2.0 * static_cast<double>(finite) + 16.0, kMaxAxisCells);
        auto along = [](double extent, double size) {
            if (!std::isfinite(extent) || !(size < kInf)) return 1.0;
            return std::floor(extent / size) + 1;
        };
        double size = reach * (1 + 0x1p-16) / span_;
        if (!(size > 0)) size = kInf;  // NaN reach: one cell
        for (;;) {
            const double mx = along(ext_x, size), my = along(ext_y, size);
            if (mx * my <= max_cells) {
                nx_ = static_cast<long>(mx);
                ny_ = static_cast<long>(my);
                break;
            }
            double grown = size * std::max(1.01, std::sqrt(mx * my / max_cells) * 1.01);
            if (!(grown < kInf)) {
                const double widest = std::max(std::isfinite(ext_x) ? ext_x : 0.0,
                                               std::isfinite(ext_y) ? ext_y : 0.0);
                const double floor_size = widest / std::sqrt(max_cells) * 1.01;
                grown = floor_size > size ? floor_size : kInf;
            }
            size = grown;
        }
        size_ = size;
    } else {
        x0_ = y0_ = 0;
    }

    start_.assign(cells() + 1, 0);
    CallVector<std::size_t> cell_of_point(static_cast<std::size_t>(n > 0 ? n : 0));
    cell_ids(x, y, cell_of_point.size(), threads, cell_of_point.data());
    for (const std::size_t id : cell_of_point) {
        if (id < cells()) ++start_[id + 1];
    }
    for (std::size_t c = 0; c < cells(); ++c) start_[c + 1] += start_[c];
    index_.resize(start_[cells()]);
    CallVector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (int u = 0; u < n; ++u) {
        const std::size_t id = cell_of_point[static_cast<std::size_t>(u)];
        if (id < cells()) index_[fill[id]++] = u;
    }
}

void PairGrid::cell_ids(const double* x, const double* y, std::size_t n, int threads,
                        std::size_t* id) const {
    parallel_chunks(n, 16384, threads, [&](int, std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            long cx, cy;
            id[u] = home_cell(x[u], y[u], &cx, &cy) ? cell_id(cx, cy) : cells();
        }
    });
}

void PairGrid::gather(long cx, long cy, std::vector<int>* out) const {
    const long xa = std::max(0L, cx - span_), xb = std::min(nx_ - 1, cx + span_);
    const long ya = std::max(0L, cy - span_), yb = std::min(ny_ - 1, cy + span_);
    for (long gy = ya; gy <= yb; ++gy) {
        for (long gx = xa; gx <= xb; ++gx) {
            const std::size_t id = cell_id(gx, gy);
            out->insert(out->end(), cell_begin(id), cell_end(id));
        }
    }
}

CentreGroups::CentreGroups(const PairGrid* grid, const double* x, const double* y, int n,
                           int threads) {
    const std::size_t cells = grid != nullptr ? grid->cells() : 0;
    const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
    CallVector<std::size_t> group(count, cells);
    start.assign(cells + 2, 0);
    if (grid != nullptr) grid->cell_ids(x, y, count, threads, group.data());
    for (const std::size_t g : group) ++start[g + 1];
    for (std::size_t g = 0; g <= cells; ++g) start[g + 1] += start[g];
    order.resize(count);
    CallVector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i) order[fill[group[i]]++] = static_cast<int>(i);
}

CentreGroups::CentreGroups(const PairGrid& grid, const double* x, const double* y, int n) {
    const std::size_t cells = grid.cells();
    const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
    start.resize(cells + 2);
    order.resize(count);
    for (std::size_t c = 0; c <= cells; ++c) start[c] = grid.cell_start(c);
    if (cells > 0) std::copy(grid.cell_begin(0), grid.cell_end(cells - 1), order.begin());
    std::size_t p = start[cells];
    for (std::size_t i = 0; i < count && p < count; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) order[p++] = static_cast<int>(i);
    }
    start[cells + 1] = count;
}

}  // namespace inhompp
