/*
 * The pair search of the fast path and what every pair sum shares: the
 * patterns of a call (coordinates and intensities side by side), one object
 * per worker, the grid and groups of a call (pair_grid.h), the candidates of
 * a group of centres in descending index, the bins of a centre's
 * candidates, the scratch vectors of the vector pair loops, blocks of
 * centres within a memory budget, and the bookkeeping of the fatal stop:
 * the first zero-overlap pair in the stated order, stopped for once the
 * call's storage is released.
 */
#ifndef INHOMPP_FAST_SEARCH_H
#define INHOMPP_FAST_SEARCH_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Klocnon.h"
#include "call_memory.h"
#include "correction_rules.h"
#include "isotropic_weights.h"
#include "pair_grid.h"
#include "pair_primitives.h"
#include "threads.h"

namespace inhompp {
namespace fast {

/* Whose pairs a call sums: the pairs within one pattern (a point is never
 * its own neighbour), or the pairs of a point of the first pattern and a
 * point of the second. */
enum class PairKind { kWithin, kCross };

/* The chunk of a parallel loop over cells: 16 cells, or fewer where that
 * would leave under 64 chunks per thread, so that the last chunks to finish
 * keep the threads' shares even also when a large max_t makes few cells. */
inline std::size_t cell_chunk(std::size_t cells, int threads) {
    const std::size_t per_thread =
        cells / (static_cast<std::size_t>(threads > 0 ? threads : 1) * 64);
    return std::max<std::size_t>(1, std::min<std::size_t>(16, per_thread));
}

/* One object per worker, each on cache lines of its own.  The workers
 * resize their scratch vectors and move their ends all the time: objects
 * side by side in one array would share cache lines between workers, which
 * the cores would then pass back and forth. */
template <class T>
class PerWorker {
public:
    explicit PerWorker(int threads) : items_(workers(threads)) {}
    PerWorker(int threads, const T& init) : items_(workers(threads), Item{init}) {}
    T& operator[](std::size_t w) { return items_[w].value; }
    const T& operator[](std::size_t w) const { return items_[w].value; }
    std::size_t size() const { return items_.size(); }

private:
    struct alignas(64) Item {
        T value;
    };
    static std::size_t workers(int threads) {
        return static_cast<std::size_t>(threads < 1 ? 1 : threads);
    }
    std::vector<Item> items_;
};

/* A pattern as the estimators read it: coordinates and intensities. */
struct PointData {
    double x, y, lambda;
};
struct Pattern {
    const double* x;
    const double* y;
    int n;
    CallVector<double> lambda;
    CallVector<PointData> packed;  // the same, a point's values side by side
};

Pattern make_pattern(const double* x, const double* y, int n, double* par, int parametric);

inline Point point_at(const Pattern& p, int i) { return Point{p.x[i], p.y[i], 0, nullptr}; }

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
[[noreturn]] inline void stop_for(const Point& centre, const Point& neighbour, int correctype) {
    stop_zero_overlap(centre, neighbour, correctype);
}

/* The grid and groups for a call whose pairs have a bin below `bins`. */
struct Search {
    std::unique_ptr<PairGrid> grid;
    std::unique_ptr<CentreGroups> groups;
};

Search make_search(const Pattern& centres, const Pattern& neighbours, double width, int bins,
                   int span, int threads);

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
        copy_points(neighbours);
    }
    /* The place of point i among the candidates, or SIZE_MAX. */
    std::size_t place_of(int i) const {
        const auto at = std::lower_bound(index.begin(), index.end(), i, std::greater<int>());
        return at != index.end() && *at == i ? static_cast<std::size_t>(at - index.begin())
                                             : SIZE_MAX;
    }
    /* The same for candidates already listed in descending index. */
    void load_listed(const std::vector<int>& listed, const Pattern& neighbours) {
        index = listed;
        copy_points(neighbours);
    }

private:
    void copy_points(const Pattern& neighbours) {
        const std::size_t m = index.size();
        x.resize(m);
        y.resize(m);
        lambda.resize(m);
        for (std::size_t u = 0; u < m; ++u) {
            const PointData& q = neighbours.packed[static_cast<std::size_t>(index[u])];
            x[u] = q.x;
            y[u] = q.y;
            lambda[u] = q.lambda;
        }
    }
};

/* The points of every cell of a grid, descending index within a cell, with
 * their coordinates and intensities side by side; cell c holds the grid's
 * places [cell_start(c), cell_start(c + 1)).  key[p] = index << 32 | p orders places as
 * their indices do. */
class CellPoints {
public:
    std::uint64_t* key;
    double *x, *y, *lambda;
    CellPoints(const PairGrid& grid, const Pattern& points, int threads)
        : storage_(4 * sizeof(double) * count_of(points.n)) {
        const std::size_t total = grid.cell_start(grid.cells());
        key = static_cast<std::uint64_t*>(storage_.data());
        x = reinterpret_cast<double*>(key + total);
        y = x + total;
        lambda = y + total;
        parallel_chunks(grid.cells(), cell_chunk(grid.cells(), threads), threads,
                        [&](int, std::size_t c0, std::size_t c1) {
                            for (std::size_t c = c0; c < c1; ++c) fill_cell(grid, points, c);
                        });
    }
    static std::size_t place(std::uint64_t k) { return static_cast<std::size_t>(k & 0xffffffffu); }
    static int index(std::uint64_t k) { return static_cast<int>(k >> 32); }

private:
    void fill_cell(const PairGrid& grid, const Pattern& points, std::size_t c) {
        std::size_t p = grid.cell_start(c);
        for (const int* it = grid.cell_end(c); it != grid.cell_begin(c); ++p) {
            const int i = *--it;
            const PointData& q = points.packed[static_cast<std::size_t>(i)];
            key[p] = static_cast<std::uint64_t>(i) << 32 | p;
            x[p] = q.x;
            y[p] = q.y;
            lambda[p] = q.lambda;
        }
    }
    PageBuffer storage_;  // every entry is written before it is read
};

/* The candidates of the K sums for one group (a home cell) at a time: the
 * points of the cells within the grid's span, in descending index, put in
 * order by a radix sort of their keys (two or three counting passes over
 * the index bits, a few steps per candidate). */
class CandidateWindow {
public:
    explicit CandidateWindow(std::size_t points) {
        int bits = 1;
        while (bits < 31 && (std::size_t{1} << bits) < points) ++bits;
        bits_ = bits;
        count_.resize((std::size_t{1} << 11) + 1);
    }

    /* Makes the candidates those of cell g of the grid, coordinates and
     * intensities NaN-padded to a multiple of four. */
    void move_to(const PairGrid& grid, const CellPoints& cells, std::size_t g, Candidates* c) {
        const long nx = grid.cells_x(), span = grid.span();
        const long cx = static_cast<long>(g % static_cast<std::size_t>(nx));
        const long cy = static_cast<long>(g / static_cast<std::size_t>(nx));
        const long xa = std::max(0L, cx - span), xb = std::min(nx - 1, cx + span);
        const long ya = std::max(0L, cy - span), yb = std::min(grid.cells_y() - 1, cy + span);
        keys_.clear();
        for (long gy = ya; gy <= yb; ++gy) {
            // The cells of one row are side by side among the places.
            const std::size_t first = grid.cell_start(grid.cell_id(xa, gy));
            const std::size_t last = grid.cell_start(grid.cell_id(xb, gy) + 1);
            keys_.insert(keys_.end(), cells.key + first, cells.key + last);
        }
        sort_descending();
        const std::size_t m = keys_.size(), padded = (m + 3) / 4 * 4;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        c->index.resize(m);
        c->x.resize(padded);
        c->y.resize(padded);
        c->lambda.resize(padded);
        for (std::size_t u = 0; u < m; ++u) {
            const std::size_t p = CellPoints::place(keys_[u]);
            c->index[u] = CellPoints::index(keys_[u]);
            c->x[u] = cells.x[p];
            c->y[u] = cells.y[p];
            c->lambda[u] = cells.lambda[p];
        }
        for (std::size_t u = m; u < padded; ++u) c->x[u] = c->y[u] = c->lambda[u] = nan;
    }

private:
    /* Least significant digit first, each pass stable, largest digit first,
     * with digits of at most 11 bits and so few buckets per pass that the
     * counts cost no more than the keys (a window holds a few hundred keys
     * whatever the number of points); a few keys by comparisons.  The keys
     * are distinct, so every sort gives the same order. */
    void sort_descending() {
        const std::size_t m = keys_.size();
        int width = 4;
        while (width < 11 && (std::size_t{2} << width) <= m) ++width;
        const int passes = (bits_ + width - 1) / width;
        width = (bits_ + passes - 1) / passes;
        if (m < 64 || m < 4 * (std::size_t{1} << width) / static_cast<std::size_t>(passes + 1)) {
            std::sort(keys_.begin(), keys_.end(), std::greater<std::uint64_t>());
            return;
        }
        tmp_.resize(m);
        const std::size_t buckets = std::size_t{1} << width;
        for (int pass = 0; pass < passes; ++pass) {
            const int shift = 32 + pass * width;
            const std::uint64_t mask = buckets - 1;
            std::fill(count_.begin(), count_.begin() + static_cast<std::ptrdiff_t>(buckets) + 1, 0);
            for (std::size_t u = 0; u < m; ++u) {
                ++count_[buckets - 1 - ((keys_[u] >> shift) & mask) + 1];
            }
            for (std::size_t b = 0; b < buckets; ++b) count_[b + 1] += count_[b];
            for (std::size_t u = 0; u < m; ++u) {
                tmp_[count_[buckets - 1 - ((keys_[u] >> shift) & mask)]++] = keys_[u];
            }
            std::swap(keys_, tmp_);
        }
    }

    int bits_;
    std::vector<std::uint32_t> count_;
    std::vector<std::uint64_t> keys_, tmp_;
};

/* bin[u] = bin_of(point_distance(xi, yi, x[u], y[u]), width, bins) for
 * u < m, and, when `dist` is not null, dist[u] = that distance.  With SSE2
 * two candidates at a time: subtraction, products, sum, root and quotient
 * are the same IEEE operations in either width, and the range test and
 * truncation are those of bin_of. */
inline void candidate_bins(double xi, double yi, const double* x, const double* y, std::size_t m,
                           double width, int bins, int* bin, double* dist = nullptr) {
    std::size_t u = 0;
#if defined(__SSE2__)
    const __m128d cx = _mm_set1_pd(xi), cy = _mm_set1_pd(yi), w = _mm_set1_pd(width);
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(static_cast<double>(bins));
    for (; u + 2 <= m; u += 2) {
        const __m128d dx = _mm_sub_pd(cx, _mm_loadu_pd(x + u));
        const __m128d dy = _mm_sub_pd(cy, _mm_loadu_pd(y + u));
        const __m128d d = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
        if (dist != nullptr) _mm_storeu_pd(dist + u, d);
        const __m128d q = _mm_div_pd(d, w);
        // Ordered compares: false for NaN, as in bin_of.
        const __m128d ok = _mm_and_pd(_mm_cmpge_pd(q, zero), _mm_cmplt_pd(q, top));
        const __m128i t = _mm_cvttpd_epi32(q);  // truncation; used only where ok
        const int mask = _mm_movemask_pd(ok);
        bin[u] = (mask & 1) ? _mm_cvtsi128_si32(t) : -1;
        bin[u + 1] = (mask & 2) ? _mm_cvtsi128_si32(_mm_shuffle_epi32(t, 1)) : -1;
    }
#endif
    for (; u < m; ++u) {
        const double d = point_distance(xi, yi, x[u], y[u]);
        if (dist != nullptr) dist[u] = d;
        bin[u] = bin_of(d, width, bins);
    }
}

/* ---- K-function sums ------------------------------------------------- */

/* A limit on the squared distance dx * dx + dy * dy (as computed) of every
 * pair whose distance, its correctly rounded root, is at most `bound`: such a
 * square is at most bound^2 (1 + 2^-50), and the limit, rounded twice, is
 * still above bound^2 (1 + 2^-41).  Candidates beyond it need no root.  A
 * bound whose square is not a normal double gets no limit. */
inline double squared_limit(double bound) {
    if (!(bound >= 1e-150)) return std::numeric_limits<double>::infinity();
    return (bound * bound) * (1 + 0x1p-40);
}

/* Scratch vectors of the vector pair loops, per worker. */
struct VectorScratch {
    std::vector<std::uint32_t> near, filed;
    std::vector<double> x2, term, fd, fx, fy, fl, all_d;
    std::vector<int> bin, all_bin;
    std::vector<double> unit;  // 1 / lambda of each candidate, for weights of 1
    IsotropicScratch iso;
    /* Room in the per-candidate arrays for m candidates and a last block of
     * four. */
    void room(std::size_t m) {
        for (auto* v : {&near, &filed}) v->resize(m + 4);
        for (auto* v : {&x2, &term, &fd, &fx, &fy, &fl}) v->resize(m + 4);
        bin.resize(m + 4);
    }
};

/* Centres [0, n) cut into consecutive blocks whose candidate counts (the
 * points of the cells within the grid's span) stay within a budget, so that
 * the filed pairs of a block fit in memory whatever the clustering.  Also
 * records each centre's home cell (-1 when it has none).  Returns the ends of
 * the blocks. */
std::vector<std::size_t> centre_blocks(const PairGrid& grid, const double* x, const double* y,
                                       std::size_t n, std::vector<long>* home, std::size_t budget);

/* Builds the pattern(s) of a call (PairKind::kCross: a second pattern j,
 * else the first serves as both), runs sums(centres, neighbours, &zero) and,
 * when that found a zero-overlap pair, takes the stop for it once the
 * patterns' storage is released. */
template <class Sums>
void run_pair_sums(PairKind pairs, const double* xi, const double* yi, int ni, double* pari,
                   const double* xj, const double* yj, int nj, double* parj, int parametric,
                   int code, Sums&& sums) {
    Point centre{}, neighbour{};
    {
        const Pattern pi = make_pattern(xi, yi, ni, pari, parametric);
        const Pattern pj_own = pairs == PairKind::kCross
                                   ? make_pattern(xj, yj, nj, parj, parametric)
                                   : Pattern{nullptr, nullptr, 0, {}, {}};
        const Pattern& pj = pairs == PairKind::kCross ? pj_own : pi;
        ZeroOverlap zero;
        sums(pi, pj, &zero);
        if (!zero.found) return;
        centre = point_at(pi, zero.centre);
        neighbour = point_at(pj, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

}  // namespace fast
}  // namespace inhompp

#endif
