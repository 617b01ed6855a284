// The isotropic weights of a centre's pairs formed in one batch
// (isotropic_weights.h) against isotropic_weight() pair by pair: the same
// bits on every branch of the weight (no arc, one arc, two arcs within the
// corner distance, both arcs beyond it), on the ties of each test, for
// centres on a side, on a corner and outside the window, and for windows
// whose sides are not numbers, infinite, zero or negative, or so small or
// large that the squared-distance limits are not used.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "isotropic_weights.h"
#include "test_helpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using inhompp_test::same_bits;

TEST(RootLimit, LargestSquareWhoseRootIsAtMostD) {
    std::mt19937_64 gen(31);
    std::vector<double> ds = {
        0x1p-500, 0x1p500,           1, 2, 3, 0.1, 0.3, 5e-100, 1e100, 7.0710678118654755,
        1000,     499.99999999999994};
    std::uniform_real_distribution<double> u(-30, 30);
    for (int k = 0; k < 2000; ++k) ds.push_back(std::exp2(u(gen)) * (1 + u(gen) / 60));
    for (double d : ds) {
        double limit;
        ASSERT_TRUE(inhompp::root_limit(d, &limit)) << d;
        EXPECT_LE(std::sqrt(limit), d) << d;
        EXPECT_GT(std::sqrt(std::nextafter(limit, kInf)), d) << d;
    }
    // No square passes a NaN or negative d, only 0 passes d = 0 or -0, every
    // square passes +inf, and the squares of the smallest and largest d are
    // not searched.
    double limit = 7;
    for (double d : {kNaN, -1.0, -kInf, -0x1p-1074}) {
        ASSERT_TRUE(inhompp::root_limit(d, &limit));
        EXPECT_EQ(limit, -kInf) << d;
    }
    for (double d : {0.0, -0.0}) {
        ASSERT_TRUE(inhompp::root_limit(d, &limit));
        EXPECT_TRUE(same_bits(limit, 0.0));
    }
    ASSERT_TRUE(inhompp::root_limit(kInf, &limit));
    EXPECT_EQ(limit, kInf);
    for (double d : {0x1p-501, 1e-300, 0x1p-1074, 0x1p501, 1e300, 1.7976931348623157e308}) {
        EXPECT_FALSE(inhompp::root_limit(d, &limit)) << d;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)

// The centre's neighbours: at distances of a few ulps around d1, d2 and the
// corner distance d along both axes and both diagonals, whole offsets (exact
// squares, so exact ties), and random ones out to three times the corner
// distance.
std::vector<Point> neighbours_of(const Point& c, double ew, double ns, std::mt19937_64* gen) {
    const inhompp::IsotropicSides s = inhompp::isotropic_sides(c, ew, ns);
    std::vector<Point> out;
    auto at = [&](double dx, double dy) { out.push_back(Point{c.x + dx, c.y + dy, 0, nullptr}); };
    for (double r : {s.d1, s.d2, s.d}) {
        if (!std::isfinite(r)) continue;
        double v = r;
        for (int k = 0; k < 3; ++k) v = std::nextafter(v, 0.0);
        for (int k = 0; k < 7; ++k, v = std::nextafter(v, kInf)) {
            at(v, 0);
            at(-v, 0);
            at(0, v);
            at(0, -v);
            at(v * 0.6, v * 0.8);
            at(-v * 0.8, -v * 0.6);
        }
    }
    for (int dx = -6; dx <= 6; ++dx) {
        for (int dy = -6; dy <= 6; ++dy) at(dx, dy);
    }
    const double reach = std::isfinite(s.d) && s.d > 0 ? 3 * s.d : 10;
    std::uniform_real_distribution<double> u(-reach, reach);
    for (int k = 0; k < 301; ++k) at(u(*gen), u(*gen));
    return out;
}

TEST(IsotropicBatch, EveryPairIsTheScalarWeight) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    struct Window {
        double ew, ns;
    };
    const Window windows[] = {{100, 50}, {10, 10}, {kNaN, 50},       {100, kNaN},    {kInf, 50},
                              {0, 0},    {-5, 50}, {1e-160, 5e-161}, {1e200, 5e199}, {4, 100}};
    std::mt19937_64 gen(32);
    inhompp::IsotropicScratch scratch;
    std::size_t pairs = 0, beyond = 0, one_arc = 0, two_arcs = 0, unit = 0;
    for (const Window& win : windows) {
        const double e = win.ew, n = win.ns;
        const double sx = std::isfinite(e) && e > 0 ? e : 100,
                     sy = std::isfinite(n) && n > 0 ? n : 50;
        std::vector<Point> centres = {{sx / 2, sy / 2, 0, nullptr},
                                      {3, 4, 0, nullptr},
                                      {0, sy / 3, 0, nullptr},
                                      {0, 0, 0, nullptr},
                                      {sx, sy, 0, nullptr},
                                      {sx * 0.01, sy * 0.02, 0, nullptr},
                                      {sx * 0.97, sy / 2, 0, nullptr},
                                      {-1, sy / 2, 0, nullptr},
                                      {sx / 2, sy + 2, 0, nullptr},
                                      {-3, 4, 0, nullptr}};
        std::uniform_real_distribution<double> ux(0, sx), uy(0, sy);
        for (int k = 0; k < 8; ++k) centres.push_back(Point{ux(gen), uy(gen), 0, nullptr});
        for (const Point& c : centres) {
            const std::vector<Point> near = neighbours_of(c, e, n, &gen);
            // Every length from 1 up to 9 and the whole list, so that the last
            // quartet is short in every way.
            for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                    std::size_t{9}, near.size()}) {
                std::vector<double> s(len + 4, kNaN);
                for (std::size_t t = 0; t < len; ++t) {
                    const double dx = c.x - near[t].x, dy = c.y - near[t].y;
                    s[t] = dx * dx + dy * dy;
                }
                // Four lanes at a time and, where the machine has them, eight.
                for (bool wide : {false, true}) {
                    if (wide && !inhompp::wide_batches_supported()) continue;
                    scratch.wide = wide;
                    std::vector<double> w(len + 4, 0);
                    inhompp::isotropic_weights_avx2(c, e, n, s.data(), len, &scratch, w.data());
                    for (std::size_t t = 0; t < len; ++t) {
                        const double want = inhompp::isotropic_weight(c, near[t], e, n);
                        ASSERT_TRUE(same_bits(w[t], want))
                            << "window " << e << " x " << n << ", centre (" << c.x << ", " << c.y
                            << "), neighbour (" << near[t].x << ", " << near[t].y << "): " << w[t]
                            << " against " << want << (wide ? ", eight lanes" : "");
                    }
                }
                if (len != near.size() || !std::isfinite(e) || !std::isfinite(n)) continue;
                // Which branches the checked pairs took.
                const inhompp::IsotropicSides sd = inhompp::isotropic_sides(c, e, n);
                for (std::size_t t = 0; t < len; ++t) {
                    const double dist = std::sqrt(s[t]);
                    ++pairs;
                    if (!(dist <= sd.d)) {
                        ++beyond;
                    } else {
                        const int arcs = (sd.d1 >= dist ? 0 : 1) + (sd.d2 >= dist ? 0 : 1);
                        (arcs == 0 ? unit : arcs == 1 ? one_arc : two_arcs) += 1;
                    }
                }
            }
        }
    }
    EXPECT_GT(beyond, 1000u);
    EXPECT_GT(one_arc, 1000u);
    EXPECT_GT(two_arcs, 1000u);
    EXPECT_GT(unit, 1000u);
    EXPECT_GT(pairs, 10000u);
}

#endif

}  // namespace
