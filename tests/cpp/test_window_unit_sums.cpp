// The uncorrected and border K sums of the window routines (codes 0, 3, 4)
// on the K sums' pair loops against the window routines' own pair loop
// (Tuning's window_fast_pairs off), bit for bit: a polygon with a notch, a
// hole and two pieces and a mask with a hole, one pattern and two, points on
// the boundary, coincident points, pair and boundary distances on the bin
// edges (width 1/32, points on a dyadic lattice), coordinates and
// intensities that are not finite, log-cubic intensities; at 1, 2 and 7
// threads, in blocks of a few centres, and without the AVX loops.  Also the
// squared cap that code 3 files its pairs by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "squared_bins.h"
#include "threads.h"
#include "tuning.h"
#include "window_estimators.h"
#include "window_fixtures.h"
#include "window_geometry.h"

namespace {

using inhompp::WindowGeometry;
using inhompp_test::Points;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(SquaredCap, IsTheLeastSquareWhoseRootPassesTheCap) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double cap : {0.0, 5e-324, 1e-160, 0.1, 0.25, 1.0, 3.0, 7.3, 1e150, 1e200, 1.7e308}) {
        const double s = inhompp::fast::squared_cap(cap);
        EXPECT_GT(std::sqrt(s), cap) << cap;
        EXPECT_LE(std::sqrt(std::nextafter(s, 0.0)), cap) << cap;
    }
    // sqrt(0.0625 (1 + 2^-52)) = 0.25 (1 + 2^-53 - ...) rounds to 0.25;
    // sqrt(0.0625 (1 + 2^-51)) = 0.25 (1 + 2^-52 - ...) to 0.25 (1 + 2^-52).
    EXPECT_EQ(inhompp::fast::squared_cap(0.25), 0.0625 * (1 + 0x1p-51));
    EXPECT_EQ(inhompp::fast::squared_cap(0.0), 5e-324);  // only s = 0 passes
    EXPECT_EQ(inhompp::fast::squared_cap(1e200), inf);   // every finite square passes
    EXPECT_EQ(inhompp::fast::squared_cap(inf), inf);
    EXPECT_EQ(inhompp::fast::squared_cap(-1.0), 0.0);  // no square passes
    EXPECT_EQ(inhompp::fast::squared_cap(std::nan("")), 0.0);
}

struct Window {
    bool mask;
    inhompp_test::Polygon poly;
    int dim[2];
    double grid[4];
    std::vector<int> pixels;
    WindowGeometry geometry() const {
        if (!mask) {
            return WindowGeometry::polygon(poly.x.data(), poly.y.data(), poly.len.data(),
                                           poly.rings());
        }
        inhompp::MaskGrid g;
        g.nrow = dim[0];
        g.ncol = dim[1];
        g.x0 = grid[0];
        g.y0 = grid[1];
        g.xstep = grid[2];
        g.ystep = grid[3];
        g.inside.assign(pixels.begin(), pixels.end());
        return WindowGeometry::mask(g);
    }
};

// 24 x 40 pixels of 1/4 x 1/8 from (-1, 2): a disc with a square hole.
Window test_mask() {
    Window w{true, {}, {24, 40}, {-1, 2, 0.25, 0.125}, std::vector<int>(24 * 40)};
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 40; ++c) {
            const double x = (c - 20) * 0.25, y = (r - 12) * 0.125;
            w.pixels[r * 40 + c] = x * x + y * y < 20 && !(std::fabs(x) < 1 && std::fabs(y) < 0.5);
        }
    }
    return w;
}

// Uniform points, then the lattice points of step 1/8 from (x0, y0) that
// the window holds (pair distances of whole eighths: bin edges for width
// 1/32; boundary distances of whole eighths too, near the window's
// axis-parallel edges), two points coincident with earlier ones, and the
// given points on the boundary.
Points test_points(const WindowGeometry& w, int n, unsigned seed, double x0, double y0,
                   const std::vector<double>& on_boundary) {
    Points p = inhompp_test::uniform_points_in(w, n, seed);
    for (int a = 0; a < 9; ++a) {
        for (int b = 0; b < 9; ++b) {
            const double x = x0 + a * 0.125, y = y0 + b * 0.125;
            if (w.winding(x, y) != 1.0) continue;
            p.x.push_back(x);
            p.y.push_back(y);
            p.lambda.push_back(0.5 + 0.125 * ((a + b) % 5));
        }
    }
    for (int k : {3, n + 4}) {
        p.x.push_back(p.x[k]);
        p.y.push_back(p.y[k]);
        p.lambda.push_back(1.5);
    }
    for (std::size_t k = 0; k + 1 < on_boundary.size(); k += 2) {
        EXPECT_EQ(w.boundary_distance(on_boundary[k], on_boundary[k + 1]), 0.0) << k;
        p.x.push_back(on_boundary[k]);
        p.y.push_back(on_boundary[k + 1]);
        p.lambda.push_back(1.25);
    }
    return p;
}

// K and the border weights of one call (K_border left at -1 for code 0).
std::vector<double> window_call(const Window& w, Points a, Points b, bool cross, int code,
                                double max_t, int parametric, std::vector<double> par_a,
                                std::vector<double> par_b) {
    std::vector<double> K(101, -1), border(101, -1);
    int na = a.n(), nb = b.n(), c = code;
    Window v = w;
    if (!w.mask) {
        int rings = v.poly.rings();
        if (cross) {
            Kpoly_cross(&na, a.x.data(), a.y.data(), &nb, b.x.data(), b.y.data(), par_a.data(),
                        par_b.data(), &max_t, K.data(), border.data(), &c, &parametric, &rings,
                        v.poly.len.data(), v.poly.x.data(), v.poly.y.data());
        } else {
            Kpoly(&na, a.x.data(), a.y.data(), par_a.data(), &max_t, K.data(), border.data(), &c,
                  &parametric, &rings, v.poly.len.data(), v.poly.x.data(), v.poly.y.data());
        }
    } else if (cross) {
        Kmask_cross(&na, a.x.data(), a.y.data(), &nb, b.x.data(), b.y.data(), par_a.data(),
                    par_b.data(), &max_t, K.data(), border.data(), &c, &parametric, v.dim, v.grid,
                    v.pixels.data());
    } else {
        Kmask(&na, a.x.data(), a.y.data(), par_a.data(), &max_t, K.data(), border.data(), &c,
              &parametric, v.dim, v.grid, v.pixels.data());
    }
    K.insert(K.end(), border.begin(), border.end());
    return K;
}

struct Case {
    const char* name;
    Window window;
    Points a, b;
    double max_t;
    int parametric;
    std::vector<double> par_a, par_b;  // the intensities' arguments
};

std::vector<Case> cases() {
    std::vector<Case> all;
    Window poly{false, inhompp_test::test_polygon(), {0, 0}, {0, 0, 0, 0}, {}};
    const WindowGeometry pg = poly.geometry();
    // On the boundary: a vertex, the notch's tip, points on the outer edges,
    // the hole's edge and the second piece's.
    const std::vector<double> poly_edge = {0, 0, 5, 5.5, 10, 3, 0.5, 0, 0, 0.75, 2, 3, 12.5, 1.5};
    Points a = test_points(pg, 150, 21, 0.5, 0.5, poly_edge);
    Points b = test_points(pg, 60, 22, 6.25, 0.25, {10, 0.5, 2, 2});
    b.x.push_back(a.x[10]);  // a neighbour on a centre
    b.y.push_back(a.y[10]);
    b.lambda.push_back(0.75);
    all.push_back({"polygon", poly, a, b, 3.125, 0, a.lambda, b.lambda});

    const Window mask = test_mask();
    const WindowGeometry mg = mask.geometry();
    // On pixel edges: the hole's corner and sides, the outer staircase.
    const std::vector<double> mask_edge = {3.25, 3.5, 4,   3.125, 3.25, 3.125, -0.25,
                                           3,    8.5, 2.5, 4,     2,    1,     5};
    Points c = test_points(mg, 150, 23, 0.25, 3.5, mask_edge);
    Points d = test_points(mg, 60, 24, 5.5, 2.25, {5, 3.5});
    all.push_back({"mask", mask, c, d, 3.125, 0, c.lambda, d.lambda});

    // Not finite: coordinates (no pairs, no cell) and intensities (NaN
    // terms, whose payload the sums keep; 0 and a negative intensity).
    Points e = a, f = b;
    e.x[5] = std::nan("");
    e.y[7] = std::numeric_limits<double>::infinity();
    e.lambda[9] = std::nan("");
    e.lambda[30] = 0;
    e.lambda[31] = -2;
    f.x[2] = -std::numeric_limits<double>::infinity();
    f.lambda[4] = std::nan("");
    all.push_back({"polygon, not finite", poly, e, f, 3.125, 0, e.lambda, f.lambda});

    // Log-cubic intensities, another width.
    const std::vector<double> par = {0.1, 0.05, -0.01, 0.001};
    all.push_back({"mask, log-cubic", mask, c, d, 2.5, 1, par, par});
    return all;
}

TEST(WindowUnitSums, EqualTheWindowPairLoopBitForBit) {
    for (const Case& t : cases()) {
        for (int cross = 0; cross <= 1; ++cross) {
            for (int code : {0, 3, 4}) {
                inhompp::fast::set_window_fast_pairs(false);
                inhompp::set_thread_count_override(1);
                const std::vector<double> want = window_call(
                    t.window, t.a, t.b, cross, code, t.max_t, t.parametric, t.par_a, t.par_b);
                inhompp::fast::set_window_fast_pairs(true);
                ASSERT_NE(want[25], 0.0) << t.name;  // pairs were summed
                // Variants: default, blocks of 7 centres, no AVX loops.
                for (int variant = 0; variant < 3; ++variant) {
                    inhompp::fast::set_bin_sum_budget(variant == 1 ? 7 * 100 : 0);
                    inhompp::fast::set_vector_instructions(variant != 2);
                    for (int threads : {1, 2, 7}) {
                        inhompp::set_thread_count_override(threads);
                        const std::vector<double> got =
                            window_call(t.window, t.a, t.b, cross, code, t.max_t, t.parametric,
                                        t.par_a, t.par_b);
                        EXPECT_TRUE(same_bits(got, want))
                            << t.name << " cross " << cross << " code " << code << " variant "
                            << variant << " threads " << threads;
                    }
                }
                inhompp::fast::set_bin_sum_budget(0);
                inhompp::fast::set_vector_instructions(true);
            }
        }
    }
    inhompp::set_thread_count_override(0);
}

TEST(WindowUnitSums, EqualTheWindowPairLoopForEveryReach) {
    // No bins (0, negative, NaN), one bin for every pair (inf), bins too
    // wide or too narrow for the squared edges (the plain loops).
    const Case t = cases()[0];
    const double inf = std::numeric_limits<double>::infinity();
    for (double max_t : {0.0, -1.0, std::nan(""), inf, 1e300, 1e-300, 40.0}) {
        for (int cross = 0; cross <= 1; ++cross) {
            for (int code : {0, 3, 4}) {
                inhompp::fast::set_window_fast_pairs(false);
                inhompp::set_thread_count_override(1);
                const std::vector<double> want =
                    window_call(t.window, t.a, t.b, cross, code, max_t, 0, t.par_a, t.par_b);
                inhompp::fast::set_window_fast_pairs(true);
                for (int threads : {1, 7}) {
                    inhompp::set_thread_count_override(threads);
                    EXPECT_TRUE(same_bits(
                        window_call(t.window, t.a, t.b, cross, code, max_t, 0, t.par_a, t.par_b),
                        want))
                        << max_t << " cross " << cross << " code " << code << " threads "
                        << threads;
                }
            }
        }
    }
    inhompp::set_thread_count_override(0);
}

}  // namespace
