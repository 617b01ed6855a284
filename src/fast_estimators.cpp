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

/* ---- K-function sums ------------------------------------------------- */

/* Computes the per-centre bin sums S(i, k), k in [k0, k1), into
 * s[(k - k0) * nc + i], and records the first zero-overlap pair in the order
 * (bin, centre, descending neighbour).  `same` is true for one pattern, whose
 * points are never their own neighbours. */
void k_bin_sums(const Pattern& centres, const Pattern& neighbours, bool same, const Search& search,
                double width, int k0, int k1, int code, double ew, double ns, double* s,
                int threads, ZeroOverlap* first_zero) {
    const std::size_t nc = count_of(centres.n);
    const std::size_t groups = search.groups->groups();
    std::vector<ZeroOverlap> zero(static_cast<std::size_t>(threads));
    std::vector<Candidates> cand(static_cast<std::size_t>(threads));

    parallel_chunks(groups, 16, threads, [&](int worker, std::size_t first, std::size_t last) {
        Candidates& c = cand[static_cast<std::size_t>(worker)];
        ZeroOverlap& z = zero[static_cast<std::size_t>(worker)];
        double acc[kKBins];
        for (std::size_t g = first; g < last; ++g) {
            const int* members = search.groups->order.data() + search.groups->start[g];
            const int* members_end = search.groups->order.data() + search.groups->start[g + 1];
            if (members == members_end) continue;
            const bool searched = search.grid != nullptr && g < search.grid->cells();
            if (searched) c.load(search, g, neighbours);
            for (const int* it = members; it != members_end; ++it) {
                const int i = *it;
                for (int k = k0; k < k1; ++k) acc[k] = 0;
                const double xi = centres.x[i], yi = centres.y[i];
                const Point centre{xi, yi, 0, nullptr};
                int zero_bin = INT_MAX, zero_j = -1;
                const std::size_t m = searched ? c.index.size() : 0;
                for (std::size_t u = 0; u < m; ++u) {
                    const int j = c.index[u];
                    if (same && j == i) continue;
                    const int b = bin_of(point_distance(xi, yi, c.x[u], c.y[u]), width, kKBins);
                    if (b < k0 || b >= k1) continue;
                    const Point neighbour{c.x[u], c.y[u], 0, nullptr};
                    double weight;
                    if (!edge_weight(centre, neighbour, code, ew, ns, &weight)) {
                        // The first zero in a bin is its highest neighbour,
                        // the first that the list walk meets.
                        if (b < zero_bin) {
                            zero_bin = b;
                            zero_j = j;
                        }
                        continue;
                    }
                    acc[b] = add_nan_first(acc[b], weight / c.lambda[u]);
                }
                const double lambda_i = centres.lambda[static_cast<std::size_t>(i)];
                for (int k = k0; k < k1; ++k) {
                    s[static_cast<std::size_t>(k - k0) * nc + static_cast<std::size_t>(i)] =
                        acc[k] / lambda_i;
                }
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
            const double* sk = s.data() + static_cast<std::size_t>(k - k0) * nc;
            for (std::size_t i = 0; i < nc; ++i) running = add_nan_first(running, sk[i]);
            K_estimatedat[k + 1] = running;
        }
    }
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
                const double* sk = s.data() + static_cast<std::size_t>(k - k0) * n;
                for (std::size_t i = 0; i < n; ++i) {
                    const double si = sk[i];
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
    reference::gtrans(ant_pkt_dat, pointsx, pointsy, par, max_t, g_estimatedat, bandwidth,
                      correctype, sideEW, sideNS, parametric, adaptive, kerneltype);
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    reference::gtrans_cross(ant_pkt_dati, pointsxi, pointsyi, ant_pkt_datj, pointsxj, pointsyj,
                            pari, parj, max_t, g_estimatedat, bandwidth, correctype, sideEW,
                            sideNS, parametric, adaptive, kerneltype);
}

}  // namespace fast
}  // namespace inhompp
