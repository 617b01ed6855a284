// K sums in polygon and mask windows: against a direct double loop over all
// pairs that follows the stated orders (bins, centres ascending, neighbours
// descending) with the weights of the window geometry, at 1, 2 and 7
// threads (bit for bit, translation in a polygon within 1e-12 since its
// areas come from the batch structure); the zero-overlap stop; windows and
// codes that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Klocnon.h"
#include "threads.h"
#include "window_estimators.h"
#include "window_fixtures.h"
#include "window_geometry.h"

namespace {

using inhompp::WindowGeometry;

// Bits are compared because a changed order of summation often moves only the last digit, which a
// tolerance would hide.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

using inhompp_test::Points;
using inhompp_test::Polygon;
using inhompp_test::test_polygon;

// Overwrites points 1 and 2 after drawing, so n must be at least 3. With bins 0.03 wide, the pair
// 0.001 apart falls in bin 0. The lambdas stay as drawn.
Points points_in(const WindowGeometry& w, int n, unsigned seed) {
    Points p = inhompp_test::uniform_points_in(w, n, seed);
    // A pair closer than a bin apart and a point on the boundary.
    p.x[1] = p.x[0] + 1e-3;
    p.y[1] = p.y[0];
    p.x[2] = 10;
    p.y[2] = 3;
    return p;
}

// The stated orders, pair by pair, over all n^2 pairs; `weight` gives w(i, j)
// or false for a zero area.
template <class Weight>
std::vector<double> direct_k(const Points& ci, const Points& nj, bool same, double max_t,
                             int border_rule, const std::vector<double>& bdist, Weight weight,
                             std::vector<double>* border) {
    const double width = max_t / 100;
    const std::size_t n = ci.x.size();
    // One row of 100 bins per centre. Rows are kept apart because the final sums add them centre
    // by centre, and merging them earlier would round differently.
    std::vector<double> rows(n * 100, 0);
    for (std::size_t i = 0; i < n; ++i) {
        double acc[100] = {};
        // The test comes before the decrement, so the body sees the last index down to 0 and an
        // empty pattern is never entered, although the index is unsigned.
        for (std::size_t jj = nj.x.size(); jj-- > 0;) {
            // Only a point paired with itself is left out. In cross sums equal indices mean
            // different points, so nothing is skipped.
            if (same && jj == i) continue;
            const double dx = ci.x[i] - nj.x[jj], dy = ci.y[i] - nj.y[jj];
            const double d = std::sqrt(dx * dx + dy * dy);
            const double q = d / width;
            // Written as a negation so that a NaN is dropped as well. A distance of exactly max_t
            // gives 100 and is out; with a width of 0.03, a distance of 0.1 gives 3.33 and goes to
            // bin 3.
            if (!(q >= 0 && q < 100)) continue;
            // Under this rule a pair counts only if the neighbour is no farther away than the
            // centre's own distance to the boundary; equality still counts.
            if (border_rule == 3 && !(d <= bdist[i])) continue;
            acc[static_cast<int>(q)] += weight(i, jj) / nj.lambda[jj];
        }
        // The centre's lambda is divided out once per bin after the sum. Dividing in every pair
        // would be equal on paper but not in the last bits.
        for (int k = 0; k < 100; ++k) rows[i * 100 + k] = acc[k] / ci.lambda[i];
    }
    std::vector<double> K(101, 0);
    if (border_rule == 0) {
        for (int k = 0; k < 100; ++k) {
            // Each K starts from the one before it and then takes the rows one at a time, so bins
            // totalling 2 and 3 give K[1] = 2 and K[2] = 5. K[0] stays 0, since no bin lies below
            // it.
            K[k + 1] = K[k + 1] + K[k];
            for (std::size_t i = 0; i < n; ++i) K[k + 1] += rows[i * 100 + k];
        }
        return K;
    }
    border->assign(101, 0);
    for (std::size_t i = 0; i < n; ++i) {
        double c = 0;
        for (int m = 0; m <= 100; ++m) {
            // The running sum grows whether or not the centre counts at this m, so c is the
            // centre's total over bins 0 to m - 1.
            if (m > 0) c += rows[i * 100 + m - 1];
            // 3: the centres whose distance falls in the bins from m on;
            // 4: the centres at least r_m (less 2^-26 of it) from the
            // boundary.
            const bool counts = border_rule == 3 ? m == 0 || bdist[i] > (m - 1) * width
                                                 : bdist[i] >= m * width * (1 - 0x1p-26);
            // With a width of 0.03 and a centre 0.1 from the boundary, rule 3 counts it up to m =
            // 4, since 3 * 0.03 = 0.09 is below 0.1, and rule 4 only up to m = 3, since 4 * 0.03 =
            // 0.12 is too far.
            if (counts) {
                K[m] += c;
                (*border)[m] += 1 / ci.lambda[i];
            }
        }
    }
    return K;
}

constexpr double kPi = 3.141592653589793;

TEST(WindowK, PolygonSumsFollowTheStatedOrdersAtEveryThreadCount) {
    Polygon poly = test_polygon();
    const WindowGeometry w = WindowGeometry::polygon(poly.x.data(), poly.y.data(), poly.len.data(),
                                                     static_cast<int>(poly.len.size()));
    ASSERT_EQ(w.problem(), "");
    const Points a = points_in(w, 120, 5), b = points_in(w, 70, 6);
    // Only bd_a is filled, because pattern a supplies the centres in both the plain and the cross
    // runs.
    std::vector<double> bd_a, bd_b;
    for (std::size_t i = 0; i < a.x.size(); ++i)
        bd_a.push_back(w.boundary_distance(a.x[i], a.y[i]));
    double max_t = 3.0;
    std::vector<WindowGeometry::NearEdge> near;
    for (int code = 0; code <= 4; ++code) {
        for (int cross = 0; cross <= 1; ++cross) {
            const Points& nj = cross ? b : a;
            auto weight = [&](std::size_t i, std::size_t j) {
                return inhompp_test::reference_weight(w, code, a.x[i], a.y[i], nj.x[j], nj.y[j],
                                                      &near);
            };
            // Codes 3 and 4 are passed on as the border rule and codes 0 to 2 become rule 0, in
            // which case direct_k leaves want_border empty.
            std::vector<double> want_border;
            const std::vector<double> want =
                direct_k(a, nj, !cross, max_t, code >= 3 ? code : 0, bd_a, weight, &want_border);
            std::vector<double> first_K;
            for (int threads : {1, 2, 7}) {
                inhompp::set_thread_count_override(threads);
                // The fill of -1 shows that every K is overwritten and not added to, and that
                // border is left alone for the codes without one.
                std::vector<double> K(101, -1), border(101, -1);
                int na = static_cast<int>(a.x.size()), nb = static_cast<int>(b.x.size());
                int parametric = 0, rings = static_cast<int>(poly.len.size());
                int c = code;
                // The patterns are const and the entry points take non-const pointers, so each run
                // gets fresh copies.
                std::vector<double> la = a.lambda, lb = b.lambda;
                std::vector<double> ax = a.x, ay = a.y, bx = b.x, by = b.y;
                if (cross) {
                    Kpoly_cross(&na, ax.data(), ay.data(), &nb, bx.data(), by.data(), la.data(),
                                lb.data(), &max_t, K.data(), border.data(), &c, &parametric, &rings,
                                poly.len.data(), poly.x.data(), poly.y.data());
                } else {
                    Kpoly(&na, ax.data(), ay.data(), la.data(), &max_t, K.data(), border.data(), &c,
                          &parametric, &rings, poly.len.data(), poly.x.data(), poly.y.data());
                }
                if (code == 1) {
                    // Translation: the overlap areas come from one batch per
                    // block (exact up to rounding, not the per-shift sum's
                    // bits), the same at every thread count.
                    for (int m = 0; m <= 100; ++m) {
                        // The tolerance is relative, so where the expected value is 0, as at m =
                        // 0, the result must be exactly 0.
                        EXPECT_LE(std::fabs(K[m] - want[m]), 1e-12 * std::fabs(want[m]))
                            << "m " << m << " cross " << cross << " threads " << threads;
                    }
                    // The run on one thread comes first and becomes the reference for 2 and 7
                    // threads.
                    if (first_K.empty()) first_K = K;
                    EXPECT_TRUE(same_bits(K, first_K))
                        << "cross " << cross << " threads " << threads;
                } else {
                    EXPECT_TRUE(same_bits(K, want))
                        << "code " << code << " cross " << cross << " threads " << threads;
                }
                if (code >= 3)
                    EXPECT_TRUE(same_bits(border, want_border));
                else
                    EXPECT_EQ(border[0], -1.0);  // written only for the border code
            }
            inhompp::set_thread_count_override(0);
        }
    }
    (void)kPi;
}

TEST(WindowK, MaskTranslationUsesThePixelUnionOverlap) {
    int dim[2] = {12, 17};
    double grid[4] = {-2, 1, 0.5, 0.4};
    std::vector<int> pixels(12 * 17, 0);
    std::mt19937 gen(4);
    // A disc of pixels around row 6, column 8. Row 0, column 8 gives 36 and is inside; row 0,
    // column 10 gives 36 + 4 = 40 and is just outside.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 17; ++c)
            pixels[r * 17 + c] = (r - 6) * (r - 6) + (c - 8) * (c - 8) < 40;
    // Built from the same numbers that Kmask receives as dim, grid and pixels, so the reference
    // and the entry point describe one and the same mask.
    inhompp::MaskGrid g;
    g.nrow = 12;
    g.ncol = 17;
    g.x0 = grid[0];
    g.y0 = grid[1];
    g.xstep = grid[2];
    g.ystep = grid[3];
    g.inside.assign(pixels.begin(), pixels.end());
    const WindowGeometry w = WindowGeometry::mask(g);
    const inhompp::MaskCovariance cov(g, 17, 12);
    const Points a = points_in(w, 90, 9);
    const double max_t = 1.5;
    // Stands in for both the boundary distances and the border output, which direct_k neither
    // reads nor writes under rule 0.
    std::vector<double> unused;
    const std::vector<double> want = direct_k(
        a, a, true, max_t, 0, unused,
        [&](std::size_t i, std::size_t j) {
            // The weight is the inverse of the overlap area for the shift from centre to
            // neighbour, so a pair whose overlap is small counts for more.
            return 1 / cov.overlap(a.x[j] - a.x[i], a.y[j] - a.y[i]);
        },
        &unused);
    for (int threads : {1, 3}) {
        inhompp::set_thread_count_override(threads);
        std::vector<double> K(101, 0), border(101, 0);
        int n = 90, code = 1, parametric = 0;
        std::vector<double> x = a.x, y = a.y, l = a.lambda;
        double t = max_t;
        Kmask(&n, x.data(), y.data(), l.data(), &t, K.data(), border.data(), &code, &parametric,
              dim, grid, pixels.data());
        // Unlike translation in a polygon, the mask result has to match the direct sum in every
        // bit.
        EXPECT_TRUE(same_bits(K, want));
    }
    // Cross sums: centres of one pattern, neighbours of another.
    const Points b = points_in(w, 40, 10);
    const std::vector<double> want_cross = direct_k(
        a, b, false, max_t, 0, unused,
        [&](std::size_t i, std::size_t j) {
            return 1 / cov.overlap(b.x[j] - a.x[i], b.y[j] - a.y[i]);
        },
        &unused);
    for (int threads : {1, 3}) {
        inhompp::set_thread_count_override(threads);
        std::vector<double> K(101, 0), border(101, 0);
        // The counts differ, 90 centres against 40 neighbours, so swapping the two patterns inside
        // the call could not pass unnoticed.
        int na = 90, nb = 40, code = 1, parametric = 0;
        std::vector<double> ax = a.x, ay = a.y, la = a.lambda, bx = b.x, by = b.y, lb = b.lambda;
        double t = max_t;
        Kmask_cross(&na, ax.data(), ay.data(), &nb, bx.data(), by.data(), la.data(), lb.data(), &t,
                    K.data(), border.data(), &code, &parametric, dim, grid, pixels.data());
        EXPECT_TRUE(same_bits(K, want_cross));
    }
    inhompp::set_thread_count_override(0);
}

// A file that cannot be opened reads as empty text, which then fails the comparison with the
// expected line.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Body>
void expect_stop(Body body, const std::string& line) {
    static int serial = 0;
    const std::string path = testing::TempDir() + "inhompp_wstop_" + std::to_string(getpid()) +
                             "_" + std::to_string(serial++);
    // The body runs in a child process and has to end with exit code 1; returning normally is a
    // failure. EXPECT_EXIT matches stderr only, so stdout goes to a file that the parent reads
    // afterwards. Code 99 marks a redirection that failed.
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            body();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), line);
    // Every lambda type has its own serial, so file names can repeat between calls. Removing the
    // file here keeps the output of one call from being taken for that of the next.
    std::remove(path.c_str());
}

TEST(WindowKDeathTest, ZeroOverlapNamesTheFirstPair) {
    // Two unit squares 3 apart: of the pairs across them only points 0 and 2
    // (shift 3) have no overlap, and centre 0 comes before centre 2.
    std::vector<double> vx = {0, 1, 1, 0, 4, 5, 5, 4}, vy = {0, 0, 1, 1, 0, 0, 1, 1};
    std::vector<int> len = {4, 4};
    // Shift 3 moves the square on [0, 1] to [3, 4], which meets the one on [4, 5] only along an
    // edge, so the area is 0. The shift of 3.2 between points 0 and 3 still overlaps by 0.2.
    std::vector<double> x = {0.5, 0.2, 3.5, 3.7}, y = {0.5, 0.5, 0.5, 0.5}, l = {1, 1, 1, 1};
    expect_stop(
        [&] {
            int n = 4, code = 1, parametric = 0, rings = 2;
            // All distances are below 5, so every pair reaches the overlap weight and none is
            // dropped for being too far apart.
            double t = 5;
            std::vector<double> K(101), b(101);
            Kpoly(&n, x.data(), y.data(), l.data(), &t, K.data(), b.data(), &code, &parametric,
                  &rings, len.data(), vx.data(), vy.data());
        },
        "area of overlap is 0 h1: 3.000000 h2: 0.000000 p1: 0.500000 0.500000 p2 3.500000 "
        "0.500000\n");
    expect_stop(
        [&] {
            int n = 4, code = 7, parametric = 0, rings = 2;
            double t = 5;
            std::vector<double> K(101), b(101);
            Kpoly(&n, x.data(), y.data(), l.data(), &t, K.data(), b.data(), &code, &parametric,
                  &rings, len.data(), vx.data(), vy.data());
        },
        "unknown window correction code 7\n");
    expect_stop(
        [&] {
            // The two triangles run in opposite directions and their signed areas cancel to 0. The
            // code is 0, so the stop comes from checking the window and not from a translation
            // weight.
            std::vector<double> cx = {0, 1, 1, 0}, cy = {0, 1, 0, 1};  // a bow tie
            int n = 4, code = 0, parametric = 0, rings = 1, four = 4;
            double t = 5;
            std::vector<double> K(101), b(101);
            Kpoly(&n, x.data(), y.data(), l.data(), &t, K.data(), b.data(), &code, &parametric,
                  &rings, &four, cx.data(), cy.data());
        },
        "the window has no positive area (outer boundaries must run anticlockwise)\n");
}

TEST(WindowK, NoPairsAndOnePoint) {
    std::vector<double> vx = {0, 1, 1, 0}, vy = {0, 0, 1, 1};
    std::vector<int> len = {4};
    std::vector<double> x = {0.5}, y = {0.5}, l = {2};
    for (int code = 0; code <= 4; ++code) {
        int n = 1, parametric = 0, rings = 1;
        double t = 0.4;
        // Filled with 7 so that an entry left unwritten cannot pass for the zero that a pattern
        // without pairs must give.
        std::vector<double> K(101, 7), b(101, 7);
        Kpoly(&n, x.data(), y.data(), l.data(), &t, K.data(), b.data(), &code, &parametric, &rings,
              len.data(), vx.data(), vy.data());
        for (int m = 0; m <= 100; ++m) EXPECT_EQ(K[m], 0.0);
        // The expected 0.5 is 1 / lambda = 1 / 2. The largest limit tested is 99 * 0.004 = 0.396,
        // below the boundary distance, so the point counts for every m although it has no
        // neighbour.
        if (code == 3) {
            // The point is 0.5 from the boundary: it counts at every r below.
            for (int m = 0; m <= 100; ++m) EXPECT_EQ(b[m], 0.5) << m;
        }
    }
}

}  // namespace
