// The batch overlap areas of polygons (PolygonCovariance) against the
// per-shift edge-pair sum of WindowGeometry::overlap, on windows that
// stress its cases: a square (zero areas within the reach), a holed
// two-piece polygon, vertical, near-vertical and collinear edges, a wiggly
// polygon of 2000 vertices, and a sliver.  Shifts at random, on a lattice
// (cell boundaries), at differences of vertices (shifts along edges and at
// P's vertices), at 0 and at the reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "polygon_covariance.h"
#include "tuning.h"
#include "window_calls.h"
#include "window_fixtures.h"
#include "window_geometry.h"

namespace {

using inhompp::PolygonCovariance;
using inhompp::WindowGeometry;

using Rings = inhompp_test::Polygon;

Rings square() {
    Rings r;
    r.add({0, 10, 10, 0}, {0, 0, 10, 10});
    return r;
}

Rings holed_two_pieces() {
    Rings r;
    r.add({0, 8, 9, 5, 0}, {0, 0, 6, 9, 7});  // outer, anticlockwise
    r.add({2, 3, 5, 4}, {2, 5, 4, 2});        // hole, clockwise
    r.add({11, 15, 14}, {1, 2, 6});           // second piece
    return r;
}

// Exactly vertical edges, near-vertical ones (x moving by 1e-9 over 5),
// a run of collinear edges along the bottom, and a steep notch.
Rings steep_edges() {
    Rings r;
    r.add({0, 2, 4, 6, 6, 6 + 1e-9, 4, 4 - 1e-7, 3, 2, 0}, {0, 0, 0, 0, 3, 8, 8, 3, 3.5, 8, 8});
    return r;
}

Rings wiggly(int vertices) {
    Rings r;
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    std::vector<double> x, y;
    for (int k = 0; k < vertices; ++k) {
        const double t = 2 * 3.141592653589793 * k / vertices;
        const double rad = 100 + 12 * std::sin(7 * t) + 4 * std::cos(23 * t) + noise(gen);
        x.push_back(200 + rad * std::cos(t));
        y.push_back(150 + rad * std::sin(t));
    }
    r.add(x, y);
    return r;
}

// Unit steps on the integer grid: every edge horizontal or vertical, so that
// hundreds of the pairs' slab boundaries share each integer x.
Rings staircase() {
    Rings r;
    std::vector<double> x = {0, 40}, y = {0, 0};
    for (int k = 0; k < 40; ++k) {
        x.insert(x.end(), {40.0 - k, 39.0 - k});
        y.insert(y.end(), {k + 1.0, k + 1.0});
    }
    r.add(x, y);
    return r;
}

// A sawtooth of 60 near-vertical edges whose x lie within 6e-6 of each
// other: the slab boundaries of their pairs crowd into a few of a column's
// buckets, distinct but close.
Rings sawtooth() {
    Rings r;
    std::vector<double> x = {0, 10, 10}, y = {0, 0, 10};
    for (int k = 59; k >= 0; --k) {
        x.push_back(5 + k * 1e-7);
        y.push_back(k % 2 == 0 ? 10 : 9);
    }
    x.push_back(0);
    y.push_back(10);
    r.add(x, y);
    return r;
}

Rings sliver() {
    Rings r;
    r.add({0, 10, 10}, {0, 0.001, 0.0015});
    return r;
}

std::vector<std::pair<double, double>> test_shifts(const Rings& rings, double reach, int random) {
    std::vector<std::pair<double, double>> h;
    for (int a = -8; a <= 8; ++a)
        for (int b = -8; b <= 8; ++b) h.push_back({reach * a / 8, reach * b / 8});
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(-reach, reach);
    for (int k = 0; k < random; ++k) h.push_back({u(gen), u(gen)});
    // Differences of vertices: an edge of W + h along an edge of W, or
    // through a vertex of it.
    std::uniform_int_distribution<std::size_t> pick(0, rings.x.size() - 1);
    for (int k = 0, found = 0; k < 200000 && found < random / 4; ++k) {
        const std::size_t a = pick(gen), b = pick(gen);
        const double dx = rings.x[a] - rings.x[b], dy = rings.y[a] - rings.y[b];
        if (std::fabs(dx) <= reach && std::fabs(dy) <= reach) {
            h.push_back({dx, dy});
            ++found;
        }
    }
    return h;
}

struct Case {
    const char* name;
    Rings rings;
    double reach;
    int random;
    double cell;  // 0: the structure's own choice
    // No band of cells wholly inside a pair's parallelogram: the edges are
    // parallel or at right angles, or the window is too thin.
    bool no_inside = false;
};

std::vector<Case> cases() {
    return {
        {"square", square(), 12, 3000, 0, true},
        {"square, fine cells", square(), 12, 3000, 0.37, true},
        {"holed two pieces", holed_two_pieces(), 6, 3000, 0},
        {"holed, fine cells", holed_two_pieces(), 6, 3000, 0.07},
        {"steep edges", steep_edges(), 5, 3000, 0},
        {"steep, fine cells", steep_edges(), 5, 3000, 0.05},
        {"wiggly 2000", wiggly(2000), 20, 2000, 0},
        {"sliver", sliver(), 10, 3000, 0, true},
        {"sliver, fine cells", sliver(), 10, 3000, 0.05, true},
        {"staircase", staircase(), 10, 3000, 0.3, true},
        {"sawtooth", sawtooth(), 5, 3000, 0},
    };
}

TEST(PolygonCovariance, BatchMatchesTheEdgePairSum) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const WindowGeometry w = c.rings.window();
        ASSERT_TRUE(w.problem().empty()) << w.problem();
        const PolygonCovariance cov(w, c.reach, c.cell);
        const auto h = test_shifts(c.rings, c.reach, c.random);
        std::vector<double> hx, hy;
        for (const auto& s : h) {
            hx.push_back(s.first);
            hy.push_back(s.second);
        }
        std::vector<double> got(h.size());
        std::size_t referred = 0;
        cov.areas(hx.data(), hy.data(), h.size(), got.data(), 2, &referred);
        double worst = 0;
        int zeros = 0;
        std::vector<double> big_x, big_y;  // shifts of areas above 1e-3 |W|
        for (std::size_t k = 0; k < h.size(); ++k) {
            // The reference at the shift whose x (then y) is positive.
            double x = hx[k], y = hy[k];
            if (x < 0 || (x == 0 && y < 0)) {
                x = -x;
                y = -y;
            }
            const double want = w.overlap(x, y);
            if (want == 0) {
                ++zeros;
                EXPECT_EQ(got[k], 0) << hx[k] << " " << hy[k];
                continue;
            }
            if (want > 1e-3 * w.area()) {
                big_x.push_back(hx[k]);
                big_y.push_back(hy[k]);
            }
            const double rel = std::fabs(got[k] - want) / want;
            worst = std::max(worst, rel);
            EXPECT_LE(rel, 1e-10) << hx[k] << " " << hy[k] << ": " << got[k] << " vs " << want;
        }
        // The structure itself must serve the shifts of areas not near 0
        // (else the comparison would be with the reference alone).
        std::vector<double> big(big_x.size());
        std::size_t big_referred = 1;
        cov.areas(big_x.data(), big_y.data(), big.size(), big.data(), 1, &big_referred);
        EXPECT_GT(big.size(), h.size() / 20);
        EXPECT_EQ(big_referred, 0u);
        // Where edges cross at an angle, bands of cells inside their
        // parallelograms are served by polynomials.
        if (!c.no_inside) {
            EXPECT_GT(cov.inside_bands(), 0u);
        }
        std::printf(
            "%-18s pairs %zu explicit %zu inside %zu steps %zu cells %d x %d, zero %d, referred "
            "%zu of %zu, worst %.3g\n",
            c.name, cov.pair_count(), cov.explicit_entries(), cov.inside_bands(), cov.step_count(),
            cov.columns(), cov.rows(), zeros, referred, h.size(), worst);
    }
}

}  // namespace

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PolygonCovariance, AShiftsValueDependsOnTheShiftAlone) {
    // Alone, within a batch (with its negative and repeats), at 1 and 4
    // threads: the same bits.
    const Rings rings = wiggly(600);
    const WindowGeometry w = rings.window();
    const PolygonCovariance cov(w, 15);
    auto h = test_shifts(rings, 15, 3000);
    std::vector<double> hx, hy;
    for (const auto& s : h) {
        hx.push_back(s.first);
        hy.push_back(s.second);
    }
    for (std::size_t k = 0; k < 500; ++k) {  // negatives and repeats
        hx.push_back(-hx[k]);
        hy.push_back(-hy[k]);
        hx.push_back(hx[k + 7]);
        hy.push_back(hy[k + 7]);
    }
    std::vector<double> one(hx.size()), four(hx.size());
    cov.areas(hx.data(), hy.data(), hx.size(), one.data(), 1);
    cov.areas(hx.data(), hy.data(), hx.size(), four.data(), 4);
    for (std::size_t k = 0; k < hx.size(); ++k) {
        ASSERT_TRUE(same_bits(one[k], four[k])) << k;
    }
    const std::size_t base = h.size();
    for (std::size_t k = 0; k < 500; ++k) {
        ASSERT_TRUE(same_bits(one[base + 2 * k], one[k])) << k;
        ASSERT_TRUE(same_bits(one[base + 2 * k + 1], one[k + 7])) << k;
    }
    for (std::size_t k = 0; k < hx.size(); k += 37) {
        double alone = -1;
        cov.areas(&hx[k], &hy[k], 1, &alone, 1);
        ASSERT_TRUE(same_bits(alone, one[k])) << k;
    }
    // Built on 5 workers, and the explicit pairs in AVX (or AVX-512)
    // vectors where the CPU has them; with cells of side 4 as well, whose
    // cells hold tens of shifts (every vector's full and part-filled
    // groups).
    const bool avx = inhompp::fast::current_tuning().avx();
    for (const double cell : {0.0, 4.0}) {
        const PolygonCovariance ref(w, 15, cell, false, 0, 1);
        std::vector<double> want(hx.size());
        ref.areas(hx.data(), hy.data(), hx.size(), want.data(), 1);
        if (cell == 0) {
            for (std::size_t k = 0; k < hx.size(); ++k) ASSERT_TRUE(same_bits(want[k], one[k]));
        }
        const struct { bool avx, avx512; } paths[] = {{false, false}, {avx, false}, {avx, true}};
        for (const auto& path : paths) {
            const PolygonCovariance other(w, 15, cell, path.avx, 0, 5, path.avx512);
            EXPECT_EQ(other.explicit_entries(), ref.explicit_entries());
            EXPECT_EQ(other.step_count(), ref.step_count());
            std::vector<double> got(hx.size());
            other.areas(hx.data(), hy.data(), hx.size(), got.data(), 3);
            for (std::size_t k = 0; k < hx.size(); ++k) {
                ASSERT_TRUE(same_bits(got[k], want[k])) << "cell " << cell << " avx " << path.avx
                                                        << " avx512 " << path.avx512 << " " << k;
            }
        }
    }
}

}  // namespace

namespace {

// A structure kept from an earlier call serves the calls that follow on the
// same window with the same arguments, and only those: the same object,
// the areas of a structure built afresh, still sound once the caller's
// window is gone; at most two kept, the least recently used dropped first.
TEST(KeptStructures, ServeTheSameWindowAndArgumentsOnly) {
    inhompp::release_kept_structures();
    ASSERT_EQ(inhompp::kept_structure_count(), 0u);
    const Rings rings = wiggly(300);
    auto h = test_shifts(rings, 12, 500);
    std::vector<double> hx, hy;
    for (const auto& s : h) {
        hx.push_back(s.first);
        hy.push_back(s.second);
    }
    std::vector<double> want(hx.size()), got(hx.size());
    {
        const WindowGeometry fresh_window = rings.window();
        const PolygonCovariance fresh(fresh_window, 12, 0, false, 4000, 1, false);
        fresh.areas(hx.data(), hy.data(), hx.size(), want.data(), 1);
    }
    std::shared_ptr<const PolygonCovariance> a;
    {
        const WindowGeometry w = rings.window();
        a = inhompp::polygon_structure(w, 12, false, 4000, 1, false);
        // Another window of the same vertices, more threads: the same one.
        const WindowGeometry again = rings.window();
        EXPECT_EQ(inhompp::polygon_structure(again, 12, false, 4000, 3, false).get(), a.get());
    }
    // The caller's windows are gone; the structure holds its own.
    a->areas(hx.data(), hy.data(), hx.size(), got.data(), 1);
    for (std::size_t k = 0; k < hx.size(); ++k) {
        ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0) << k;
    }
    EXPECT_EQ(inhompp::kept_structure_count(), 1u);

    const WindowGeometry w = rings.window();
    Rings moved = rings;
    moved.x[5] = std::nextafter(moved.x[5], 1e9);
    const WindowGeometry w_moved = moved.window();
    // Any argument, or one vertex by one ulp: another structure.
    const auto b = inhompp::polygon_structure(w, 12.5, false, 4000, 1, false);
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(inhompp::polygon_structure(w, 12, false, 4000, 1, false).get(), a.get());
    const auto c = inhompp::polygon_structure(w, 12, false, 8000, 1, false);
    const auto d = inhompp::polygon_structure(w_moved, 12, false, 4000, 1, false);
    EXPECT_NE(c.get(), a.get());
    EXPECT_NE(d.get(), a.get());
    EXPECT_EQ(inhompp::kept_structure_count(), 2u);  // c and d
    EXPECT_EQ(inhompp::polygon_structure(w, 12, false, 8000, 1, false).get(), c.get());
    EXPECT_NE(inhompp::polygon_structure(w, 12, false, 4000, 1, false).get(), a.get());
    inhompp::release_kept_structures();
    EXPECT_EQ(inhompp::kept_structure_count(), 0u);
    // Released from the cache, a structure still in use stays sound.
    a->areas(hx.data(), hy.data(), hx.size(), got.data(), 1);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
}

// Calls of about the same number of pairs share their cells (and so a kept
// structure); the count rounds to a power of 2^(1/4).
TEST(KeptStructures, ExpectedShiftsAreRoundedForTheCells) {
    const Rings rings = wiggly(50);
    inhompp::CallWindow w1, w2, w3;
    w1.geometry = w2.geometry = w3.geometry = rings.window();
    inhompp::choose_overlap_method(&w1, 20000);
    inhompp::choose_overlap_method(&w2, 20600);
    inhompp::choose_overlap_method(&w3, 26000);
    EXPECT_EQ(w1.expected_shifts, std::exp2(std::round(4 * std::log2(10000.0)) / 4));
    EXPECT_EQ(w1.expected_shifts, w2.expected_shifts);
    EXPECT_NE(w1.expected_shifts, w3.expected_shifts);
}

}  // namespace
