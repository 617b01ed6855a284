// Pair correlation sums in polygon and mask windows: against a direct loop
// over all pairs in the stated orders (per centre: bins ascending,
// neighbours descending; then centres ascending) with the weights of the
// window geometry, at 1, 2 and 7 threads; the zero-overlap stop and the
// calls that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pair_primitives.h"
#include "test_helpers.h"
#include "threads.h"
#include "window_fixtures.h"
#include "window_geometry.h"
#include "window_pcf.h"

namespace {

using inhompp::WindowGeometry;
using inhompp_test::same_bits;
using inhompp_test::stop_output;

using inhompp_test::Points;
using inhompp_test::Polygon;
using inhompp_test::test_polygon;

// Draws n points with the given seed, then overwrites entries 1 and 2, so n must be at least 3.
// The intensities stay as drawn: points 0 and 1 share a position but not necessarily a lambda. The
// point put at (10, 3) has fixed coordinates whatever w is.
Points points_in(const WindowGeometry& w, int n, unsigned seed) {
    Points p = inhompp_test::uniform_points_in(w, n, seed);
    // Coincident points and a point on the boundary.
    p.x[1] = p.x[0];
    p.y[1] = p.y[0];
    p.x[2] = 10;
    p.y[2] = 3;
    return p;
}

// The stated orders over all pairs; weight(i, j) gives w(i, j).
template <class Weight>
std::vector<double> direct_g(const Points& ci, const Points& nj, bool same, double max_t, double bw,
                             int adaptive, int type, Weight weight) {
    // There are 100 output radii r = l * width, l = 1 .. 100, and span is the bandwidth counted in
    // bins. For max_t 3 and bw 0.45 the width is 0.03 and the span about 15.
    const double width = max_t / 100;
    const double span = bw / width;
    std::vector<double> g(100, 0);
    for (int i = 0; i < ci.n(); ++i) {
        // One slot more than needed, so that l indexes it directly from 1 to 100; slot 0 is never
        // used.
        double acc[101] = {};
        std::vector<double> dist(static_cast<std::size_t>(nj.n()));
        std::vector<int> bin(static_cast<std::size_t>(nj.n()));
        for (int j = 0; j < nj.n(); ++j) {
            dist[j] = inhompp::point_distance(ci.x[i], ci.y[i], nj.x[j], nj.y[j]);
            bin[j] = inhompp::bin_of(dist[j], width, 200);
        }
        // Scans every neighbour once per distance bin instead of sorting: slow, but the order of
        // the additions can be read off the loops. That order matters because floating-point sums
        // depend on it and callers compare the result bit for bit. A neighbour whose bin is
        // outside 0 .. 199 is never reached.
        for (int k = 0; k < 200; ++k) {
            for (int j = nj.n() - 1; j >= 0; --j) {
                // Only the centre itself is skipped, by index and not by distance, so coincident
                // points still count as a pair at distance 0.
                if ((same && j == i) || bin[j] != k) continue;
                const double d = dist[j];
                for (int l = 1; l <= 100; ++l) {
                    int lo = 0, hi = 0;
                    // Both ends of the bin range are inclusive. The bin filter comes first and the
                    // exact distance test below still decides, as a bin within range can hold
                    // distances outside the bandwidth.
                    if (!inhompp::pcf_bin_range(l, span, &lo, &hi) || k < lo || k > hi) continue;
                    const double r = l * width;
                    // Strict, so a pair exactly one bandwidth away adds nothing and a bandwidth of
                    // 0 passes no pair. Written as a negated test, it also drops a NaN distance.
                    if (!(bw > std::fabs(r - d))) continue;
                    const double kv = inhompp::kernel_value(r, d, bw, adaptive, type);
                    // The weight is evaluated only here, after all filters, so pairs that no
                    // radius reaches never need a usable weight.
                    acc[l] = inhompp::add_nan_first(
                        acc[l], inhompp::pcf_term(weight(i, j), kv, r, nj.lambda[j], ci.lambda[i]));
                }
            }
        }
        // Each centre is summed on its own and then added to the total. Adding the terms straight
        // into g would round differently and break the bitwise comparisons.
        for (int l = 1; l <= 100; ++l) g[l - 1] = inhompp::add_nan_first(g[l - 1], acc[l]);
    }
    return g;
}

// Runs gpoly when b is null and gpoly_cross otherwise, with one intensity per point (parametric
// 0). The entry points take non-const pointers, hence the local copies. The output starts at -1,
// so an entry left unwritten shows up in the comparison.
std::vector<double> call_gpoly(const Polygon& poly, const Points& a, const Points* b, double max_t,
                               double bw, int code, int adaptive, int type) {
    std::vector<double> g(100, -1);
    Polygon p = poly;
    int rings = p.rings(), parametric = 0, na = a.n();
    Points ca = a;
    if (b == nullptr) {
        gpoly(&na, ca.x.data(), ca.y.data(), ca.lambda.data(), &max_t, g.data(), &bw, &code,
              &parametric, &adaptive, &type, &rings, p.len.data(), p.x.data(), p.y.data());
    } else {
        Points cb = *b;
        int nb = cb.n();
        gpoly_cross(&na, ca.x.data(), ca.y.data(), &nb, cb.x.data(), cb.y.data(), ca.lambda.data(),
                    cb.lambda.data(), &max_t, g.data(), &bw, &code, &parametric, &adaptive, &type,
                    &rings, p.len.data(), p.x.data(), p.y.data());
    }
    return g;
}

TEST(WindowPcf, PolygonSumsFollowTheStatedOrdersAtEveryThreadCount) {
    const Polygon poly = test_polygon();
    const WindowGeometry w =
        WindowGeometry::polygon(poly.x.data(), poly.y.data(), poly.len.data(), poly.rings());
    ASSERT_EQ(w.problem(), "");
    const Points a = points_in(w, 120, 5), b = points_in(w, 70, 6);
    const double max_t = 3.0, bw = 0.45;
    std::vector<WindowGeometry::NearEdge> near;
    for (int code = 0; code <= 2; ++code) {
        for (int cross = 0; cross <= 1; ++cross) {
            const Points& nj = cross ? b : a;
            // The lambda holds nj by reference and reuses one near-edge buffer for all pairs, so
            // it must not be called from several threads at once.
            auto weight = [&](int i, int j) {
                return inhompp_test::reference_weight(w, code, a.x[i], a.y[i], nj.x[j], nj.y[j],
                                                      &near);
            };
            for (int type = 1; type <= 2; ++type) {
                for (int adaptive = 0; adaptive <= 1; ++adaptive) {
                    const std::vector<double> want =
                        direct_g(a, nj, !cross, max_t, bw, adaptive, type, weight);
                    int nonzero = 0;
                    for (double v : want) nonzero += v != 0;
                    // Keeps the comparison from passing on empty sums: more than 90 of the 100
                    // radii must receive a contribution.
                    EXPECT_GT(nonzero, 90);
                    std::vector<double> first;
                    for (int threads : {1, 2, 7}) {
                        inhompp::set_thread_count_override(threads);
                        const std::vector<double> g = call_gpoly(poly, a, cross ? &b : nullptr,
                                                                 max_t, bw, code, adaptive, type);
                        if (code == 1) {
                            // Translation: the areas come from the batch
                            // structure (exact up to rounding, not the
                            // per-shift sum's bits), the same at every count.
                            for (std::size_t l = 0; l < g.size(); ++l) {
                                // The tolerance is purely relative: where the expected value is 0,
                                // the result must be exactly 0.
                                EXPECT_LE(std::fabs(g[l] - want[l]), 1e-12 * std::fabs(want[l]))
                                    << "l " << l << " cross " << cross << " threads " << threads;
                            }
                            // The one-thread run becomes the reference, and the runs at 2 and 7
                            // threads must reproduce its bits.
                            if (first.empty()) first = g;
                            EXPECT_TRUE(same_bits(g, first)) << "threads " << threads;
                        } else {
                            EXPECT_TRUE(same_bits(g, want))
                                << "code " << code << " cross " << cross << " kernel " << type
                                << " adaptive " << adaptive << " threads " << threads;
                        }
                    }
                }
            }
        }
    }
    // The override is global state that outlives the test, so it is set back to 0 for the tests
    // that follow.
    inhompp::set_thread_count_override(0);
}

TEST(WindowPcf, MaskTranslationUsesThePixelUnionOverlap) {
    int dim[2] = {12, 17};
    double grid[4] = {-2, 1, 0.5, 0.4};
    std::vector<int> pixels(12 * 17, 0);
    // A pixelated disc around row 6, column 8. Row 6 is set where (c - 8)^2 < 40, columns 2 to 14;
    // row 0 adds 36, which leaves columns 7 to 9.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 17; ++c)
            pixels[r * 17 + c] = (r - 6) * (r - 6) + (c - 8) * (c - 8) < 40;
    inhompp::MaskGrid mg;
    mg.nrow = 12;
    mg.ncol = 17;
    mg.x0 = grid[0];
    mg.y0 = grid[1];
    mg.xstep = grid[2];
    mg.ystep = grid[3];
    mg.inside.assign(pixels.begin(), pixels.end());
    const WindowGeometry w = WindowGeometry::mask(mg);
    // The reach is given as columns, then rows. The full grid size covers each shift at which the
    // mask can meet its translate.
    const inhompp::MaskCovariance cov(mg, 17, 12);
    const Points a = points_in(w, 90, 9), b = points_in(w, 40, 10);
    const double max_t = 1.5, bw = 0.3;
    for (int cross = 0; cross <= 1; ++cross) {
        const Points& nj = cross ? b : a;
        const std::vector<double> want = direct_g(
            a, nj, !cross, max_t, bw, 0, 2,
            [&](int i, int j) { return 1 / cov.overlap(nj.x[j] - a.x[i], nj.y[j] - a.y[i]); });
        for (int threads : {1, 3}) {
            inhompp::set_thread_count_override(threads);
            std::vector<double> g(100, -1);
            int na = a.n(), nb = nj.n(), code = 1, parametric = 0, adaptive = 0, type = 2;
            double t = max_t, h = bw;
            Points ca = a, cb = nj;
            if (cross) {
                gmask_cross(&na, ca.x.data(), ca.y.data(), &nb, cb.x.data(), cb.y.data(),
                            ca.lambda.data(), cb.lambda.data(), &t, g.data(), &h, &code,
                            &parametric, &adaptive, &type, dim, grid, pixels.data());
            } else {
                gmask(&na, ca.x.data(), ca.y.data(), ca.lambda.data(), &t, g.data(), &h, &code,
                      &parametric, &adaptive, &type, dim, grid, pixels.data());
            }
            // Bitwise even for translation, unlike the polygon case, because the expected weights
            // come from the same kind of covariance table.
            EXPECT_TRUE(same_bits(g, want)) << "cross " << cross << " threads " << threads;
        }
    }
    inhompp::set_thread_count_override(0);
}

TEST(WindowPcfDeathTest, ZeroOverlapNamesTheFirstPairAndBadCallsStop) {
    // Two unit squares 3 apart.  Bandwidth 0.5 at max_t 4 (width 0.04): of
    // the pairs across the gap only points 0 and 2 on the facing sides
    // (shift (3, 0)) have no overlap; the pair is first weighted at
    // r = 2.52, where centre 0 comes before centre 2.
    Polygon two;
    // The rings are stored one after the other, and len tells where each ends: the first four
    // vertices are the square at x 0 to 1, the next four the one at 4 to 5.
    two.x = {0, 1, 1, 0, 4, 5, 5, 4};
    two.y = {0, 0, 1, 1, 0, 0, 1, 1};
    two.len = {4, 4};
    Points p;
    p.x = {1, 0.3, 4, 4.5};
    p.y = {0.5, 0.5, 0.5, 0.7};
    p.lambda = {1, 1, 1, 1};
    for (int threads : {1, 2}) {
        inhompp::set_thread_count_override(threads);
        // The radius before, 2.48, is 0.52 from the distance 3 and misses the bandwidth; 2.52 is
        // 0.48 away and is the first to ask for the weight.
        EXPECT_EQ(stop_output([&] { call_gpoly(two, p, nullptr, 4, 0.5, 1, 0, 2); }),
                  "area of overlap is 0 h1: 3.000000 h2: 0.000000 p1: 1.000000 0.500000 p2 "
                  "4.000000 0.500000\n");
    }
    inhompp::set_thread_count_override(0);
    // Without translation, or with a bandwidth that keeps the pairs across
    // the gap out, the same points are summed.
    EXPECT_NE(call_gpoly(two, p, nullptr, 4, 0.5, 2, 0, 2)[70], 0.0);
    // Radii end at 2, so with bandwidth 0.5 no distance of 2.5 or more is used and the pair 3
    // apart is never weighted. Entry 34 is r = 0.7, the distance between points 0 and 1.
    EXPECT_NE(call_gpoly(two, p, nullptr, 2, 0.5, 1, 0, 2)[34], 0.0);
    EXPECT_EQ(stop_output([&] { call_gpoly(two, p, nullptr, 4, 0.5, 3, 0, 2); }),
              "unknown pair correlation window correction code 3\n");
    EXPECT_EQ(stop_output([&] { call_gpoly(two, p, &p, 1, 1.5, 0, 0, 2); }),
              "max_ext_t too small\n");
    // The two triangles of this bow tie run in opposite directions and their signed areas cancel
    // to 0.
    Polygon bow;
    bow.x = {0, 1, 1, 0};
    bow.y = {0, 1, 0, 1};
    bow.len = {4};
    EXPECT_EQ(stop_output([&] { call_gpoly(bow, p, nullptr, 1, 0.5, 0, 0, 2); }),
              "the window has no positive area (outer boundaries must run anticlockwise)\n");
}

// Passes four coefficients per pattern with parametric 1 and expects the bits of a call with the
// intensities worked out beforehand at each point's y.
TEST(WindowPcf, ParametricIntensitiesAreTheLogCubicAtEachPoint) {
    const Polygon poly = test_polygon();
    const WindowGeometry w =
        WindowGeometry::polygon(poly.x.data(), poly.y.data(), poly.len.data(), poly.rings());
    Points a = points_in(w, 60, 11), b = points_in(w, 40, 12);
    std::vector<double> par = {0.2, -0.1, 0.01, -0.001}, parj = {-0.3, 0.05, 0.002, 0.0001};
    Points la = a, lb = b;
    for (int i = 0; i < a.n(); ++i) la.lambda[i] = inhompp::intensity_at(a.y[i], par.data(), i, 1);
    for (int j = 0; j < b.n(); ++j) lb.lambda[j] = inhompp::intensity_at(b.y[j], parj.data(), j, 1);
    double max_t = 2, bw = 0.3;
    int code = 1, parametric = 1, adaptive = 0, type = 2, na = a.n(), nb = b.n();
    Polygon p = poly;
    int rings = p.rings();
    std::vector<double> g(100, -1);
    gpoly(&na, a.x.data(), a.y.data(), par.data(), &max_t, g.data(), &bw, &code, &parametric,
          &adaptive, &type, &rings, p.len.data(), p.x.data(), p.y.data());
    EXPECT_TRUE(same_bits(g, call_gpoly(poly, la, nullptr, max_t, bw, code, adaptive, type)));
    // g still holds the sums of the previous call, so the match below also requires gpoly_cross to
    // overwrite its output, not add to it.
    gpoly_cross(&na, a.x.data(), a.y.data(), &nb, b.x.data(), b.y.data(), par.data(), parj.data(),
                &max_t, g.data(), &bw, &code, &parametric, &adaptive, &type, &rings, p.len.data(),
                p.x.data(), p.y.data());
    EXPECT_TRUE(same_bits(g, call_gpoly(poly, la, &lb, max_t, bw, code, adaptive, type)));
    // Rules out a match of two all-zero results; entry 50 is r = 1.02.
    EXPECT_NE(g[50], 0.0);
}

TEST(WindowPcf, NoPairsAndOnePoint) {
    const Polygon poly = test_polygon();
    Points one;
    one.x = {5};
    one.y = {1};
    one.lambda = {2};
    Points none;
    for (int code = 0; code <= 2; ++code) {
        EXPECT_EQ(call_gpoly(poly, one, nullptr, 1, 0.5, code, 0, 2), std::vector<double>(100, 0));
        EXPECT_EQ(call_gpoly(poly, one, &none, 1, 0.5, code, 0, 2), std::vector<double>(100, 0));
        // A bandwidth of 0 passes no pair.
        Points two = one;
        two.x.push_back(5.2);
        two.y.push_back(1);
        two.lambda.push_back(1);
        // The points are 0.2 apart, close to the radius at l = 20, yet even a difference of
        // exactly 0 fails the strict test against bandwidth 0.
        EXPECT_EQ(call_gpoly(poly, two, nullptr, 1, 0, code, 0, 2), std::vector<double>(100, 0));
    }
}

}  // namespace
