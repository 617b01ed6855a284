/*
 * The fast path of the pair estimators (see fast_estimators.h).
 *
 * What stays fixed from the literal pipeline, and why the doubles agree:
 *  - the same pairs: a pair is filed when bin_of(point_distance(...)) says
 *    so, the very expressions of the table's pair pass; the cell search only
 *    proposes candidates (pair_grid.h).  point_distance is exactly
 *    symmetric, so it does not matter which point of a pair comes first.
 *  - the same terms: edge weights come from edge_weight(), the rule behind
 *    edge(), with the centre first; each term is formed by the expression of
 *    the list walk.
 *  - the same orders: within a (centre, bin) the neighbours are visited in
 *    descending index, which is the order of the table's lists (a node goes
 *    to the front, pairs are filed with the neighbour index rising); every
 *    running sum of the output is then folded on one thread in the stated
 *    order, from per-centre values that the workers computed.
 *  - the same stop: weights are computed without the fatal stop; a pair
 *    whose overlap area is zero is recorded with its place in the stated
 *    order, and after the workers are joined and the storage released the
 *    first such pair takes the stop, as edge() would have for it.
 */
#include "fast_estimators.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Klocnon.h"
#include "pairK.h"
#include "pair_grid.h"
#include "reference_estimators.h"
#include "threads.h"

namespace inhompp {
namespace fast {

namespace {

std::size_t bin_sum_budget = std::size_t{1} << 26;

/* A pattern as the estimators read it: coordinates and intensities. */
struct Pattern {
    const double* x;
    const double* y;
    int n;
    std::vector<double> lambda;
};

Pattern make_pattern(const double* x, const double* y, int n, double* par, int parametric) {
    Pattern p{x, y, n, std::vector<double>(count_of(n))};
    for (int i = 0; i < n; ++i) {
        const Point point{x[i], y[i], 0, nullptr};
        p.lambda[static_cast<std::size_t>(i)] = lm(point, par, i, parametric);
    }
    return p;
}

inline Point point_at(const Pattern& p, int i) {
    return Point{p.x[i], p.y[i], 0, nullptr};
}

/* The first pair, in the stated order, whose overlap area is zero. */
struct ZeroOverlap {
    bool found = false;
    long long key1 = 0, key2 = 0, key3 = 0;  // lexicographic place in the order
    int centre = 0, neighbour = 0;
    void offer(long long k1, long long k2, long long k3, int i, int j) {
        if (found && (k1 > key1 || (k1 == key1 && (k2 > key2 || (k2 == key2 && k3 >= key3)))))
            return;
        found = true;
        key1 = k1;
        key2 = k2;
        key3 = k3;
        centre = i;
        neighbour = j;
    }
    void offer(const ZeroOverlap& other) {
        if (other.found) offer(other.key1, other.key2, other.key3, other.centre, other.neighbour);
    }
};

/* The stop for the recorded pair, taken after the caller's storage is gone. */
[[noreturn]] void stop_for(const Point& centre, const Point& neighbour, int correctype) {
    stop_zero_overlap(centre, neighbour, correctype);
}

/* The grid and groups for a call whose pairs have a bin below `bins`. */
struct Search {
    std::unique_ptr<PairGrid> grid;
    std::unique_ptr<CentreGroups> groups;
};

Search make_search(const Pattern& centres, const Pattern& neighbours, double width, int bins,
                   int span) {
    Search s;
    const double bound = filing_distance_bound(width, bins);
    if (bound >= 0) {
        s.grid.reset(new PairGrid(neighbours.x, neighbours.y, neighbours.n,
                                  coordinate_reach(bound), span));
    }
    s.groups.reset(new CentreGroups(s.grid.get(), centres.x, centres.y, centres.n));
    return s;
}

/* The candidates of one group of centres, descending neighbour index, with
 * their coordinates and intensities side by side. */
struct Candidates {
    std::vector<int> index;
    std::vector<double> x, y, lambda;
    void load(const Search& s, std::size_t group, const Pattern& neighbours) {
        index.clear();
        const PairGrid& grid = *s.grid;
        if (group < grid.cells()) {
            const long cx = static_cast<long>(group % static_cast<std::size_t>(grid.cells_x()));
            const long cy = static_cast<long>(group / static_cast<std::size_t>(grid.cells_x()));
            grid.gather(cx, cy, &index);
        }
        std::sort(index.begin(), index.end(), [](int a, int b) { return a > b; });
        const std::size_t m = index.size();
        x.resize(m);
        y.resize(m);
        lambda.resize(m);
        for (std::size_t u = 0; u < m; ++u) {
            const int j = index[u];
            x[u] = neighbours.x[j];
            y[u] = neighbours.y[j];
            lambda[u] = neighbours.lambda[static_cast<std::size_t>(j)];
        }
    }
};

/* bin[u] = bin_of(point_distance(xi, yi, x[u], y[u]), width, bins) for
 * u < m.  With SSE2 two candidates at a time: subtraction, products, sum,
 * root and quotient are the same IEEE operations in either width, and the
 * range test and truncation are those of bin_of. */
void candidate_bins(double xi, double yi, const double* x, const double* y, std::size_t m,
                    double width, int bins, int* bin) {
    std::size_t u = 0;
#if defined(__SSE2__)
    const __m128d cx = _mm_set1_pd(xi), cy = _mm_set1_pd(yi), w = _mm_set1_pd(width);
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(static_cast<double>(bins));
    for (; u + 2 <= m; u += 2) {
        const __m128d dx = _mm_sub_pd(cx, _mm_loadu_pd(x + u));
        const __m128d dy = _mm_sub_pd(cy, _mm_loadu_pd(y + u));
        const __m128d d = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
        const __m128d q = _mm_div_pd(d, w);
        // Ordered compares: false for NaN, as in bin_of.
        const __m128d ok = _mm_and_pd(_mm_cmpge_pd(q, zero), _mm_cmplt_pd(q, top));
        const __m128i t = _mm_cvttpd_epi32(q);  // truncation; used only where ok
        const int mask = _mm_movemask_pd(ok);
        bin[u] = (mask & 1) ? _mm_cvtsi128_si32(t) : -1;
        bin[u + 1] = (mask & 2) ? _mm_cvtsi128_si32(_mm_shuffle_epi32(t, 1)) : -1;
    }
#endif
    for (; u < m; ++u) bin[u] = bin_of(point_distance(xi, yi, x[u], y[u]), width, bins);
}

/* ---- K-function sums ------------------------------------------------- */

/* Computes the per-centre bin sums S(i, k), k in [k0, k1), into
 * s[i * (k1 - k0) + (k - k0)], and records the first zero-overlap pair in the
 * order (bin, centre, descending neighbour).  `same` is true for one pattern,
 * whose points are never their own neighbours.  A centre's sums are adjacent,
 * so that a worker writes whole rows; the fold reads them with a stride. */
void k_bin_sums(const Pattern& centres, const Pattern& neighbours, bool same, const Search& search,
                double width, int k0, int k1, int code, double ew, double ns, double* s,
                int threads, ZeroOverlap* first_zero) {
    const std::size_t groups = search.groups->groups();
    const std::size_t row = static_cast<std::size_t>(k1 - k0);
    const unsigned bins_in_pass = static_cast<unsigned>(k1 - k0);
    std::vector<ZeroOverlap> zero(static_cast<std::size_t>(threads));
    std::vector<Candidates> cand(static_cast<std::size_t>(threads));
    std::vector<std::vector<int>> bins(static_cast<std::size_t>(threads));
    std::vector<std::vector<std::uint32_t>> filed(static_cast<std::size_t>(threads));

    parallel_chunks(groups, 16, threads, [&](int worker, std::size_t first, std::size_t last) {
        const std::size_t wk = static_cast<std::size_t>(worker);
        Candidates& c = cand[wk];
        ZeroOverlap& z = zero[wk];
        std::vector<int>& bin = bins[wk];
        std::vector<std::uint32_t>& pick = filed[wk];
        double acc[kKBins];
        for (std::size_t g = first; g < last; ++g) {
            const int* members = search.groups->order.data() + search.groups->start[g];
            const int* members_end = search.groups->order.data() + search.groups->start[g + 1];
            if (members == members_end) continue;
            const bool searched = search.grid != nullptr && g < search.grid->cells();
            if (searched) c.load(search, g, neighbours);
            const std::size_t m = searched ? c.index.size() : 0;
            bin.resize(m);
            pick.resize(m);
            for (const int* it = members; it != members_end; ++it) {
                const int i = *it;
                const double xi = centres.x[i], yi = centres.y[i];
                // The bins of all candidates first, then the filed ones, so
                // that the loops run without unpredictable branches.
                candidate_bins(xi, yi, c.x.data(), c.y.data(), m, width, kKBins, bin.data());
                std::size_t count = 0;
                for (std::size_t u = 0; u < m; ++u) {
                    pick[count] = static_cast<std::uint32_t>(u);
                    const bool in_pass = static_cast<unsigned>(bin[u] - k0) < bins_in_pass;
                    count += (in_pass && !(same && c.index[u] == i)) ? 1 : 0;
                }
                for (int k = k0; k < k1; ++k) acc[k] = 0;
                const Point centre{xi, yi, 0, nullptr};
                int zero_bin = INT_MAX, zero_j = -1;
                for (std::size_t t = 0; t < count; ++t) {
                    const std::size_t u = pick[t];
                    const int b = bin[u];
                    const Point neighbour{c.x[u], c.y[u], 0, nullptr};
                    double weight;
                    if (!edge_weight(centre, neighbour, code, ew, ns, &weight)) {
                        // The first zero in a bin is its highest neighbour,
                        // the first that the list walk meets.
                        if (b < zero_bin) {
                            zero_bin = b;
                            zero_j = c.index[u];
                        }
                        continue;
                    }
                    acc[b] = add_nan_first(acc[b], weight / c.lambda[u]);
                }
                const double lambda_i = centres.lambda[static_cast<std::size_t>(i)];
                double* out = s + static_cast<std::size_t>(i) * row;
                for (int k = k0; k < k1; ++k) out[k - k0] = acc[k] / lambda_i;
                if (zero_j >= 0) z.offer(zero_bin, i, 0, i, zero_j);
            }
        }
    });
    for (const ZeroOverlap& z : zero) first_zero->offer(z);
}

/* Bins per pass of the K sums so that the pass's sums stay in the budget. */
int bins_per_pass(std::size_t centres) {
    if (centres == 0) return kKBins;
    const std::size_t fit = bin_sum_budget / centres;
    if (fit >= static_cast<std::size_t>(kKBins)) return kKBins;
    return fit < 1 ? 1 : static_cast<int>(fit);
}

/* The K sums of Ktrans and Ktrans_cross: K[m] = (((K[m-1] + S(0, m-1)) +
 * S(1, m-1)) + ...), every S(i, k) added, the empty bins' 0 / lambda_i
 * included, exactly as the literal accumulation adds them. */
void k_function(const Pattern& centres, const Pattern& neighbours, bool same, double max_t,
                double* K_estimatedat, int code, double ew, double ns, ZeroOverlap* first_zero) {
    const int threads = thread_count();
    const double discretization_t = max_t / 100;
    const Search search = make_search(centres, neighbours, discretization_t, kKBins, 2);
    const std::size_t nc = count_of(centres.n);
    const int step = bins_per_pass(nc);
    std::vector<double> s(nc * static_cast<std::size_t>(step));

    for (int m = 0; m <= kKBins; ++m) K_estimatedat[m] = 0;
    for (int k0 = 0; k0 < kKBins; k0 += step) {
        const int k1 = std::min(kKBins, k0 + step);
        k_bin_sums(centres, neighbours, same, search, discretization_t, k0, k1, code, ew, ns,
                   s.data(), threads, first_zero);
        // A zero area in these bins comes before every pair of later bins.
        if (first_zero->found) return;
        for (int k = k0; k < k1; ++k) {
            double running = add_nan_first(K_estimatedat[k + 1], K_estimatedat[k]);
            const std::size_t row = static_cast<std::size_t>(k1 - k0);
            const double* sk = s.data() + static_cast<std::size_t>(k - k0);
            for (std::size_t i = 0; i < nc; ++i) running = add_nan_first(running, sk[i * row]);
            K_estimatedat[k + 1] = running;
        }
    }
}

/* ---- blocks of centres ---------------------------------------------- */

/* Centres [0, n) cut into consecutive blocks whose candidate counts (the
 * points of the cells within the grid's span) stay within a budget, so that
 * the filed pairs of a block fit in memory whatever the clustering.  Also
 * records each centre's home cell (-1 when it has none).  Returns the ends of
 * the blocks. */
std::vector<std::size_t> centre_blocks(const PairGrid& grid, const double* x, const double* y,
                                       std::size_t n, std::vector<long>* home) {
    const std::size_t budget = std::size_t{1} << 22;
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

/* ---- pair correlation sums ------------------------------------------ */

/* One filed pair of a centre, as the list walk meets it. */
struct PcfEntry {
    double d;       // the pair's distance, centre first
    double weight;  // edge weight, computed only when some l weights the pair
    int j;          // neighbour index
    int bin;
};

/* The scanned bins of every evaluation distance and, per bin, the
 * evaluation distances that scan it (an interval, since the bounds rise with
 * l). */
struct PcfScan {
    bool valid[kPcfDistances + 1];
    int lower[kPcfDistances + 1], upper[kPcfDistances + 1];
    int first_l[kTableBins], last_l[kTableBins];
    int kmin = kTableBins, kmax = -1;
    PcfScan(double span) {
        for (int k = 0; k < kTableBins; ++k) {
            first_l[k] = kPcfDistances + 1;
            last_l[k] = 0;
        }
        for (int l = 1; l <= kPcfDistances; ++l) {
            valid[l] = pcf_bin_range(l, span, &lower[l], &upper[l]);
            if (!valid[l]) continue;
            kmin = std::min(kmin, lower[l]);
            kmax = std::max(kmax, upper[l]);
            for (int k = lower[l]; k <= upper[l]; ++k) {
                first_l[k] = std::min(first_l[k], l);
                last_l[k] = std::max(last_l[k], l);
            }
        }
    }
};

/* The pair-correlation sums of gtrans and gtrans_cross.  Each element's sum
 * runs over centres in ascending index, bins ascending, neighbours in
 * descending index, exactly the literal order; different elements are
 * independent sums.  So centres are taken in blocks of ascending index: the
 * workers first list each centre's filed pairs of the block in that order
 * (and weight every pair that some evaluation distance will weight, once),
 * then add the block's terms to the elements, one element per worker at a
 * time, each element's running sum carried from block to block. */
void pcf_function(const Pattern& centres, const Pattern& neighbours, bool same, double max_t,
                  double bw, int code, double ew, double ns, int adaptive, int kerneltype,
                  double* g_estimatedat, ZeroOverlap* first_zero) {
    const int threads = thread_count();
    const double discretization_t = max_t / 100;
    const PcfScan scan(bw / discretization_t);
    for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = 0;
    if (scan.kmax < 0) return;  // no bin is ever scanned: no pair is weighted

    Search search;
    const double bound = filing_distance_bound(discretization_t, scan.kmax + 1);
    if (bound >= 0) {
        search.grid.reset(new PairGrid(neighbours.x, neighbours.y, neighbours.n,
                                       coordinate_reach(bound), 2));
    }
    if (!search.grid) return;  // no pair has a bin
    const PairGrid& grid = *search.grid;
    const std::size_t nc = count_of(centres.n);

    std::vector<long> home;
    const std::vector<std::size_t> block_end =
        centre_blocks(grid, centres.x, centres.y, nc, &home);

    struct Slice {
        std::size_t worker, offset, count;
    };
    std::vector<std::vector<PcfEntry>> entries(static_cast<std::size_t>(threads));
    std::vector<ZeroOverlap> zero(static_cast<std::size_t>(threads));
    std::vector<Slice> slices;
    double running[kPcfDistances];
    for (int l = 0; l < kPcfDistances; ++l) running[l] = 0;

    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t count = block_last - block_first;
        slices.assign(count, Slice{0, 0, 0});
        for (auto& e : entries) e.clear();

        // Phase 1: each centre's filed pairs in list order, weighted once.
        parallel_chunks(count, 64, threads, [&](int worker, std::size_t first, std::size_t last) {
            const std::size_t wk = static_cast<std::size_t>(worker);
            std::vector<PcfEntry>& out = entries[wk];
            std::vector<int> cand;
            std::vector<std::uint64_t> keys;
            for (std::size_t t = first; t < last; ++t) {
                const std::size_t iu = block_first + t;
                const int i = static_cast<int>(iu);
                slices[t] = Slice{wk, out.size(), 0};
                if (home[2 * iu] < 0) continue;
                cand.clear();
                grid.gather(home[2 * iu], home[2 * iu + 1], &cand);
                const double xi = centres.x[i], yi = centres.y[i];
                keys.clear();
                for (const int j : cand) {
                    if (same && j == i) continue;
                    const int b = bin_of(point_distance(xi, yi, neighbours.x[j], neighbours.y[j]),
                                         discretization_t, kTableBins);
                    if (b < scan.kmin || b > scan.kmax) continue;
                    // Bins ascending, then neighbours descending.
                    keys.push_back((static_cast<std::uint64_t>(b) << 32) |
                                   (0xffffffffu - static_cast<std::uint32_t>(j)));
                }
                std::sort(keys.begin(), keys.end());
                const Point centre{xi, yi, 0, nullptr};
                for (const std::uint64_t key : keys) {
                    const int b = static_cast<int>(key >> 32);
                    const int j = static_cast<int>(0xffffffffu - static_cast<std::uint32_t>(key));
                    PcfEntry e{point_distance(xi, yi, neighbours.x[j], neighbours.y[j]), 0, j, b};
                    int weighted_at = 0;
                    for (int l = scan.first_l[b]; l <= scan.last_l[b]; ++l) {
                        if (!scan.valid[l] || b < scan.lower[l] || b > scan.upper[l]) continue;
                        const double r = l * discretization_t;
                        if (bw > std::fabs(r - e.d)) {
                            weighted_at = l;
                            break;
                        }
                    }
                    if (weighted_at > 0) {
                        const Point neighbour = point_at(neighbours, j);
                        if (!edge_weight(centre, neighbour, code, ew, ns, &e.weight)) {
                            zero[wk].offer(weighted_at, i, static_cast<long long>(key), i, j);
                        }
                    }
                    out.push_back(e);
                }
                slices[t].count = out.size() - slices[t].offset;
            }
        });
        for (const ZeroOverlap& z : zero) first_zero->offer(z);
        // After a zero area the sums are never read: only the first such
        // pair of the stated order is still looked for.
        if (!first_zero->found) {
            // Phase 2: the block's terms, element by element.
            parallel_chunks(kPcfDistances, 1, threads, [&](int, std::size_t first, std::size_t last) {
                for (std::size_t li = first; li < last; ++li) {
                    const int l = static_cast<int>(li) + 1;
                    if (!scan.valid[l]) continue;
                    const double r = l * discretization_t;
                    const int lower = scan.lower[l], upper = scan.upper[l];
                    double acc = running[li];
                    for (std::size_t t = 0; t < count; ++t) {
                        const Slice& sl = slices[t];
                        const PcfEntry* begin = entries[sl.worker].data() + sl.offset;
                        const PcfEntry* end = begin + sl.count;
                        const PcfEntry* it = std::lower_bound(
                            begin, end, lower, [](const PcfEntry& e, int b) { return e.bin < b; });
                        const double lambda_i = centres.lambda[block_first + t];
                        for (; it != end && it->bin <= upper; ++it) {
                            if (!(bw > std::fabs(r - it->d))) continue;
                            const double kv = kernel(r, it->d, bw, adaptive, kerneltype);
                            acc = add_nan_first(
                                acc, pcf_term(it->weight, kv, r,
                                              neighbours.lambda[static_cast<std::size_t>(it->j)],
                                              lambda_i));
                        }
                    }
                    running[li] = acc;
                }
            });
        }
        block_first = block_last;
    }
    if (first_zero->found) return;
    for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = running[l];
}


}  // namespace

void set_bin_sum_budget(std::size_t doubles) {
    bin_sum_budget = doubles > 0 ? doubles : (std::size_t{1} << 26);
}

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const Pattern points = make_pattern(pointsx, pointsy, *ant_pkt_dat, par, *parametric);
        ZeroOverlap zero;
        k_function(points, points, true, max_t[0], K_estimatedat, code, *sideEW, *sideNS, &zero);
        if (!zero.found) return;
        centre = point_at(points, zero.centre);
        neighbour = point_at(points, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric) {
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const Pattern pi = make_pattern(pointsxi, pointsyi, *ant_pkt_dati, pari, *parametric);
        const Pattern pj = make_pattern(pointsxj, pointsyj, *ant_pkt_datj, parj, *parametric);
        ZeroOverlap zero;
        k_function(pi, pj, false, max_t[0], K_estimatedat, code, *sideEW, *sideNS, &zero);
        if (!zero.found) return;
        centre = point_at(pi, zero.centre);
        neighbour = point_at(pj, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p) {
    const int np = *p;
    if (np <= 0) return;
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const int threads = thread_count();
        const Pattern points = make_pattern(pointsx, pointsy, *ant_pkt_dat, par, *parametric);
        const std::size_t n = count_of(points.n);
        const std::size_t cols = static_cast<std::size_t>(np);
        const double discretization_t = max_t[0] / 100;
        const Search search = make_search(points, points, discretization_t, kKBins, 2);
        const int step = bins_per_pass(n);
        std::vector<double> s(n * static_cast<std::size_t>(step));
        ZeroOverlap zero;

        double* value = K_estimatedat;  // value (m, q) at m * p + q
        for (std::size_t e = 0; e < (kKBins + 1) * cols; ++e) value[e] = 0;
        for (int k0 = 0; k0 < kKBins && !zero.found; k0 += step) {
            const int k1 = std::min(kKBins, k0 + step);
            k_bin_sums(points, points, true, search, discretization_t, k0, k1, code, *sideEW,
                       *sideNS, s.data(), threads, &zero);
            if (zero.found) break;
            for (int k = k0; k < k1; ++k) {
                double* row = value + static_cast<std::size_t>(k) * cols;
                double* next = row + cols;
                for (std::size_t q = 0; q < cols; ++q) next[q] = add_nan_first(next[q], row[q]);
                const std::size_t stride = static_cast<std::size_t>(k1 - k0);
                const double* sk = s.data() + static_cast<std::size_t>(k - k0);
                for (std::size_t i = 0; i < n; ++i) {
                    const double si = sk[i * stride];
                    const double* zi = z + i * cols;
                    for (std::size_t q = 0; q < cols; ++q) {
                        next[q] = add_nan_first(mul_nan_first(si, zi[q]), next[q]);
                    }
                }
            }
        }
        if (!zero.found) {
            for (std::size_t e = cols; e < (kKBins + 1) * cols; ++e) value[e] = value[e] + value[e];
            return;
        }
        centre = point_at(points, zero.centre);
        neighbour = point_at(points, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    const double bw = *bandwidth;
    const double discretization_t = max_t[0] / 100;
    if (max_t[0] + bw > discretization_t * 200) fatal_stop("max_ext_t too small\n");
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const Pattern points = make_pattern(pointsx, pointsy, *ant_pkt_dat, par, *parametric);
        ZeroOverlap zero;
        pcf_function(points, points, true, max_t[0], bw, code, *sideEW, *sideNS, *adaptive,
                     *kerneltype, g_estimatedat, &zero);
        if (!zero.found) return;
        centre = point_at(points, zero.centre);
        neighbour = point_at(points, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const Pattern pi = make_pattern(pointsxi, pointsyi, *ant_pkt_dati, pari, *parametric);
        const Pattern pj = make_pattern(pointsxj, pointsyj, *ant_pkt_datj, parj, *parametric);
        ZeroOverlap zero;
        pcf_function(pi, pj, false, max_t[0], *bandwidth, code, *sideEW, *sideNS, *adaptive,
                     *kerneltype, g_estimatedat, &zero);
        if (!zero.found) return;
        centre = point_at(pi, zero.centre);
        neighbour = point_at(pj, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

/* The literal loop visits the pairs u < v in ascending u, then ascending v,
 * and adds z[u][i] * z[v][j] to element (i, j) for every pair within |bw|;
 * each element is its own running sum.  Here the workers list, for a block of
 * consecutive u, the partners v > u that pass the very test of the loop
 * (dist2 <= bw * bw), ascending; then the block's pairs are added in that
 * order, rows of the matrix shared among the threads.  With bw * bw infinite
 * a pair whose squared distance overflows passes too, so every pair is a
 * candidate and the plain loop is as good; with bw * bw NaN none passes. */
void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov) {
    const int n = *nopoints;
    const int np = *p;
    if (n <= 1 || np <= 0) return;
    const double bw2 = *bw * *bw;
    if (std::isnan(bw2)) return;
    if (std::isinf(bw2)) {
        reference::kernelestimate(nopoints, z, p, pointsx, pointsy, bw, asympcov);
        return;
    }
    // Every passing pair has point_distance <= sqrt(bw2): the same
    // differences and squares, then a monotone root.
    const PairGrid grid(pointsx, pointsy, n, coordinate_reach(std::sqrt(bw2)), 2);
    const std::size_t count = count_of(n);
    std::vector<long> home;
    const std::vector<std::size_t> block_end = centre_blocks(grid, pointsx, pointsy, count, &home);

    const int threads = thread_count();
    const std::size_t cols = static_cast<std::size_t>(np);
    struct Slice {
        std::size_t worker, offset, count;
    };
    std::vector<std::vector<int>> partners(static_cast<std::size_t>(threads));
    std::vector<Slice> slices;
    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t in_block = block_last - block_first;
        slices.assign(in_block, Slice{0, 0, 0});
        for (auto& list : partners) list.clear();
        parallel_chunks(in_block, 64, threads, [&](int worker, std::size_t first, std::size_t last) {
            const std::size_t wk = static_cast<std::size_t>(worker);
            std::vector<int>& out = partners[wk];
            std::vector<int> cand;
            for (std::size_t t = first; t < last; ++t) {
                const std::size_t uu = block_first + t;
                const int u = static_cast<int>(uu);
                slices[t] = Slice{wk, out.size(), 0};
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
                const Slice& sl = slices[t];
                const int* v = partners[sl.worker].data() + sl.offset;
                const double* zu = z + (block_first + t) * cols;
                for (std::size_t e = 0; e < sl.count; ++e) {
                    const double* zv = z + static_cast<std::size_t>(v[e]) * cols;
                    for (std::size_t i = first; i < last; ++i) {
                        double* row = asympcov + i * cols;
                        const double zui = zu[i];
                        for (std::size_t j = 0; j < cols; ++j) row[j] = (zui * zv[j]) + row[j];
                    }
                }
            }
        });
        block_first = block_last;
    }
}

}  // namespace fast
}  // namespace inhompp
