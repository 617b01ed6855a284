// The cells of the fast pair search built on several threads: the same
// points in the same order, cell by cell, as a plain walk over the points in
// index order files them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "pair_grid.h"

namespace {

using inhompp::CentreGroups;
using inhompp::PairGrid;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Enough points for seven threads of the parallel sort (65536 points each).
constexpr int kPoints = 7 * 65536 + 123;

struct Points {
    std::vector<double> x, y;
};

// Clustered points with many to a cell, repeated points, signed zeros on
// the box's edge, and coordinates that are NaN or infinite scattered through
// the indices (they have no cell).
Points awkward_points(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Points p;
    for (int u = 0; u < n; ++u) {
        double x = 100 * unit(gen) * unit(gen), y = 50 * unit(gen);
        switch (u % 97) {
            case 3:
                x = kNaN;
                break;
            case 11:
                y = kInf;
                break;
            case 19:
                x = -kInf;
                break;
            case 29:
                x = u % 2 == 0 ? 0.0 : -0.0;
                break;
            default:
                break;
        }
        if (u % 13 == 5 && u > 0) {  // a repeat of an earlier point
            x = p.x[static_cast<std::size_t>(u / 2)];
            y = p.y[static_cast<std::size_t>(u / 2)];
        }
        p.x.push_back(x);
        p.y.push_back(y);
    }
    return p;
}

// group[u] < groups, in index order: the order every sort must give.
std::vector<std::vector<int>> plain_groups(const std::vector<std::size_t>& group,
                                           std::size_t groups) {
    std::vector<std::vector<int>> out(groups);
    for (std::size_t u = 0; u < group.size(); ++u) {
        if (group[u] < groups) out[group[u]].push_back(static_cast<int>(u));
    }
    return out;
}

std::vector<std::size_t> home_cells(const PairGrid& grid, const Points& p) {
    std::vector<std::size_t> id(p.x.size(), grid.cells());
    for (std::size_t u = 0; u < p.x.size(); ++u) {
        long cx, cy;
        if (grid.home_cell(p.x[u], p.y[u], &cx, &cy)) id[u] = grid.cell_id(cx, cy);
    }
    return id;
}

TEST(PairGrid, CellsHoldTheirPointsInIndexOrderAtEveryThreadCount) {
    const Points p = awkward_points(kPoints, 20261226);
    // Reaches that give about 20 points a cell, the most cells the grid
    // takes (more cells than points), and one cell.
    for (const double reach : {2.0, 1e-6, 1e9}) {
        const PairGrid one(p.x.data(), p.y.data(), kPoints, reach, 2, 1);
        const std::vector<std::vector<int>> want = plain_groups(home_cells(one, p), one.cells());
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << "reach " << reach << ", threads " << threads);
            const PairGrid grid(p.x.data(), p.y.data(), kPoints, reach, 2, threads);
            ASSERT_EQ(grid.cells_x(), one.cells_x());
            ASSERT_EQ(grid.cells_y(), one.cells_y());
            ASSERT_EQ(home_cells(grid, p), home_cells(one, p));
            ASSERT_EQ(grid.cell_start(0), 0u);
            for (std::size_t c = 0; c < grid.cells(); ++c) {
                ASSERT_EQ(std::vector<int>(grid.cell_begin(c), grid.cell_end(c)), want[c])
                    << "cell " << c;
                ASSERT_EQ(grid.cell_start(c + 1) - grid.cell_start(c), want[c].size());
            }
        }
    }
}

TEST(PairGrid, CentresOfAnotherPatternGroupInIndexOrderAtEveryThreadCount) {
    const Points p = awkward_points(kPoints, 7), q = awkward_points(kPoints + 1000, 8);
    const PairGrid grid(p.x.data(), p.y.data(), kPoints, 2.0, 2, 7);
    // The last group: the centres without a cell.
    const std::vector<std::vector<int>> want = plain_groups(home_cells(grid, q), grid.cells() + 1);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        const CentreGroups groups(&grid, q.x.data(), q.y.data(), kPoints + 1000, threads);
        ASSERT_EQ(groups.groups(), grid.cells() + 1);
        ASSERT_EQ(groups.start[0], 0u);
        for (std::size_t g = 0; g < groups.groups(); ++g) {
            ASSERT_EQ(
                std::vector<int>(groups.order.begin() + static_cast<long>(groups.start[g]),
                                 groups.order.begin() + static_cast<long>(groups.start[g + 1])),
                want[g])
                << "group " << g;
        }
    }
}

TEST(PairGrid, SortByGroupDropsPointsBeyondTheGroups) {
    std::mt19937_64 gen(3);
    struct Case {
        std::size_t n, groups;
    };
    // Fewer groups than ranges' buckets, many more groups than points, and
    // too few points for a second range.
    for (const Case c :
         {Case{kPoints, 3}, Case{kPoints, 2 * kPoints + 16}, Case{5, 4}, Case{0, 6}}) {
        std::vector<std::size_t> group(c.n);
        for (std::size_t& g : group) g = gen() % (c.groups + 2);  // some beyond the last group
        const std::vector<std::vector<int>> want = plain_groups(group, c.groups);
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message()
                         << c.n << " points, " << c.groups << " groups, " << threads << " threads");
            std::vector<std::size_t> start(c.groups + 1, 12345);
            std::vector<int> order(c.n, -1);
            inhompp::sort_by_group(group.data(), c.n, c.groups, threads, start.data(),
                                   order.data());
            ASSERT_EQ(start[0], 0u);
            ASSERT_EQ(start[c.groups], c.n - std::count(group.begin(), group.end(), c.groups) -
                                           std::count(group.begin(), group.end(), c.groups + 1));
            for (std::size_t g = 0; g < c.groups; ++g) {
                ASSERT_LE(start[g], start[g + 1]);
                ASSERT_LE(start[g + 1], start[c.groups]);
                ASSERT_EQ(std::vector<int>(order.begin() + static_cast<long>(start[g]),
                                           order.begin() + static_cast<long>(start[g + 1])),
                          want[g])
                    << "group " << g;
            }
        }
    }
}

}  // namespace
