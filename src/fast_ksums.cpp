/*
 * The K sums of Ktrans, Ktrans_cross and dKtrans_dbeta on the fast path:
 * each centre's bin sums S(i, k) = (sum over its neighbours filed in bin k,
 * in descending index, of weight / lambda_j) / lambda_i, computed by the
 * workers group by group (a home cell's centres share their candidates),
 * then folded in the stated order (fast_fold.h).  With AVX2 the pairs of a
 * centre are filed and binned from their squared distances against bin
 * edges found once per call, and weighted four at a time.
 */
#include "fast_ksums.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Klocnon.h"
#include "correction_rules.h"
#include "edge_weights.h"
#include "fast_fold.h"
#include "fast_kcentre.h"
#include "fast_search.h"
#include "isotropic_weights.h"
#include "pair_grid.h"
#include "pair_work.h"
#include "pair_primitives.h"
#include "squared_bins.h"
#include "threads.h"
#include "tuning.h"

namespace inhompp {
namespace fast {

namespace {

/* Where the bin sums of a pass go: each centre's acc[k] (k in [k0, k1)),
 * the sums over its neighbours, is handed to put() with the centre's
 * intensity once; prefetch() is told the next centre. */

/* Keeps S(i, k) = acc[k] / lambda_i in the pass's bin sums (bin k - k0) and
 * adds it to the worker's estimate of the bin's total over all centres. */
class KeepSums {
public:
    static constexpr bool kInOrder = true;  // each centre's sums in the stated order
    KeepSums(const BinSums& s, int k0, int k1, int threads, const Tuning& tuning)
        : s_(s), k0_(k0), k1_(k1), avx_(tuning.avx()), totals_(threads, {}) {}
    void prefetch(std::size_t next) const {
        for (int k = 0; k < k1_ - k0_; k += 8) __builtin_prefetch(s_.line(next, k), 1);
    }
    void put(std::size_t worker, std::size_t i, double lambda_i, const double* acc) {
        double* row = totals_[worker].data();
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx_) {
            divide_avx(acc, k0_, k1_, lambda_i, s_, i, row);
            return;
        }
#endif
        for (int k = k0_; k < k1_; ++k) {
            const double q = acc[k] / lambda_i;
            s_.line(i, k - k0_)[(k - k0_) % 8] = q;
            row[k - k0_] += q;
        }
    }
    /* total[k - k0]: the estimate of bin k's sum over the centres. */
    void totals(double* total) const {
        for (int k = 0; k < k1_ - k0_; ++k) {
            double t = 0;
            for (std::size_t w = 0; w < totals_.size(); ++w)
                t += totals_[w][static_cast<std::size_t>(k)];
            total[k] = t;
        }
    }

private:
    const BinSums& s_;
    int k0_, k1_;
    bool avx_;
    PerWorker<std::array<double, kKBins>> totals_;  // estimated, per worker
};

/* Adds S(i, k) of a centre of the sample (every step-th centre) to the
 * worker's estimate of the sum of its cell (the centre's segment, bin k), for
 * every bin (CellEstimate). */
class EstimateCells {
public:
    static constexpr bool kInOrder = false;  // estimates: the candidates in any order
    EstimateCells(std::size_t centres, std::size_t segment, std::size_t step, int threads)
        : segment_(segment),
          step_(static_cast<double>(step)),
          size_((centres + segment - 1) / segment * static_cast<std::size_t>(kKBins)),
          cells_(threads) {}
    void prefetch(std::size_t) const {}
    void put(std::size_t worker, std::size_t i, double lambda_i, const double* acc) {
        // Each worker zeroes its own cells, on its own thread, when it files
        // its first centre: the host thread zeroing those of 15 workers took
        // 3 to 9 ms at 10^6 points, a third of the pass.
        std::vector<CellEstimate>& cells = cells_[worker];
        if (cells.empty()) cells.resize(size_);
        CellEstimate* row = cells.data() + i / segment_ * static_cast<std::size_t>(kKBins);
        for (int k = 0; k < kKBins; ++k) row[k].add(acc[k] / lambda_i, step_);
    }
    /* The estimates and their variances of all workers added, cell by cell.
     * A worker that filed no centre adds nothing: adding its zeros would not
     * change a sum, which starts at +0 and so is never -0. */
    void totals(std::vector<double>* sum, std::vector<double>* variance) const {
        sum->assign(size_, 0.0);
        variance->assign(size_, 0.0);
        for (std::size_t w = 0; w < cells_.size(); ++w) {
            if (cells_[w].empty()) continue;
            for (std::size_t c = 0; c < sum->size(); ++c) {
                (*sum)[c] += cells_[w][c].sum;
                (*variance)[c] += cells_[w][c].variance;
            }
        }
    }

private:
    std::size_t segment_;
    double step_;
    std::size_t size_;  // cells: segments x bins
    PerWorker<std::vector<CellEstimate>> cells_;
};

/* Writes S(i, k), k in [k0, k1), of the centres i in [first, first + count)
 * to terms[(k - k0) * count + (i - first)]: a segment's terms in order. */
class SegmentTerms {
public:
    static constexpr bool kInOrder = true;
    SegmentTerms(double* terms, std::size_t first, std::size_t count, int k0, int k1)
        : terms_(terms), first_(first), count_(count), k0_(k0), k1_(k1) {}
    void prefetch(std::size_t) const {}
    void put(std::size_t, std::size_t i, double lambda_i, const double* acc) {
        for (int k = k0_; k < k1_; ++k) {
            terms_[static_cast<std::size_t>(k - k0_) * count_ + (i - first_)] = acc[k] / lambda_i;
        }
    }

private:
    double* terms_;
    std::size_t first_, count_;
    int k0_, k1_;
};

/* Files S(i, k) in the cells of a plan (fast_fold.h): kept as it is,
 * recorded, or rounded into the worker's sum of the cell (at most `room`
 * recorded terms per worker); the rounded terms' last bits go
 * to parity[2 i], parity[2 i + 1]. */
class StreamSums {
public:
    static constexpr bool kInOrder = true;
    StreamSums(const StreamPlan& plan, double* kept, std::uint64_t* parity, std::size_t room,
               int threads, const Tuning& tuning)
        : plan_(plan), kept_(kept), parity_(parity), avx2_(tuning.avx2()), cells_(threads) {
        // A few MB of cells to zero at 15 workers: on the workers.
        parallel_chunks(cells_.size(), 1, threads, [&](int, std::size_t w0, std::size_t w1) {
            for (std::size_t w = w0; w < w1; ++w) cells_[w].reset(plan, room);
        });
    }
    /* The next centre's last bits and kept terms lie anywhere in arrays of
     * 16 and kept-cells x 8 bytes a centre: ask for them while this centre
     * is summed. */
    void prefetch(std::size_t next) const {
        __builtin_prefetch(parity_ + 2 * next, 1);
        const std::size_t q = next / plan_.segment, place = next - q * plan_.segment;
        const long* slot = plan_.slot.data() + plan_.cell(q, 0);
        for (int k = plan_.k0; k < plan_.k1; ++k) {
            if (slot[k] >= 0)
                __builtin_prefetch(
                    kept_ + static_cast<std::size_t>(slot[k]) * plan_.segment + place, 1);
        }
    }
    void put(std::size_t worker, std::size_t i, double lambda_i, const double* acc) {
        stream_centre(plan_, &cells_[worker], kept_, i, lambda_i, acc, avx2_, parity_ + 2 * i);
    }
    std::vector<const StreamCells*> workers() const {
        std::vector<const StreamCells*> all;
        for (std::size_t w = 0; w < cells_.size(); ++w) all.push_back(&cells_[w]);
        return all;
    }

private:
    const StreamPlan& plan_;
    double* kept_;
    std::uint64_t* parity_;
    bool avx2_;
    PerWorker<StreamCells> cells_;
};

/* The candidates of cell g of the grid in the order of their places, not of
 * their indices, NaN-padded as CandidateWindow::move_to pads them: enough
 * for estimates, whose sums may be formed in any order, without the sort. */
void gather_any_order(const PairGrid& grid, const CellPoints& points, std::size_t g,
                      Candidates* c) {
    const long nx = grid.cells_x(), span = grid.span();
    const long cx = static_cast<long>(g % static_cast<std::size_t>(nx));
    const long cy = static_cast<long>(g / static_cast<std::size_t>(nx));
    const long xa = std::max(0L, cx - span), xb = std::min(nx - 1, cx + span);
    const long ya = std::max(0L, cy - span), yb = std::min(grid.cells_y() - 1, cy + span);
    std::size_t m = 0;
    for (long gy = ya; gy <= yb; ++gy) {
        m += grid.cell_start(grid.cell_id(xb, gy) + 1) - grid.cell_start(grid.cell_id(xa, gy));
    }
    const std::size_t padded = (m + 3) / 4 * 4;
    c->index.resize(m);
    c->x.resize(padded);
    c->y.resize(padded);
    c->lambda.resize(padded);
    std::size_t u = 0;
    for (long gy = ya; gy <= yb; ++gy) {
        // The cells of one row are side by side among the places.
        const std::size_t first = grid.cell_start(grid.cell_id(xa, gy));
        const std::size_t last = grid.cell_start(grid.cell_id(xb, gy) + 1);
        for (std::size_t p = first; p < last; ++p, ++u) {
            c->index[u] = CellPoints::index(points.key[p]);
            c->x[u] = points.x[p];
            c->y[u] = points.y[p];
            c->lambda[u] = points.lambda[p];
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (; u < padded; ++u) c->x[u] = c->y[u] = c->lambda[u] = nan;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* unit[u] = 1 / lambda of every candidate u, the padding included: the term
 * of a pair whose weight is 1, shared by all centres of the group. */
__attribute__((target("avx"))) void unit_terms(const Candidates& c, std::vector<double>* unit) {
    const std::size_t padded = c.lambda.size();  // a multiple of 4
    unit->resize(padded);
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::size_t u = 0; u < padded; u += 4) {
        _mm256_storeu_pd(unit->data() + u,
                         _mm256_div_pd(one, _mm256_loadu_pd(c.lambda.data() + u)));
    }
}
#endif

/* The place of point i among candidates in any order, or SIZE_MAX. */
std::size_t place_in_any_order(const Candidates& c, int i) {
    const auto at = std::find(c.index.begin(), c.index.end(), i);
    return at != c.index.end() ? static_cast<std::size_t>(at - c.index.begin()) : SIZE_MAX;
}

/* What a pass of the K sums searches: the grid (null when no pair has a
 * bin), its points cell by cell (null without cells), and the centres whose
 * sums the pass computes, by home cell (all of them, or some). */
struct KSearch {
    const PairGrid* grid;
    const CellPoints* points;
    const CentreGroups* groups;
    /* Whether the groups are the grid's cells (the points of one pattern
     * paired with each other, all of them): a centre's values are then read
     * from the cells' points, beside its candidates, rather than from
     * anywhere in the pattern. */
    bool groups_are_cells = false;
};

/* The centres first, first + step, ... below `last`, by home cell in the
 * grid as CentreGroups has them: ascending index in each group, the centres
 * without a home cell in the last group.  A centre's sums do not depend on
 * the other centres of its group. */
CentreGroups some_centres(const PairGrid* grid, const Pattern& centres, std::size_t first,
                          std::size_t last, std::size_t step, int threads) {
    CentreGroups some;
    const std::size_t cells = grid != nullptr ? grid->cells() : 0;
    const std::size_t count = last > first ? (last - first + step - 1) / step : 0;
    CallVector<std::size_t> group(count, cells);
    // Home cells on the threads (two divisions and two reads far apart a
    // centre, 1 to 2 ms for the sample at 10^6 centres); the counting sort
    // below, over a sample's few centres, costs less than waking them again.
    parallel_chunks(count, 4096, threads, [&](int, std::size_t u0, std::size_t u1) {
        for (std::size_t u = u0; u < u1; ++u) {
            const std::size_t i = first + u * step;
            long cx = 0, cy = 0;
            if (grid != nullptr && grid->home_cell(centres.x[i], centres.y[i], &cx, &cy))
                group[u] = grid->cell_id(cx, cy);
        }
    });
    some.start.assign(cells + 2, 0);
    for (const std::size_t g : group) ++some.start[g + 1];
    for (std::size_t g = 0; g <= cells; ++g) some.start[g + 1] += some.start[g];
    some.order.resize(count);
    CallVector<std::size_t> fill(some.start.begin(), some.start.end() - 1);
    for (std::size_t u = 0; u < count; ++u)
        some.order[fill[group[u]]++] = static_cast<int>(first + u * step);
    return some;
}

/* Per-centre caps on the distance of a filed pair: with them, a pair of
 * centre i is filed only when its computed distance is at most distance[i]
 * (squared[i] = squared_cap(distance[i])).  None by default. */
struct CentreCaps {
    const double* distance = nullptr;
    const double* squared = nullptr;
};

/* Computes the per-centre bin sums of bins k in [k0, k1), hands them to the
 * sink, and records the first zero-overlap pair in the order (bin, centre,
 * descending neighbour).  `pairs` says whether the points of one pattern
 * are paired, which are never their own neighbours. */
template <class Rule, class Sink>
void k_bin_sums_with(const Rule& rule, const Pattern& centres, const Pattern& neighbours,
                     PairKind pairs, const KSearch& search, double width, int k0, int k1,
                     Sink* sink, int threads, const Tuning& tuning, ZeroOverlap* first_zero,
                     CentreCaps caps = CentreCaps{}) {
    const bool capped = caps.distance != nullptr;
    const std::size_t groups = search.groups->groups();
    const unsigned bins_in_pass = static_cast<unsigned>(k1 - k0);
    const double limit = squared_limit(filing_distance_bound(width, k1));
    PerWorker<ZeroOverlap> zero(threads);
    PerWorker<Candidates> cand(threads);
    PerWorker<CandidateWindow> windows(threads, CandidateWindow(count_of(neighbours.n)));
    struct ScalarScratch {
        std::vector<int> bin;
        std::vector<std::uint32_t> near, pick;
        std::vector<double> x, y, d;
    };
    PerWorker<ScalarScratch> scratch(threads);
    PerWorker<VectorScratch> vscratch(threads);
    bool vector = false;
    SquaredBinEdges edges;
#if defined(__x86_64__) && defined(__GNUC__)
    vector = Rule::kVectorWeight != VectorWeight::kScalar && tuning.avx2() &&
             squared_bin_edges(width, &edges);
#endif

    parallel_chunks(
        groups, cell_chunk(groups, threads), threads,
        [&](int worker, std::size_t first, std::size_t last) {
            const std::size_t wk = static_cast<std::size_t>(worker);
            Candidates& c = cand[wk];
            CandidateWindow& window = windows[wk];
            ZeroOverlap& z = zero[wk];
            ScalarScratch& sc = scratch[wk];
            double acc[kKBins];
            for (std::size_t g = first; g < last; ++g) {
                const int* members = search.groups->order.data() + search.groups->start[g];
                const int* members_end = search.groups->order.data() + search.groups->start[g + 1];
                if (members == members_end) continue;
                const bool searched = search.grid != nullptr && g < search.grid->cells();
                if (searched && Sink::kInOrder) {
                    window.move_to(*search.grid, *search.points, g, &c);
                } else if (searched) {
                    gather_any_order(*search.grid, *search.points, g, &c);
                }
                const std::size_t m = searched ? c.index.size() : 0;
#if defined(__x86_64__) && defined(__GNUC__)
                if (vector && searched &&
                    (Rule::kVectorWeight == VectorWeight::kUnit ||
                     Rule::kVectorWeight == VectorWeight::kIsotropic)) {
                    unit_terms(c, &vscratch[wk].unit);
                }
#endif
                sc.bin.resize(m);
                sc.near.resize(m);
                sc.pick.resize(m);
                sc.x.resize(m);
                sc.y.resize(m);
                if (capped) sc.d.resize(m);
                // The t-th member of a cell's group is its (count - 1 - t)-th
                // point among the cells' points (descending index there).
                const bool own = searched && search.groups_are_cells;
                const std::size_t last_place =
                    own ? search.grid->cell_start(g) +
                              static_cast<std::size_t>(members_end - members) - 1
                        : 0;
                for (const int* it = members; it != members_end; ++it) {
                    const int i = *it;
                    const std::size_t p = last_place - static_cast<std::size_t>(it - members);
                    const PointData ci = own && CellPoints::index(search.points->key[p]) == i
                                             ? PointData{search.points->x[p], search.points->y[p],
                                                         search.points->lambda[p]}
                                             : centres.packed[static_cast<std::size_t>(i)];
                    const double xi = ci.x, yi = ci.y;
                    if (it + 1 != members_end) {
                        // The next centre's values and sums lie anywhere in
                        // memory: ask for them while this centre is summed.
                        const std::size_t next = static_cast<std::size_t>(it[1]);
                        if (!own) __builtin_prefetch(&centres.packed[next]);
                        sink->prefetch(next);
                    }
#if defined(__x86_64__) && defined(__GNUC__)
                    if (vector) {
                        for (int k = k0; k < k1; ++k) acc[k] = 0;
                        bool summed = true;
                        if (searched) {
                            const std::size_t self = pairs != PairKind::kWithin ? SIZE_MAX
                                                     : Sink::kInOrder           ? c.place_of(i)
                                                                      : place_in_any_order(c, i);
                            const double below =
                                capped ? caps.squared[i] : std::numeric_limits<double>::infinity();
                            summed = centre_sums_avx2(xi, yi, self, c, edges, k0, k1,
                                                      Rule::kVectorWeight, rule.frame_ew(),
                                                      rule.frame_ns(), &vscratch[wk], acc, below);
                        }
                        if (summed) {
                            sink->put(wk, static_cast<std::size_t>(i), ci.lambda, acc);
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
                                   sc.bin.data(), capped ? sc.d.data() : nullptr);
                    std::size_t count = 0;
                    for (std::size_t v = 0; v < mn; ++v) {
                        sc.pick[count] = static_cast<std::uint32_t>(v);
                        const bool in_pass = static_cast<unsigned>(sc.bin[v] - k0) < bins_in_pass &&
                                             (!capped || sc.d[v] <= caps.distance[i]);
                        count +=
                            (in_pass && !(pairs == PairKind::kWithin && c.index[sc.near[v]] == i))
                                ? 1
                                : 0;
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
                    sink->put(wk, static_cast<std::size_t>(i), lambda_i, acc);
                    if (zero_j >= 0) z.offer(zero_bin, i, 0, i, zero_j);
                }
            }
        });
    for (std::size_t w = 0; w < zero.size(); ++w) first_zero->offer(zero[w]);
}

template <class Sink>
void k_bin_sums(const Pattern& centres, const Pattern& neighbours, PairKind pairs,
                const KSearch& search, double width, int k0, int k1, int code, double ew, double ns,
                Sink* sink, int threads, const Tuning& tuning, ZeroOverlap* first_zero) {
    with_rule(code, ew, ns, [&](const auto& rule) {
        k_bin_sums_with(rule, centres, neighbours, pairs, search, width, k0, k1, sink, threads,
                        tuning, first_zero);
    });
}

/* Writes S(i, k) of the centres i in [first, ...) to out[(i - first) *
 * kKBins + k]: each centre's 100 sums side by side. */
class CentreRows {
public:
    static constexpr bool kInOrder = true;
    CentreRows(double* out, std::size_t first) : out_(out), first_(first) {}
    void prefetch(std::size_t) const {}
    void put(std::size_t, std::size_t i, double lambda_i, const double* acc) {
        double* row = out_ + (i - first_) * static_cast<std::size_t>(kKBins);
        for (int k = 0; k < kKBins; ++k) row[k] = acc[k] / lambda_i;
    }

private:
    double* out_;
    std::size_t first_;
};

}  // namespace

struct UnitBinSums::Parts {
    const Pattern& centres;
    const Pattern& neighbours;
    PairKind pairs;
    double width;
    int threads;
    Tuning tuning;
    Search search;
    std::unique_ptr<CellPoints> points;
};

UnitBinSums::UnitBinSums(const Pattern& centres, const Pattern& neighbours, PairKind pairs,
                         double max_t, int threads, const Tuning& tuning)
    : parts_(new Parts{centres, neighbours, pairs, bin_width(max_t), threads, tuning, {}, {}}) {
    parts_->search = make_search(centres, neighbours, parts_->width, kKBins, 2, threads);
    const PairGrid* grid = parts_->search.grid.get();
    if (grid != nullptr && grid->cells() > 0) {
        parts_->points.reset(new CellPoints(*grid, neighbours, threads));
    }
}

UnitBinSums::~UnitBinSums() = default;

void UnitBinSums::rows(std::size_t first, std::size_t last, const double* cap,
                       const double* cap_squared, double* out) const {
    const Parts& p = *parts_;
    const PairGrid* grid = p.search.grid.get();
    CentreRows sink(out, first);
    ZeroOverlap never;  // weight 1: no pair stops the call
    const CentreCaps caps{cap, cap_squared};
    auto sums = [&](const KSearch& which) {
        k_bin_sums_with(NoCorrectionRule{}, p.centres, p.neighbours, p.pairs, which, p.width, 0,
                        kKBins, &sink, p.threads, p.tuning, &never, caps);
    };
    if (first == 0 && last == count_of(p.centres.n)) {
        sums(KSearch{grid, p.points.get(), p.search.groups.get(), &p.centres == &p.neighbours});
        return;
    }
    const CentreGroups some = some_centres(grid, p.centres, first, last, 1, p.threads);
    sums(KSearch{grid, p.points.get(), &some, false});
}

/* The K sums of Ktrans and Ktrans_cross: K[m] = (((K[m-1] + S(0, m-1)) +
 * S(1, m-1)) + ...), every S(i, k) added, the empty bins' 0 / lambda_i
 * included, exactly as the literal accumulation adds them.
 *
 * When the bin sums of all centres fit the budget, one pass keeps them and
 * the fold runs over them.  Otherwise the sums are streamed: a first pass
 * over a sample of the centres (every step-th one) estimates each cell's sum
 * (a segment of consecutive centres, one bin) and its spread, the plan picks
 * for each cell the binade of the running sum there, and one pass over all
 * centres files every term in its cell (fast_fold.h), from which the fold
 * carries the running sums over: the pair search runs over all centres once,
 * and the memory is a few doubles per cell.  A cell the fold cannot carry
 * over exactly (an estimate off by more than its margin, NaN or negative
 * terms) has its segment's sums computed again, in order; after a few such
 * segments the streaming ends, and the bins from there on are computed in
 * passes of kept bin sums, as for the budget. */
void k_function(const Pattern& centres, const Pattern& neighbours, PairKind pairs, double max_t,
                double* K_estimatedat, int code, double ew, double ns, const Tuning& tuning,
                ZeroOverlap* first_zero) {
    const int threads =
        thread_count_for(k_work(centres.n, neighbours.x, neighbours.y, neighbours.n, max_t, code));
    const double discretization_t = bin_width(max_t);
    const Search search = make_search(centres, neighbours, discretization_t, kKBins, 2, threads);
    std::unique_ptr<CellPoints> points;
    if (search.grid != nullptr && search.grid->cells() > 0) {
        points.reset(new CellPoints(*search.grid, neighbours, threads));
    }
    const KSearch all{search.grid.get(), points.get(), search.groups.get(),
                      &centres == &neighbours};
    const std::size_t nc = count_of(centres.n);
    const int step = bins_per_pass(nc, tuning);
    double* K = K_estimatedat;
    for (int m = 0; m <= kKBins; ++m) K[m] = 0;
    auto sums = [&](const KSearch& which, int k0, int k1, auto* sink, ZeroOverlap* zero) {
        k_bin_sums(centres, neighbours, pairs, which, discretization_t, k0, k1, code, ew, ns, sink,
                   threads, tuning, zero);
    };

    int k0 = 0;
    const std::size_t segment = tuning.segment_for(nc);
    std::vector<double> estimate, variance;
    bool streaming = step < kKBins;
    if (streaming) {
        const std::size_t every = tuning.sample_step(segment);
        const CentreGroups sample = some_centres(search.grid.get(), centres, 0, nc, every, threads);
        EstimateCells cells(nc, segment, every, threads);
        ZeroOverlap ignored;  // the pass below meets every pair of the sample
        sums(KSearch{all.grid, all.points, &sample, false}, 0, kKBins, &cells, &ignored);
        cells.totals(&estimate, &variance);
    }
    // Segments computed again: 2 to 8, their sums (100 doubles per centre,
    // kept until the plan's bins are folded) within a quarter of the budget.
    const std::size_t most_again = std::min<std::size_t>(
        8, std::max<std::size_t>(
               2, tuning.bin_sum_budget / (4 * static_cast<std::size_t>(kKBins) * segment)));
    std::size_t again_done = 0;
    // Every centre's words are written by the pass before the fold reads them.
    PageBuffer parity(streaming ? 2 * sizeof(std::uint64_t) * std::max<std::size_t>(1, nc) : 1);
    std::unique_ptr<BinSums> kept_sums;
    while (k0 < kKBins) {
        if (streaming) {
            StreamPlan plan;
            plan_stream(estimate.data(), variance.data(), K, k0, nc, segment, tuning.bin_sum_budget,
                        &plan);
            if (plan.k1 > k0) {
                PageBuffer kept(std::max<std::size_t>(1, plan.kept * plan.segment) *
                                sizeof(double));
                std::uint64_t* bits = static_cast<std::uint64_t*>(parity.data());
                const std::size_t room =
                    tuning.bin_sum_budget / (8 * static_cast<std::size_t>(threads));
                StreamSums filed(plan, static_cast<double*>(kept.data()), bits, room, threads,
                                 tuning);
                sums(all, plan.k0, plan.k1, &filed, first_zero);
                if (first_zero->found) return;
                // The segments whose sums were computed again, by segment.
                std::map<std::size_t, std::vector<double>> again_terms;
                const CellTerms again = [&](std::size_t q, int k) -> const double* {
                    const std::size_t first = q * segment, count = std::min(nc - first, segment);
                    auto it = again_terms.find(q);
                    if (it == again_terms.end()) {
                        if (again_done >= most_again) return nullptr;
                        ++again_done;
                        std::vector<double> terms(static_cast<std::size_t>(plan.k1 - plan.k0) *
                                                  count);
                        const CentreGroups one =
                            some_centres(all.grid, centres, first, first + count, 1, threads);
                        SegmentTerms sink(terms.data(), first, count, plan.k0, plan.k1);
                        ZeroOverlap none;  // the pass above met these pairs
                        sums(KSearch{all.grid, all.points, &one, false}, plan.k0, plan.k1, &sink,
                             &none);
                        it = again_terms.emplace(q, std::move(terms)).first;
                    }
                    return it->second.data() + static_cast<std::size_t>(k - plan.k0) * count;
                };
                const int done = fold_stream(
                    plan, filed.workers(), static_cast<const double*>(kept.data()), bits, again, K);
                if (done < plan.k1) streaming = false;  // bins from `done` on: kept sums
                k0 = done;
                continue;
            }
        }
        if (kept_sums == nullptr) kept_sums.reset(new BinSums(nc, step));
        const int k1 = std::min(kKBins, k0 + step);
        KeepSums keep(*kept_sums, k0, k1, threads, tuning);
        sums(all, k0, k1, &keep, first_zero);
        // A zero area in these bins comes before every pair of later bins.
        if (first_zero->found) return;
        double total[kKBins];
        keep.totals(total);
        fold_pass(*kept_sums, nc, k0, k1, total, threads, tuning, K);
        k0 = k1;
    }
}

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    const Tuning tuning = current_tuning();
    run_pair_sums(PairKind::kWithin, pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0,
                  nullptr, *parametric, *correctype,
                  [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
                      k_function(a, b, PairKind::kWithin, max_t[0], K_estimatedat, *correctype,
                                 *sideEW, *sideNS, tuning, zero);
                  });
}

void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric) {
    const Tuning tuning = current_tuning();
    run_pair_sums(PairKind::kCross, pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj,
                  *ant_pkt_datj, parj, *parametric, *correctype,
                  [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
                      k_function(a, b, PairKind::kCross, max_t[0], K_estimatedat, *correctype,
                                 *sideEW, *sideNS, tuning, zero);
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
        const Tuning tuning = current_tuning();
        const Pattern points = make_pattern(pointsx, pointsy, *ant_pkt_dat, par, *parametric);
        const std::size_t n = count_of(points.n);
        const std::size_t cols = static_cast<std::size_t>(np);
        const double discretization_t = bin_width(max_t[0]);
        const Search search = make_search(points, points, discretization_t, kKBins, 2, threads);
        std::unique_ptr<CellPoints> cell_points;
        if (search.grid != nullptr && search.grid->cells() > 0) {
            cell_points.reset(new CellPoints(*search.grid, points, threads));
        }
        const KSearch all{search.grid.get(), cell_points.get(), search.groups.get(), true};
        const int step = bins_per_pass(n, tuning);
        const BinSums s(n, step);
        ZeroOverlap zero;

        double* value = K_estimatedat;  // value (m, q) at m * p + q
        for (std::size_t e = 0; e < (kKBins + 1) * cols; ++e) value[e] = 0;
        for (int k0 = 0; k0 < kKBins && !zero.found; k0 += step) {
            const int k1 = std::min(kKBins, k0 + step);
            KeepSums keep(s, k0, k1, threads, tuning);
            k_bin_sums(points, points, PairKind::kWithin, all, discretization_t, k0, k1, code,
                       *sideEW, *sideNS, &keep, threads, tuning, &zero);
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

}  // namespace fast
}  // namespace inhompp
