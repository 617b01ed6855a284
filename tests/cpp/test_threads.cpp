// The thread count chosen by a call's work: one thread for small patterns,
// more as the work grows, never more than the cores; a forced count or
// INHOMPP_THREADS wins, and an unusable INHOMPP_THREADS is warned about
// once.  The count chosen for a large call gives the bits of every explicit
// count.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "host.h"
#include "pair_work.h"
#include "threads.h"
#include "window_calls.h"
#include "window_estimators.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Restores INHOMPP_THREADS and the forced count when a test ends.
class Settings {
public:
    // Clears both settings so a test starts from the automatic choice, even when the suite itself
    // was started with INHOMPP_THREADS set.
    Settings() {
        const char* v = std::getenv("INHOMPP_THREADS");
        // An unset variable and one set to an empty string are kept apart, so the destructor can
        // put back exactly what was found.
        had_ = v != nullptr;
        // Copied into a string because the pointer from getenv may stop being valid once setenv or
        // unsetenv changes the environment.
        if (had_) old_ = v;
        unsetenv("INHOMPP_THREADS");
        inhompp::set_thread_count_override(0);
    }
    // Runs on every way out of a test, including the early return of a failed ASSERT or of
    // GTEST_SKIP. The environment goes back to its saved state, but an earlier forced count is not
    // saved: it is set to 0.
    ~Settings() {
        if (had_) {
            setenv("INHOMPP_THREADS", old_.c_str(), 1);
        } else {
            unsetenv("INHOMPP_THREADS");
        }
        inhompp::set_thread_count_override(0);
    }

private:
    bool had_ = false;
    std::string old_;
};

// The expected count is the whole part of sqrt(work / per_thread), at least 1 and at most the
// cores. With 250000 per thread, a work of 4 * 250000 gives sqrt(4) = 2 threads, and one unit less
// gives 1.
TEST(ThreadChoice, FollowsTheSquareRootOfTheWorkUpToTheCores) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    const double cost = 250e3;
    struct Case {
        double work, per_thread;
        int threads;
    };
    // The last rows fix the odd quotients: a zero cost per thread makes the quotient infinite and
    // takes all cores, while a NaN cost or infinity over infinity has no usable quotient and falls
    // back to one thread.
    const Case cases[] = {
        {0, cost, 1},
        {-5, cost, 1},
        {kNaN, cost, 1},
        {cost, cost, 1},
        {4 * cost - 1, cost, 1},
        {4 * cost, cost, 2},
        {9 * cost - 1, cost, 2},
        {9 * cost, cost, 3},
        {1e300, cost, cores},
        {kInf, cost, cores},
        {1, 0, cores},
        {1, kNaN, 1},
        {kInf, kInf, 1},
    };
    for (const Case& c : cases) {
        // The rows for 2 and 3 threads are capped here, so the table also holds on a machine with
        // fewer cores.
        EXPECT_EQ(inhompp::thread_count_for({c.work, c.per_thread}), std::min(c.threads, cores))
            << "work " << c.work << ", per thread " << c.per_thread;
    }
    // This call is given no work to judge by, so without any setting it answers with the cores.
    EXPECT_EQ(inhompp::thread_count(), cores);
}

// The forced count is set while the variable still says 3, which shows that it ranks above the
// environment. Neither count is cut to the cores or lowered for zero work, so 3 and 5 are expected
// on every machine.
TEST(ThreadChoice, ForcedCountAndEnvironmentWin) {
    Settings settings;
    setenv("INHOMPP_THREADS", "3", 1);
    for (double work : {0.0, 1e3, 1e300}) EXPECT_EQ(inhompp::thread_count_for({work, 1}), 3);
    EXPECT_EQ(inhompp::thread_count(), 3);
    inhompp::set_thread_count_override(5);
    for (double work : {0.0, 1e300}) EXPECT_EQ(inhompp::thread_count_for({work, 1}), 5);
}

// Warnings are read from stderr after flush_host_warnings, so each flush must come before the
// captured text is fetched. A bad value leaves the choice to the work: 1e300 still gives the cores
// and 0 gives one thread.
TEST(ThreadChoice, UnusableEnvironmentIsWarnedAboutOnce) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    const std::string chosen = "each call chooses its thread count by its work instead, at most " +
                               std::to_string(cores) + " (the cores available)";
    // The values fail in different ways: below the range, not a number, a fraction, one past the
    // upper limit of 1024, and a number with a letter after it. Each differs from the one before
    // it, so each is due a warning of its own.
    for (const char* value : {"0", "-2", "abc", "2.5", "1025", "4x"}) {
        setenv("INHOMPP_THREADS", value, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(inhompp::thread_count_for({1e300, 1}), cores) << value;
        inhompp::flush_host_warnings();
        EXPECT_EQ(inhompp::thread_count_for({0, 1}), 1)
            << value;  // the same setting: no new warning
        inhompp::flush_host_warnings();
        // The whole captured text is compared, so a second warning from the repeated call would
        // fail here as surely as a missing one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Warning: INHOMPP_THREADS = \"") + value +
                      "\" is not a whole number from 1 to 1024: " + chosen + "\n");
    }
    // A usable (or no) setting in between: the bad one is warned about again.
    setenv("INHOMPP_THREADS", "0", 1);
    testing::internal::CaptureStderr();
    inhompp::thread_count_for({1, 1});
    inhompp::flush_host_warnings();
    unsetenv("INHOMPP_THREADS");
    // A call has to be made while the variable is unset, since the setting is looked at during
    // calls; without it the two "0" settings would look like one unchanged setting.
    inhompp::thread_count_for({1, 1});
    inhompp::flush_host_warnings();
    setenv("INHOMPP_THREADS", "0", 1);
    inhompp::thread_count_for({1, 1});
    inhompp::flush_host_warnings();
    const std::string once =
        "Warning: INHOMPP_THREADS = \"0\" is not a whole number from 1 to "
        "1024: " +
        chosen + "\n";
    // Three calls were made, but only the first and the last saw the bad value, hence the same
    // line exactly twice.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), once + once);
}

// A pattern as parallel columns: entry i of x, y and lambda belongs to point i. When z is filled
// it holds three values per point, one point after another.
struct Points {
    std::vector<double> x, y, lambda, z;
    int n() const { return static_cast<int>(x.size()); }
};

// Draws a pattern that depends only on the arguments, so equal seeds give equal points in repeated
// calls. The order of the draws (x, y, lambda for each point) is part of that: changing it changes
// every pattern used below.
Points uniform(int n, double w, double h, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ul(0.5, 2);
    Points p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(ux(gen));
        p.y.push_back(uy(gen));
        // The mean density times a factor from 0.5 to 2. For 1000 points in 1000 x 500 the density
        // is 0.002, so lambda lies between 0.001 and 0.004.
        p.lambda.push_back(ul(gen) * n / (w * h));
        // One row of three covariates: a constant 1 and the two coordinates scaled to the unit
        // interval. Callers pass this layout with a column count of 3.
        p.z.insert(p.z.end(), {1.0, p.x.back() / w, p.y.back() / h});
    }
    return p;
}

TEST(ThreadChoice, SmallPatternsRunOnOneThread) {
    Settings settings;
    // 294 points in 1.6 x 1 to distance 0.25; 1000 points in 1000 x 500 to 5.
    const Points small = uniform(294, 1.6, 1, 1), medium = uniform(1000, 1000, 500, 2);
    for (int code : {2, 3, 5}) {
        EXPECT_EQ(inhompp::thread_count_for(
                      inhompp::k_work(294, small.x.data(), small.y.data(), 294, 0.25, code)),
                  1);
    }
    EXPECT_EQ(inhompp::thread_count_for(
                  inhompp::pcf_work(294, small.x.data(), small.y.data(), 294, 0.25, 0.01, 3)),
              1);
    EXPECT_EQ(
        inhompp::thread_count_for(inhompp::cov_work(1000, medium.x.data(), medium.y.data(), 5, 3)),
        1);
}

/* A 1000 x 500 rectangle with a 200 x 200 notch in the middle of its top
 * side, anticlockwise, and the same window as 200 x 100 pixels of 5 x 5. */
struct Notched {
    std::vector<double> x = {0, 1000, 1000, 600, 600, 400, 400, 0};
    std::vector<double> y = {0, 0, 500, 500, 300, 300, 500, 500};
    int rings = 1, ring_length = 8;
    // Rows come first, then columns; grid holds the x and y of the origin, followed by the x and y
    // steps.
    int dim[2] = {100, 200};
    double grid[4] = {0, 0, 5, 5};
    std::vector<int> pixels;
    // Tests the notch only, so it is meant for points already known to lie in the 1000 x 500
    // rectangle. The comparisons are strict, which makes points on the edge of the notch count as
    // inside.
    static bool inside(double px, double py) { return !(px > 400 && px < 600 && py > 300); }
    Notched() : pixels(100 * 200) {
        // Pixels are stored row by row and judged at their centres. Column 80 has its centre at
        // 402.5 and column 119 at 597.5, and row 60 starts the notch at 302.5. That removes 40 x
        // 40 pixels, exactly the 200 x 200 notch, so mask and polygon describe the same region.
        for (int r = 0; r < 100; ++r)
            for (int c = 0; c < 200; ++c) pixels[r * 200 + c] = inside(c * 5 + 2.5, r * 5 + 2.5);
    }
    // The caller owns the window returned; the arrays handed over stay members of this object.
    std::unique_ptr<inhompp::CallWindow> polygon() {
        return inhompp::polygon_window(&rings, &ring_length, x.data(), y.data());
    }
};

// Keeps the first n of 2n candidates that miss the notch. The notch is 40000 of 500000, or 8
// percent, so about 1.84n candidates qualify. The loop also ends when the candidates run out, so
// the size to rely on is n() of the result. z stays empty.
Points inside_notched(int n, unsigned seed) {
    Points box = uniform(2 * n, 1000, 500, seed), p;
    for (int k = 0; k < box.n() && p.n() < n; ++k) {
        if (!Notched::inside(box.x[k], box.y[k])) continue;
        p.x.push_back(box.x[k]);
        p.y.push_back(box.y[k]);
        p.lambda.push_back(box.lambda[k]);
    }
    return p;
}

TEST(ThreadChoice, SmallGridAndWindowSumsRunOnOneThread) {
    Settings settings;
    using inhompp::GridTerm;
    // A 30 x 30 grid of unit cells, its cells as rule points, one column.
    for (GridTerm term : {GridTerm::kPlain, GridTerm::kGaussian, GridTerm::kLgcp}) {
        // The arguments are the rule points, the cells along both axes, the two cell widths, the
        // half-width and the number of columns, so 900 rule points meet small boxes of cells here.
        EXPECT_EQ(inhompp::thread_count_for(inhompp::grid_sum_work(900, 30, 30, 1, 1, 1, 1, term)),
                  1);
    }
    // 300 points in the notched window to distance 5 and 25.
    Notched w;
    const std::unique_ptr<inhompp::CallWindow> poly = w.polygon();
    const Points p = inside_notched(300, 4);
    for (int code = 0; code <= 3; ++code) {
        for (double max_t : {5.0, 25.0}) {
            EXPECT_EQ(inhompp::thread_count_for(inhompp::window_k_work(
                          *poly, 300, p.x.data(), p.y.data(), 300, max_t, code)),
                      1)
                << "code " << code << ", max_t " << max_t;
        }
    }
}

// Each rule point is charged 30, plus 3.5 and one per column for every cell in its box. In the
// first check the zero width takes all 4 cells of one axis and the other gives 3, so the total is
// 10 * (30 + 12 * 5.5) = 960.
TEST(ThreadChoice, GridWorkStaysFiniteOnDegenerateGrids) {
    using inhompp::GridTerm;
    // Zero cell width: the box spans the whole axis.
    EXPECT_EQ(inhompp::grid_sum_work(10, 4, 5, 0, 1, 1, 2, GridTerm::kPlain).one_thread,
              10 * (30 + 4 * 3 * (3.5 + 2)));
    // A NaN or negative half-width reaches no cells, which leaves only the fixed 30 for each of
    // the 10 rule points.
    for (double bad : {kNaN, -1.0}) {
        EXPECT_EQ(inhompp::grid_sum_work(10, 4, 5, 1, 1, bad, 2, GridTerm::kPlain).one_thread,
                  10 * 30.0)
            << bad;
    }
    // An axis without cells empties every box in the same way, and without rule points even the
    // fixed part is gone.
    EXPECT_EQ(inhompp::grid_sum_work(10, 0, 5, 1, 1, 1, 2, GridTerm::kLgcp).one_thread, 10 * 30.0);
    EXPECT_EQ(inhompp::grid_sum_work(0, 4, 5, 1, 1, 1, 2, GridTerm::kLgcp).one_thread, 0);
    // With 2^30 rule points and 2^60 cells the product is 2^90, beyond any 64-bit integer, so the
    // estimate only works in floating point. It must still lead to an ordinary count, the cores.
    EXPECT_EQ(inhompp::thread_count_for(inhompp::grid_sum_work(1 << 30, 1 << 30, 1 << 30, 0, 0,
                                                               kInf, 1 << 30, GridTerm::kGaussian)),
              inhompp::machine_cores());
}

// The estimate is the product of the two point counts, pi / 4, and for each axis the smaller of 1
// and 2 * reach / side. For reach 0.75 the x side of 3 gives 1.5 / 3 = 0.5, and the y side of 0
// gives 1 instead of a division by zero.
TEST(ThreadChoice, ExpectedPairsStayFiniteOnDegeneratePatterns) {
    const std::vector<double> line_x = {0, 1, 2, 3}, line_y = {5, 5, 5, 5};
    const std::vector<double> bad = {kNaN, kInf, -kInf, kNaN};
    // Points on a line: every pair within reach 10 of both coordinates.
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, 10), 16 * (M_PI / 4));
    // One axis shorter than twice the reach, the other longer.
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, 0.75),
              16 * (M_PI / 4) * 0.5);
    // A reach that is zero, negative or NaN can hold no pair, and the result must be 0 and not
    // NaN.
    for (double reach : {0.0, -1.0, kNaN}) {
        EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, reach), 0);
    }
    // None of these points has finite coordinates, so there is no box to divide by and the answer
    // is 0.
    EXPECT_EQ(inhompp::expected_pairs(4, bad.data(), bad.data(), 4, 1), 0);
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, kInf), 16 * (M_PI / 4));
    EXPECT_EQ(inhompp::expected_pairs(0, line_x.data(), line_y.data(), 4, 1), 0);
}

TEST(ThreadChoice, ExpectedPairsTakeTheBoxOfEveryRangeOfPoints) {
    // The extremes in different ranges of 16384 points, and points without
    // a box scattered through them.
    const int n = 5 * 16384 + 7;
    std::vector<double> x(n, 15.0), y(n, 12.0);
    // Indices 3, 40000, 70000 and n - 1 fall in the first, third, fifth and last ranges of 16384,
    // the last holding only 7 points. Losing the extremes of any one of them would change the 400
    // x 200 box.
    x[3] = 400;
    x[n - 1] = 0;
    y[40000] = -100;
    y[70000] = 100;
    int seen = n;
    // The indices 7, 1007, 2007 and so on never meet the four extreme points. They alternate
    // between NaN and minus infinity, and seen drops by one for each, since such points must count
    // neither for the box nor for the number of pairs.
    for (int u = 7; u < n - 1; u += 1000) {
        x[static_cast<std::size_t>(u)] = u % 2000 == 7 ? kNaN : -kInf;
        --seen;
    }
    for (int threads : {1, 2, 7}) {
        inhompp::set_thread_count_override(threads);
        // Three centres, the finite points, and a reach of 1 over sides of 400 and 200. The
        // comparison is exact, so the way the ranges are shared among threads may not alter the
        // result at all.
        EXPECT_EQ(inhompp::expected_pairs(3, x.data(), y.data(), n, 1),
                  3.0 * seen * (M_PI / 4) * (2.0 / 400) * (2.0 / 200))
            << threads;
    }
    // No Settings object is held in this test, so the forced count has to be cleared by hand or
    // later tests would inherit 7 threads.
    inhompp::set_thread_count_override(0);
}

// Stricter than == on the elements: 0.0 and -0.0 differ here, while NaNs with equal bits match.
// The sizes are compared first, so memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ThreadChoice, DefaultCountGivesTheBitsOfEveryCount) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    if (cores < 2) GTEST_SKIP() << "one core: the default is one thread";
    Points p = uniform(20000, 1000, 500, 3);
    int n = p.n(), half = n / 2, rest = n - half, code = 3, iso = 5, parametric = 0, cols = 3;
    int adaptive = 0, kernel = 2;
    double max_t = 25, ew = 1000, ns = 500, bw = 2.5, cov_bw = 20;
    // The default must really use several threads here.
    ASSERT_GT(inhompp::thread_count_for(inhompp::k_work(n, p.x.data(), p.y.data(), n, max_t, 3)),
              1);
    ASSERT_GT(
        inhompp::thread_count_for(inhompp::pcf_work(n, p.x.data(), p.y.data(), n, max_t, bw, 3)),
        1);
    ASSERT_GT(inhompp::thread_count_for(inhompp::cov_work(n, p.x.data(), p.y.data(), cov_bw, 3)),
              1);
    // For the cross sums the pattern is cut in two: points 0 to 9999 are the centres, and these
    // pointers start at point 10000 for the neighbours.
    const double *xj = p.x.data() + half, *yj = p.y.data() + half;
    double* lj = p.lambda.data() + half;

    // Runs every estimator under the thread setting in force and joins the results into one
    // vector. The buffers are created anew and zeroed on each call, so nothing from an earlier
    // thread count can make a later comparison pass.
    auto all = [&] {
        std::vector<double> out, K(101), Ki(101), Kc(101), dK(303), g(100), cov(9);
        Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), &code, &ew, &ns,
               &parametric);
        Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, Ki.data(), &iso, &ew, &ns,
               &parametric);
        // The cross entry point takes pointers to non-const double, hence the casts on the
        // neighbour coordinates.
        Ktrans_cross(&half, p.x.data(), p.y.data(), &rest, const_cast<double*>(xj),
                     const_cast<double*>(yj), p.lambda.data(), lj, &max_t, Kc.data(), &code, &ew,
                     &ns, &parametric);
        dKtrans_dbeta(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, dK.data(), &code, &ew,
                      &ns, &parametric, p.z.data(), &cols);
        gtrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, g.data(), &bw, &code, &ew, &ns,
               &parametric, &adaptive, &kernel);
        kernelestimate(&n, p.z.data(), &cols, p.x.data(), p.y.data(), &cov_bw, cov.data());
        for (const auto* v : {&K, &Ki, &Kc, &dK, &g, &cov})
            out.insert(out.end(), v->begin(), v->end());
        return out;
    };
    // Computed before any count is forced, so this is the result of the automatic choice.
    const std::vector<double> chosen = all();
    // K is stored first, so entry 100 is its last value. A zero there would mean that the
    // comparisons below could match on empty sums.
    EXPECT_NE(chosen[100], 0);
    for (int threads : {1, 2, 3, cores}) {
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(all(), chosen)) << threads << " threads";
    }
}

TEST(ThreadChoice, GridAndWindowSumsAtTheDefaultCountGiveTheBitsOfEveryCount) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    if (cores < 2) GTEST_SKIP() << "one core: the default is one thread";
    using inhompp::GridTerm;
    // Grid sums: a 100 x 100 grid of unit cells, the cell points (jittered)
    // as rule points, two columns, half-width 3.
    int dim = 100, rules = dim * dim, cols = 2;
    double discr = 1, R = 3, omega = 1.5, kappa = 0.7;
    std::vector<double> cx, cy, xy, z, wt, lp;
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < dim; ++k) {
        for (int j = 0; j < dim; ++j) {
            // One point at a random place inside each unit cell, so every cell holds exactly one
            // rule point. xy repeats the same coordinates as pairs, because Ginner reads them in
            // that form as well.
            cx.push_back(k + u(gen));
            cy.push_back(j + u(gen));
            xy.insert(xy.end(), {cx.back(), cy.back()});
            wt.push_back(u(gen));
            lp.push_back(u(gen) - 0.5);
            // A braced list is evaluated from left to right, so the two draws have a fixed order
            // and the second column is the one that takes negative values.
            z.insert(z.end(), {u(gen), u(gen) - 0.5});
        }
    }
    for (GridTerm term : {GridTerm::kPlain, GridTerm::kGaussian, GridTerm::kLgcp}) {
        ASSERT_GT(inhompp::thread_count_for(
                      inhompp::grid_sum_work(rules, dim, dim, discr, discr, R, cols, term)),
                  1);
    }
    // Window sums: 3000 points in the notched window, to distance 25.
    Notched w;
    const Points p = inside_notched(3000, 5);
    int n = p.n(), half = n / 2, rest = n - half, parametric = 0;
    double max_t = 25;
    {
        // This window serves only the work estimates and is released at the end of the block; the
        // estimators below are given the raw rings and pixels.
        const std::unique_ptr<inhompp::CallWindow> poly = w.polygon();
        for (int code = 0; code <= 3; ++code) {
            ASSERT_GT(inhompp::thread_count_for(
                          inhompp::window_k_work(*poly, n, p.x.data(), p.y.data(), n, max_t, code)),
                      1)
                << "code " << code;
        }
    }
    auto all = [&] {
        // Each grid result has 10000 * 2 = 20000 values. g1 and g2 copy the zeros of g0, which
        // works because declarators are initialised from left to right.
        std::vector<double> out, g0(static_cast<std::size_t>(rules * cols)), g1(g0), g2(g0);
        Vn22(g0.data(), z.data(), cx.data(), cy.data(), &cols, &rules, &dim, &dim, &discr, &discr,
             &R);
        Ginner(g1.data(), xy.data(), z.data(), cx.data(), cy.data(), wt.data(), lp.data(), &cols,
               &rules, &dim, &dim, &discr, &discr, &R, &omega);
        Ginner2(g2.data(), z.data(), cx.data(), cy.data(), &cols, &rules, &dim, &dim, &discr,
                &discr, &R, &omega, &kappa);
        for (const auto* v : {&g0, &g1, &g2}) out.insert(out.end(), v->begin(), v->end());
        // p is const and the entry points take non-const pointers, so each run works on its own
        // copy.
        Points q = p;
        double *x = q.x.data(), *y = q.y.data(), *l = q.lambda.data();
        for (int code = 0; code <= 3; ++code) {
            std::vector<double> K(101), border(101), Km(101), Kc(101), cross_border(101);
            Kpoly(&n, x, y, l, &max_t, K.data(), border.data(), &code, &parametric, &w.rings,
                  &w.ring_length, w.x.data(), w.y.data());
            Kmask(&n, x, y, l, &max_t, Km.data(), border.data(), &code, &parametric, w.dim, w.grid,
                  w.pixels.data());
            // The centres are the first half of the pattern and the neighbours the rest, reached
            // by offsetting the same arrays by half.
            Kpoly_cross(&half, x, y, &rest, x + half, y + half, l, l + half, &max_t, Kc.data(),
                        cross_border.data(), &code, &parametric, &w.rings, &w.ring_length,
                        w.x.data(), w.y.data());
            for (const auto* v : {&K, &border, &Km, &Kc, &cross_border})
                out.insert(out.end(), v->begin(), v->end());
        }
        return out;
    };
    const std::vector<double> chosen = all();
    std::size_t nonzero = 0;
    for (double v : chosen) nonzero += v != 0.0;
    // The vector has 60000 grid values and 4 * 505 window values, 62020 in all. More than 31010
    // must be nonzero, so matching bits cannot come from results that were never filled in.
    EXPECT_GT(nonzero, chosen.size() / 2);
    for (int threads : {1, 2, 3, cores}) {
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(all(), chosen)) << threads << " threads";
    }
}

// ---- the kept worker threads ---------------------------------------------

std::vector<double> threaded_k(int threads) {
    // The forced count stays set after the return, so callers hold a Settings object to clear it.
    inhompp::set_thread_count_override(threads);
    // The seed is fixed, so results from different calls may be compared bit for bit.
    Points p = uniform(20000, 1000, 500, 8);
    int n = p.n(), code = 3, parametric = 0;
    double max_t = 25, ew = 1000, ns = 500;
    std::vector<double> K(101);
    Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), &code, &ew, &ns,
           &parametric);
    return K;
}

// fork copies only the calling thread, so the pool's threads do not exist in the child although
// its memory is copied. The child must notice this and start its own workers.
TEST(WorkerPool, ForkedChildAfterAThreadedCallComputesOnThreadsOfItsOwn) {
    Settings settings;
    const std::vector<double> want = threaded_k(1);
    ASSERT_TRUE(same_bits(threaded_k(4), want));
    // A pass on 4 threads uses the caller and 3 workers. The check is "at least" because the pool
    // may still hold more from an earlier test.
    ASSERT_GE(inhompp::pooled_workers(), 3);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, as its test failures would not reach the parent:
    // 2 means inherited workers were counted, 3 wrong bits, 4 too few workers of its own.
    if (pid == 0) {
        alarm(120);  // a child waiting on its parent's workers would hang: end it
        // The parent's workers are not in the child.
        int status = inhompp::pooled_workers() == 0 ? 0 : 2;
        if (status == 0 && !same_bits(threaded_k(4), want)) status = 3;
        if (status == 0 && inhompp::pooled_workers() < 3) status = 4;
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // If the alarm ended the child, it did not exit normally and the signal is named here.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's workers still serve it.
    EXPECT_TRUE(same_bits(threaded_k(4), want));
}

// Stopping must leave the pool ready for use: the count drops to 0, and the next call on 3 threads
// brings back at least 2 workers beside the caller.
TEST(WorkerPool, StoppedWorkersAreJoinedAndStartAgain) {
    Settings settings;
    const std::vector<double> want = threaded_k(1);
    EXPECT_TRUE(same_bits(threaded_k(5), want));
    inhompp::stop_worker_pool();
    EXPECT_EQ(inhompp::pooled_workers(), 0);
    EXPECT_TRUE(same_bits(threaded_k(3), want));
    EXPECT_GE(inhompp::pooled_workers(), 2);
}

TEST(WorkerPool, PassInsideAPassAndFailuresGoOnTheirOwnThreads) {
    // A pass started by a worker of another pass (the pool is busy) runs on
    // threads of its own; every item is written once.
    std::vector<int> hits(64 * 50, 0);
    // The inner passes are started from chunks of the outer one. If they waited for workers that
    // are themselves busy in the outer pass, the test would hang.
    inhompp::parallel_chunks(64, 1, 4, [&](int, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            // 50 items in chunks of 7 make 8 chunks, the last holding item 49 alone, so the short
            // final chunk is covered too.
            inhompp::parallel_chunks(50, 7, 3, [&](int, std::size_t a, std::size_t b) {
                // Every pair of i and j has its own element, so the threads need no lock. An item
                // run twice would leave a 2 and a skipped one a 0, and the count of ones below
                // would come out short.
                for (std::size_t j = a; j < b; ++j) ++hits[i * 50 + j];
            });
        }
    });
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()));
    // A failure in a worker's chunk reaches the caller, and the pool serves
    // the next pass.
    EXPECT_THROW(inhompp::parallel_chunks(100, 1, 4,
                                          [](int, std::size_t first, std::size_t) {
                                              // Chunks hold one item each, so exactly one of them
                                              // starts at 57 and exactly one exception is thrown.
                                              if (first == 57) throw std::runtime_error("chunk");
                                          }),
                 std::runtime_error);
    std::vector<int> again(1000, 0);
    inhompp::parallel_chunks(1000, 10, 4, [&](int, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) again[i] = static_cast<int>(i);
    });
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(again[static_cast<std::size_t>(i)], i);
}

}  // namespace
