/*
 * Pair correlation sums in polygon and mask windows (window_pcf.h).
 *
 * The pairs come from the cell search of the fast estimators (PairGrid):
 * the grid proposes a superset, and each candidate is decided by the bin
 * rule and the bandwidth test themselves.  Centres are taken in blocks of
 * ascending index; within a block the workers take chunks of centres, list
 * each centre's weighted pairs in order (bins ascending, neighbours
 * descending), weight them, and write the centre's 100 sums into its own
 * line.  The translation weights of a chunk come from one batch of shifts
 * (shift_areas), so that a method that serves many shifts at once serves the
 * whole chunk.  Each block's lines are folded on the calling thread in
 * centre order, so the doubles written do not depend on the thread count.
 */
#include "window_pcf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "call_memory.h"
#include "fast_pcf_lanes.h"
#include "host.h"
#include "pair_grid.h"
#include "pair_primitives.h"
#include "pair_work.h"
#include "threads.h"
#include "tuning.h"
#include "window_calls.h"
#include "window_geometry.h"

namespace inhompp {
namespace {

using fast::PcfEntry;
using fast::PcfLanes;
using fast::PcfScan;

/* Cells a quarter of the reach wide, as in the K sums of the windows. */
constexpr int kSpan = 4;
/* Centres per block: their lines (100 doubles each) stay a few megabytes. */
constexpr std::size_t kBlock = 4096;

enum PcfWindowCorrection {
    kPcfNone = 0,
    kPcfTranslate = 1,
    kPcfIsotropic = 2,
};

/* A weighted pair of a centre before the list is put in order. */
struct PairKey {
    int bin;
    int j;
    int weighted_at;  // the first evaluation distance that weights the pair
    double d;
};

/* The first zero-overlap pair a worker met, in the order (first weighting
 * distance, centre, list position). */
struct ZeroPair {
    int l = 0, i = -1, j = -1;
    std::size_t pos = 0;
    bool found() const { return i >= 0; }
    bool before(int l2, int i2, std::size_t pos2) const {
        if (!found()) return true;
        if (l2 != l) return l2 < l;
        if (i2 != i) return i2 < i;
        return pos2 < pos;
    }
    void offer(int l2, int i2, std::size_t pos2, int j2) {
        if (!before(l2, i2, pos2)) return;
        l = l2;
        i = i2;
        pos = pos2;
        j = j2;
    }
};

struct alignas(64) WorkerScratch {
    std::vector<int> candidates;
    std::vector<PairKey> keys;
    std::vector<PcfEntry> entries;     // the chunk's centres' pairs, centre after centre
    std::vector<std::size_t> start;    // each chunk centre's first entry
    std::vector<int> neighbour;        // the neighbour of each entry
    std::vector<int> weighted_at;      // its first weighting distance
    std::vector<double> hx, hy, area;  // the chunk's shifts (translation)
    // A polygon's areas met so far, by shift, and the chunk's shifts not
    // among them: only those go to shift_areas.
    ShiftAreas known;
    std::unordered_map<ShiftKey, std::size_t, ShiftHash> pending;
    std::vector<std::size_t> slot;  // per entry: its shift's place among the new ones
    std::vector<double> new_hx, new_hy, new_area;
    std::vector<WindowGeometry::NearEdge> near;
    ZeroPair zero;
};

/* A shift and its negative as one key (the overlap areas of the two are
 * equal, and shift_areas gives them one value), -0 as +0. */
ShiftKey shift_key(double hx, double hy) {
    if (hx < 0 || (hx == 0 && hy < 0)) {
        hx = -hx;
        hy = -hy;
    }
    hx += 0.0;
    hy += 0.0;
    ShiftKey key;
    std::memcpy(&key.x, &hx, sizeof hx);
    std::memcpy(&key.y, &hy, sizeof hy);
    return key;
}

/* s->area[e] for the shifts s->hx[e], s->hy[e] of a polygon: the areas met
 * before from the worker's record, the others from one shift_areas call on
 * the distinct new shifts.  A shift's area does not depend on the batch it
 * comes in, so the doubles are those of one call on all the shifts. */
void known_or_new_areas(const CallWindow& w, WorkerScratch* s) {
    constexpr std::size_t kNew = SIZE_MAX;
    const std::size_t n = s->hx.size();
    if (s->known.size() >= (std::size_t{1} << 22)) s->known.clear();
    s->pending.clear();
    s->new_hx.clear();
    s->new_hy.clear();
    s->slot.assign(n, kNew);
    for (std::size_t e = 0; e < n; ++e) {
        const ShiftKey key = shift_key(s->hx[e], s->hy[e]);
        const auto found = s->known.find(key);
        if (found != s->known.end()) {
            s->area[e] = found->second;
            continue;
        }
        const auto queued = s->pending.emplace(key, s->new_hx.size());
        if (queued.second) {
            s->new_hx.push_back(s->hx[e]);
            s->new_hy.push_back(s->hy[e]);
        }
        s->slot[e] = queued.first->second;
    }
    if (s->new_hx.empty()) return;
    s->new_area.resize(s->new_hx.size());
    shift_areas(w, s->new_hx.data(), s->new_hy.data(), s->new_hx.size(), s->new_area.data());
    for (std::size_t e = 0; e < n; ++e) {
        if (s->slot[e] != kNew) s->area[e] = s->new_area[s->slot[e]];
    }
    for (const auto& p : s->pending) s->known.emplace(p.first, s->new_area[p.second]);
}

void check_code(int correction) {
    if (correction < kPcfNone || correction > kPcfIsotropic) {
        fatal_stop("unknown pair correlation window correction code %d\n", correction);
    }
}

/* The sums of one call; returns false with the first zero-overlap pair in
 * *zero_i, *zero_j when the translation correction meets one. */
bool window_pcf_sums(const CallWindow& w, const PatternValues& ci, const PatternValues& nj,
                     bool same, double max_t, double bw, int correction, int adaptive,
                     int kerneltype, double* g, int* zero_i, int* zero_j) {
    for (int l = 0; l < kPcfDistances; ++l) g[l] = 0;
    const double width = bin_width(max_t);
    const PcfScan scan(bw / width);
    if (scan.kmax < 0) return true;  // no bin is ever scanned
    const int bins = scan.kmax + 1;
    const std::size_t ncentres = count_of(ci.n);
    // The pairs within reach of the scanned bins, costed as the K sums'
    // pairs of the same window and correction.
    const int threads =
        thread_count_for(window_k_work(w, ci.n, nj.x, nj.y, nj.n, bins * width, correction));
    const double bound = filing_distance_bound(width, bins);
    std::unique_ptr<PairGrid> grid;
    if (bound >= 0 && nj.n > 0) {
        grid.reset(new PairGrid(nj.x, nj.y, nj.n, coordinate_reach(bound), kSpan, threads));
    }
    if (grid == nullptr) return true;  // no pair has a bin
    // Edges within this reach of a centre can cut the circle of any filed
    // pair.
    const double edge_reach = coordinate_reach(bound) * 2;
    const PcfLanes lanes(width, bw, adaptive, kerneltype, fast::current_tuning().avx());
    std::vector<WorkerScratch> scratch(static_cast<std::size_t>(threads < 1 ? 1 : threads));
    // An exact polygon overlap is costly per shift: larger chunks make
    // larger batches of shifts.
    const bool polygon_shifts = correction == kPcfTranslate && w.covariance == nullptr;
    const std::size_t chunk = polygon_shifts ? 64 : 16;
    const std::size_t line = kPcfDistances;
    CallVector<double> rows(std::min(ncentres, kBlock) * line);

    for (std::size_t block = 0; block < ncentres; block += kBlock) {
        const std::size_t count = std::min(kBlock, ncentres - block);
        parallel_chunks(
            count, chunk, threads, [&](int worker, std::size_t first, std::size_t last) {
                WorkerScratch& s = scratch[static_cast<std::size_t>(worker)];
                s.entries.clear();
                s.neighbour.clear();
                s.weighted_at.clear();
                s.start.assign(last - first + 1, 0);
                s.hx.clear();
                s.hy.clear();
                // Each centre's weighted pairs in list order, weighted unless by
                // translation (those come in one batch below).
                for (std::size_t u = first; u < last; ++u) {
                    const int i = static_cast<int>(block + u);
                    const double xi = ci.x[i], yi = ci.y[i];
                    s.start[u - first] = s.entries.size();
                    long cx = 0, cy = 0;
                    if (!grid->home_cell(xi, yi, &cx, &cy)) continue;
                    s.candidates.clear();
                    grid->gather(cx, cy, &s.candidates);
                    s.keys.clear();
                    for (const int j : s.candidates) {
                        if (same && j == i) continue;
                        const double d = point_distance(xi, yi, nj.x[j], nj.y[j]);
                        const int b = bin_of(d, width, bins);
                        if (b < scan.kmin) continue;  // also no bin (-1)
                        const int at = lanes.first_weighting(b, d, scan);
                        if (at == 0) continue;
                        s.keys.push_back(PairKey{b, j, at, d});
                    }
                    std::sort(s.keys.begin(), s.keys.end(), [](const PairKey& a, const PairKey& b) {
                        return a.bin != b.bin ? a.bin < b.bin : a.j > b.j;
                    });
                    if (correction == kPcfIsotropic && !s.keys.empty()) {
                        const double wind =
                            w.geometry.winding(xi, yi, w.geometry.boundary_distance(xi, yi));
                        w.geometry.near_edges(xi, yi, edge_reach, &s.near);
                        for (const PairKey& k : s.keys) {
                            s.entries.push_back(PcfEntry{
                                k.d,
                                trimmed_isotropic_weight(circle_angle_inside(s.near, wind, k.d)),
                                nj.lambda[static_cast<std::size_t>(k.j)], k.bin});
                            s.neighbour.push_back(k.j);
                        }
                    } else {
                        for (const PairKey& k : s.keys) {
                            s.entries.push_back(PcfEntry{
                                k.d, 1.0, nj.lambda[static_cast<std::size_t>(k.j)], k.bin});
                            s.neighbour.push_back(k.j);
                            if (correction == kPcfTranslate) {
                                s.hx.push_back(nj.x[k.j] - xi);
                                s.hy.push_back(nj.y[k.j] - yi);
                                s.weighted_at.push_back(k.weighted_at);
                            }
                        }
                    }
                }
                s.start[last - first] = s.entries.size();
                if (correction == kPcfTranslate && !s.entries.empty()) {
                    s.area.resize(s.entries.size());
                    if (polygon_shifts) {
                        known_or_new_areas(w, &s);
                    } else {
                        shift_areas(w, s.hx.data(), s.hy.data(), s.entries.size(), s.area.data());
                    }
                    for (std::size_t u = first; u < last; ++u) {
                        const std::size_t e0 = s.start[u - first], e1 = s.start[u - first + 1];
                        for (std::size_t e = e0; e < e1; ++e) {
                            if (s.area[e] == 0) {
                                s.zero.offer(s.weighted_at[e], static_cast<int>(block + u), e - e0,
                                             s.neighbour[e]);
                                s.entries[e].weight = 0;
                            } else {
                                s.entries[e].weight = 1 / s.area[e];
                            }
                        }
                    }
                }
                // The centres' sums: the entries of one bin share their
                // evaluation distances.
                for (std::size_t u = first; u < last; ++u) {
                    double acc[kPcfDistances + 1 + fast::kLanePad] = {};
                    const PcfEntry* it = s.entries.data() + s.start[u - first];
                    const PcfEntry* end = s.entries.data() + s.start[u - first + 1];
                    const double lambda_i = ci.lambda[block + u];
                    while (it != end) {
                        const PcfEntry* run = it;
                        while (run != end && run->bin == it->bin) ++run;
                        lanes.add(it, run, lambda_i, scan.first_l[it->bin], scan.last_l[it->bin],
                                  acc);
                        it = run;
                    }
                    double* out = rows.data() + u * line;
                    for (int l = 1; l <= kPcfDistances; ++l) out[l - 1] = acc[l];
                }
            });
        bool zero = false;
        for (const WorkerScratch& s : scratch) zero = zero || s.zero.found();
        if (zero) continue;  // only the first zero-overlap pair is still looked for
        for (std::size_t u = 0; u < count; ++u) {
            const double* row = rows.data() + u * line;
            for (int l = 0; l < kPcfDistances; ++l) g[l] = add_nan_first(g[l], row[l]);
        }
    }

    ZeroPair first;
    for (const WorkerScratch& s : scratch) {
        if (s.zero.found()) first.offer(s.zero.l, s.zero.i, s.zero.pos, s.zero.j);
    }
    if (!first.found()) return true;
    for (int l = 0; l < kPcfDistances; ++l) g[l] = 0;
    *zero_i = first.i;
    *zero_j = first.j;
    return false;
}

/* One call: the range check, the patterns, the sums, and the stop for a
 * zero-overlap pair once every array of the call is released. */
template <class MakeWindow>
void run_window_pcf(MakeWindow&& make_window, const double* xi, const double* yi, int ni,
                    double* pari, const double* xj, const double* yj, int nj, double* parj,
                    bool cross, int parametric, double max_t, double bw, int correction,
                    int adaptive, int kerneltype, double* g) {
    check_code(correction);
    check_extended_range(max_t, bin_width(max_t), bw);
    run_window_sums(
        make_window, xi, yi, ni, pari, xj, yj, nj, parj, cross, parametric,
        [&](CallWindow* w, const PatternValues& pi, const PatternValues& pj, int* zi, int* zj) {
            if (correction == kPcfTranslate) {
                choose_overlap_method(w, expected_pairs(pi.n, pj.x, pj.y, pj.n, max_t + bw));
            }
            return window_pcf_sums(*w, pi, pj, !cross, max_t, bw, correction, adaptive, kerneltype,
                                   g, zi, zj);
        });
}

/* The reach along each axis of every pair in the scanned bins. */
double scanned_reach(double max_t, double bw) {
    const double width = bin_width(max_t);
    const PcfScan scan(bw / width);
    const double bound = scan.kmax < 0 ? -1 : filing_distance_bound(width, scan.kmax + 1);
    return bound >= 0 ? coordinate_reach(bound) : 0;
}

/* A polygon's window; its overlap structure covers the shifts of every pair
 * in the scanned bins, fixed before any worker starts (so that a shift's
 * area does not depend on which batch comes first). */
std::unique_ptr<CallWindow> pcf_polygon_window(int* rings, int* ring_length, double* vx, double* vy,
                                               double max_t, double bw) {
    return polygon_window(rings, ring_length, vx, vy, scanned_reach(max_t, bw));
}

/* A mask's window; for the translation correction the pixel-pair counts
 * cover the shifts of every pair in the scanned bins. */
std::unique_ptr<CallWindow> pcf_mask_window(int* mask_dim, double* mask_grid, int* pixels,
                                            double max_t, double bw, int correction) {
    return mask_window(mask_of(mask_dim, mask_grid, pixels), scanned_reach(max_t, bw),
                       correction == kPcfTranslate);
}

}  // namespace
}  // namespace inhompp

using inhompp::guarded_call;

extern "C" {

void gpoly(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
           int* adaptive, int* kerneltype, int* rings, int* ring_length, double* vertexx,
           double* vertexy) {
    guarded_call([&] {
        inhompp::run_window_pcf(
            [&] {
                return inhompp::pcf_polygon_window(rings, ring_length, vertexx, vertexy, *max_t,
                                                   *bandwidth);
            },
            pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr, false, *parametric,
            *max_t, *bandwidth, *correction, *adaptive, *kerneltype, g_estimatedat);
    });
}

void gpoly_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
                 int* adaptive, int* kerneltype, int* rings, int* ring_length, double* vertexx,
                 double* vertexy) {
    guarded_call([&] {
        inhompp::run_window_pcf(
            [&] {
                return inhompp::pcf_polygon_window(rings, ring_length, vertexx, vertexy, *max_t,
                                                   *bandwidth);
            },
            pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj, parj, true,
            *parametric, *max_t, *bandwidth, *correction, *adaptive, *kerneltype, g_estimatedat);
    });
}

void gmask(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
           int* adaptive, int* kerneltype, int* mask_dim, double* mask_grid, int* pixels) {
    guarded_call([&] {
        inhompp::run_window_pcf(
            [&] {
                return inhompp::pcf_mask_window(mask_dim, mask_grid, pixels, *max_t, *bandwidth,
                                                *correction);
            },
            pointsx, pointsy, *ant_pkt_dat, par, nullptr, nullptr, 0, nullptr, false, *parametric,
            *max_t, *bandwidth, *correction, *adaptive, *kerneltype, g_estimatedat);
    });
}

void gmask_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
                 int* adaptive, int* kerneltype, int* mask_dim, double* mask_grid, int* pixels) {
    guarded_call([&] {
        inhompp::run_window_pcf(
            [&] {
                return inhompp::pcf_mask_window(mask_dim, mask_grid, pixels, *max_t, *bandwidth,
                                                *correction);
            },
            pointsxi, pointsyi, *ant_pkt_dati, pari, pointsxj, pointsyj, *ant_pkt_datj, parj, true,
            *parametric, *max_t, *bandwidth, *correction, *adaptive, *kerneltype, g_estimatedat);
    });
}

}  // extern "C"
