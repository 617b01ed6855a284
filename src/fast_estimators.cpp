/*
 * The fast path of the pair estimators (see fast_estimators.h).
 *
 * What stays fixed from the literal pipeline, and why the doubles agree:
 *  - the same pairs: a pair is filed when bin_of(point_distance(...)) says
 *    so, the very expressions of the table's pair pass; the cell search only
 *    proposes candidates (pair_grid.h).  point_distance is exactly
 *    symmetric, so it does not matter which point of a pair comes first.
 *    The vector K loops file and bin a pair from its squared distance
 *    against bin edges that those expressions give (SquaredBinEdges), which
 *    decides every pair as they would.
 *  - the same terms: edge weights come from the rules of edge_weights.h,
 *    the rules behind edge(), with the centre first; each term is formed by
 *    the expression of the list walk.  The AVX loops apply the same IEEE
 *    operations to the same operands, four at a time, and leave every sum to
 *    be formed in order (or redo a lane whose sum turns NaN with the scalar
 *    expressions, so that NaN payloads agree too).
 *  - the same orders: within a (centre, bin) the neighbours are visited in
 *    descending index, which is the order of the table's lists (a node goes
 *    to the front, pairs are filed with the neighbour index rising); every
 *    running sum of the output is formed in the stated order, from
 *    per-centre values or per-centre pair lists that the workers computed.
 *    The long chains of the K sums run side by side from estimated starts
 *    and are moved to their true starts only where that gives the very
 *    doubles of the chain in order (the fold of the K sums); elsewhere they
 *    are formed in order.
 *  - the same stop: weights are computed without the fatal stop; a pair
 *    whose overlap area is zero is recorded with its place in the stated
 *    order, and after the workers are joined and the storage released the
 *    first such pair takes the stop, as edge() would have for it.
 */
#include "fast_estimators.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Klocnon.h"
#include "call_memory.h"
#include "edge_weights.h"
#include "pairK.h"
#include "pair_grid.h"
#include "pair_work.h"
#include "reference_estimators.h"
#include "threads.h"

namespace inhompp {
namespace fast {

namespace {

std::size_t bin_sum_budget = std::size_t{1} << 26;
std::size_t pcf_block_candidates = std::size_t{1} << 23;
std::size_t pcf_first_chunk = 0;  // entries; 0: 1 MB of them
bool vector_instructions = true;

/* Whether the vector loops run: the machine has AVX and no test has turned
 * them off. */
bool use_avx() {
#if defined(__x86_64__) && defined(__GNUC__)
    return vector_instructions && __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

/* The same for the loops that need AVX2. */
bool use_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    return use_avx() && __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

/* The chunk of a parallel loop over cells: 16 cells, or fewer where that
 * would leave under 64 chunks per thread, so that the last chunks to finish
 * keep the threads' shares even also when a large max_t makes few cells. */
std::size_t cell_chunk(std::size_t cells, int threads) {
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

Pattern make_pattern(const double* x, const double* y, int n, double* par, int parametric) {
    Pattern p{x, y, n, CallVector<double>(count_of(n)), CallVector<PointData>(count_of(n))};
    parallel_chunks(count_of(n), 16384, thread_count_for(pattern_work(n, parametric)),
                    [&](int, std::size_t first, std::size_t last) {
                        for (std::size_t k = first; k < last; ++k) {
                            const int i = static_cast<int>(k);
                            // lm's value; for one value per point, par[i] itself.
                            p.lambda[k] = parametric == 0 ? par[k]
                                                          : lm(Point{x[i], y[i], 0, nullptr}, par,
                                                               i, parametric);
                            p.packed[k] = PointData{x[i], y[i], p.lambda[k]};
                        }
                    });
    return p;
}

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
[[noreturn]] void stop_for(const Point& centre, const Point& neighbour, int correctype) {
    stop_zero_overlap(centre, neighbour, correctype);
}

/* The grid and groups for a call whose pairs have a bin below `bins`. */
struct Search {
    std::unique_ptr<PairGrid> grid;
    std::unique_ptr<CentreGroups> groups;
};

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

/* Uninitialised storage aligned to a cache line, from the kept blocks of
 * earlier calls where one fits. */
class PageBuffer {
public:
    explicit PageBuffer(std::size_t bytes) : data_(take_block(bytes)) {}
    ~PageBuffer() { give_block(data_); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    void* data() const { return data_; }

private:
    void* data_;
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
        passes_ = (bits + 10) / 11;
        width_ = (bits + passes_ - 1) / passes_;
        count_.resize((std::size_t{1} << width_) + 1);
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
    /* Least significant digit first, each pass stable, largest digit first;
     * a few keys by comparisons, which then cost less than the counts. */
    void sort_descending() {
        const std::size_t m = keys_.size();
        if (m < 4 * (std::size_t{1} << width_) / static_cast<std::size_t>(passes_ + 1)) {
            std::sort(keys_.begin(), keys_.end(), std::greater<std::uint64_t>());
            return;
        }
        tmp_.resize(m);
        const std::size_t buckets = std::size_t{1} << width_;
        for (int pass = 0; pass < passes_; ++pass) {
            const int shift = 32 + pass * width_;
            const std::uint64_t mask = buckets - 1;
            std::fill(count_.begin(), count_.end(), 0);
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

    int passes_, width_;
    std::vector<std::uint32_t> count_;
    std::vector<std::uint64_t> keys_, tmp_;
};

/* The per-centre bin sums S(i, k) of one pass (bins k0 + kk, kk < bins),
 * stored in blocks of eight bins: block b holds, centre after centre, the
 * eight sums of bins 8b .. 8b + 7, one cache line per centre.  A worker then
 * writes whole lines of its own centres, and the fold, which runs through
 * every centre for one bin after another, finds the lines of eight
 * consecutive bins in a block small enough to stay in the cache. */
class BinSums {
public:
    BinSums(std::size_t centres, int bins)
        : centres_(centres),
          blocks_((static_cast<std::size_t>(bins) + 7) / 8),
          storage_(blocks_ * centres_ * 8 * sizeof(double)),
          base_(static_cast<double*>(storage_.data())) {}
    /* The eight sums of centre i in the block of bin kk. */
    double* line(std::size_t i, int kk) const {
        return base_ + ((static_cast<std::size_t>(kk) / 8) * centres_ + i) * 8;
    }
    /* The sum of bin kk for centre 0; centre i's is `stride` further on. */
    const double* bin(int kk) const { return line(0, kk) + kk % 8; }
    static constexpr std::size_t stride = 8;

private:
    std::size_t centres_, blocks_;
    PageBuffer storage_;  // every sum is written before it is read
    double* base_;
};

/* bin[u] = bin_of(point_distance(xi, yi, x[u], y[u]), width, bins) for
 * u < m, and, when `dist` is not null, dist[u] = that distance.  With SSE2
 * two candidates at a time: subtraction, products, sum, root and quotient
 * are the same IEEE operations in either width, and the range test and
 * truncation are those of bin_of. */
void candidate_bins(double xi, double yi, const double* x, const double* y, std::size_t m,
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

/* How the vector K loop weights pairs: not at all (the rule is left to the
 * scalar loop), by 1, by the translation weight of a rectangle, or by the
 * isotropic weight. */
enum class VectorWeight { kNone, kUnit, kRectangle, kIsotropic };

/* The edge weight of one correction code, chosen once per call so that the
 * pair loop calls the rule of that code directly.  kVector and kUnit tell
 * the pair-correlation loop whether it can weight pairs four at a time (by
 * the rectangle frame_ew() x frame_ns(), or by 1). */
struct RectangleRule {
    double ew, ns;
    // The window [0, ew] x [0, ns] of the translation weight, or, for no
    // correction, none: what the vector pair loop needs to know.
    double frame_ew() const { return ew; }
    double frame_ns() const { return ns; }
    static constexpr bool kVector = true, kUnit = false;
    static constexpr VectorWeight kWeight = VectorWeight::kRectangle;
    bool operator()(const Point& c, const Point& n, double* w) const {
        return rectangle_weight(c, n, ew, ns, w);
    }
};
struct SpruceRule {
    double frame_ew() const { return 56; }
    double frame_ns() const { return 38; }
    static constexpr bool kVector = true, kUnit = false;
    static constexpr VectorWeight kWeight = VectorWeight::kRectangle;
    bool operator()(const Point& c, const Point& n, double* w) const {
        return spruce_weight(c, n, w);
    }
};
struct NoCorrectionRule {
    double frame_ew() const { return 0; }
    double frame_ns() const { return 0; }
    static constexpr bool kVector = true, kUnit = true;
    static constexpr VectorWeight kWeight = VectorWeight::kUnit;
    bool operator()(const Point&, const Point&, double* w) const {
        *w = 1.0;
        return true;
    }
};
struct IsotropicRule {
    static constexpr bool kVector = false, kUnit = false;
    static constexpr VectorWeight kWeight = VectorWeight::kIsotropic;
    // The window sides, for the vector K loop.
    double frame_ew() const { return ew; }
    double frame_ns() const { return ns; }
    double ew, ns;
    bool operator()(const Point& c, const Point& n, double* w) const {
        *w = isotropic_weight(c, n, ew, ns);
        return true;
    }
};
struct AnyRule {
    static constexpr bool kVector = false, kUnit = false;
    static constexpr VectorWeight kWeight = VectorWeight::kNone;
    double frame_ew() const { return 0; }
    double frame_ns() const { return 0; }
    int code;
    double ew, ns;
    bool operator()(const Point& c, const Point& n, double* w) const {
        return edge_weight(c, n, code, ew, ns, w);
    }
};

template <class Body>
void with_rule(int code, double ew, double ns, Body&& body) {
    switch (code) {
        case kHostRectangle:
            body(RectangleRule{ew, ns});
            return;
        case kSpruceWindow:
            body(SpruceRule{});
            return;
        case kNoCorrection:
            body(NoCorrectionRule{});
            return;
        case kIsotropic:
            body(IsotropicRule{ew, ns});
            return;
        default:
            body(AnyRule{code, ew, ns});
    }
}

/* A limit on the squared distance dx * dx + dy * dy (as computed) of every
 * pair whose distance, its correctly rounded root, is at most `bound`: such a
 * square is at most bound^2 (1 + 2^-50), and the limit, rounded twice, is
 * still above bound^2 (1 + 2^-41).  Candidates beyond it need no root.  A
 * bound whose square is not a normal double gets no limit. */
double squared_limit(double bound) {
    if (!(bound >= 1e-150)) return std::numeric_limits<double>::infinity();
    return (bound * bound) * (1 + 0x1p-40);
}

/* The indices u < m of the candidates with dx * dx + dy * dy <= limit (NaN
 * kept), ascending; returns their number. */
std::size_t near_candidates(double xi, double yi, const double* x, const double* y, std::size_t m,
                            double limit, std::uint32_t* keep) {
    std::size_t count = 0;
    for (std::size_t u = 0; u < m; ++u) {
        const double dx = xi - x[u];
        const double dy = yi - y[u];
        keep[count] = static_cast<std::uint32_t>(u);
        count += (dx * dx + dy * dy > limit) ? 0 : 1;
    }
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* The translation weights 1 / |W intersected with W + h| of four pairs in the
 * window W = [0, ew] x [0, ns], h = neighbour - centre, by the overlap rule
 * of rectangle_weight(); `none` gets the lanes whose area is exactly 0 (their
 * weight is not used). */
__attribute__((target("avx"))) inline __m256d rectangle_weights_avx(__m256d cx, __m256d cy,
                                                                    __m256d nx, __m256d ny,
                                                                    __m256d ew, __m256d ns,
                                                                    int* none) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d h1 = _mm256_sub_pd(nx, cx);
    const __m256d h2 = _mm256_sub_pd(ny, cy);
    const __m256d o1 = _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(ew, _mm256_add_pd(ew, h1)),
                                                   _mm256_max_pd(zero, _mm256_add_pd(zero, h1))),
                                     zero);
    const __m256d o2 = _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(ns, _mm256_add_pd(ns, h2)),
                                                   _mm256_max_pd(zero, _mm256_add_pd(zero, h2))),
                                     zero);
    const __m256d area = _mm256_mul_pd(o1, o2);
    *none = _mm256_movemask_pd(_mm256_cmp_pd(area, zero, _CMP_EQ_OQ));
    return _mm256_div_pd(_mm256_set1_pd(1.0), area);
}

/* w[t] = the weight of the pair (centre, (nx[t], ny[t])), t < n, and
 * none[t] = 1 where the area is 0: the rectangle [0, ew] x [0, ns], or 1 for
 * no correction.  The arrays have room for n rounded up to four. */
__attribute__((target("avx"))) void rule_weights_avx(bool unit, double ew, double ns, double xi,
                                                     double yi, const double* nx, const double* ny,
                                                     std::size_t n, double* w,
                                                     unsigned char* none) {
    const __m256d cx = _mm256_set1_pd(xi), cy = _mm256_set1_pd(yi);
    const __m256d vew = _mm256_set1_pd(ew), vns = _mm256_set1_pd(ns);
    for (std::size_t t = 0; t < n; t += 4) {
        int zero = 0;
        const __m256d weight =
            unit ? _mm256_set1_pd(1.0)
                 : rectangle_weights_avx(cx, cy, _mm256_loadu_pd(nx + t), _mm256_loadu_pd(ny + t),
                                         vew, vns, &zero);
        _mm256_storeu_pd(w + t, weight);
        for (int k = 0; k < 4; ++k) none[t + static_cast<std::size_t>(k)] = (zero >> k) & 1;
    }
}
#endif

/* Scratch vectors of the vector pair loops, per worker. */
struct VectorScratch {
    std::vector<std::uint32_t> near, filed;
    std::vector<double> x2, term, fd, fx, fy, fl, all_d;
    std::vector<int> bin, all_bin;
    /* Room in the per-candidate arrays for m candidates and a last block of
     * four. */
    void room(std::size_t m) {
        for (auto* v : {&near, &filed}) v->resize(m + 4);
        for (auto* v : {&x2, &term, &fd, &fx, &fy, &fl}) v->resize(m + 4);
        bin.resize(m + 4);
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
/* The candidates of c (descending index) that centre i files in bins
 * [k0, k1) of a table of `bins`, in their order: sc->filed (the place in c),
 * sc->bin, sc->fx, sc->fy, sc->fl (coordinates and intensity) and, with
 * `with_distance`, sc->fd (the distance); returns their number.  Four
 * candidates at a time: differences, squares, root and quotient are the
 * IEEE operations of point_distance and bin_of, and the range test and
 * truncation those of bin_of; candidates whose square is beyond `limit`
 * need no root. */
__attribute__((target("avx"))) std::size_t filed_candidates_avx(
    double xi, double yi, int i, bool same, const Candidates& c, double limit, double width,
    int bins, int k0, int k1, bool with_distance, VectorScratch* sc) {
    const std::size_t m = c.index.size();
    sc->room(m);
    const __m256d cx = _mm256_set1_pd(xi), cy = _mm256_set1_pd(yi);
    // Candidates near enough, with their squared distances.
    const __m256d lim = _mm256_set1_pd(limit);
    std::size_t mn = 0;
    std::size_t u = 0;
    alignas(32) double sq[4];
    for (; u + 4 <= m; u += 4) {
        const __m256d dx = _mm256_sub_pd(cx, _mm256_loadu_pd(c.x.data() + u));
        const __m256d dy = _mm256_sub_pd(cy, _mm256_loadu_pd(c.y.data() + u));
        const __m256d x2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        const int keep = _mm256_movemask_pd(_mm256_cmp_pd(x2, lim, _CMP_NGT_UQ));  // NaN kept
        if (keep == 0) continue;
        _mm256_store_pd(sq, x2);
        for (int k = 0; k < 4; ++k) {  // without branches: each lane stored, kept ones counted
            sc->near[mn] = static_cast<std::uint32_t>(u + static_cast<std::size_t>(k));
            sc->x2[mn] = sq[k];
            mn += static_cast<std::size_t>((keep >> k) & 1);
        }
    }
    for (; u < m; ++u) {
        const double dx = xi - c.x[u];
        const double dy = yi - c.y[u];
        const double x2 = dx * dx + dy * dy;
        if (x2 > limit) continue;
        sc->near[mn] = static_cast<std::uint32_t>(u);
        sc->x2[mn] = x2;
        ++mn;
    }
    // Their bins: root, quotient, and the range test and truncation of
    // bin_of; the filed ones in order.
    const __m256d w = _mm256_set1_pd(width), zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(static_cast<double>(bins));
    // First every near candidate's bin (-1 when it has none), four at a time
    // and independent of each other, so the roots and quotients overlap;
    // then the filed ones in order.
    sc->all_bin.resize(mn + 4);
    if (with_distance) sc->all_d.resize(mn + 4);
    const __m256d minus_one = _mm256_set1_pd(-1.0);
    for (std::size_t v = 0; v < mn; v += 4) {
        const __m256d d = _mm256_sqrt_pd(_mm256_loadu_pd(sc->x2.data() + v));
        const __m256d q = _mm256_div_pd(d, w);
        if (with_distance) _mm256_storeu_pd(sc->all_d.data() + v, d);
        const __m256d ok =
            _mm256_and_pd(_mm256_cmp_pd(q, zero, _CMP_GE_OQ), _mm256_cmp_pd(q, top, _CMP_LT_OQ));
        // Truncation of the quotient where it is in range, -1 elsewhere.
        const __m128i t = _mm256_cvttpd_epi32(_mm256_blendv_pd(minus_one, q, ok));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sc->all_bin.data() + v), t);
    }
    std::size_t nf = 0;
    for (std::size_t v = 0; v < mn; ++v) {
        const int b = sc->all_bin[v];
        const std::uint32_t cu = sc->near[v];
        sc->filed[nf] = cu;
        sc->bin[nf] = b;
        sc->fx[nf] = c.x[cu];
        sc->fy[nf] = c.y[cu];
        sc->fl[nf] = c.lambda[cu];
        if (with_distance) sc->fd[nf] = sc->all_d[v];
        const bool filed = b >= k0 && b < k1 && !(same && c.index[cu] == i);
        nf += filed ? 1 : 0;
    }
    return nf;
}

#endif

/* ---- bins from squared distances -------------------------------------- */

/* The K bin of a pair as a function of s = dx * dx + dy * dy, as computed.
 * bin_of(point_distance(...), width, 100) is the integer part of
 * fl(fl(sqrt(s)) / width) while that is below 100; for width > 0 both the
 * root and the quotient are correctly rounded and so never decrease as s
 * grows.  The pairs whose quotient is k or more are therefore those with
 * s >= edge[k], edge[k] being the smallest double with that property: the
 * bin of s is the largest k < 100 with s >= edge[k], and s >= edge[100] has
 * no bin.  The edges are found once per call by bisection over the doubles
 * with the expressions of point_distance and bin_of themselves, so the pair
 * loop needs neither root nor quotient to file a pair exactly. */
struct SquaredBinEdges {
    double edge[kKBins + 2];  // edge[0] = 0, edge[kKBins + 1] = +inf
    double guess_scale;       // 1 / width^2: sqrt(s * guess_scale) is near the quotient
};

/* The edges of `width`; false where the bins are not read from s (width not
 * positive, or so small or large that its square leaves the normal
 * doubles). */
bool squared_bin_edges(double width, SquaredBinEdges* e) {
    if (!(width >= 0x1p-300 && width <= 0x1p300)) return false;
    const std::uint64_t inf_bits = 0x7ff0000000000000ULL;
    auto value = [](std::uint64_t bits) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    e->edge[0] = 0;
    std::uint64_t lo = 0;  // the edges never decrease: each search starts at the last
    for (int k = 1; k <= kKBins; ++k) {
        // Smallest bits b in [lo, inf_bits] whose double reaches quotient k.
        std::uint64_t a = lo, b = inf_bits;
        while (a < b) {
            const std::uint64_t mid = a + (b - a) / 2;
            const double q = std::sqrt(value(mid)) / width;
            if (q >= static_cast<double>(k)) {
                b = mid;
            } else {
                a = mid + 1;
            }
        }
        e->edge[k] = value(a);
        lo = a;
    }
    e->edge[kKBins + 1] = std::numeric_limits<double>::infinity();
    e->guess_scale = 1 / (width * width);
    return true;
}

/* The bin of a squared distance s below edge[100], from a guess. */
inline int squared_bin(const SquaredBinEdges& e, double s, int guess) {
    int b = guess < 0 ? 0 : (guess > kKBins ? kKBins : guess);
    while (s >= e.edge[b + 1]) ++b;
    while (s < e.edge[b]) --b;
    return b;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* For a mask of four lanes, the vpermps indices that move the kept double
 * lanes, in order, to the front. */
struct CompressTable {
    alignas(32) std::int32_t lanes[16][8];
    CompressTable() {
        for (int mask = 0; mask < 16; ++mask) {
            int out = 0;
            for (int lane = 0; lane < 4; ++lane) {
                if (((mask >> lane) & 1) == 0) continue;
                lanes[mask][2 * out] = 2 * lane;
                lanes[mask][2 * out + 1] = 2 * lane + 1;
                ++out;
            }
            for (; out < 4; ++out) lanes[mask][2 * out] = lanes[mask][2 * out + 1] = 0;
        }
    }
};
const CompressTable kCompress;

/* Stores the lanes of v that perm (a row of kCompress) selects, in order. */
__attribute__((target("avx2"))) inline void compress_store(double* out, __m256d v, __m256i perm) {
    _mm256_storeu_pd(out, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), perm)));
}

/* One centre's bin sums with AVX2, for the weights of `kind` (the window
 * side_ew x side_ns for the rectangle and isotropic weights): acc[k] for k
 * in [k0, k1) gets, in the candidates' (descending index) order, weight /
 * lambda of every candidate filed in those bins.  `self` is the centre's own
 * place among the
 * candidates (none when it is larger than their number).  Four candidates
 * at a time the squared distances are compared with the bin edges, and the
 * candidates filed in the pass are moved to the front of scratch arrays;
 * their weights and terms follow four at a time (the IEEE operations of the
 * scalar expressions on the same operands, the overlap's min and max as
 * vminpd / vmaxpd, which return the second operand unless the strict
 * comparison holds, like smaller() and larger()), with a first guess at each
 * bin from a single-precision root; the sums are formed one at a time, in
 * order, each pair's bin settled exactly by the edges.  Returns false,
 * leaving acc undefined, when an overlap area is zero: the caller then
 * redoes the centre with the scalar loop, which records the pair. */
__attribute__((target("avx2"))) bool centre_sums_avx2(double xi, double yi, std::size_t self,
                                                      const Candidates& c, const SquaredBinEdges& e,
                                                      int k0, int k1, VectorWeight kind,
                                                      double side_ew, double side_ns,
                                                      VectorScratch* sc, double* acc) {
    const std::size_t m = c.index.size();  // c.x, c.y, c.lambda: NaN-padded to a multiple of 4
    sc->room(m);
    double* fx = sc->fx.data();
    double* fy = sc->fy.data();
    double* fl = sc->fl.data();
    double* fs = sc->x2.data();
    const __m256d cx = _mm256_set1_pd(xi), cy = _mm256_set1_pd(yi);
    const __m256d lo = _mm256_set1_pd(e.edge[k0]), hi = _mm256_set1_pd(e.edge[k1]);
    std::size_t nf = 0;
    for (std::size_t u = 0; u < m; u += 4) {
        const __m256d x = _mm256_loadu_pd(c.x.data() + u);
        const __m256d y = _mm256_loadu_pd(c.y.data() + u);
        const __m256d dx = _mm256_sub_pd(cx, x);
        const __m256d dy = _mm256_sub_pd(cy, y);
        const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        const __m256d in =
            _mm256_and_pd(_mm256_cmp_pd(s, lo, _CMP_GE_OQ), _mm256_cmp_pd(s, hi, _CMP_LT_OQ));
        unsigned keep = static_cast<unsigned>(_mm256_movemask_pd(in));
        const std::size_t off = self - u;  // the centre itself is never its neighbour
        keep &= off < 4 ? ~(1u << off) : ~0u;
        const __m256i perm =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompress.lanes[keep]));
        compress_store(fx + nf, x, perm);
        compress_store(fy + nf, y, perm);
        compress_store(fl + nf, _mm256_loadu_pd(c.lambda.data() + u), perm);
        compress_store(fs + nf, s, perm);
        nf += static_cast<std::size_t>(__builtin_popcount(keep));
    }
    const __m256d ew = _mm256_set1_pd(side_ew), ns = _mm256_set1_pd(side_ns);
    const __m256d one = _mm256_set1_pd(1.0);
    // The isotropic weight of a pair closer than both nearer sides (and than
    // the corner) is 1 / (1 - (0 + 0) / pi) = 1 exactly; the other pairs get
    // isotropic_weight() itself.
    const Point centre{xi, yi, 0, nullptr};
    const double d1 = smaller(xi, side_ew - xi), d2 = smaller(yi, side_ns - yi);
    const double corner = std::sqrt(d1 * d1 + d2 * d2);
    const __m256d vd1 = _mm256_set1_pd(d1), vd2 = _mm256_set1_pd(d2);
    const __m256d vcorner = _mm256_set1_pd(corner);
    const __m256d scale = _mm256_set1_pd(e.guess_scale);
    const __m128i top = _mm_set1_epi32(kKBins);
    const __m128 sign = _mm_set1_ps(-0.0f), near = _mm_set1_ps(0x1p-12f);
    int none_seen = 0;
    for (std::size_t t = 0; t < nf; t += 4) {
        __m256d weight = one;
        int none = 0;
        const std::size_t valid = nf - t < 4 ? nf - t : 4;
        if (kind == VectorWeight::kRectangle) {
            weight = rectangle_weights_avx(cx, cy, _mm256_loadu_pd(fx + t), _mm256_loadu_pd(fy + t),
                                           ew, ns, &none);
        } else if (kind == VectorWeight::kIsotropic) {
            // The pair's distance, as point_distance() gives it.
            const __m256d dist = _mm256_sqrt_pd(_mm256_loadu_pd(fs + t));
            const __m256d inner =
                _mm256_and_pd(_mm256_cmp_pd(dist, vcorner, _CMP_LE_OQ),
                              _mm256_and_pd(_mm256_cmp_pd(vd1, dist, _CMP_GE_OQ),
                                            _mm256_cmp_pd(vd2, dist, _CMP_GE_OQ)));
            const int outer = ~_mm256_movemask_pd(inner) & ((1 << valid) - 1);
            if (outer != 0) {
                alignas(32) double w[4] = {1, 1, 1, 1};
                for (std::size_t k = 0; k < valid; ++k) {
                    if ((outer >> k) & 1) {
                        w[k] = isotropic_weight(centre, Point{fx[t + k], fy[t + k], 0, nullptr},
                                                side_ew, side_ns);
                    }
                }
                weight = _mm256_load_pd(w);
            }
        }
        none_seen |= none & ((1 << valid) - 1);
        _mm256_storeu_pd(sc->term.data() + t, _mm256_div_pd(weight, _mm256_loadu_pd(fl + t)));
        // The bins: the integer part of a single-precision root of
        // s / width^2, which is within 2^-16 of the quotient (below 101
        // here).  Where that root is within 2^-12 of a whole number the
        // integer part may be off by one, and the edges settle it.
        const __m128 q =
            _mm_sqrt_ps(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(fs + t), scale)));
        const __m128 frac = _mm_sub_ps(q, _mm_round_ps(q, _MM_FROUND_TO_NEAREST_INT));
        const int close =
            _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, frac), near)) & ((1 << valid) - 1);
        int* bt = sc->bin.data() + t;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bt), _mm_min_epi32(_mm_cvttps_epi32(q), top));
        if (close != 0) {
            for (std::size_t k = 0; k < valid; ++k) bt[k] = squared_bin(e, fs[t + k], bt[k]);
        }
    }
    if (none_seen != 0) return false;
    const double* term = sc->term.data();
    const int* bin = sc->bin.data();
    for (std::size_t t = 0; t < nf; ++t) acc[bin[t]] += term[t];
    // Plain sums first: where no sum becomes NaN they are the sums of
    // add_nan_first.  If one does, the sums are formed again with it, so that
    // each keeps the NaN that entered it first.
    __m256d nan = _mm256_setzero_pd();
    int k = k0;
    for (; k + 4 <= k1; k += 4) {
        const __m256d a = _mm256_loadu_pd(acc + k);
        nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
    }
    bool any_nan = _mm256_movemask_pd(nan) != 0;
    for (; k < k1; ++k) any_nan = any_nan || acc[k] != acc[k];
    if (!any_nan) return true;
    for (k = k0; k < k1; ++k) acc[k] = 0;
    for (std::size_t t = 0; t < nf; ++t) acc[bin[t]] = add_nan_first(acc[bin[t]], term[t]);
    return true;
}

/* S(i, k) = acc[k] / lambda for k in [k0, k1), four at a time, each also
 * added to total[k - k0]. */
__attribute__((target("avx"))) void divide_avx(const double* acc, int k0, int k1, double lambda,
                                               const BinSums& s, std::size_t i, double* total) {
    const __m256d l = _mm256_set1_pd(lambda);
    int k = k0;
    for (; k + 4 <= k1; k += 4) {  // k - k0 is a multiple of 4: within one line
        double* out = s.line(i, k - k0) + (k - k0) % 8;
        const __m256d q = _mm256_div_pd(_mm256_loadu_pd(acc + k), l);
        _mm256_storeu_pd(out, q);
        double* t = total + (k - k0);
        _mm256_storeu_pd(t, _mm256_add_pd(_mm256_loadu_pd(t), q));
    }
    for (; k < k1; ++k) {
        const double q = acc[k] / lambda;
        s.line(i, k - k0)[(k - k0) % 8] = q;
        total[k - k0] += q;
    }
}
#endif

/* Computes the per-centre bin sums S(i, k), k in [k0, k1), into s (bin
 * k - k0), and records the first zero-overlap pair in the order (bin,
 * centre, descending neighbour).  `same` is true for one pattern, whose
 * points are never their own neighbours.  total[k - k0] gets the sum of
 * S(i, k) over all centres in no particular order: an estimate, which the
 * fold of the K sums starts from. */
template <class Rule>
void k_bin_sums_with(const Rule& rule, const Pattern& centres, const Pattern& neighbours, bool same,
                     const Search& search, double width, int k0, int k1, const BinSums& s,
                     int threads, ZeroOverlap* first_zero, double* total) {
    const std::size_t groups = search.groups->groups();
    const unsigned bins_in_pass = static_cast<unsigned>(k1 - k0);
    const double limit = squared_limit(filing_distance_bound(width, k1));
    PerWorker<ZeroOverlap> zero(threads);
    PerWorker<Candidates> cand(threads);
    PerWorker<CandidateWindow> windows(threads, CandidateWindow(count_of(neighbours.n)));
    std::unique_ptr<CellPoints> cells;
    if (search.grid != nullptr && search.grid->cells() > 0) {
        cells.reset(new CellPoints(*search.grid, neighbours, threads));
    }
    struct Scratch {
        std::vector<int> bin;
        std::vector<std::uint32_t> near, pick;
        std::vector<double> x, y;
    };
    PerWorker<Scratch> scratch(threads);
    PerWorker<VectorScratch> vscratch(threads);
    PerWorker<std::array<double, kKBins>> totals(threads, {});  // estimated, per worker
    bool vector = false;
    SquaredBinEdges edges;
#if defined(__x86_64__) && defined(__GNUC__)
    vector = Rule::kWeight != VectorWeight::kNone && use_avx2() && squared_bin_edges(width, &edges);
#endif

    parallel_chunks(
        groups, cell_chunk(groups, threads), threads,
        [&](int worker, std::size_t first, std::size_t last) {
            const std::size_t wk = static_cast<std::size_t>(worker);
            Candidates& c = cand[wk];
            CandidateWindow& window = windows[wk];
            ZeroOverlap& z = zero[wk];
            Scratch& sc = scratch[wk];
            double* row = totals[wk].data();
            double acc[kKBins];
            for (std::size_t g = first; g < last; ++g) {
                const int* members = search.groups->order.data() + search.groups->start[g];
                const int* members_end = search.groups->order.data() + search.groups->start[g + 1];
                if (members == members_end) continue;
                const bool searched = search.grid != nullptr && g < search.grid->cells();
                if (searched) window.move_to(*search.grid, *cells, g, &c);
                const std::size_t m = searched ? c.index.size() : 0;
                sc.bin.resize(m);
                sc.near.resize(m);
                sc.pick.resize(m);
                sc.x.resize(m);
                sc.y.resize(m);
                for (const int* it = members; it != members_end; ++it) {
                    const int i = *it;
                    const PointData& ci = centres.packed[static_cast<std::size_t>(i)];
                    const double xi = ci.x, yi = ci.y;
                    if (it + 1 != members_end) {
                        // The next centre's values and sums lie anywhere in
                        // memory: ask for them while this centre is summed.
                        const std::size_t next = static_cast<std::size_t>(it[1]);
                        __builtin_prefetch(&centres.packed[next]);
                        for (int k = 0; k < k1 - k0; k += 8) __builtin_prefetch(s.line(next, k), 1);
                    }
#if defined(__x86_64__) && defined(__GNUC__)
                    if (vector) {
                        for (int k = k0; k < k1; ++k) acc[k] = 0;
                        bool summed = true;
                        if (searched) {
                            const std::size_t self = same ? c.place_of(i) : SIZE_MAX;
                            summed = centre_sums_avx2(xi, yi, self, c, edges, k0, k1, Rule::kWeight,
                                                      rule.frame_ew(), rule.frame_ns(),
                                                      &vscratch[wk], acc);
                        }
                        if (summed) {
                            const double lambda_i =
                                centres.packed[static_cast<std::size_t>(i)].lambda;
                            divide_avx(acc, k0, k1, lambda_i, s, static_cast<std::size_t>(i), row);
                            continue;
                        }
                        // A zero overlap area: the loop below finds its pair.
                    }
#endif
                    // Candidates near enough first, then their bins, then the
                    // filed ones, so that the loops run without unpredictable
                    // branches.
                    const std::size_t mn =
                        near_candidates(xi, yi, c.x.data(), c.y.data(), m, limit, sc.near.data());
                    for (std::size_t v = 0; v < mn; ++v) {
                        sc.x[v] = c.x[sc.near[v]];
                        sc.y[v] = c.y[sc.near[v]];
                    }
                    candidate_bins(xi, yi, sc.x.data(), sc.y.data(), mn, width, kKBins,
                                   sc.bin.data());
                    std::size_t count = 0;
                    for (std::size_t v = 0; v < mn; ++v) {
                        sc.pick[count] = static_cast<std::uint32_t>(v);
                        const bool in_pass = static_cast<unsigned>(sc.bin[v] - k0) < bins_in_pass;
                        count += (in_pass && !(same && c.index[sc.near[v]] == i)) ? 1 : 0;
                    }
                    for (int k = k0; k < k1; ++k) acc[k] = 0;
                    const Point centre{xi, yi, 0, nullptr};
                    int zero_bin = INT_MAX, zero_j = -1;
                    for (std::size_t t = 0; t < count; ++t) {
                        const std::size_t v = sc.pick[t];
                        const std::size_t u = sc.near[v];
                        const int b = sc.bin[v];
                        const Point neighbour{sc.x[v], sc.y[v], 0, nullptr};
                        double weight;
                        if (!rule(centre, neighbour, &weight)) {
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
                    for (int k = k0; k < k1; ++k) {
                        const double q = acc[k] / lambda_i;
                        s.line(static_cast<std::size_t>(i), k - k0)[(k - k0) % 8] = q;
                        row[k - k0] += q;
                    }
                    if (zero_j >= 0) z.offer(zero_bin, i, 0, i, zero_j);
                }
            }
        });
    for (std::size_t w = 0; w < zero.size(); ++w) first_zero->offer(zero[w]);
    for (int k = 0; k < k1 - k0; ++k) {
        double t = 0;
        for (std::size_t w = 0; w < totals.size(); ++w) t += totals[w][static_cast<std::size_t>(k)];
        total[k] = t;
    }
}

void k_bin_sums(const Pattern& centres, const Pattern& neighbours, bool same, const Search& search,
                double width, int k0, int k1, int code, double ew, double ns, const BinSums& s,
                int threads, ZeroOverlap* first_zero, double* total) {
    with_rule(code, ew, ns, [&](const auto& rule) {
        k_bin_sums_with(rule, centres, neighbours, same, search, width, k0, k1, s, threads,
                        first_zero, total);
    });
}

/* Bins per pass of the K sums so that the pass's sums stay in the budget. */
int bins_per_pass(std::size_t centres) {
    if (centres == 0) return kKBins;
    const std::size_t fit = bin_sum_budget / centres;
    if (fit >= static_cast<std::size_t>(kKBins)) return kKBins;
    return fit < 1 ? 1 : static_cast<int>(fit);
}

/* running + v[0] + v[stride] + ... + v[(n - 1) stride], in that order, each
 * sum formed as add_nan_first forms it.  Plain sums a segment at a time: a
 * sum that is not NaN at the end of a segment was never NaN in it (NaN + x
 * is NaN), so every add_nan_first of the segment was the plain sum; a
 * segment that ends in NaN is formed again with add_nan_first.  The plain
 * loop's chain is the addition alone. */
double ordered_sum(double running, const double* v, std::size_t n, std::size_t stride) {
    constexpr std::size_t kSegment = 256;
    for (std::size_t a = 0; a < n; a += kSegment) {
        const std::size_t b = std::min(n, a + kSegment);
        double r = running;
        for (std::size_t i = a; i < b; ++i) r = r + v[i * stride];
        if (r != r) {
            r = running;
            for (std::size_t i = a; i < b; ++i) r = add_nan_first(r, v[i * stride]);
        }
        running = r;
    }
    return running;
}

/* ---- the fold of the K sums --------------------------------------------
 *
 * Each K sum is one chain of additions r <- r + v over all the centres, bin
 * after bin; a chain of 10^7 dependent additions takes longer than the rest
 * of the fold.  So the chains of all bins run side by side, eight bins of a
 * block of the bin sums in two AVX registers, each from an estimate of its
 * starting value, and the true sums are then derived from them, segment of
 * centres after segment, or formed one by one where that cannot be done.
 *
 * Why a chain from another start gives the true sums.  Within a binade [L,
 * 2L) the doubles are the multiples of u = L * 2^-52.  Let g be a chain of
 * terms v >= 0 from g0 whose values all lie in [L, 2L), and r a start in
 * [L, 2L) with d = r - g0 (a multiple of u).  If g's end + d lies in [L,
 * 2L) too, then the chain from r takes, step by step, the values g + d: the
 * exact sum r + v is g + v shifted by d, rounds to the multiple of u nearest
 * to it, which is g's result shifted by d, unless the exact sum lies halfway
 * between two multiples (a tie), where the one with the even multiple is
 * taken; that choice too is shifted when d is an even multiple of u.  So a
 * segment that had a tie is carried over only for such d.  A tie at a step
 * is the error of its sum being exactly u / 2; the error is v - ((g + v) -
 * g), exact when g >= v, which holds for every step whose result stays below
 * 2L. */

/* Centres per segment of the fold. */
std::size_t fold_segment = 2048;

/* What the vector pass records of a block of eight bins: for segment q,
 * lane l, the chain's value at the segment's start, start[(q * 8 + l)] (and
 * at the end of the centres, start[segments * 8 + l]); in flags[q], bit l
 * when a step in lane l may have been a tie, bit 8 + l when a term was
 * negative or NaN. */
struct FoldBlock {
    std::vector<double> start;
    std::vector<unsigned> flags;
};

#if defined(__x86_64__) && defined(__GNUC__)
/* The chains of the bins of one block (lanes of them, from guess[0 ..
 * lanes)) over centres [0, centres), whose lines begin at `lines`. */
__attribute__((target("avx"))) void fold_block_avx(const double* lines, std::size_t centres,
                                                   int lanes, const double* guess,
                                                   std::size_t segment, FoldBlock* out) {
    const std::size_t segments = (centres + segment - 1) / segment;
    out->start.resize((segments + 1) * 8);
    out->flags.resize(segments);
    alignas(32) std::int64_t mask[8];
    for (int l = 0; l < 8; ++l) mask[l] = l < lanes ? -1 : 0;
    const __m256i m0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    const __m256i m1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask + 4));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
    const __m256d half_unit = _mm256_set1_pd(0x1p-53), zero = _mm256_setzero_pd();
    __m256d g0 = _mm256_maskload_pd(guess, m0), g1 = _mm256_maskload_pd(guess + 4, m1);
    for (std::size_t q = 0; q < segments; ++q) {
        _mm256_storeu_pd(&out->start[q * 8], g0);
        _mm256_storeu_pd(&out->start[q * 8 + 4], g1);
        // Half the spacing of the doubles in the binade of the start.
        const __m256d h0 = _mm256_mul_pd(_mm256_and_pd(g0, exponent), half_unit);
        const __m256d h1 = _mm256_mul_pd(_mm256_and_pd(g1, exponent), half_unit);
        __m256d tie0 = zero, tie1 = zero, bad0 = zero, bad1 = zero;
        const std::size_t last = std::min(centres, (q + 1) * segment);
        for (std::size_t i = q * segment; i < last; ++i) {
            // Masked loads only where a register is part used: they cost
            // more than twice a plain load here.
            const __m256d v0 =
                lanes >= 4 ? _mm256_loadu_pd(lines + i * 8) : _mm256_maskload_pd(lines + i * 8, m0);
            const __m256d v1 = lanes >= 8   ? _mm256_loadu_pd(lines + i * 8 + 4)
                               : lanes <= 4 ? zero
                                            : _mm256_maskload_pd(lines + i * 8 + 4, m1);
            const __m256d n0 = _mm256_add_pd(g0, v0), n1 = _mm256_add_pd(g1, v1);
            const __m256d e0 = _mm256_sub_pd(v0, _mm256_sub_pd(n0, g0));
            const __m256d e1 = _mm256_sub_pd(v1, _mm256_sub_pd(n1, g1));
            tie0 = _mm256_or_pd(tie0, _mm256_cmp_pd(_mm256_and_pd(e0, magnitude), h0, _CMP_EQ_OQ));
            tie1 = _mm256_or_pd(tie1, _mm256_cmp_pd(_mm256_and_pd(e1, magnitude), h1, _CMP_EQ_OQ));
            bad0 = _mm256_or_pd(bad0, _mm256_cmp_pd(v0, zero, _CMP_NGE_UQ));
            bad1 = _mm256_or_pd(bad1, _mm256_cmp_pd(v1, zero, _CMP_NGE_UQ));
            g0 = n0;
            g1 = n1;
        }
        const unsigned tie =
            static_cast<unsigned>(_mm256_movemask_pd(tie0) | _mm256_movemask_pd(tie1) << 4);
        const unsigned bad =
            static_cast<unsigned>(_mm256_movemask_pd(bad0) | _mm256_movemask_pd(bad1) << 4);
        out->flags[q] = tie | bad << 8;
    }
    _mm256_storeu_pd(&out->start[segments * 8], g0);
    _mm256_storeu_pd(&out->start[segments * 8 + 4], g1);
}
#endif

/* The end of the chain from r over a segment that the vector pass summed
 * from `from` to `to` (terms >= 0, no NaN), if the shift of the note above
 * carries it over: *end = to + (r - from).  False when it cannot tell. */
bool shifted_end(double r, double from, double to, bool tie, double* end) {
    if (!(r >= std::numeric_limits<double>::min()) || !(r <= std::numeric_limits<double>::max()))
        return false;
    int e = 0;
    std::frexp(r, &e);
    const double low = std::ldexp(1.0, e - 1), high = 2 * low;  // r in [low, high)
    if (!(from >= low && from < high && to < high)) return false;
    const double d = r - from;      // exact: both are multiples of the binade's spacing
    const double shifted = to + d;  // at least r, as to >= from
    if (!(shifted < high)) return false;
    if (tie) {
        const double halves = d / std::ldexp(low, -51);  // d in units of twice the spacing
        if (halves != std::trunc(halves)) return false;
    }
    *end = shifted;
    return true;
}

/* K[k + 1] for k in [k0, k1) from the pass's bin sums s, given K[k0]:
 * K[k + 1] = (((0 + K[k]) + S(0, k)) + S(1, k)) + ..., the sums of
 * add_nan_first.  `total` estimates each bin's sum over the centres. */
void fold_pass(const BinSums& s, std::size_t centres, int k0, int k1, const double* total,
               int threads, double* K) {
    const int bins = k1 - k0;
    auto in_order = [&](int k) {
        const double start = add_nan_first(K[k + 1], K[k]);
        K[k + 1] = ordered_sum(start, s.bin(k - k0), centres, BinSums::stride);
    };
    if (!use_avx() || centres == 0) {
        for (int k = k0; k < k1; ++k) in_order(k);
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // Estimated starts: the first is the true one.
    std::vector<double> guess(static_cast<std::size_t>(bins + 8), 0.0);
    guess[0] = add_nan_first(K[k0 + 1], K[k0]);
    for (int kk = 1; kk < bins; ++kk) guess[kk] = guess[kk - 1] + total[kk - 1];
    const std::size_t blocks = static_cast<std::size_t>(bins + 7) / 8;
    const std::size_t segment = fold_segment;
    std::vector<FoldBlock> block(blocks);
    parallel_chunks(blocks, 1, threads, [&](int, std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            const int lanes = std::min(8, bins - static_cast<int>(b) * 8);
            fold_block_avx(s.line(0, static_cast<int>(b) * 8), centres, lanes, &guess[b * 8],
                           segment, &block[b]);
        }
    });
    const std::size_t segments = (centres + segment - 1) / segment;
    for (int k = k0; k < k1; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k - k0), lane = kk % 8;
        const FoldBlock& fb = block[kk / 8];
        double r = add_nan_first(K[k + 1], K[k]);
        for (std::size_t q = 0; q < segments; ++q) {
            const double from = fb.start[q * 8 + lane], to = fb.start[(q + 1) * 8 + lane];
            const bool tie = (fb.flags[q] >> lane & 1) != 0;
            const bool bad = (fb.flags[q] >> (8 + lane) & 1) != 0;
            double end = 0;
            if (!bad && r == r && std::memcmp(&r, &from, sizeof r) == 0) {
                r = to;  // the same chain
            } else if (!bad && shifted_end(r, from, to, tie, &end)) {
                r = end;
            } else {
                const std::size_t first = q * segment;
                r = ordered_sum(r, s.bin(static_cast<int>(kk)) + first * BinSums::stride,
                                std::min(segment, centres - first), BinSums::stride);
            }
        }
        K[k + 1] = r;
    }
#endif
}

/* The K sums of Ktrans and Ktrans_cross: K[m] = (((K[m-1] + S(0, m-1)) +
 * S(1, m-1)) + ...), every S(i, k) added, the empty bins' 0 / lambda_i
 * included, exactly as the literal accumulation adds them. */
void k_function(const Pattern& centres, const Pattern& neighbours, bool same, double max_t,
                double* K_estimatedat, int code, double ew, double ns, ZeroOverlap* first_zero) {
    const int threads =
        thread_count_for(k_work(centres.n, neighbours.x, neighbours.y, neighbours.n, max_t, code));
    const double discretization_t = max_t / 100;
    const Search search = make_search(centres, neighbours, discretization_t, kKBins, 2, threads);
    const std::size_t nc = count_of(centres.n);
    const int step = bins_per_pass(nc);
    const BinSums s(nc, step);
    double total[kKBins];

    for (int m = 0; m <= kKBins; ++m) K_estimatedat[m] = 0;
    for (int k0 = 0; k0 < kKBins; k0 += step) {
        const int k1 = std::min(kKBins, k0 + step);
        k_bin_sums(centres, neighbours, same, search, discretization_t, k0, k1, code, ew, ns, s,
                   threads, first_zero, total);
        // A zero area in these bins comes before every pair of later bins.
        if (first_zero->found) return;
        fold_pass(s, nc, k0, k1, total, threads, K_estimatedat);
    }
}

/* ---- blocks of centres ---------------------------------------------- */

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

/* ---- pair correlation sums ------------------------------------------ */

/* One filed pair of a centre, as the list walk meets it. */
struct PcfEntry {
    double d;         // the pair's distance, centre first
    double weight;    // edge weight, computed only when some l weights the pair
    double lambda_j;  // the neighbour's intensity
    int bin;
};

/* A worker's filed pairs of one block of centres: each centre's entries
 * side by side, in chunks that never move.  Nothing is copied as the
 * entries grow and no outgrown storage is left over, so the entries take
 * about their own size; the chunks serve block after block and come from,
 * and go back to, the kept blocks. */
class EntryChunks {
public:
    /* Room for `count` entries side by side, valid until clear(). */
    PcfEntry* append(std::size_t count) {
        if (count > room_) next_chunk(count);
        PcfEntry* at = top_;
        top_ += count;
        room_ -= count;
        return at;
    }
    /* Every chunk free again, from the first. */
    void clear() {
        used_ = 0;
        top_ = nullptr;
        room_ = 0;
    }

private:
    static constexpr std::size_t kFirst = (std::size_t{1} << 20) / sizeof(PcfEntry);
    static constexpr std::size_t kLargest = (std::size_t{32} << 20) / sizeof(PcfEntry);
    struct Chunk {
        std::unique_ptr<PageBuffer> storage;
        std::size_t size;
    };
    void next_chunk(std::size_t count) {
        if (used_ < chunks_.size() && chunks_[used_].size < count) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(used_), chunks_.end());
        }
        if (used_ == chunks_.size()) {
            // Each chunk twice the one before, up to 32 MB, or what the
            // centre needs.
            std::size_t size = chunks_.empty() ? (pcf_first_chunk > 0 ? pcf_first_chunk : kFirst)
                                               : std::min(kLargest, 2 * chunks_.back().size);
            size = std::max(size, count);
            if (size > std::numeric_limits<std::size_t>::max() / sizeof(PcfEntry)) {
                throw std::bad_alloc();
            }
            chunks_.push_back(
                Chunk{std::unique_ptr<PageBuffer>(new PageBuffer(size * sizeof(PcfEntry))), size});
        }
        top_ = static_cast<PcfEntry*>(chunks_[used_].storage->data());
        room_ = chunks_[used_].size;
        ++used_;
    }
    std::vector<Chunk> chunks_;
    std::size_t used_ = 0;
    PcfEntry* top_ = nullptr;
    std::size_t room_ = 0;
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

constexpr int kLanePad = 4;

/* A weighted pair of one centre before its list is put in order: the
 * candidate's place and the first distance that weights it. */
struct PcfKey {
    std::size_t u;
    int weighted_at;
};

/* A worker's scratch vectors for one centre's candidates. */
struct PcfScratch {
    std::vector<std::uint32_t> near;
    std::vector<int> bin;
    std::vector<double> x, y, d;
    std::vector<PcfKey> keys;
    std::vector<std::size_t> start, fill;
    std::vector<double> wx, wy, w;  // the weighted pairs' neighbours and weights
    std::vector<unsigned char> none;
};

/* The per-distance constants of the kernel and the term, and the terms of
 * one entry at the distances from..to.  The constants are the very doubles
 * that kernel() and pcf_term() compute for each l (r, the half-width h, the
 * kernel's factor 0.75 / h or 1 / (h + h), and r * 2 pi), so that a term is
 * the same expression on the same operands.
 *
 * With AVX four distances are taken at a time.  Every operation is an IEEE
 * operation of the same operands in either width, so a lane's value is the
 * scalar value, except for which NaN a product or sum of two NaNs carries;
 * a lane whose new sum is NaN is therefore redone by the scalar expressions
 * (add_nan_first, mul_nan_first) from the sum it started from. */
class PcfLanes {
public:
    PcfLanes(double width, double bw, int adaptive, int kerneltype)
        : bw_(bw), epanechnikov_(kerneltype == 2) {
        for (int l = 0; l < kPcfDistances + 1 + kLanePad; ++l) {
            const int ll = std::min(std::max(l, 1), kPcfDistances);
            r_[l] = ll * width;
            h_[l] = adaptive == 0 ? bw : smaller(bw, r_[l]);
            factor_[l] = epanechnikov_ ? 0.75 / h_[l] : 1 / (h_[l] + h_[l]);
            r2pi_[l] = r_[l] * kTwoPi;
        }
#if defined(__x86_64__) && defined(__GNUC__)
        avx_ = use_avx();
#endif
    }

    /* acc[l] gets the terms of the entries [first, last), in their order, at
     * every l in from..to where an entry passes the bandwidth test (the sums
     * of different l are independent). */
    void add(const PcfEntry* first, const PcfEntry* last, double lambda_i, int from, int to,
             double* acc) const {
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx_) {
            add_avx(first, last, lambda_i, from, to, acc);
            return;
        }
#endif
        for (const PcfEntry* e = first; e != last; ++e) {
            for (int l = from; l <= to; ++l) acc[l] = scalar_sum(*e, lambda_i, l, acc[l]);
        }
    }

    bool avx() const { return avx_; }

    /* The first evaluation distance at which a pair at distance d in bin b
     * passes the bandwidth test, 0 when none does. */
    int first_weighting(int b, double d, const PcfScan& scan) const {
        for (int l = scan.first_l[b]; l <= scan.last_l[b]; ++l) {
            if (!scan.valid[l] || b < scan.lower[l] || b > scan.upper[l]) continue;
            if (bw_ > std::fabs(r_[l] - d)) return l;
        }
        return 0;
    }

private:
    /* The running sum after the entry's term at l (the sum itself when the
     * pair fails the bandwidth test there). */
    double scalar_sum(const PcfEntry& e, double lambda_i, int l, double sum) const {
        const double r = r_[l];
        const double t = r - e.d;
        if (!(bw_ > std::fabs(t))) return sum;
        const double h = h_[l];
        double kv = 0;
        if (h > std::fabs(t)) {
            if (epanechnikov_) {
                const double q = t / h;
                kv = factor_[l] * (1 - q * q);
            } else {
                kv = factor_[l];
            }
        }
        return add_nan_first(sum, pcf_term(e.weight, kv, r, e.lambda_j, lambda_i));
    }

#if defined(__x86_64__) && defined(__GNUC__)
    /* Four distances at a time, their sums kept in a register while the
     * entries' terms are added in order. */
    __attribute__((target("avx"))) void add_avx(const PcfEntry* first, const PcfEntry* last,
                                                double lambda_i, int from, int to,
                                                double* acc) const {
        const __m256d bw = _mm256_set1_pd(bw_), li = _mm256_set1_pd(lambda_i);
        const __m256d one = _mm256_set1_pd(1.0), sign = _mm256_set1_pd(-0.0);
        const __m256d lane = _mm256_set_pd(3, 2, 1, 0);
        for (int l = from; l <= to; l += 4) {
            // Lanes beyond `to` take part in no test (their constants are
            // padding) and keep their sums.
            const __m256d inside =
                _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(to - l)), _CMP_LE_OQ);
            const __m256d r = _mm256_loadu_pd(r_ + l);
            const __m256d h = _mm256_loadu_pd(h_ + l);
            const __m256d factor = _mm256_loadu_pd(factor_ + l);
            const __m256d r2pi = _mm256_loadu_pd(r2pi_ + l);
            __m256d sums = _mm256_loadu_pd(acc + l);
            for (const PcfEntry* e = first; e != last; ++e) {
                const __m256d t = _mm256_sub_pd(r, _mm256_set1_pd(e->d));
                const __m256d at = _mm256_andnot_pd(sign, t);
                const __m256d pass = _mm256_and_pd(inside, _mm256_cmp_pd(bw, at, _CMP_GT_OQ));
                if (_mm256_movemask_pd(pass) == 0) continue;
                __m256d kv = factor;
                if (epanechnikov_) {
                    const __m256d q = _mm256_div_pd(t, h);
                    kv = _mm256_mul_pd(factor, _mm256_sub_pd(one, _mm256_mul_pd(q, q)));
                }
                kv = _mm256_and_pd(_mm256_cmp_pd(h, at, _CMP_GT_OQ), kv);  // +0 outside
                const __m256d num = _mm256_mul_pd(_mm256_set1_pd(e->weight), kv);
                const __m256d den =
                    _mm256_mul_pd(_mm256_mul_pd(r2pi, _mm256_set1_pd(e->lambda_j)), li);
                const __m256d sum = _mm256_add_pd(sums, _mm256_div_pd(num, den));
                const int nan =
                    _mm256_movemask_pd(_mm256_and_pd(pass, _mm256_cmp_pd(sum, sum, _CMP_UNORD_Q)));
                if (nan == 0) {
                    sums = _mm256_blendv_pd(sums, sum, pass);
                    continue;
                }
                alignas(32) double start[4];
                alignas(32) double after[4];
                _mm256_store_pd(start, sums);
                _mm256_store_pd(after, _mm256_blendv_pd(sums, sum, pass));
                for (int k = 0; k < 4; ++k) {
                    if ((nan >> k) & 1) after[k] = scalar_sum(*e, lambda_i, l + k, start[k]);
                }
                sums = _mm256_load_pd(after);
            }
            _mm256_storeu_pd(acc + l, sums);
        }
    }
#endif

    bool avx_ = false;
    double bw_;
    bool epanechnikov_;
    double r_[kPcfDistances + 1 + kLanePad], h_[kPcfDistances + 1 + kLanePad];
    double factor_[kPcfDistances + 1 + kLanePad], r2pi_[kPcfDistances + 1 + kLanePad];
};

/* Ranges [la, lb] of evaluation distances that split a block's term pass
 * into one piece of about equal work per thread.  The pass adds the entries
 * of a bin to four distances at a time, so an entry in bin b costs a read
 * and one step per four of the range's distances that scan b (a bin split
 * between two ranges costs a step more).  One range per thread, rather than
 * many small ones, so that each entry is read by as few threads as may be. */
std::vector<std::pair<int, int>> distance_ranges(
    const PcfScan& scan, const PerWorker<std::vector<std::size_t>>& bin_entries, int threads) {
    std::vector<std::pair<int, int>> ranges;
    if (threads <= 1) {
        ranges.emplace_back(1, kPcfDistances);
        return ranges;
    }
    double entries[kTableBins] = {};
    for (int k = 0; k < kTableBins; ++k) {
        for (std::size_t w = 0; w < bin_entries.size(); ++w) {
            entries[k] += static_cast<double>(bin_entries[w][static_cast<std::size_t>(k)]);
        }
    }
    constexpr double kRead = 0.3;  // reading an entry, in steps of four distances
    auto cost = [&](int la, int lb) {
        double c = 0;
        for (int k = scan.kmin; k <= scan.kmax; ++k) {
            const int n = std::min(lb, scan.last_l[k]) - std::max(la, scan.first_l[k]) + 1;
            if (n > 0) c += entries[k] * (kRead + (n + 3) / 4);
        }
        return c;
    };
    // The smallest largest piece: a bisection over the piece's cost, each
    // trial cutting greedily.
    auto cut = [&](double most, std::vector<std::pair<int, int>>* out) {
        out->clear();
        int la = 1;
        while (la <= kPcfDistances) {
            int lb = la;
            while (lb < kPcfDistances && cost(la, lb + 1) <= most) ++lb;
            out->emplace_back(la, lb);
            la = lb + 1;
        }
        return out->size() <= static_cast<std::size_t>(threads);
    };
    double lo = 0, hi = cost(1, kPcfDistances);
    for (int step = 0; step < 24; ++step) {
        const double mid = (lo + hi) / 2;
        if (cut(mid, &ranges)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    cut(hi, &ranges);
    return ranges;
}

/* Appends centre i's entries to `out` in list order (bins ascending, then
 * neighbours descending), each weighted once, leaving out the pairs that no
 * evaluation distance weights; offers its zero-overlap pairs with their place
 * in the order (first distance that weights them, centre, list position).
 * The candidates come in descending index, so a stable bucket pass by bin
 * gives the list order. */
template <class Rule>
void pcf_centre_entries(const Rule& rule, double xi, double yi, int i, bool same,
                        const Candidates& c, double width, double limit, const PcfScan& scan,
                        const PcfLanes& lanes, PcfScratch* sc, VectorScratch* vsc, EntryChunks* out,
                        const PcfEntry** begin, std::size_t* count, ZeroOverlap* zero,
                        std::size_t* per_bin) {
    // The filed candidates in order (bins kmin .. kmax): their place in c,
    // bin, coordinates and distance.
    const int kmin = scan.kmin, nb = scan.kmax - scan.kmin + 1;
    std::size_t m = 0;
    const std::uint32_t* place;
    const int* bin;
    const double *px, *py, *pd;
#if defined(__x86_64__) && defined(__GNUC__)
    if (lanes.avx()) {
        m = filed_candidates_avx(xi, yi, i, same, c, limit, width, kTableBins, kmin, scan.kmax + 1,
                                 true, vsc);
        place = vsc->filed.data();
        bin = vsc->bin.data();
        px = vsc->fx.data();
        py = vsc->fy.data();
        pd = vsc->fd.data();
    } else
#endif
    {
        const std::size_t mg = c.index.size();
        sc->near.resize(mg);
        sc->x.resize(mg);
        sc->y.resize(mg);
        sc->bin.resize(mg);
        sc->d.resize(mg);
        // Candidates near enough (no root needed for the others), then bins.
        for (std::size_t g = 0; g < mg; ++g) {
            const double xj = c.x[g], yj = c.y[g];
            const double dx = xi - xj, dy = yi - yj;
            sc->near[m] = static_cast<std::uint32_t>(g);
            sc->x[m] = xj;
            sc->y[m] = yj;
            m += (dx * dx + dy * dy > limit) ? 0 : 1;
        }
        candidate_bins(xi, yi, sc->x.data(), sc->y.data(), m, width, kTableBins, sc->bin.data(),
                       sc->d.data());
        place = sc->near.data();
        bin = sc->bin.data();
        px = sc->x.data();
        py = sc->y.data();
        pd = sc->d.data();
    }
    // Bucket counts of the weighted pairs by bin.
    sc->start.assign(static_cast<std::size_t>(nb) + 1, 0);
    sc->keys.resize(m);
    std::size_t nk = 0;
    for (std::size_t u = 0; u < m; ++u) {
        const int j = c.index[place[u]];
        const int b = bin[u];
        if ((same && j == i) || b < kmin || b > scan.kmax) continue;
        const int weighted_at = lanes.first_weighting(b, pd[u], scan);
        if (weighted_at == 0) continue;
        sc->keys[nk++] = PcfKey{u, weighted_at};
        ++sc->start[static_cast<std::size_t>(b - kmin) + 1];
    }
    for (int k = 0; k < nb; ++k) {
        per_bin[kmin + k] += sc->start[static_cast<std::size_t>(k) + 1];
        sc->start[static_cast<std::size_t>(k) + 1] += sc->start[static_cast<std::size_t>(k)];
    }
    sc->fill.assign(sc->start.begin(), sc->start.end() - 1);
    PcfEntry* entry = out->append(nk);
    *begin = entry;
    *count = nk;
    const Point centre{xi, yi, 0, nullptr};
#if defined(__x86_64__) && defined(__GNUC__)
    if (Rule::kVector && lanes.avx()) {
        sc->wx.resize(nk + 4);
        sc->wy.resize(nk + 4);
        sc->w.resize(nk + 4);
        for (std::size_t t = 0; t < nk; ++t) {
            const PcfKey& key = sc->keys[t];
            sc->wx[t] = px[key.u];
            sc->wy[t] = py[key.u];
        }
        sc->none.resize(nk + 4);
        rule_weights_avx(Rule::kUnit, rule.frame_ew(), rule.frame_ns(), xi, yi, sc->wx.data(),
                         sc->wy.data(), nk, sc->w.data(), sc->none.data());
        for (std::size_t t = 0; t < nk; ++t) {
            const PcfKey& key = sc->keys[t];
            const int b = bin[key.u];
            const std::size_t pos = sc->fill[static_cast<std::size_t>(b - kmin)]++;
            const int j = c.index[place[key.u]];
            entry[pos] = PcfEntry{pd[key.u], sc->w[t], c.lambda[place[key.u]], b};
            if (sc->none[t] != 0)
                zero->offer(key.weighted_at, i, static_cast<long long>(pos), i, j);
        }
        return;
    }
#endif
    for (std::size_t t = 0; t < nk; ++t) {
        const PcfKey& key = sc->keys[t];
        const int b = bin[key.u];
        const std::size_t pos = sc->fill[static_cast<std::size_t>(b - kmin)]++;
        const int j = c.index[place[key.u]];
        PcfEntry& e = entry[pos];
        e = PcfEntry{pd[key.u], 0, c.lambda[place[key.u]], b};
        const Point neighbour{px[key.u], py[key.u], 0, nullptr};
        if (!rule(centre, neighbour, &e.weight)) {
            zero->offer(key.weighted_at, i, static_cast<long long>(pos), i, j);
        }
    }
}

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
    const int threads = thread_count_for(
        pcf_work(centres.n, neighbours.x, neighbours.y, neighbours.n, max_t, bw, code));
    const double discretization_t = max_t / 100;
    const PcfScan scan(bw / discretization_t);
    for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = 0;
    if (scan.kmax < 0) return;  // no bin is ever scanned: no pair is weighted

    const Search search =
        make_search(centres, neighbours, discretization_t, scan.kmax + 1, 2, threads);
    if (!search.grid) return;  // no pair has a bin
    const PairGrid& grid = *search.grid;
    const CentreGroups& groups = *search.groups;
    const double limit = squared_limit(filing_distance_bound(discretization_t, scan.kmax + 1));
    const std::size_t nc = count_of(centres.n);
    // Per group, the next member not yet taken (members ascend in index, so
    // a block's members of a group are the next few).
    std::vector<std::size_t> cursor(groups.start.begin(), groups.start.end() - 1);
    std::vector<long> home;
    const std::vector<std::size_t> block_end =
        centre_blocks(grid, centres.x, centres.y, nc, &home, pcf_block_candidates);

    struct Slice {
        const PcfEntry* begin;
        std::size_t count;
    };
    PerWorker<EntryChunks> entries(threads);
    PerWorker<PcfScratch> scratch(threads);
    PerWorker<VectorScratch> vscratch(threads);
    PerWorker<Candidates> cand(threads);
    PerWorker<ZeroOverlap> zero(threads);
    std::vector<Slice> slices;
    // The candidates of each cell in descending index, listed the first time
    // a block needs them (by the one worker that takes the cell then).
    std::vector<std::vector<int>> sorted(grid.cells());
    std::vector<char> listed(grid.cells(), 0);
    double running[kPcfDistances];
    for (int l = 0; l < kPcfDistances; ++l) running[l] = 0;
    const PcfLanes lanes(discretization_t, bw, adaptive, kerneltype);
    // Entries per bin of the current block, per worker: the work of each
    // evaluation distance, by which the distances are shared out.
    PerWorker<std::vector<std::size_t>> bin_entries(threads,
                                                    std::vector<std::size_t>(kTableBins, 0));

    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t count = block_last - block_first;
        slices.assign(count, Slice{nullptr, 0});
        for (std::size_t w = 0; w < entries.size(); ++w) {
            entries[w].clear();
            std::fill(bin_entries[w].begin(), bin_entries[w].end(), 0);
        }

        // Phase 1: each centre's filed pairs in list order, weighted once;
        // pairs that no distance weights are left out, as they add nothing.
        // Centres are taken by home cell, so that a cell's candidates are
        // loaded once for all its centres in the block.
        with_rule(code, ew, ns, [&](const auto& rule) {
            parallel_chunks(
                grid.cells(), cell_chunk(grid.cells(), threads), threads,
                [&](int worker, std::size_t first, std::size_t last) {
                    const std::size_t wk = static_cast<std::size_t>(worker);
                    EntryChunks& out = entries[wk];
                    PcfScratch& sc = scratch[wk];
                    Candidates& c = cand[wk];
                    for (std::size_t g = first; g < last; ++g) {
                        std::size_t p = cursor[g];
                        const std::size_t end = groups.start[g + 1];
                        const auto in_block = [&](std::size_t q) {
                            return q < end &&
                                   static_cast<std::size_t>(groups.order[q]) < block_last;
                        };
                        if (!in_block(p)) continue;
                        // A cell's sorted candidates serve every block that
                        // holds some of its centres.
                        if (!listed[g]) {
                            c.load(search, g, neighbours);
                            sorted[g] = c.index;
                            listed[g] = true;
                        } else {
                            c.load_listed(sorted[g], neighbours);
                        }
                        for (; in_block(p); ++p) {
                            const int i = groups.order[p];
                            const std::size_t t = static_cast<std::size_t>(i) - block_first;
                            pcf_centre_entries(rule, centres.x[i], centres.y[i], i, same, c,
                                               discretization_t, limit, scan, lanes, &sc,
                                               &vscratch[wk], &out, &slices[t].begin,
                                               &slices[t].count, &zero[wk], bin_entries[wk].data());
                        }
                        cursor[g] = p;
                    }
                });
        });
        for (std::size_t w = 0; w < zero.size(); ++w) first_zero->offer(zero[w]);
        // After a zero area the sums are never read: only the first such
        // pair of the stated order is still looked for.
        if (!first_zero->found) {
            // Phase 2: the block's terms.  Walking the entries in list order
            // and adding each one's terms to every element that it enters
            // keeps each element's own order; the elements are shared out
            // among the threads in chunks of evaluation distances.
            const std::vector<std::pair<int, int>> ranges =
                distance_ranges(scan, bin_entries, threads);
            parallel_chunks(ranges.size(), 1, threads, [&](int, std::size_t first, std::size_t) {
                const int la = ranges[first].first, lb = ranges[first].second;
                double acc[kPcfDistances + 1 + kLanePad] = {};
                for (int l = la; l <= lb; ++l) acc[l] = running[l - 1];
                // The bins whose distance interval meets [la, lb].
                int bin_lo = kTableBins, bin_hi = -1;
                for (int k = scan.kmin; k <= scan.kmax; ++k) {
                    if (scan.last_l[k] < la || scan.first_l[k] > lb) continue;
                    bin_lo = std::min(bin_lo, k);
                    bin_hi = std::max(bin_hi, k);
                }
                for (std::size_t t = 0; t < count && bin_lo <= bin_hi; ++t) {
                    const Slice& sl = slices[t];
                    const PcfEntry* begin = sl.begin;
                    const PcfEntry* end = begin + sl.count;
                    const PcfEntry* it = std::lower_bound(
                        begin, end, bin_lo, [](const PcfEntry& e, int b) { return e.bin < b; });
                    const double lambda_i = centres.lambda[block_first + t];
                    while (it != end && it->bin <= bin_hi) {
                        // The entries of one bin share their distances.
                        const PcfEntry* run = it;
                        while (run != end && run->bin == it->bin) ++run;
                        const int from = std::max(la, scan.first_l[it->bin]);
                        const int to = std::min(lb, scan.last_l[it->bin]);
                        lanes.add(it, run, lambda_i, from, to, acc);
                        it = run;
                    }
                }
                for (int l = la; l <= lb; ++l) running[l - 1] = acc[l];
            });
        }
        block_first = block_last;
    }
    if (first_zero->found) return;
    for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = running[l];
}

}  // namespace

void set_vector_instructions(bool on) { vector_instructions = on; }

void fold_bin_sums(const double* sums, std::size_t centres, int bins, const double* total,
                   double* K) {
    const int step = std::max(1, std::min(bins, kKBins));
    const BinSums s(centres, step);
    for (int k = 0; k < bins; ++k) K[k + 1] = 0;
    for (int k0 = 0; k0 < bins; k0 += step) {
        const int k1 = std::min(bins, k0 + step);
        for (int k = k0; k < k1; ++k) {
            for (std::size_t i = 0; i < centres; ++i) {
                s.line(i, k - k0)[(k - k0) % 8] = sums[static_cast<std::size_t>(k) * centres + i];
            }
        }
        fold_pass(s, centres, k0, k1, total + k0, thread_count(), K);
    }
}

void set_fold_segment(std::size_t centres) { fold_segment = centres == 0 ? 2048 : centres; }

void set_pcf_blocks(std::size_t candidates, std::size_t chunk_entries) {
    pcf_block_candidates = candidates > 0 ? candidates : (std::size_t{1} << 23);
    pcf_first_chunk = chunk_entries;
}

void set_bin_sum_budget(std::size_t doubles) {
    bin_sum_budget = doubles > 0 ? doubles : (std::size_t{1} << 26);
}

namespace {

/* Builds the pattern(s) of a call (`cross`: a second pattern j, else the
 * first serves as both), runs sums(centres, neighbours, &zero) and, when that
 * found a zero-overlap pair, takes the stop for it once the patterns'
 * storage is released. */
template <class Sums>
void run_pair_sums(bool cross, const double* xi, const double* yi, int ni, double* pari,
                   const double* xj, const double* yj, int nj, double* parj, int parametric,
                   int code, Sums&& sums) {
    Point centre{}, neighbour{};
    {
        const Pattern pi = make_pattern(xi, yi, ni, pari, parametric);
        const Pattern pj_own = cross ? make_pattern(xj, yj, nj, parj, parametric)
                                     : Pattern{nullptr, nullptr, 0, {}, {}};
        const Pattern& pj = cross ? pj_own : pi;
        ZeroOverlap zero;
        sums(pi, pj, &zero);
        if (!zero.found) return;
        centre = point_at(pi, zero.centre);
        neighbour = point_at(pj, zero.neighbour);
    }
    stop_for(centre, neighbour, code);
}

}  // namespace

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    run_pair_sums(
        false, pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr, *parametric,
        *correctype, [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
            k_function(a, b, true, max_t[0], K_estimatedat, *correctype, *sideEW, *sideNS, zero);
        });
}

void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric) {
    run_pair_sums(
        true, pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj, parj,
        *parametric, *correctype, [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
            k_function(a, b, false, max_t[0], K_estimatedat, *correctype, *sideEW, *sideNS, zero);
        });
}

void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p) {
    const int np = *p;
    if (np <= 0) return;
    const int code = *correctype;
    Point centre{}, neighbour{};
    {
        const int threads =
            thread_count_for(deriv_work(*ant_pkt_dat, pointsx, pointsy, max_t[0], code, np));
        const Pattern points = make_pattern(pointsx, pointsy, *ant_pkt_dat, par, *parametric);
        const std::size_t n = count_of(points.n);
        const std::size_t cols = static_cast<std::size_t>(np);
        const double discretization_t = max_t[0] / 100;
        const Search search = make_search(points, points, discretization_t, kKBins, 2, threads);
        const int step = bins_per_pass(n);
        const BinSums s(n, step);
        ZeroOverlap zero;

        double* value = K_estimatedat;  // value (m, q) at m * p + q
        for (std::size_t e = 0; e < (kKBins + 1) * cols; ++e) value[e] = 0;
        for (int k0 = 0; k0 < kKBins && !zero.found; k0 += step) {
            const int k1 = std::min(kKBins, k0 + step);
            double total[kKBins];  // not needed here
            k_bin_sums(points, points, true, search, discretization_t, k0, k1, code, *sideEW,
                       *sideNS, s, threads, &zero, total);
            if (zero.found) break;
            for (int k = k0; k < k1; ++k) {
                double* row = value + static_cast<std::size_t>(k) * cols;
                double* next = row + cols;
                for (std::size_t q = 0; q < cols; ++q) next[q] = add_nan_first(next[q], row[q]);
                const double* sk = s.bin(k - k0);
                for (std::size_t i = 0; i < n; ++i) {
                    const double si = sk[i * BinSums::stride];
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
    const double discretization_t = max_t[0] / 100;
    if (max_t[0] + *bandwidth > discretization_t * 200) fatal_stop("max_ext_t too small\n");
    run_pair_sums(false, pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr,
                  *parametric, *correctype,
                  [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
                      pcf_function(a, b, true, max_t[0], *bandwidth, *correctype, *sideEW, *sideNS,
                                   *adaptive, *kerneltype, g_estimatedat, zero);
                  });
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    run_pair_sums(true, pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj,
                  parj, *parametric, *correctype,
                  [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
                      pcf_function(a, b, false, max_t[0], *bandwidth, *correctype, *sideEW, *sideNS,
                                   *adaptive, *kerneltype, g_estimatedat, zero);
                  });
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
    const std::vector<std::size_t> block_end =
        centre_blocks(grid, pointsx, pointsy, count, &home, std::size_t{1} << 22);

    const int threads = thread_count_for(cov_work(n, pointsx, pointsy, std::sqrt(bw2), np));
    const std::size_t cols = static_cast<std::size_t>(np);
    struct Slice {
        std::size_t worker, offset, count;
    };
    PerWorker<std::vector<int>> partners(threads);
    std::vector<Slice> slices;
    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t in_block = block_last - block_first;
        slices.assign(in_block, Slice{0, 0, 0});
        for (std::size_t w = 0; w < partners.size(); ++w) partners[w].clear();
        parallel_chunks(
            in_block, 64, threads, [&](int worker, std::size_t first, std::size_t last) {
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
