/*
 * The pieces every polygon and mask window call shares (window_calls.h).
 */
#include "window_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "Klocnon.h"
#include "host.h"
#include "pair_primitives.h"
#include "tuning.h"

namespace inhompp {

// Builds the window of a polygon or mask call and supplies overlap areas for its shifts. A mask
// with pixel-pair counts reads areas from them; otherwise each shift is computed on its own or
// goes through a batch structure that shift_areas builds once per window. choose_overlap_method
// sets the fields that steer this choice, so it has to run before the first shift_areas call on
// that window. Batch structures outlive the call in one list guarded by kept_mutex, where later
// calls with the same edges and settings find them.
PatternValues pattern_values(const double* x, const double* y, int n, double* par, int parametric) {
    PatternValues p{x, y, n, CallVector<double>(count_of(n))};
    for (int i = 0; i < n; ++i) {
        p.lambda[static_cast<std::size_t>(i)] =
            parametric == 0 ? par[i] : lm(Point{x[i], y[i], 0, nullptr}, par, i, parametric);
    }
    return p;
}

double shift_area(const CallWindow& w, double hx, double hy, ShiftAreas* cache) {
    if (w.covariance != nullptr) return w.covariance->overlap(hx, hy);
    // Folds a shift and its negative onto one: (-3, 2) becomes (3, -2), and (0, -2) becomes (0,
    // 2).
    if (hx < 0 || (hx == 0 && hy < 0)) {
        hx = -hx;
        hy = -hy;
    }
    // The key compares bits, so a zero sign left by the negation, as in (-3, 0) to (3, -0), would
    // miss the entry of (3, 0).
    hx += 0.0;  // -0 as +0
    hy += 0.0;
    ShiftKey key;
    std::memcpy(&key.x, &hx, sizeof hx);
    std::memcpy(&key.y, &hy, sizeof hy);
    const auto found = cache->find(key);
    if (found != cache->end()) return found->second;
    // Bounds the cache at 2^22 entries; clearing it costs only recomputation, since an area
    // depends on nothing but the window and the shift.
    if (cache->size() >= (std::size_t{1} << 22)) cache->clear();
    const double area = w.geometry.overlap(hx, hy);
    cache->emplace(key, area);
    return area;
}

void choose_overlap_method(CallWindow* w, double expected_pairs) {
    w->per_shift = expected_pairs < static_cast<double>(w->geometry.edges().size());
    const fast::Tuning tuning = fast::current_tuning();
    w->avx = tuning.avx();
    w->avx512 = tuning.wide_vectors;
    // A pair and its reverse share a shift.
    const double shifts = expected_pairs / 2;
    // Rounds to quarter powers of two, so close counts give the same key in polygon_structure:
    // 1000 and 1100 shifts both become 1024. Below one shift, or when not finite, it is 0.
    w->expected_shifts =
        shifts >= 1 && std::isfinite(shifts) ? std::exp2(std::round(4 * std::log2(shifts)) / 4) : 0;
}

void shift_areas(const CallWindow& w, const double* hx, const double* hy, std::size_t n,
                 double* area, int threads) {
    // Without a reach fixed for the call (no pair can be filed), one shift at
    // a time: a reach taken from a batch would make a shift's area depend on
    // which batch came first.
    if (w.covariance != nullptr || !w.geometry.problem().empty() || w.per_shift || !(w.reach > 0)) {
        ShiftAreas cache;
        for (std::size_t k = 0; k < n; ++k) area[k] = shift_area(w, hx[k], hy[k], &cache);
        return;
    }
    // Concurrent callers wait here for a single build. If the build throws, the flag stays unset
    // and the next call tries again.
    std::call_once(w.polygon_built, [&] {
        w.polygon =
            polygon_structure(w.geometry, w.reach, w.avx, w.expected_shifts, threads, w.avx512);
    });
    w.polygon->areas(hx, hy, n, area, threads);
}

namespace {

/* A kept structure with its own copy of the window it refers to. */
struct KeptStructure {
    KeptStructure(const WindowGeometry& w, double reach, bool avx, double expected_shifts,
                  int threads, bool avx512)
        : window(w), structure(window, reach, 0, avx, expected_shifts, threads, avx512) {}
    // Must stay declared before structure: members are initialised in declaration order, and
    // structure is built from this copy.
    WindowGeometry window;
    PolygonCovariance structure;
};

struct KeptEntry {
    std::vector<std::uint64_t> key;
    std::shared_ptr<const KeptStructure> kept;
};

std::mutex kept_mutex;
std::vector<KeptEntry> kept_entries;  // the most recently used last

// Bits rather than values, so that a NaN matches itself and any difference in the last place makes
// another key.
void put_bits(std::vector<std::uint64_t>* key, double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    key->push_back(b);
}

}  // namespace

std::shared_ptr<const PolygonCovariance> polygon_structure(const WindowGeometry& window,
                                                           double reach, bool avx,
                                                           double expected_shifts, int threads,
                                                           bool avx512) {
    std::vector<std::uint64_t> key;
    key.reserve(4 * window.edges().size() + 4);
    put_bits(&key, reach);
    put_bits(&key, expected_shifts);
    key.push_back((avx ? 1u : 0u) | (avx512 ? 2u : 0u));
    key.push_back(window.edges().size());
    for (const BoundaryEdge& e : window.edges()) {
        put_bits(&key, e.x0);
        put_bits(&key, e.y0);
        put_bits(&key, e.x1);
        put_bits(&key, e.y1);
    }
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        for (std::size_t k = 0; k < kept_entries.size(); ++k) {
            if (kept_entries[k].key == key) {
                // A hit moves to the back, which keeps the list in order of use for the eviction
                // below.
                KeptEntry hit = std::move(kept_entries[k]);
                kept_entries.erase(kept_entries.begin() + static_cast<std::ptrdiff_t>(k));
                kept_entries.push_back(std::move(hit));
                const std::shared_ptr<const KeptStructure>& s = kept_entries.back().kept;
                // Shares ownership of the whole KeptStructure while pointing at its member, so the
                // window copy lives as long as the caller holds the result, even after eviction.
                return std::shared_ptr<const PolygonCovariance>(s, &s->structure);
            }
        }
    }
    // Built without the lock, so a long build does not hold up other callers; two that miss
    // together each build their own.
    const std::shared_ptr<const KeptStructure> built =
        std::make_shared<const KeptStructure>(window, reach, avx, expected_shifts, threads, avx512);
    const std::size_t bytes = built->structure.bytes();
    if (bytes <= kKeptStructureBytes) {
        std::lock_guard<std::mutex> lock(kept_mutex);
        kept_entries.push_back(KeptEntry{std::move(key), built});
        std::size_t total = 0;
        for (const KeptEntry& e : kept_entries) total += e.kept->structure.bytes();
        // Drops the least recently used first. The new entry is last and fits both limits alone,
        // so it stays: 300 MiB kept plus 400 MiB new exceeds 512, and only the older goes.
        while (kept_entries.size() > kKeptStructures || total > kKeptStructureBytes) {
            total -= kept_entries.front().kept->structure.bytes();
            kept_entries.erase(kept_entries.begin());
        }
    }
    return std::shared_ptr<const PolygonCovariance>(built, &built->structure);
}

std::size_t kept_structure_count() {
    std::lock_guard<std::mutex> lock(kept_mutex);
    return kept_entries.size();
}

void release_kept_structures() {
    // Declared outside the locked block, so the structures are destroyed after the mutex is
    // released.
    std::vector<KeptEntry> gone;
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        gone.swap(kept_entries);
    }
}

void stop_for_pair(double x1, double y1, double x2, double y2) {
    fatal_stop("area of overlap is 0 h1: %lf h2: %lf p1: %lf %lf p2 %lf %lf\n", x2 - x1, y2 - y1,
               x1, y1, x2, y2);
}

MaskGrid mask_of(int* mask_dim, double* mask_grid, int* pixels) {
    MaskGrid g;
    g.nrow = mask_dim[0];
    g.ncol = mask_dim[1];
    g.x0 = mask_grid[0];
    g.y0 = mask_grid[1];
    g.xstep = mask_grid[2];
    g.ystep = mask_grid[3];
    // With a dimension of zero or less, inside stays empty and pixels is not read.
    if (g.nrow > 0 && g.ncol > 0) {
        const std::size_t cells =
            static_cast<std::size_t>(g.nrow) * static_cast<std::size_t>(g.ncol);
        g.inside.resize(cells);
        for (std::size_t k = 0; k < cells; ++k) g.inside[k] = pixels[k] != 0 ? 1 : 0;
    }
    return g;
}

std::unique_ptr<CallWindow> polygon_window(int* rings, int* ring_length, double* vx, double* vy,
                                           double reach) {
    std::unique_ptr<CallWindow> w(new CallWindow);
    w->geometry = WindowGeometry::polygon(vx, vy, ring_length, *rings);
    w->reach = reach;
    return w;
}

std::unique_ptr<CallWindow> mask_window(const MaskGrid& g, double reach, bool counts) {
    std::unique_ptr<CallWindow> w(new CallWindow);
    w->geometry = WindowGeometry::mask(g);
    // Without counts, or for an unsound mask, covariance stays null, and shift_area then turns to
    // the geometry's own overlap.
    if (counts && w->geometry.problem().empty()) {
        w->covariance.reset(new MaskCovariance(g, mask_reach(reach, g.xstep, g.ncol),
                                               mask_reach(reach, g.ystep, g.nrow)));
    }
    return w;
}

}  // namespace inhompp
