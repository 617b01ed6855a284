/*
 * The covariate outer products of kernelestimate on the fast path: the
 * partners of each point within the bandwidth found by a cell search, and
 * the products added in the literal loop's order.
 */
#include "fast_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Klocnon.h"
#include "fast_search.h"
#include "pair_grid.h"
#include "pair_work.h"
#include "pair_primitives.h"
#include "threads.h"

namespace inhompp {
namespace fast {

/* The literal loop visits the pairs u < v in ascending u, then ascending v,
 * and adds z[u][i] * z[v][j] to element (i, j) for every pair within |bw|;
 * each element is its own running sum.  Here the workers list, for a block of
 * consecutive u, the partners v > u that pass the very test of the loop
 * (dist2 <= bw * bw), ascending; then the block's pairs are added in that
 * order, rows of the matrix shared among the threads.  With bw * bw NaN no
 * pair passes.  With bw * bw infinite a pair whose squared distance
 * overflows passes too, which no cell search finds: the entry point then
 * takes the literal loop (every pair is a candidate, so it is as good), and
 * this one writes nothing. */
void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov) {
    const int n = *nopoints;
    const int np = *p;
    if (n <= 1 || np <= 0) return;
    const double bw2 = *bw * *bw;
    if (std::isnan(bw2) || std::isinf(bw2)) return;
    // Every passing pair has point_distance <= sqrt(bw2): the same
    // differences and squares, then a monotone root.
    const PairGrid grid(pointsx, pointsy, n, coordinate_reach(std::sqrt(bw2)), 2);
    const std::size_t count = count_of(n);
    std::vector<long> home;
    const std::vector<std::size_t> block_end =
        centre_blocks(grid, pointsx, pointsy, count, &home, std::size_t{1} << 22);

    const int threads = thread_count_for(cov_work(n, pointsx, pointsy, std::sqrt(bw2), np));
    const std::size_t cols = static_cast<std::size_t>(np);
    /* A centre's partners: `count` of them at `offset` in its worker's list. */
    struct PartnerList {
        std::size_t worker, offset, count;
    };
    PerWorker<std::vector<int>> partners(threads);
    std::vector<PartnerList> slices;
    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t in_block = block_last - block_first;
        slices.assign(in_block, PartnerList{0, 0, 0});
        for (std::size_t w = 0; w < partners.size(); ++w) partners[w].clear();
        parallel_chunks(
            in_block, 64, threads, [&](int worker, std::size_t first, std::size_t last) {
                const std::size_t wk = static_cast<std::size_t>(worker);
                std::vector<int>& out = partners[wk];
                std::vector<int> cand;
                for (std::size_t t = first; t < last; ++t) {
                    const std::size_t uu = block_first + t;
                    const int u = static_cast<int>(uu);
                    slices[t] = PartnerList{wk, out.size(), 0};
                    if (home[2 * uu] < 0) continue;
                    cand.clear();
                    grid.gather(home[2 * uu], home[2 * uu + 1], &cand);
                    const std::size_t mark = out.size();
                    for (const int v : cand) {
                        if (v > u && dist2(u, v, pointsx, pointsy) <= bw2) out.push_back(v);
                    }
                    std::sort(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end());
                    slices[t].count = out.size() - mark;
                }
            });
        parallel_chunks(cols, 1, threads, [&](int, std::size_t first, std::size_t last) {
            for (std::size_t t = 0; t < in_block; ++t) {
                const PartnerList& sl = slices[t];
                const int* v = partners[sl.worker].data() + sl.offset;
                const double* zu = z + (block_first + t) * cols;
                for (std::size_t e = 0; e < sl.count; ++e) {
                    const double* zv = z + static_cast<std::size_t>(v[e]) * cols;
                    for (std::size_t i = first; i < last; ++i) {
                        double* row = asympcov + i * cols;
                        const double zui = zu[i];
                        for (std::size_t j = 0; j < cols; ++j) {
                            row[j] = add_nan_first(mul_nan_first(zui, zv[j]), row[j]);
                        }
                    }
                }
            }
        });
        block_first = block_last;
    }
}

}  // namespace fast
}  // namespace inhompp
