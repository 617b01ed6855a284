/*
 * K-function sums in polygon and mask windows (window_estimators.h).
 *
 * Without correction and with the border corrections every term of a pair
 * is 1 / lambda_j whatever the window: those sums take the pair loops of
 * the K sums (fast_ksums.h, unit_weight_sums below), which give the very
 * per-centre bin sums of the loop here, and the window only decides, from
 * each centre's distance to the boundary, which centres count.  The loop
 * here serves translation and isotropic weights (and, for tests, the other
 * codes too: Tuning's window_fast_pairs).
 *
 * The pairs come from the cell search of the fast estimators (PairGrid):
 * the grid proposes a superset, and each candidate is decided by the bin
 * rule itself.  Each centre's 100 bin sums are computed by one worker into
 * the centre's own lines; they are folded on the calling thread in centre
 * order, so the doubles written do not depend on the thread count.  With
 * translation, the pairs of a block of centres are gathered first and
 * their overlap areas computed in one batch (shift_areas: for a polygon one
 * structure serves every shift of the call, and the structure is kept for
 * the calls that follow; within one pattern a pair of two centres of the
 * block sends its shift once), then each centre's sums are formed in the
 * same order as without the batch.
 */
#include "window_estimators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "call_memory.h"
#include "edge_weights.h"
#include "fast_ksums.h"
#include "fast_search.h"
#include "host.h"
#include "pair_primitives.h"
#include "pair_grid.h"
#include "pair_work.h"
#include "squared_bins.h"
#include "threads.h"
#include "tuning.h"
#include "window_calls.h"
#include "window_geometry.h"

namespace inhompp {
namespace {

constexpr int kBins = 100;
/* Cells a quarter of the reach wide: clustered patterns then bring far
 * fewer candidates per centre than cells as wide as the reach. */
constexpr int kSpan = 4;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum WindowCorrection {
    kWindowNone = 0,
    kWindowTranslate = 1,
    kWindowIsotropic = 2,
    kWindowBorder = 3,
    kWindowBorderReached = 4,
};

bool border_code(int correction) {
    return correction == kWindowBorder || correction == kWindowBorderReached;
}

/* Code 4: a centre counts at element m when its distance to the boundary
 * reaches r_m = m * width, less 2^-26 of it: a boundary distance and a grid
 * value that tie land on either side of each other in their last bits. */
constexpr double kReachSlack = 1.0 - 1.0 / (1 << 26);

struct alignas(64) WorkerScratch {
    std::vector<int> candidates;
    std::vector<std::uint64_t> filed;  // neighbour << 8 | bin
    std::vector<std::uint64_t> by_bin;
    std::vector<WindowGeometry::NearEdge> near;
    // The first zero-overlap pair this worker met: (bin, centre) least.
    int zero_bin = -1, zero_centre = -1, zero_neighbour = -1;
};

void check_code(int correction) {
    if (correction < kWindowNone || correction > kWindowBorderReached) {
        fatal_stop("unknown window correction code %d\n", correction);
    }
}

/* The sums of one call; returns false with the first zero-overlap pair in
 * *zero_i, *zero_j when the translation correction meets one. */
bool window_sums(const CallWindow& w, const PatternValues& ci, const PatternValues& nj, bool same,
                 double max_t, int correction, double* K, double* K_border, int* zero_i,
                 int* zero_j) {
    const double width = max_t / kBins;
    const std::size_t ncentres = count_of(ci.n);
    const int threads =
        thread_count_for(window_k_work(w, ci.n, nj.x, nj.y, nj.n, max_t, correction));
    // A centre's sums in lines of eight bins, line g of every centre side
    // by side: a worker writes whole cache lines, and the fold of a bin
    // reads one line per centre that also serves the next seven bins.
    constexpr std::size_t kLine = 8;
    const std::size_t groups = (kBins + kLine - 1) / kLine;
    CallVector<double> rows(groups * ncentres * kLine);
    auto at = [&](std::size_t u, int k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        return (kk / kLine) * ncentres * kLine + u * kLine + kk % kLine;
    };
    CallVector<double> border(border_code(correction) ? ncentres : 0);

    const double bound = filing_distance_bound(width, kBins);
    std::unique_ptr<PairGrid> grid;
    if (bound >= 0 && nj.n > 0) {
        grid.reset(new PairGrid(nj.x, nj.y, nj.n, coordinate_reach(bound), kSpan, threads));
    }
    // Edges within this reach of a centre can cut the circle of any filed
    // pair.
    const double edge_reach = bound >= 0 ? coordinate_reach(bound) * 2 : 0;
    std::vector<WorkerScratch> scratch(static_cast<std::size_t>(threads < 1 ? 1 : threads));

    // A centre's filed pairs in s.by_bin, in the order of its sums: bins
    // by counting, then each bin's neighbours in descending order.  False
    // when the centre has no cell (a coordinate that is not finite).
    auto file_pairs = [&](WorkerScratch& s, std::size_t u, double reach_i) {
        const int i = static_cast<int>(u);
        const double xi = ci.x[i], yi = ci.y[i];
        long cx = 0, cy = 0;
        s.by_bin.clear();
        if (grid == nullptr || !grid->home_cell(xi, yi, &cx, &cy)) return false;
        s.candidates.clear();
        grid->gather(cx, cy, &s.candidates);
        // The filed pairs first, then only they are ordered.
        s.filed.clear();
        for (const int j : s.candidates) {
            if (same && j == i) continue;
            const double d = point_distance(xi, yi, nj.x[j], nj.y[j]);
            const int b = bin_of(d, width, kBins);
            if (b < 0 || !(d <= reach_i)) continue;
            s.filed.push_back(static_cast<std::uint64_t>(j) << 8 | static_cast<std::uint64_t>(b));
        }
        std::size_t start[kBins + 1] = {};
        for (const std::uint64_t key : s.filed) ++start[(key & 255) + 1];
        for (int k = 0; k < kBins; ++k) start[k + 1] += start[k];
        s.by_bin.resize(s.filed.size());
        {
            std::size_t fill[kBins];
            std::copy(start, start + kBins, fill);
            for (const std::uint64_t key : s.filed) s.by_bin[fill[key & 255]++] = key;
        }
        for (int k = 0; k < kBins; ++k) {
            if (start[k + 1] - start[k] > 1) {
                std::sort(s.by_bin.begin() + static_cast<std::ptrdiff_t>(start[k]),
                          s.by_bin.begin() + static_cast<std::ptrdiff_t>(start[k + 1]),
                          std::greater<std::uint64_t>());
            }
        }
        return true;
    };
    // The translation sums of a centre from its pairs and their areas:
    // `keys` in the order of file_pairs, area[index[t] & kPlace] the
    // overlap of pair t.
    constexpr std::uint32_t kPlace = 0x7fffffffu;
    auto translate_sums = [&](WorkerScratch& s, std::size_t u, const std::uint64_t* keys,
                              std::size_t count, const std::uint32_t* index, const double* areas) {
        const int i = static_cast<int>(u);
        double acc[kBins];
        for (double& a : acc) a = 0;
        int zbin = kBins, zj = -1;
        for (std::size_t t = 0; t < count; ++t) {
            const int j = static_cast<int>(keys[t] >> 8), b = static_cast<int>(keys[t] & 255);
            const double area = areas[index[t] & kPlace];
            if (area == 0) {
                // Descending neighbours: the first met in a bin.
                if (b < zbin) {
                    zbin = b;
                    zj = j;
                }
                continue;
            }
            const double weight = 1 / area;
            acc[b] = add_nan_first(acc[b], weight / nj.lambda[static_cast<std::size_t>(j)]);
        }
        if (zj >= 0 &&
            (s.zero_bin < 0 || zbin < s.zero_bin || (zbin == s.zero_bin && i < s.zero_centre))) {
            s.zero_bin = zbin;
            s.zero_centre = i;
            s.zero_neighbour = zj;
        }
        const double lambda_i = ci.lambda[u];
        for (int k = 0; k < kBins; ++k) rows[at(u, k)] = acc[k] / lambda_i;
    };

    if (correction == kWindowTranslate) {
        // Two passes over blocks of centres: the pairs of every centre of
        // a block and their shifts, the overlap areas of the whole block
        // in one batch, then each centre's sums in the order above.  A
        // block ends once it holds kBlockPairs pairs, so that the working
        // storage stays bounded for any pattern.
        constexpr std::size_t kGroup = 1024;
        constexpr std::size_t kBlockPairs = std::size_t{1} << 22;
        std::vector<std::vector<std::uint64_t>> keys;
        std::vector<std::size_t> offset;
        CallVector<double> hx, hy;
        std::size_t block = 0;
        while (block < ncentres) {
            std::size_t end = block, pairs = 0;
            while (end < ncentres && pairs < kBlockPairs) {
                const std::size_t group_end = std::min(ncentres, end + kGroup);
                keys.resize(group_end - block);
                parallel_chunks(group_end - end, 16, threads,
                                [&](int worker, std::size_t first, std::size_t last) {
                                    WorkerScratch& s = scratch[static_cast<std::size_t>(worker)];
                                    for (std::size_t v = end + first; v < end + last; ++v) {
                                        file_pairs(s, v, kInfinity);
                                        keys[v - block].assign(s.by_bin.begin(), s.by_bin.end());
                                    }
                                });
                for (std::size_t v = end; v < group_end; ++v) pairs += keys[v - block].size();
                end = group_end;
            }
            const std::size_t centres = end - block;
            offset.assign(centres + 1, 0);
            for (std::size_t v = 0; v < centres; ++v) offset[v + 1] = offset[v] + keys[v].size();
            // Within one pattern in a polygon, a pair of two centres of the
            // block has one area for both orders (a shift and its negative,
            // folded onto one): it is computed for the lower centre and read
            // from there for the higher, which finds it in the list of its
            // pairs with lower centres that those centres' pairs fill.  Every
            // other pair's area is computed.
            constexpr std::uint32_t kMirror = kPlace + 1;
            if (offset[centres] > kPlace) {
                // Over 2^31 pairs within a thousand centres: some 16 GB of
                // keys alone.
                fatal_stop("too many pairs within the distances for the translation sums\n");
            }
            // (A polygon's areas fold a shift onto its negative; a mask's
            // are read off its pixel-pair counts as the shift comes.)
            const bool mirror = same && w.covariance == nullptr;
            auto lower_in_block = [&](std::size_t v, std::size_t j) {
                return mirror && j >= block && j < block + v;
            };
            auto higher_in_block = [&](std::size_t v, std::size_t j) {
                return mirror && j > block + v && j < end;
            };
            CallVector<std::uint32_t> batch_index(offset[centres]);
            std::vector<std::size_t> lower_start(centres + 1, 0);
            std::size_t batch = 0;
            for (std::size_t v = 0; v < centres; ++v) {
                for (std::size_t t = 0; t < keys[v].size(); ++t) {
                    const std::size_t j = static_cast<std::size_t>(keys[v][t] >> 8);
                    if (lower_in_block(v, j)) continue;
                    batch_index[offset[v] + t] = static_cast<std::uint32_t>(batch++);
                    if (higher_in_block(v, j)) ++lower_start[j - block + 1];
                }
            }
            for (std::size_t v = 0; v < centres; ++v) lower_start[v + 1] += lower_start[v];
            // Per higher centre: (lower centre, its pair's place in the
            // batch), lower centres ascending.
            CallVector<std::uint64_t> lower(lower_start[centres]);
            {
                std::vector<std::size_t> fill(lower_start.begin(), lower_start.end() - 1);
                for (std::size_t v = 0; v < centres; ++v) {
                    for (std::size_t t = 0; t < keys[v].size(); ++t) {
                        const std::size_t j = static_cast<std::size_t>(keys[v][t] >> 8);
                        if (higher_in_block(v, j)) {
                            lower[fill[j - block]++] = static_cast<std::uint64_t>(block + v) << 32 |
                                                       batch_index[offset[v] + t];
                        }
                    }
                }
            }
            if (mirror) {
                // Each higher centre's lower pairs by lower centre: slot[c]
                // holds the place of (c, v) for the centre v that stamped it.
                CallVector<std::uint32_t> slot(centres), stamp(centres);
                std::fill(stamp.begin(), stamp.end(), kMirror);
                for (std::size_t v = 0; v < centres; ++v) {
                    for (std::size_t l = lower_start[v]; l < lower_start[v + 1]; ++l) {
                        const std::size_t c = static_cast<std::size_t>(lower[l] >> 32) - block;
                        slot[c] = static_cast<std::uint32_t>(lower[l] & 0xffffffffu);
                        stamp[c] = static_cast<std::uint32_t>(v);
                    }
                    for (std::size_t t = 0; t < keys[v].size(); ++t) {
                        const std::size_t j = static_cast<std::size_t>(keys[v][t] >> 8);
                        if (!lower_in_block(v, j)) continue;
                        batch_index[offset[v] + t] =
                            stamp[j - block] == v
                                ? slot[j - block] | kMirror
                                : static_cast<std::uint32_t>(batch++);  // no reverse pair
                    }
                }
            }
            hx = CallVector<double>(batch);
            hy = CallVector<double>(batch);
            for (std::size_t v = 0; v < centres; ++v) {
                const int i = static_cast<int>(block + v);
                for (std::size_t t = 0; t < keys[v].size(); ++t) {
                    const std::uint32_t b = batch_index[offset[v] + t];
                    if (b & kMirror) continue;
                    const int j = static_cast<int>(keys[v][t] >> 8);
                    hx[b] = nj.x[j] - ci.x[i];
                    hy[b] = nj.y[j] - ci.y[i];
                }
            }
            CallVector<double> batch_area(batch);
            shift_areas(w, hx.data(), hy.data(), batch, batch_area.data(), threads);
            parallel_chunks(
                centres, 16, threads, [&](int worker, std::size_t first, std::size_t last) {
                    WorkerScratch& s = scratch[static_cast<std::size_t>(worker)];
                    for (std::size_t v = first; v < last; ++v) {
                        translate_sums(s, block + v, keys[v].data(), keys[v].size(),
                                       batch_index.data() + offset[v], batch_area.data());
                    }
                });
            block = end;
        }
    } else {
        parallel_chunks(
            ncentres, 16, threads, [&](int worker, std::size_t first, std::size_t last) {
                WorkerScratch& s = scratch[static_cast<std::size_t>(worker)];
                double acc[kBins];
                for (std::size_t u = first; u < last; ++u) {
                    const int i = static_cast<int>(u);
                    const double xi = ci.x[i], yi = ci.y[i];
                    for (double& a : acc) a = 0;
                    const bool finite = std::isfinite(xi) && std::isfinite(yi);
                    if (border_code(correction)) {
                        border[u] = finite ? w.geometry.boundary_distance(xi, yi) : 0;
                    }
                    // A border pair counts only when its distance is within the
                    // centre's distance to the boundary.
                    const double reach_i = correction == kWindowBorder ? border[u] : kInfinity;
                    if (file_pairs(s, u, reach_i)) {
                        double wind = 0;
                        if (correction == kWindowIsotropic) {
                            wind = w.geometry.winding(xi, yi, w.geometry.boundary_distance(xi, yi));
                            w.geometry.near_edges(xi, yi, edge_reach, &s.near);
                        }
                        for (const std::uint64_t key : s.by_bin) {
                            const int j = static_cast<int>(key >> 8),
                                      b = static_cast<int>(key & 255);
                            const double xj = nj.x[j], yj = nj.y[j];
                            double weight = 1.0;
                            if (correction == kWindowIsotropic) {
                                const double d = point_distance(xi, yi, xj, yj);
                                weight =
                                    trimmed_isotropic_weight(circle_angle_inside(s.near, wind, d));
                            }
                            acc[b] = add_nan_first(acc[b],
                                                   weight / nj.lambda[static_cast<std::size_t>(j)]);
                        }
                    }
                    const double lambda_i = ci.lambda[u];
                    for (int k = 0; k < kBins; ++k) rows[at(u, k)] = acc[k] / lambda_i;
                }
            });
    }

    int best_bin = -1, best_i = -1, best_j = -1;
    for (const WorkerScratch& s : scratch) {
        if (s.zero_bin < 0) continue;
        if (best_bin < 0 || s.zero_bin < best_bin ||
            (s.zero_bin == best_bin && s.zero_centre < best_i)) {
            best_bin = s.zero_bin;
            best_i = s.zero_centre;
            best_j = s.zero_neighbour;
        }
    }
    if (best_bin >= 0) {
        *zero_i = best_i;
        *zero_j = best_j;
        return false;
    }

    for (int m = 0; m <= kBins; ++m) K[m] = 0;
    if (!border_code(correction)) {
        for (int k = 0; k < kBins; ++k) {
            K[k + 1] = K[k + 1] + K[k];
            for (std::size_t u = 0; u < ncentres; ++u) {
                K[k + 1] = add_nan_first(K[k + 1], rows[at(u, k)]);
            }
        }
        return true;
    }
    for (int m = 0; m <= kBins; ++m) K_border[m] = 0;
    for (std::size_t u = 0; u < ncentres; ++u) {
        double c = 0;
        for (int m = 0; m <= kBins; ++m) {
            if (m > 0) c = add_nan_first(c, rows[at(u, m - 1)]);
            const bool counts = correction == kWindowBorder
                                    ? m == 0 || border[u] > (m - 1) * width
                                    : border[u] >= (m * width) * kReachSlack;
            if (counts) {
                K[m] = add_nan_first(K[m], c);
                K_border[m] = add_nan_first(K_border[m], 1 / ci.lambda[u]);
            }
        }
    }
    return true;
}

/* The uncorrected and border sums of one call from the K sums' pair loops:
 * every term of a pair there is 1 / lambda_j, whatever the window, and the
 * per-centre bin sums S(i, k) of those loops are formed as window_sums
 * forms them (the same pairs, descending neighbour within a bin, each sum as
 * add_nan_first forms it, then divided by lambda_i).  Code 0 is then the
 * K sums of Ktrans with weight 1, whose fold is window_sums' fold.  Codes
 * 3 and 4 fold the sums of each centre in centre order, so the centres are
 * taken in blocks of consecutive indices whose sums fit the bin-sum budget,
 * each block folded before the next; code 3 files a centre's pairs only
 * within its distance to the boundary, as window_sums does. */
void unit_weight_sums(const CallWindow& w, const fast::Pattern& ci, const fast::Pattern& nj,
                      bool same, double max_t, int correction, const fast::Tuning& tuning,
                      double* K, double* K_border) {
    const fast::PairKind pairs = same ? fast::PairKind::kWithin : fast::PairKind::kCross;
    if (correction == kWindowNone) {
        fast::ZeroOverlap never;  // weight 1: no pair stops the call
        fast::k_function(ci, nj, pairs, max_t, K, kNoCorrection, 0, 0, tuning, &never);
        return;
    }
    const double width = max_t / kBins;
    const std::size_t ncentres = count_of(ci.n);
    const int threads =
        thread_count_for(window_k_work(w, ci.n, nj.x, nj.y, nj.n, max_t, correction));
    const bool capped = correction == kWindowBorder;
    CallVector<double> border(ncentres), squared(capped ? ncentres : 0);
    parallel_chunks(ncentres, 64, threads, [&](int, std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            const double x = ci.x[u], y = ci.y[u];
            border[u] =
                std::isfinite(x) && std::isfinite(y) ? w.geometry.boundary_distance(x, y) : 0;
            if (capped) squared[u] = fast::squared_cap(border[u]);
        }
    });
    const fast::UnitBinSums sums(ci, nj, pairs, max_t, threads, tuning);
    const std::size_t block = std::max<std::size_t>(
        1, std::min(ncentres, tuning.bin_sum_budget / static_cast<std::size_t>(kBins)));
    CallVector<double> rows(block * kBins);
    for (int m = 0; m <= kBins; ++m) K[m] = K_border[m] = 0;
    for (std::size_t first = 0; first < ncentres; first += block) {
        const std::size_t last = std::min(ncentres, first + block);
        sums.rows(first, last, capped ? border.data() : nullptr, capped ? squared.data() : nullptr,
                  rows.data());
        // Four centres side by side: their running sums C(i, m) are
        // independent, and each K[m] still takes them in centre order.
        constexpr std::size_t kSide = 4;
        for (std::size_t u = first; u < last; u += kSide) {
            const std::size_t g = std::min(kSide, last - u);
            const double* row[kSide];
            double c[kSide], inverse[kSide], b[kSide];
            for (std::size_t t = 0; t < g; ++t) {
                row[t] = rows.data() + (u + t - first) * kBins;
                c[t] = 0;
                inverse[t] = 1 / ci.lambda[u + t];
                b[t] = border[u + t];
            }
            for (int m = 0; m <= kBins; ++m) {
                for (std::size_t t = 0; t < g; ++t) {
                    if (m > 0) c[t] = add_nan_first(c[t], row[t][m - 1]);
                }
                for (std::size_t t = 0; t < g; ++t) {
                    const bool counts = correction == kWindowBorder
                                            ? m == 0 || b[t] > (m - 1) * width
                                            : b[t] >= (m * width) * kReachSlack;
                    if (counts) {
                        K[m] = add_nan_first(K[m], c[t]);
                        K_border[m] = add_nan_first(K_border[m], inverse[t]);
                    }
                }
            }
        }
        if (interrupt_pending()) throw HostInterrupt{};
    }
}

/* A call of the uncorrected or border sums on the K sums' pair loops: the
 * window (one that is not sound stops the call with why), the patterns,
 * the sums. */
template <class MakeWindow>
void run_unit_weight_call(MakeWindow&& make_window, const double* xi, const double* yi, int ni,
                          double* pari, const double* xj, const double* yj, int nj, double* parj,
                          bool cross, int parametric, double max_t, int correction,
                          const fast::Tuning& tuning, double* K, double* K_border) {
    std::unique_ptr<CallWindow> w = make_window(max_t);
    if (!w->geometry.problem().empty()) {
        const std::string why = w->geometry.problem();
        w.reset();
        fatal_stop("%s\n", why.c_str());
    }
    const fast::Pattern pi = fast::make_pattern(xi, yi, ni, pari, parametric);
    const fast::Pattern pj_own = cross ? fast::make_pattern(xj, yj, nj, parj, parametric)
                                       : fast::Pattern{nullptr, nullptr, 0, {}, {}};
    unit_weight_sums(*w, pi, cross ? pj_own : pi, !cross, max_t, correction, tuning, K, K_border);
}

/* One call: the patterns, the sums, and the stop for a zero-overlap pair
 * once every array of the call is released. */
template <class MakeWindow>
void run_window_call(MakeWindow&& make_window, const double* xi, const double* yi, int ni,
                     double* pari, const double* xj, const double* yj, int nj, double* parj,
                     bool cross, int parametric, double max_t, int correction, double* K,
                     double* K_border) {
    check_code(correction);
    const fast::Tuning tuning = fast::current_tuning();
    if (tuning.window_fast_pairs && (correction == kWindowNone || border_code(correction))) {
        run_unit_weight_call(make_window, xi, yi, ni, pari, xj, yj, nj, parj, cross, parametric,
                             max_t, correction, tuning, K, K_border);
        return;
    }
    run_window_sums(
        [&] { return make_window(max_t); }, xi, yi, ni, pari, xj, yj, nj, parj, cross, parametric,
        [&](CallWindow* w, const PatternValues& pi, const PatternValues& pj, int* zi, int* zj) {
            if (correction == kWindowTranslate) {
                choose_overlap_method(w, expected_pairs(pi.n, pj.x, pj.y, pj.n, max_t));
            }
            return window_sums(*w, pi, pj, !cross, max_t, correction, K, K_border, zi, zj);
        });
}

/* A polygon's window; its overlap areas cover the shifts of pairs filed
 * below max_t. */
std::unique_ptr<CallWindow> filed_polygon_window(int* rings, int* ring_length, double* vx,
                                                 double* vy, double max_t) {
    const double bound = filing_distance_bound(max_t / kBins, kBins);
    return polygon_window(rings, ring_length, vx, vy, bound >= 0 ? coordinate_reach(bound) : 0);
}

/* A mask's window; the pixel-pair counts cover the shifts of pairs filed
 * below max_t (with translation). */
std::unique_ptr<CallWindow> filed_mask_window(const MaskGrid& g, double max_t, bool counts) {
    const double bound = filing_distance_bound(max_t / kBins, kBins);
    return mask_window(g, bound >= 0 ? coordinate_reach(bound) : 0, counts);
}

}  // namespace
}  // namespace inhompp

using inhompp::guarded_call;

extern "C" {

void Kpoly(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
           int* rings, int* ring_length, double* vertexx, double* vertexy) {
    guarded_call([&] {
        inhompp::run_window_call(
            [&](double t) {
                return inhompp::filed_polygon_window(rings, ring_length, vertexx, vertexy, t);
            },
            pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr, false, *parametric,
            *max_t, *correction, K_estimatedat, K_border_weights);
    });
}

void Kpoly_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
                 int* rings, int* ring_length, double* vertexx, double* vertexy) {
    guarded_call([&] {
        inhompp::run_window_call(
            [&](double t) {
                return inhompp::filed_polygon_window(rings, ring_length, vertexx, vertexy, t);
            },
            pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj, parj, true,
            *parametric, *max_t, *correction, K_estimatedat, K_border_weights);
    });
}

void Kmask(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
           int* mask_dim, double* mask_grid, int* pixels) {
    guarded_call([&] {
        const bool counts = *correction == inhompp::kWindowTranslate;
        inhompp::run_window_call(
            [&](double t) {
                return inhompp::filed_mask_window(inhompp::mask_of(mask_dim, mask_grid, pixels), t,
                                                  counts);
            },
            pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr, false, *parametric,
            *max_t, *correction, K_estimatedat, K_border_weights);
    });
}

void Kmask_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
                 int* mask_dim, double* mask_grid, int* pixels) {
    guarded_call([&] {
        const bool counts = *correction == inhompp::kWindowTranslate;
        inhompp::run_window_call(
            [&](double t) {
                return inhompp::filed_mask_window(inhompp::mask_of(mask_dim, mask_grid, pixels), t,
                                                  counts);
            },
            pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj, parj, true,
            *parametric, *max_t, *correction, K_estimatedat, K_border_weights);
    });
}

void overlap_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* nshift,
                  double* hx, double* hy, double* area) {
    guarded_call([&] {
        const inhompp::WindowGeometry w =
            inhompp::WindowGeometry::polygon(vertexx, vertexy, ring_length, *rings);
        if (!w.problem().empty()) inhompp::fatal_stop("%s\n", w.problem().c_str());
        for (int k = 0; k < *nshift; ++k) area[k] = w.overlap(hx[k], hy[k]);
    });
}

void overlap_mask(int* mask_dim, double* mask_grid, int* pixels, int* nshift, double* hx,
                  double* hy, double* area) {
    guarded_call([&] {
        const inhompp::MaskGrid g = inhompp::mask_of(mask_dim, mask_grid, pixels);
        const inhompp::WindowGeometry w = inhompp::WindowGeometry::mask(g);
        if (!w.problem().empty()) inhompp::fatal_stop("%s\n", w.problem().c_str());
        double reach = 0;
        for (int k = 0; k < *nshift; ++k) {
            reach = std::max({reach, std::fabs(hx[k]), std::fabs(hy[k])});
        }
        const inhompp::MaskCovariance cov(g, inhompp::mask_reach(reach, g.xstep, g.ncol),
                                          inhompp::mask_reach(reach, g.ystep, g.nrow));
        for (int k = 0; k < *nshift; ++k) area[k] = cov.overlap(hx[k], hy[k]);
    });
}

void bdist_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* n,
                double* pointsx, double* pointsy, double* distance_out) {
    guarded_call([&] {
        const inhompp::WindowGeometry w =
            inhompp::WindowGeometry::polygon(vertexx, vertexy, ring_length, *rings);
        if (!w.problem().empty()) inhompp::fatal_stop("%s\n", w.problem().c_str());
        for (int k = 0; k < *n; ++k) distance_out[k] = w.boundary_distance(pointsx[k], pointsy[k]);
    });
}

void held_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* n,
               double* pointsx, double* pointsy, int* held_out) {
    guarded_call([&] {
        const inhompp::WindowGeometry w =
            inhompp::WindowGeometry::polygon(vertexx, vertexy, ring_length, *rings);
        if (!w.problem().empty()) inhompp::fatal_stop("%s\n", w.problem().c_str());
        for (int k = 0; k < *n; ++k) {
            const double x = pointsx[k], y = pointsy[k];
            if (!std::isfinite(x) || !std::isfinite(y)) {
                held_out[k] = 0;
                continue;
            }
            // On the boundary the winding is a share between 0 and 1; clear
            // of it, 1 inside and 0 outside or in a hole.
            const double d = w.boundary_distance(x, y);
            held_out[k] = d == 0 || w.winding(x, y, d) > 0.5 ? 1 : 0;
        }
    });
}

void bdist_mask(int* mask_dim, double* mask_grid, int* pixels, int* n, double* pointsx,
                double* pointsy, double* distance_out) {
    guarded_call([&] {
        const inhompp::WindowGeometry w =
            inhompp::WindowGeometry::mask(inhompp::mask_of(mask_dim, mask_grid, pixels));
        if (!w.problem().empty()) inhompp::fatal_stop("%s\n", w.problem().c_str());
        for (int k = 0; k < *n; ++k) distance_out[k] = w.boundary_distance(pointsx[k], pointsy[k]);
    });
}

}  // extern "C"
