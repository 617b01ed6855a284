// Ktrans: bins, pair filing, the accumulation and its edge cases (empty
// patterns, bin edges, invalid max_t and coordinates), the first fatal stop in
// the summation order, and 64-bit table indices.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "pair_primitives.h"
#include "reference_estimators.h"
#include "test_helpers.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.141592653589793;
constexpr int kOut = 105;  // 101 results and 4 elements that must stay
constexpr double kSentinel = -7.25;

struct Pattern {
    std::vector<double> x, y, par;
    double max_t;
    int correctype;
    double sideEW, sideNS;
    int parametric;
    int n;  // usually x.size(); set explicitly to pass n <= 0
};

Pattern pattern(std::vector<double> x, std::vector<double> y, std::vector<double> par, double max_t,
                int correctype = 2, double ew = 0, double ns = 0, int parametric = 0) {
    const int n = static_cast<int>(x.size());
    return Pattern{std::move(x), std::move(y), std::move(par), max_t, correctype,
                   ew,           ns,           parametric,     n};
}

std::vector<double> run(Pattern p) {
    std::vector<double> out(kOut, kSentinel);
    // Non-empty storage even for n = 0, so no null vector is passed.
    p.x.push_back(0);
    p.y.push_back(0);
    p.par.push_back(0);
    Ktrans(&p.n, p.x.data(), p.y.data(), p.par.data(), &p.max_t, out.data(), &p.correctype,
           &p.sideEW, &p.sideNS, &p.parametric);
    for (int e = 101; e < kOut; ++e) EXPECT_EQ(out[e], kSentinel) << "element " << e;
    return out;
}

// Elements 0..last_zero are 0, the rest equal `value`.
void expect_step(const std::vector<double>& k, int last_zero, double value) {
    for (int m = 0; m <= 100; ++m) {
        EXPECT_EQ(k[m], m <= last_zero ? 0.0 : value) << "element " << m;
    }
}

TEST(BinRule, IntegerPartOfTheQuotientInsideTheRange) {
    struct Case {
        double d, width;
        int bins, bin;
    } cases[] = {
        {0, 0.1, 100, 0},   {2, 1, 100, 2},           {3.9999, 1, 100, 3},
        {99.5, 1, 100, 99}, {10, 0.1, 100, -1},       {199.5, 1, 200, 199},
        {200, 1, 200, -1},  {1, -1, 100, -1},         {0, -1, 100, 0},  // -0.0
        {0, 0, 100, -1},    {1, 0, 100, -1},          {kNaN, 1, 100, -1},
        {kInf, 1, 100, -1}, {1e300, 1e-300, 200, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inhompp::bin_of(c.d, c.width, c.bins), c.bin)
            << c.d << " / " << c.width << " in " << c.bins << " bins";
    }
}

TEST(Ktrans, EmptyAndSinglePointPatterns) {
    for (int n : {0, -3}) {
        Pattern p = pattern({}, {}, {}, 10);
        p.n = n;
        expect_step(run(p), 100, 0);
    }
    expect_step(run(pattern({1}, {2}, {1}, 10, 3, 10, 10)), 100, 0);
}

TEST(Ktrans, OnePairAtItsBin) {
    struct Case {
        const char* what;
        Pattern p;
        int bin;
        double value;
    } cases[] = {
        // d = sqrt(13), bin width 0.1: bin 36; both orders weigh 1/21.
        {"translation", pattern({1, 4}, {1, 3}, {2, 4}, 10, 3, 10, 5), 36,
         (1.0 / 21 / 4) / 2 + (1.0 / 21 / 2) / 4},
        // Quotient exactly 2 is bin 2.  Centre (1,5): 1/(1 - acos(0.5)/pi) =
        // 1.5; centre (3,5) lies 3 from every side: 1.
        {"isotropic", pattern({1, 3}, {5, 5}, {0.5, 4}, 100, 5, 10, 10), 2,
         (1 / (1 - std::acos(0.5) / kPi) / 4) / 0.5 + (1.0 / 0.5) / 4},
        {"coincident", pattern({2, 2}, {2, 2}, {1, 1}, 10), 0, 2},
        {"last bin", pattern({0, 99.5}, {0, 0}, {1, 1}, 100), 99, 2},
        // Quotient 10 / 0.1 = 100: never filed, so the zero overlap of the
        // 10 x 10 window is never reached.
        {"quotient 100", pattern({0, 10}, {0, 0}, {1, 1}, 10, 3, 10, 10), 100, 0},
        {"far apart", pattern({0, 500}, {0, 0}, {1, 1}, 10, 3, 10, 10), 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_step(run(c.p), c.bin, c.value);
    }
}

TEST(Ktrans, NoCorrectionCountsOrderedPairs) {
    std::mt19937 gen(20240611);
    std::uniform_real_distribution<double> u(0, 20);
    const int n = 60;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = u(gen);
        y[i] = u(gen);
    }
    x[7] = x[3], y[7] = y[3];  // one coincident pair
    const double max_t = 10, width = max_t / 100;
    const std::vector<double> k = run(pattern(x, y, std::vector<double>(n, 1.0), max_t));
    for (int m = 0; m <= 100; ++m) {
        long count = 0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const double dx = x[i] - x[j], dy = y[i] - y[j];
                if (i != j && std::sqrt(dx * dx + dy * dy) / width < m) ++count;
            }
        }
        EXPECT_EQ(k[m], static_cast<double>(count)) << "element " << m;
    }
    EXPECT_GT(k[100], 200.0);
}

TEST(Ktrans, ZeroOrNegativeMaxT) {
    // Translation in 10 x 10 with points 20 apart: any filed pair would stop.
    const std::vector<double> x = {1, 21, 3, 3}, y = {1, 1, 4, 4}, par = {1, 1, 1, 1};
    // max_t 0: every quotient is infinite or 0/0.
    expect_step(run(pattern(x, y, par, 0, 3, 10, 10)), 100, 0);
    expect_step(run(pattern(x, y, par, -0.0, 3, 10, 10)), 100, 0);
    // Negative max_t: distinct points have negative quotients.  The
    // coincident pair's quotient is 0 / negative = -0.0, which is not below
    // 0: it is filed in bin 0.
    expect_step(run(pattern(x, y, par, -50, 3, 10, 10)), 0, 0.01 + 0.01);
    expect_step(run(pattern({1, 21}, {1, 1}, {1, 1}, -50, 3, 10, 10)), 100, 0);
}

TEST(Ktrans, NonFiniteCoordinatesAreNeverFiled) {
    // Each pair with a non-number or infinite distance would stop the 10 x 5
    // translation correction if it were filed; only (0, 2) is (bin 36).
    const std::vector<double> x = {1, kNaN, 4, kInf, kInf, -kInf, 1e300};
    const std::vector<double> y = {1, 2, 3, 1, 5, 2, 1e300};
    const std::vector<double> par(x.size(), 1.0);
    expect_step(run(pattern(x, y, par, 10, 3, 10, 5)), 36, 1.0 / 21 + 1.0 / 21);
}

TEST(Ktrans, NonNumberOrZeroIntensityReachesEveryElement) {
    // An empty bin of a centre with intensity 0 or NaN adds 0/0 or 0/NaN.
    for (const Pattern& p : {pattern({1, 40}, {1, 1}, {1, 0}, 10),
                             pattern({1, 40}, {1, kNaN}, {0, 0, 0, 0}, 10, 2, 0, 0, 1)}) {
        const std::vector<double> k = run(p);
        EXPECT_EQ(k[0], 0.0);
        for (int m = 1; m <= 100; ++m) EXPECT_TRUE(std::isnan(k[m])) << "element " << m;
    }
}

TEST(Ktrans, LogCubicIntensity) {
    // lambda = exp(((0.5 + 0.25 y) - 0.125 y*y) + 0.0625 pow(y, 3)) is e at
    // y = 2 and e^0.5 at y = 0; code 2, one pair at distance 2 (bin 20).
    const double l0 = std::exp(0.5), l1 = std::exp(1.0);
    const std::vector<double> k =
        run(pattern({5, 5}, {0, 2}, {0.5, 0.25, -0.125, 0.0625}, 10, 2, 0, 0, 1));
    expect_step(k, 20, (1 / l1) / l0 + (1 / l0) / l1);
}

// ---- a host-set max_no_point ---------------------------------------------------

TEST(TablePipeline, MaxNoPointBeyondTheTableRowsClearsNothingOutside) {
    // init() clears max_no_point rows and knows no row count.  The table of a
    // call is zero-filled already, so rows up to its own count may be
    // cleared and a larger value must not reach past the table (the
    // sanitizer build would report the write).  Two points 1/21 apart in
    // weight, bin 36; the cross call has a single row.
    std::vector<double> x = {1, 4}, y = {1, 3}, par = {2, 4};
    std::vector<double> xi = {1}, yi = {1}, xj = {4}, yj = {3}, pari = {2}, parj = {4};
    int n = 2, ni = 1, nj = 1, code = 3, parametric = 0;
    double max_t = 10, ew = 10, ns = 5;
    const double one_order = (1.0 / 21 / 4) / 2;
    for (int rows : {-5, 0, 1, 2, 3, 1000000, INT_MAX}) {
        SCOPED_TRACE(testing::Message() << "max_no_point " << rows);
        max_no_point = rows;
        std::vector<double> k(kOut, kSentinel), kc(kOut, kSentinel);
        inhompp::reference::Ktrans(&n, x.data(), y.data(), par.data(), &max_t, k.data(), &code, &ew,
                                   &ns, &parametric);
        inhompp::reference::Ktrans_cross(&ni, xi.data(), yi.data(), &nj, xj.data(), yj.data(),
                                         pari.data(), parj.data(), &max_t, kc.data(), &code, &ew,
                                         &ns, &parametric);
        max_no_point = 0;
        expect_step(k, 36, one_order + (1.0 / 21 / 2) / 4);
        expect_step(kc, 36, one_order);
        for (int e = 101; e < kOut; ++e) EXPECT_EQ(k[e], kSentinel) << "element " << e;
    }
}

// ---- the fatal stop ---------------------------------------------------------

TEST(KtransDeath, FirstStoppingPairInSummationOrder) {
    // 10 x 10 window, bin width 1.  Pairs (0,1) and (0,2) stop in bin 10,
    // (0,3) in bin 11, (1,2) and (2,3) in bin 14; (1,3) in bin 1 does not
    // stop.  Bin 10 of row 0 lists neighbour 2 before 1.
    std::vector<double> x = {0, 10, 0, 11}, y = {0, 0, 10, 0}, par = {1, 1, 1, 1};
    int n = 4, code = 3, parametric = 0;
    double max_t = 100, ew = 10, ns = 10;
    std::vector<double> out(101);
    EXPECT_EQ(inhompp_test::stop_output([&] {
                  Ktrans(&n, x.data(), y.data(), par.data(), &max_t, out.data(), &code, &ew, &ns,
                         &parametric);
              }),
              "area of overlap is 0 h1: 0.000000 h2: 10.000000 p1: 0.000000 0.000000 "
              "p2 0.000000 10.000000\n");
}

// ---- row * 200 + bin beyond 32 bits -------------------------------------------

template <class T>
T* sparse_array(std::size_t count) {
    void* mem = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return mem == MAP_FAILED ? nullptr : static_cast<T*>(mem);
}

TEST(TableIndex, RowTimes200PastInt32Max) {
    // 10,737,419 * 200 = 2,147,483,800 > 2^31 - 1.  Only the one head, one
    // point and two intensities are touched; the rest is never backed.
    const int row = 10737419;
    const std::size_t rows = static_cast<std::size_t>(row) + 1;
    Pointptr* heads = sparse_array<Pointptr>(rows * 200);
    Point* points = sparse_array<Point>(rows);
    double* lambda = sparse_array<double>(rows);
    if (heads == nullptr || points == nullptr || lambda == nullptr) {
        if (heads) munmap(heads, rows * 200 * sizeof(Pointptr));
        if (points) munmap(points, rows * sizeof(Point));
        if (lambda) munmap(lambda, rows * sizeof(double));
        GTEST_SKIP() << "no sparse mapping of " << rows * 200 * sizeof(Pointptr) << " bytes";
    }
    Point neighbour{2.5, 3.5, 0, nullptr};
    insert(row, 5, heads, 99, &neighbour);
    const std::size_t at = static_cast<std::size_t>(row) * 200 + 99;
    ASSERT_NE(heads[at], nullptr);
    EXPECT_EQ(heads[at]->number, 5);
    EXPECT_EQ(heads[at]->x, 2.5);
    EXPECT_EQ(heads[at]->next, nullptr);

    points[row] = Point{1, 1, 0, nullptr};
    lambda[5] = 4;
    lambda[row] = 8;
    EXPECT_EQ(neighbours2(row, 99, heads, points, lambda, 2, 0, 0), (1.0 / 4) / 8);

    delete_record(heads[at]);
    munmap(heads, rows * 200 * sizeof(Pointptr));
    munmap(points, rows * sizeof(Point));
    munmap(lambda, rows * sizeof(double));
}

}  // namespace
