/*
 * The pair-correlation sums of gtrans and gtrans_cross on the fast path.
 * Centres are taken in blocks of ascending index: the workers first list
 * each centre's filed pairs of the block in the list order of the table
 * (bins ascending, neighbours descending), weighting every pair that some
 * evaluation distance will weight once; then the block's terms are added
 * to the 100 sums, the evaluation distances shared out among the threads,
 * each sum carried from block to block.
 */
#include "fast_pcf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Klocnon.h"
#include "call_memory.h"
#include "correction_rules.h"
#include "fast_pcf_lanes.h"
#include "fast_search.h"
#include "pair_grid.h"
#include "pair_work.h"
#include "pair_primitives.h"
#include "threads.h"
#include "tuning.h"

namespace inhompp {
namespace fast {

namespace {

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
    /* The entries of the first chunk (0: 1 MB of them), set before the
     * workers start. */
    void first_chunk(std::size_t entries) { first_ = entries; }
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
            std::size_t size = chunks_.empty() ? (first_ > 0 ? first_ : kFirst)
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
    std::size_t first_ = 0;
    std::size_t used_ = 0;
    PcfEntry* top_ = nullptr;
    std::size_t room_ = 0;
};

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

#if defined(__x86_64__) && defined(__GNUC__)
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
    double xi, double yi, int i, PairKind pairs, const Candidates& c, double limit, double width,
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
        const bool filed = b >= k0 && b < k1 && !(pairs == PairKind::kWithin && c.index[cu] == i);
        nf += filed ? 1 : 0;
    }
    return nf;
}

#endif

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
void pcf_centre_entries(const Rule& rule, double xi, double yi, int i, PairKind pairs,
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
        m = filed_candidates_avx(xi, yi, i, pairs, c, limit, width, kTableBins, kmin, scan.kmax + 1,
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
        if ((pairs == PairKind::kWithin && j == i) || b < kmin || b > scan.kmax) continue;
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
    if ((Rule::kVectorWeight == VectorWeight::kUnit ||
         Rule::kVectorWeight == VectorWeight::kRectangle) &&
        lanes.avx()) {
        sc->wx.resize(nk + 4);
        sc->wy.resize(nk + 4);
        sc->w.resize(nk + 4);
        for (std::size_t t = 0; t < nk; ++t) {
            const PcfKey& key = sc->keys[t];
            sc->wx[t] = px[key.u];
            sc->wy[t] = py[key.u];
        }
        sc->none.resize(nk + 4);
        rule_weights_avx(Rule::kVectorWeight == VectorWeight::kUnit, rule.frame_ew(),
                         rule.frame_ns(), xi, yi, sc->wx.data(), sc->wy.data(), nk, sc->w.data(),
                         sc->none.data());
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
void pcf_function(const Pattern& centres, const Pattern& neighbours, PairKind pairs, double max_t,
                  double bw, int code, double ew, double ns, int adaptive, int kerneltype,
                  const Tuning& tuning, double* g_estimatedat, ZeroOverlap* first_zero) {
    const int threads = thread_count_for(
        pcf_work(centres.n, neighbours.x, neighbours.y, neighbours.n, max_t, bw, code));
    const double discretization_t = bin_width(max_t);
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
        centre_blocks(grid, centres.x, centres.y, nc, &home, tuning.pcf_block_candidates);

    /* A centre's filed pairs among its worker's entries. */
    struct CentreEntries {
        const PcfEntry* begin;
        std::size_t count;
    };
    PerWorker<EntryChunks> entries(threads);
    PerWorker<PcfScratch> scratch(threads);
    PerWorker<VectorScratch> vscratch(threads);
    PerWorker<Candidates> cand(threads);
    PerWorker<ZeroOverlap> zero(threads);
    std::vector<CentreEntries> slices;
    // The candidates of each cell in descending index, listed the first time
    // a block needs them (by the one worker that takes the cell then).
    std::vector<std::vector<int>> sorted(grid.cells());
    std::vector<char> listed(grid.cells(), 0);
    double running[kPcfDistances];
    for (int l = 0; l < kPcfDistances; ++l) running[l] = 0;
    const PcfLanes lanes(discretization_t, bw, adaptive, kerneltype, tuning.avx());
    // Entries per bin of the current block, per worker: the work of each
    // evaluation distance, by which the distances are shared out.
    PerWorker<std::vector<std::size_t>> bin_entries(threads,
                                                    std::vector<std::size_t>(kTableBins, 0));

    std::size_t block_first = 0;
    for (const std::size_t block_last : block_end) {
        const std::size_t count = block_last - block_first;
        slices.assign(count, CentreEntries{nullptr, 0});
        for (std::size_t w = 0; w < entries.size(); ++w) {
            entries[w].clear();
            entries[w].first_chunk(tuning.pcf_first_chunk);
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
                            pcf_centre_entries(rule, centres.x[i], centres.y[i], i, pairs, c,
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
                    const CentreEntries& sl = slices[t];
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

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    const Tuning tuning = current_tuning();
    const double discretization_t = bin_width(max_t[0]);
    check_extended_range(max_t[0], discretization_t, *bandwidth);
    run_pair_sums(
        PairKind::kWithin, pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr,
        *parametric, *correctype, [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
            pcf_function(a, b, PairKind::kWithin, max_t[0], *bandwidth, *correctype, *sideEW,
                         *sideNS, *adaptive, *kerneltype, tuning, g_estimatedat, zero);
        });
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    const Tuning tuning = current_tuning();
    run_pair_sums(PairKind::kCross, pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj,
                  *ant_pkt_datj, parj, *parametric, *correctype,
                  [&](const Pattern& a, const Pattern& b, ZeroOverlap* zero) {
                      pcf_function(a, b, PairKind::kCross, max_t[0], *bandwidth, *correctype,
                                   *sideEW, *sideNS, *adaptive, *kerneltype, tuning, g_estimatedat,
                                   zero);
                  });
}

}  // namespace fast
}  // namespace inhompp
