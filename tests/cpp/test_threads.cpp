// The thread count chosen by a call's work: one thread for small patterns,
// more as the work grows, never more than the cores; a forced count or
// INHOMPP_THREADS wins, and an unusable INHOMPP_THREADS is warned about
// once.  The count chosen for a large call gives the bits of every explicit
// count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "host.h"
#include "pair_work.h"
#include "threads.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Restores INHOMPP_THREADS and the forced count when a test ends.
class Settings {
public:
    Settings() {
        const char* v = std::getenv("INHOMPP_THREADS");
        had_ = v != nullptr;
        if (had_) old_ = v;
        unsetenv("INHOMPP_THREADS");
        inhompp::set_thread_count_override(0);
    }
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

TEST(ThreadChoice, FollowsTheSquareRootOfTheWorkUpToTheCores) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    const double cost = 250e3;
    struct Case {
        double work, per_thread;
        int threads;
    };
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
        EXPECT_EQ(inhompp::thread_count_for({c.work, c.per_thread}), std::min(c.threads, cores))
            << "work " << c.work << ", per thread " << c.per_thread;
    }
    EXPECT_EQ(inhompp::thread_count(), cores);
}

TEST(ThreadChoice, ForcedCountAndEnvironmentWin) {
    Settings settings;
    setenv("INHOMPP_THREADS", "3", 1);
    for (double work : {0.0, 1e3, 1e300}) EXPECT_EQ(inhompp::thread_count_for({work, 1}), 3);
    EXPECT_EQ(inhompp::thread_count(), 3);
    inhompp::set_thread_count_override(5);
    for (double work : {0.0, 1e300}) EXPECT_EQ(inhompp::thread_count_for({work, 1}), 5);
}

TEST(ThreadChoice, UnusableEnvironmentIsWarnedAboutOnce) {
    Settings settings;
    const int cores = inhompp::machine_cores();
    const std::string chosen = "each call chooses its thread count by its work instead, at most " +
                               std::to_string(cores) + " (the cores available)";
    for (const char* value : {"0", "-2", "abc", "2.5", "1025", "4x"}) {
        setenv("INHOMPP_THREADS", value, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(inhompp::thread_count_for({1e300, 1}), cores) << value;
        inhompp::flush_host_warnings();
        EXPECT_EQ(inhompp::thread_count_for({0, 1}), 1)
            << value;  // the same setting: no new warning
        inhompp::flush_host_warnings();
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
    inhompp::thread_count_for({1, 1});
    inhompp::flush_host_warnings();
    setenv("INHOMPP_THREADS", "0", 1);
    inhompp::thread_count_for({1, 1});
    inhompp::flush_host_warnings();
    const std::string once =
        "Warning: INHOMPP_THREADS = \"0\" is not a whole number from 1 to "
        "1024: " +
        chosen + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), once + once);
}

struct Points {
    std::vector<double> x, y, lambda, z;
    int n() const { return static_cast<int>(x.size()); }
};

Points uniform(int n, double w, double h, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ul(0.5, 2);
    Points p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(ux(gen));
        p.y.push_back(uy(gen));
        p.lambda.push_back(ul(gen) * n / (w * h));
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

TEST(ThreadChoice, ExpectedPairsStayFiniteOnDegeneratePatterns) {
    const std::vector<double> line_x = {0, 1, 2, 3}, line_y = {5, 5, 5, 5};
    const std::vector<double> bad = {kNaN, kInf, -kInf, kNaN};
    // Points on a line: every pair within reach 10 of both coordinates.
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, 10), 16 * (M_PI / 4));
    // One axis shorter than twice the reach, the other longer.
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, 0.75),
              16 * (M_PI / 4) * 0.5);
    for (double reach : {0.0, -1.0, kNaN}) {
        EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, reach), 0);
    }
    EXPECT_EQ(inhompp::expected_pairs(4, bad.data(), bad.data(), 4, 1), 0);
    EXPECT_EQ(inhompp::expected_pairs(4, line_x.data(), line_y.data(), 4, kInf), 16 * (M_PI / 4));
    EXPECT_EQ(inhompp::expected_pairs(0, line_x.data(), line_y.data(), 4, 1), 0);
}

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
    const double *xj = p.x.data() + half, *yj = p.y.data() + half;
    double* lj = p.lambda.data() + half;

    auto all = [&] {
        std::vector<double> out, K(101), Ki(101), Kc(101), dK(303), g(100), cov(9);
        Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), &code, &ew, &ns,
               &parametric);
        Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, Ki.data(), &iso, &ew, &ns,
               &parametric);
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
    const std::vector<double> chosen = all();
    EXPECT_NE(chosen[100], 0);
    for (int threads : {1, 2, 3, cores}) {
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(all(), chosen)) << threads << " threads";
    }
}

}  // namespace
