/*
 * The patterns, the grid and groups, and the blocks of centres of a call
 * (fast_search.h).
 */
#include "fast_search.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "pair_grid.h"
#include "pair_work.h"
#include "pair_primitives.h"
#include "threads.h"

namespace inhompp {
namespace fast {

Pattern make_pattern(const double* x, const double* y, int n, double* par, int parametric) {
    Pattern p{x, y, n, CallVector<double>(count_of(n)), CallVector<PointData>(count_of(n))};
    parallel_chunks(count_of(n), 16384, thread_count_for(pattern_work(n, parametric)),
                    [&](int, std::size_t first, std::size_t last) {
                        for (std::size_t k = first; k < last; ++k) {
                            const int i = static_cast<int>(k);
                            // lm's value; for one value per point, par[i] itself.
                            p.lambda[k] = intensity_at(y[i], par, i, parametric);
                            p.packed[k] = PointData{x[i], y[i], p.lambda[k]};
                        }
                    });
    return p;
}

Search make_search(const Pattern& centres, const Pattern& neighbours, double width, int bins,
                   int span, int threads) {
    Search s;
    const double bound = filing_distance_bound(width, bins);
    if (bound >= 0) {
        s.grid.reset(new PairGrid(neighbours.x, neighbours.y, neighbours.n, coordinate_reach(bound),
                                  span, threads));
    }
    if (s.grid != nullptr && &centres == &neighbours) {
        s.groups.reset(new CentreGroups(*s.grid, centres.x, centres.y, centres.n));
    } else {
        s.groups.reset(new CentreGroups(s.grid.get(), centres.x, centres.y, centres.n, threads));
    }
    return s;
}

/* Centres [0, n) cut into consecutive blocks whose candidate counts (the
 * points of the cells within the grid's span) stay within a budget, so that
 * the filed pairs of a block fit in memory whatever the clustering.  Also
 * records each centre's home cell (-1 when it has none).  Returns the ends of
 * the blocks. */
std::vector<std::size_t> centre_blocks(const PairGrid& grid, const double* x, const double* y,
                                       std::size_t n, std::vector<long>* home, std::size_t budget) {
    const long span = grid.span();
    home->assign(n * 2, -1);
    std::vector<std::size_t> ends;
    std::size_t load = 0;
    for (std::size_t i = 0; i < n; ++i) {
        long cx = -1, cy = -1;
        std::size_t here = 0;
        if (grid.home_cell(x[i], y[i], &cx, &cy)) {
            const long xa = std::max(0L, cx - span), xb = std::min(grid.cells_x() - 1, cx + span);
            const long ya = std::max(0L, cy - span), yb = std::min(grid.cells_y() - 1, cy + span);
            for (long gy = ya; gy <= yb; ++gy) {
                for (long gx = xa; gx <= xb; ++gx) {
                    const std::size_t id = grid.cell_id(gx, gy);
                    here += static_cast<std::size_t>(grid.cell_end(id) - grid.cell_begin(id));
                }
            }
        }
        (*home)[2 * i] = cx;
        (*home)[2 * i + 1] = cy;
        if (load > 0 && load + here > budget) {
            ends.push_back(i);
            load = 0;
        }
        load += here;
    }
    ends.push_back(n);
    return ends;
}

}  // namespace fast
}  // namespace inhompp
