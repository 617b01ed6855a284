/*
 * What every sum over point pairs in a polygon or mask window shares: the
 * patterns with their intensities, the window of a call (its boundary, and
 * for a mask the pixel-pair counts of its overlap areas), the overlap area
 * of a shift with a per-worker cache, and the stop for a pair with no
 * overlap area.
 */
#ifndef INHOMPP_WINDOW_CALLS_H
#define INHOMPP_WINDOW_CALLS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <unordered_map>

#include "call_memory.h"
#include "host.h"
#include "pair_work.h"
#include "polygon_covariance.h"
#include "window_geometry.h"

namespace inhompp {

/* A pattern's coordinates and its intensity at each point: the values
 * given (parametric 0) or the log-cubic intensity of the parameters. */
struct PatternValues {
    const double* x;
    const double* y;
    int n;
    CallVector<double> lambda;
};

PatternValues pattern_values(const double* x, const double* y, int n, double* par, int parametric);

/* The window of a call: its boundary, and for a mask the pixel-pair counts
 * that give its overlap areas.  For a polygon, the reach of the shifts the
 * call needs (fixed before any batch; 0: areas one shift at a time) and the
 * overlap areas' structure for batches, built at the first batch. */
struct CallWindow {
    WindowGeometry geometry;
    std::unique_ptr<MaskCovariance> covariance;
    double reach = 0;
    /* Few pairs: a polygon's areas one shift at a time (the structure's
     * build would cost more than it saves).  Chosen once per call. */
    bool per_shift = false;
    /* The structure's explicit pairs in AVX vectors, eight lanes where the
     * machine has AVX-512F and the settings allow them (the same doubles),
     * and the number of shifts up to sign the call expects (for its cells). */
    bool avx = false, avx512 = false;
    double expected_shifts = 0;
    mutable std::once_flag polygon_built;
    mutable std::shared_ptr<const PolygonCovariance> polygon;
};

/* The overlap structure of a polygon for the shifts up to `reach`, as
 * PolygonCovariance builds it from these arguments: the one kept from an
 * earlier call when the window's edges and every argument but `threads`
 * are the same bit for bit (the same structure, so the same areas), else
 * built now and kept for the calls that follow.  At most kKeptStructures
 * structures are kept, the most recently used, and none beyond
 * kKeptStructureBytes in all; a structure larger than that is not kept. */
constexpr std::size_t kKeptStructures = 2;
constexpr std::size_t kKeptStructureBytes = std::size_t{512} << 20;
std::shared_ptr<const PolygonCovariance> polygon_structure(const WindowGeometry& window,
                                                           double reach, bool avx,
                                                           double expected_shifts, int threads,
                                                           bool avx512);
/* The number of structures kept (tests), and their release. */
std::size_t kept_structure_count();
void release_kept_structures();

/* From the entry points' arguments: a polygon's rings (with the reach of
 * the call's shifts, if known), a mask's grid. */
std::unique_ptr<CallWindow> polygon_window(int* rings, int* ring_length, double* vx, double* vy,
                                           double reach = 0);
MaskGrid mask_of(int* mask_dim, double* mask_grid, int* pixels);
/* A mask's window; with `counts`, the pixel-pair counts cover the shifts
 * up to `reach` along each axis. */
std::unique_ptr<CallWindow> mask_window(const MaskGrid& g, double reach, bool counts);

/* The overlap areas a worker has met, by the bits of the shift. */
struct ShiftKey {
    std::uint64_t x, y;
    bool operator==(const ShiftKey& o) const { return x == o.x && y == o.y; }
};
struct ShiftHash {
    std::size_t operator()(const ShiftKey& k) const {
        return static_cast<std::size_t>(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + (k.x >> 17)));
    }
};
using ShiftAreas = std::unordered_map<ShiftKey, double, ShiftHash>;

/* |W n (W + h)|.  A shift and its negative share the value computed at
 * the one whose x (then y) is positive, so that a pair's area does not
 * depend on which of its points is the centre. */
double shift_area(const CallWindow& w, double hx, double hy, ShiftAreas* cache);

/* The overlap areas of many shifts at once: area[k] = |W n (W + h_k)|,
 * each shift and its negative sharing one value as in shift_area, on up
 * to `threads` workers.  A shift's value does not depend on the other
 * shifts of the batch nor on the thread count.  A mask's areas are
 * shift_area's; a polygon's come from PolygonCovariance (within 1e-7 of
 * the exact area relatively, its zero areas overlap()'s), shifts beyond
 * the reach from overlap(); without a reach, or when the call chose so,
 * shift_area's. */
void shift_areas(const CallWindow& w, const double* hx, const double* hy, std::size_t n,
                 double* area, int threads = 1);

/* The expected work of a window call's sums (pair_work.h): a mask's
 * translation areas are read off its pixel-pair counts, a polygon's cost
 * with its edges. */
inline CallWork window_k_work(const CallWindow& w, int centres, const double* x, const double* y,
                              int neighbours, double max_t, int correction) {
    return window_k_work(w.covariance != nullptr, w.geometry.edges().size(), centres, x, y,
                         neighbours, max_t, correction);
}

/* Chooses, for the whole call, how a polygon's areas are computed: one
 * shift at a time when the call expects fewer pairs than the polygon has
 * edges (the batch structure's build costs about a thousand per-shift sums
 * on a polygon of 2300 edges), else the batch structure, whose cells follow
 * the expected number of shifts rounded to a power of 2^(1/4), so that
 * calls on patterns of about the same size in one window (a simulation
 * envelope) share one kept structure. */
void choose_overlap_method(CallWindow* w, double expected_pairs);

/* The stop for a pair of points with no overlap area. */
[[noreturn]] void stop_for_pair(double x1, double y1, double x2, double y2);

/* One window call: the window from make_window() (a window that is not
 * sound stops the call with why), the patterns with their intensities, and
 * sums(&window, pi, pj, &zi, &zj), which returns false with the first pair
 * (zi, zj) that has no overlap area: that pair stops the call once every
 * array of the call is released. */
template <class MakeWindow, class Sums>
void run_window_sums(MakeWindow&& make_window, const double* xi, const double* yi, int ni,
                     double* pari, const double* xj, const double* yj, int nj, double* parj,
                     bool cross, int parametric, Sums&& sums) {
    double p1x = 0, p1y = 0, p2x = 0, p2y = 0;
    {
        std::unique_ptr<CallWindow> w = make_window();
        if (!w->geometry.problem().empty()) {
            const std::string why = w->geometry.problem();
            w.reset();
            fatal_stop("%s\n", why.c_str());
        }
        const PatternValues pi = pattern_values(xi, yi, ni, pari, parametric);
        const PatternValues pj_own = cross ? pattern_values(xj, yj, nj, parj, parametric)
                                           : PatternValues{nullptr, nullptr, 0, {}};
        const PatternValues& pj = cross ? pj_own : pi;
        int zi = 0, zj = 0;
        if (sums(w.get(), pi, pj, &zi, &zj)) return;
        p1x = pi.x[zi];
        p1y = pi.y[zi];
        p2x = pj.x[zj];
        p2y = pj.y[zj];
    }
    stop_for_pair(p1x, p1y, p2x, p2y);
}

}  // namespace inhompp

#endif
