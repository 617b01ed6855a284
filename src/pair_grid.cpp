/*
 * Cells of the fast pair search; the argument that they find every pair
 * that can be filed is in pair_grid.h.
 */
#include "pair_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "threads.h"

namespace inhompp {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
/* Most cells along one axis for which a cell index is off by less than
 * 2^-18 cells. */
constexpr double kMaxAxisCells = 17179869184.0;  // 2^34
/* Points per range of the box's pass over the points. */
constexpr std::size_t kPointRange = 16384;

std::size_t ranges_of(std::size_t n) { return (n + kPointRange - 1) / kPointRange; }

/* Fewest points per thread of the box and the sort: their passes do a few
 * ns a point, and on the machine the constants were measured on each wakes
 * its workers in 0.1 to 0.3 ms, so at 10^5 points two threads were slower
 * than one (bench/bench_serial.cpp). */
constexpr std::size_t kPointsPerThread = 65536;

int threads_for_points(std::size_t n, int threads) {
    const std::size_t most = std::max<std::size_t>(1, n / kPointsPerThread);
    return threads > 1 && most > 1 ? static_cast<int>(std::min<std::size_t>(most, threads)) : 1;
}

/* The box of the finite points among (x[u], y[u]), u < n. */
struct Box {
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    std::size_t finite = 0;
    /* std::min and std::max keep the first of two equal values (+0 and -0),
     * so boxes of consecutive ranges taken in order give the bits of one
     * loop over all of them. */
    void take(double x, double y) {
        ++finite;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    void take(const Box& later) {
        finite += later.finite;
        x0 = std::min(x0, later.x0);
        y0 = std::min(y0, later.y0);
        x1 = std::max(x1, later.x1);
        y1 = std::max(y1, later.y1);
    }
};

Box bounding_box(const double* x, const double* y, std::size_t n, int threads) {
    std::vector<Box> part(ranges_of(n));
    parallel_chunks(n, kPointRange, threads_for_points(n, threads),
                    [&](int, std::size_t first, std::size_t last) {
                        // In registers, not in `part`: its entries share cache lines
                        // between workers.
                        Box b;
                        for (std::size_t u = first; u < last; ++u) {
                            if (std::isfinite(x[u]) && std::isfinite(y[u])) b.take(x[u], y[u]);
                        }
                        part[first / kPointRange] = b;
                    });
    Box all;
    for (const Box& b : part) all.take(b);
    return all;
}

}  // namespace

void sort_by_group(const std::size_t* group, std::size_t n, std::size_t groups, int threads,
                   std::size_t* start, int* order) {
    const std::size_t ranges = static_cast<std::size_t>(threads_for_points(n, threads));
    if (ranges <= 1 || groups <= 1) {
        std::fill(start, start + groups + 1, 0);
        for (std::size_t u = 0; u < n; ++u) {
            if (group[u] < groups) ++start[group[u] + 1];
        }
        for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
        CallVector<std::size_t> fill(start, start + groups);
        for (std::size_t u = 0; u < n; ++u) {
            if (group[u] < groups) order[fill[group[u]]++] = static_cast<int>(u);
        }
        return;
    }
    // Two stable counting sorts: by bucket (a run of `width` consecutive
    // groups) over contiguous ranges of points, each range's points of a
    // bucket placed after those of the ranges before it; then each bucket on
    // its own by group.  The first keeps the index order within a bucket,
    // the second within a group: the order of the one-thread sort.  The
    // counts are ranges x buckets, a few per thread squared, whatever the
    // number of groups.
    const std::size_t range = (n + ranges - 1) / ranges;
    const std::size_t width = (groups + 8 * ranges - 1) / (8 * ranges);
    const std::size_t buckets = (groups + width - 1) / width;
    std::vector<std::size_t> count(ranges * buckets, 0);
    parallel_chunks(n, range, static_cast<int>(ranges),
                    [&](int, std::size_t first, std::size_t last) {
                        std::size_t* c = count.data() + first / range * buckets;
                        for (std::size_t u = first; u < last; ++u) {
                            if (group[u] < groups) ++c[group[u] / width];
                        }
                    });
    std::vector<std::size_t> bucket_start(buckets + 1);
    std::size_t place = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucket_start[b] = place;
        for (std::size_t r = 0; r < ranges; ++r) {
            const std::size_t here = count[r * buckets + b];
            count[r * buckets + b] = place;
            place += here;
        }
    }
    bucket_start[buckets] = place;
    // A point's index and its group's place in the bucket, side by side, so
    // that the second sort reads its points in one sweep.
    CallVector<std::uint64_t> by_bucket(place);
    parallel_chunks(
        n, range, static_cast<int>(ranges), [&](int, std::size_t first, std::size_t last) {
            std::size_t* next = count.data() + first / range * buckets;
            for (std::size_t u = first; u < last; ++u) {
                const std::size_t g = group[u];
                if (g >= groups) continue;
                by_bucket[next[g / width]++] = static_cast<std::uint64_t>(u) << 32 | (g % width);
            }
        });
    std::vector<std::vector<std::size_t>> fill(ranges);
    parallel_chunks(buckets, 1, static_cast<int>(ranges),
                    [&](int worker, std::size_t b, std::size_t) {
                        std::vector<std::size_t>& f = fill[static_cast<std::size_t>(worker)];
                        const std::size_t g0 = b * width, g1 = std::min(groups, g0 + width);
                        f.assign(g1 - g0, 0);
                        const std::uint64_t* first = by_bucket.data() + bucket_start[b];
                        const std::uint64_t* last = by_bucket.data() + bucket_start[b + 1];
                        for (const std::uint64_t* e = first; e != last; ++e) ++f[*e & 0xffffffffu];
                        std::size_t at = bucket_start[b];
                        for (std::size_t g = g0; g < g1; ++g) {
                            start[g] = at;
                            const std::size_t here = f[g - g0];
                            f[g - g0] = at;
                            at += here;
                        }
                        for (const std::uint64_t* e = first; e != last; ++e) {
                            order[f[*e & 0xffffffffu]++] = static_cast<int>(*e >> 32);
                        }
                    });
    start[groups] = place;
}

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
    const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
    const Box box = bounding_box(x, y, count, threads);
    const std::size_t finite = box.finite;
    const double x1 = box.x1, y1 = box.y1;
    x0_ = box.x0;
    y0_ = box.y0;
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

    start_.resize(cells() + 1);
    CallVector<std::size_t> cell_of_point(count);
    cell_ids(x, y, count, threads, cell_of_point.data());
    index_.resize(finite);  // the points with a cell
    sort_by_group(cell_of_point.data(), count, cells(), threads, start_.data(), index_.data());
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
    start.resize(cells + 2);
    if (grid != nullptr) grid->cell_ids(x, y, count, threads, group.data());
    order.resize(count);
    sort_by_group(group.data(), count, cells + 1, threads, start.data(), order.data());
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
