// Smoothing kernels, the cubic edge_zero_correction, and the pair correlation
// estimators gtrans and gtrans_cross on fixtures small enough to work out by
// hand.  Every expected double is formed in the order the estimator forms it:
// kernel value times weight, divided by ((r * 2 pi) * lambda_neighbour) *
// lambda_centre, the terms of one element added centre by centre.
//
// Fixtures that hold a pair whose translation weight would take the fatal
// stop pass only if the call returns: standalone, the stop ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "test_helpers.h"

namespace {

constexpr int kOut = 100;
constexpr std::size_t kTail = 5;  // guard elements after the output
constexpr double kSentinel = -777.125;
constexpr double kTwoPiLiteral = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Pcf {
    std::vector<double> x, y, par;
    double max_t = 100, bandwidth = 2;
    int correctype = 2;
    double sideEW = 10, sideNS = 10;
    int parametric = 0, adaptive = 0, kerneltype = 1;
};

std::vector<double> run_gtrans(Pcf c) {
    int n = static_cast<int>(c.x.size());
    c.par.push_back(0);  // keeps data() valid for an empty pattern
    std::vector<double> out(kOut + kTail, kSentinel);
    gtrans(&n, c.x.data(), c.y.data(), c.par.data(), &c.max_t, out.data(), &c.bandwidth,
           &c.correctype, &c.sideEW, &c.sideNS, &c.parametric, &c.adaptive, &c.kerneltype);
    return out;
}

struct PcfCross {
    std::vector<double> xi, yi, xj, yj, pari, parj;
    double max_t = 100, bandwidth = 2;
    int correctype = 2;
    double sideEW = 10, sideNS = 10;
    int parametric = 0, adaptive = 0, kerneltype = 1;
};

std::vector<double> run_cross(PcfCross c) {
    int ni = static_cast<int>(c.xi.size()), nj = static_cast<int>(c.xj.size());
    c.pari.push_back(0);
    c.parj.push_back(0);
    std::vector<double> out(kOut + kTail, kSentinel);
    gtrans_cross(&ni, c.xi.data(), c.yi.data(), &nj, c.xj.data(), c.yj.data(), c.pari.data(),
                 c.parj.data(), &c.max_t, out.data(), &c.bandwidth, &c.correctype, &c.sideEW,
                 &c.sideNS, &c.parametric, &c.adaptive, &c.kerneltype);
    return out;
}

// One term of the sum, in the estimator's order of operations.
double term(double weight, double kv, double r, double lambda_neighbour, double lambda_centre) {
    return (weight * kv) / (((r * kTwoPiLiteral) * lambda_neighbour) * lambda_centre);
}

void expect_tail_untouched(const std::vector<double>& out) {
    for (std::size_t e = kOut; e < out.size(); ++e) EXPECT_EQ(out[e], kSentinel) << "element " << e;
}

std::int64_t ulps_apart(double a, double b) {
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

// Runs `call` in a death-test child, expects exit status 1 and returns what
// the child printed.
template <class Call>
std::string stdout_of_stop(Call call) {
    return inhompp_test::stop_output(call);
}

// ---------------------------------------------------------------------------
// Kernels

TEST(Kernels, ValuesOfUniformAndEpanechnikov) {
    struct Case {
        double t, h, uniform_value, epker_value;
    };
    // Dyadic arguments: every value below is exact.
    const Case cases[] = {
        {0, 0.5, 1, 1.5},
        {0, 1, 0.5, 0.75},
        {0.5, 1, 0.5, 0.5625},
        {-0.5, 1, 0.5, 0.5625},
        {0.25, 0.5, 1, 1.125},
        {0.75, 2, 0.25, 0.322265625},
        {1, 1, 0, 0},
        {-1, 1, 0, 0},  // |t| = h lies outside
        {1.5, 1, 0, 0},
        {0, 0, 0, 0},  // no width
        {0, -1, 0, 0},
        {-0.5, -1, 0, 0},
        {kNaN, 1, 0, 0},
        {0, kNaN, 0, 0},
        {1e308, INFINITY, 0, 0},
        {-INFINITY, 1, 0, 0},
        // 0.75 / h and t / h each by one division, then the product: the
        // order 0.75 * (1 - q * q) / h would give the next double up.
        {0.3, 0.7, 1 / 1.4, 0.8746355685131195},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.t << " h " << c.h);
        EXPECT_EQ(uniform(c.t, c.h), c.uniform_value);
        EXPECT_EQ(epker(c.t, c.h), c.epker_value);
    }
}

TEST(Kernels, TypeTwoIsEpanechnikovEveryOtherTypeUniform) {
    struct Case {
        double r, d, bw;
    };
    const Case cases[] = {{1.25, 1, 0.5}, {3, 3.75, 2}, {0.3, 0.1, 0.7}, {5, 5, 0.125}, {2, 4, 1}};
    const int uniform_types[] = {1, 0, 3, -1, 100, INT_MIN, INT_MAX};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.r << " d " << c.d << " bw " << c.bw);
        EXPECT_EQ(kernel(c.r, c.d, c.bw, 0, 2), epker(c.r - c.d, c.bw));
        for (int type : uniform_types) {
            EXPECT_EQ(kernel(c.r, c.d, c.bw, 0, type), uniform(c.r - c.d, c.bw)) << type;
        }
    }
    EXPECT_EQ(kernel(1.25, 1, 0.5, 0, 1), 1.0);
    EXPECT_EQ(kernel(1.25, 1, 0.5, 0, 2), 1.125);
    EXPECT_EQ(kernel(1.25, 1, 0.5, 0, 0), 1.0);
    EXPECT_EQ(kernel(1.25, 1, 0.5, 0, -1), 1.0);
    EXPECT_EQ(kernel(1.25, 1, 0.5, 0, 3), 1.0);
}

TEST(Kernels, AdaptiveHalfWidthIsTheSmallerOfBandwidthAndDistance) {
    struct Case {
        double r, d, bw;
        int adaptive, type;
        double value;
    };
    const Case cases[] = {
        // r below bw: half-width r, the argument -0.15 lies outside (-0.1, 0.1).
        {0.1, 0.25, 0.2, 1, 1, 0.0},
        {0.1, 0.25, 0.2, 0, 1, 2.5},
        {0.1, 0.25, 0.2, -7, 1, 0.0},  // any non-zero value is adaptive
        {0.25, 0.125, 0.5, 1, 1, 2.0},
        {0.25, 0.125, 0.5, 1, 2, 2.25},
        {0.25, 0.125, 0.5, 0, 2, 1.40625},
        // r at or above bw: half-width bw.
        {0.75, 0.5, 0.5, 1, 1, 1.0},
        {0.5, 0.25, 0.5, 1, 2, 1.125},
        // Coincident points (d = 0), r below bw: the argument r is on the
        // narrowed boundary.
        {0.25, 0, 0.5, 1, 1, 0.0},
        {0.25, 0, 0.5, 1, 2, 0.0},
        {0.25, 0, 0.5, 0, 1, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernel(c.r, c.d, c.bw, c.adaptive, c.type), c.value)
            << "r " << c.r << " d " << c.d << " bw " << c.bw << " adaptive " << c.adaptive
            << " type " << c.type;
    }
}

TEST(EdgeZeroCorrection, CubicBelowOneAndOneAbove) {
    struct Case {
        double t, bw, value;
    };
    const Case cases[] = {
        {0, 1, 0.5},
        {4, 2, 1.0},  // temp exactly 1: 0.75 + 0.5 - 0.25
        {5, 2, 1.0},  // temp above 1
        {1e300, 1e-3, 1.0},
        {INFINITY, 1, 1.0},
        {2, 2, 0.84375},      // temp 0.5
        {1, -2, 0.68359375},  // the square of a negative bandwidth: temp 0.25
        {-1, 1, 0.0},         // no clamp below
        {-2, 1, 1.0},
        {-3, 1, 5.0},
        {-0.5, 1, 0.15625},
        // The square of bw first, then one division, then the sum in the
        // order written; t / bw / bw or 0.75 * temp + (0.5 - ...) differ.
        {0.3, 0.7, 0.9018096201412676},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edge_zero_correction(c.t, c.bw), c.value) << "t " << c.t << " bw " << c.bw;
    }
    EXPECT_TRUE(std::isnan(edge_zero_correction(kNaN, 1)));
    EXPECT_TRUE(std::isnan(edge_zero_correction(-INFINITY, 1)));
}

// ---------------------------------------------------------------------------
// gtrans

TEST(Gtrans, WorkedExampleTwoPoints) {
    Pcf c;
    c.x = {0, 3};
    c.y = {0, 4};
    c.par = {1, 1};
    const std::vector<double> out = run_gtrans(c);
    const double real_values[] = {1 / (16 * kPi), 1 / (20 * kPi), 1 / (24 * kPi)};
    for (int m = 0; m < kOut; ++m) {
        if (m >= 3 && m <= 5) {
            const double r = (m + 1) * 1.0;
            const double t = term(1.0, 0.25, r, 1.0, 1.0);
            EXPECT_EQ(out[m], (0.0 + t) + t) << "element " << m;
            EXPECT_LE(ulps_apart(out[m], real_values[m - 3]), 2) << "element " << m;
        } else {
            // l = 3 and 7 lie exactly one bandwidth from the pair: excluded.
            EXPECT_EQ(out[m], 0.0) << "element " << m;
        }
    }
    expect_tail_untouched(out);
}

TEST(Gtrans, FewerThanTwoPointsOrNoBandwidthGiveZeros) {
    // A 1 x 1 window (code 3): every pair of distinct points here would stop,
    // so nothing but the coincident pair may reach the correction.
    Pcf base;
    base.correctype = 3;
    base.sideEW = 1;
    base.sideNS = 1;
    base.max_t = 10;
    std::vector<Pcf> calls;
    Pcf none = base;
    calls.push_back(none);
    Pcf one = base;
    one.x = {0.5};
    one.y = {0.5};
    one.par = {2};
    calls.push_back(one);
    for (double bw : {0.0, -0.5, -150.0}) {
        Pcf c = base;
        c.x = {0.5, 0.5, 3, 4.5};
        c.y = {0.5, 0.5, 0.5, 2};
        c.par = {1, 2, 4, 8};
        c.bandwidth = bw;
        calls.push_back(c);
    }
    for (const Pcf& c : calls) {
        SCOPED_TRACE(testing::Message() << "n " << c.x.size() << " bw " << c.bandwidth);
        const std::vector<double> out = run_gtrans(c);
        for (int m = 0; m < kOut; ++m) EXPECT_EQ(out[m], 0.0) << "element " << m;
        expect_tail_untouched(out);
    }
}

TEST(Gtrans, RangeCheckBoundaryPassesAndScansAllTwoHundredBins) {
    // max_t 1, bandwidth 1: 1 + 1 is not above 0.01 * 200.  The span is 100
    // bins, so at l = 100 (r = 1) every row is scanned from bin 0 to bin 199.
    // Pairs: (0,1) and (0,2) in bin 199, (1,2) in bin 0; all lie within the
    // bandwidth of r = 1, so six terms of the uniform value 1/2 reach the last
    // element.  Scanning a bin 200 would read row 1's bin 0 for centre 0.
    Pcf c;
    c.x = {0, 1.995, 1.995};
    c.y = {0, 0, 0.001};
    c.par = {1, 1, 1};
    c.max_t = 1;
    c.bandwidth = 1;
    const std::vector<double> out = run_gtrans(c);
    const double t = term(1.0, 0.5, 1.0, 1.0, 1.0);
    EXPECT_EQ(out[99], (((((0.0 + t) + t) + t) + t) + t) + t);
    expect_tail_untouched(out);
}

TEST(Gtrans, ScannedBinsReachOneBandwidthEitherSide) {
    // Bin width 1, bandwidth 2.5: span 2, so l scans bins l - 3 to l + 2.
    // (0,1) at 5.7 (bin 5) counts for l = 4..8, l = 8 reaching it in its
    // lowest bin; (0,2) at 20.3 (bin 20) for l = 18..22, l = 18 reaching it in
    // its highest bin; (1,2) at 21.08... (bin 21) for l = 19..23.  Uniform
    // kernel 1/5, weight 1, intensities 1: each element is its count of
    // ordered pairs times the same term.
    Pcf c;
    c.x = {0, 5.7, 0};
    c.y = {0, 0, 20.3};
    c.par = {1, 1, 1};
    c.bandwidth = 2.5;
    const std::vector<double> out = run_gtrans(c);
    for (int m = 0; m < kOut; ++m) {
        const int l = m + 1;
        const int pairs = (l >= 4 && l <= 8) + (l >= 18 && l <= 22) + (l >= 19 && l <= 23);
        const double t = term(1.0, 0.2, l * 1.0, 1.0, 1.0);
        double expected = 0.0;
        for (int k = 0; k < 2 * pairs; ++k) expected = expected + t;
        EXPECT_EQ(out[m], expected) << "element " << m;
    }
}

TEST(Gtrans, RangeCheckStops) {
    struct Case {
        double max_t, bandwidth;
    };
    // Just above the boundary; and a negative max_t with bandwidth 0.
    const Case cases[] = {{1, 1.01}, {-1, 0}, {100, 100.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "max_t " << k.max_t << " bw " << k.bandwidth);
        Pcf c;
        c.x = {0, 0.5};
        c.y = {0, 0};
        c.par = {1, 1};
        c.max_t = k.max_t;
        c.bandwidth = k.bandwidth;
        EXPECT_EQ(stdout_of_stop([&] { run_gtrans(c); }), "max_ext_t too small\n");
    }
}

TEST(Gtrans, ZeroOverlapPairOutsideTheBandwidthDoesNotStop) {
    // Window 10 x 10 (code 3), bin width 1, bandwidth 2.5 (span 2 bins).
    // (0,2) is at 102.6, in bin 102, which l = 100 scans; |100 - 102.6| is not
    // below 2.5, and its weight would stop the call (shift 102.6 along x).
    // (1,2) lies in bin 105, which no l scans.  Only (0,1) at distance 5
    // counts: l = 3 to 7, with weight 1 / (7 * 6) in either order.
    Pcf c;
    c.x = {0, 3, -102.6};
    c.y = {0, 4, 0};
    c.par = {1, 1, 1};
    c.bandwidth = 2.5;
    c.correctype = 3;
    const std::vector<double> out = run_gtrans(c);
    const double w = 1.0 / 42.0;
    for (int m = 0; m < kOut; ++m) {
        const int l = m + 1;
        if (l >= 3 && l <= 7) {
            const double t = term(w, 0.2, l * 1.0, 1.0, 1.0);
            EXPECT_EQ(out[m], (0.0 + t) + t) << "element " << m;
        } else {
            EXPECT_EQ(out[m], 0.0) << "element " << m;
        }
    }

    PcfCross x;
    x.xi = {0};
    x.yi = {0};
    x.xj = {3, -102.6};
    x.yj = {4, 0};
    x.pari = {1};
    x.parj = {1, 1};
    x.bandwidth = 2.5;
    x.correctype = 3;
    const std::vector<double> cross = run_cross(x);
    for (int m = 0; m < kOut; ++m) {
        const int l = m + 1;
        const double t = term(w, 0.2, l * 1.0, 1.0, 1.0);
        EXPECT_EQ(cross[m], (l >= 3 && l <= 7) ? 0.0 + t : 0.0) << "element " << m;
    }
}

TEST(Gtrans, AdaptiveKernelZeroStillEvaluatesTheCorrection) {
    // Coincident points pass the bandwidth test at r_1 and r_2 (below 2.5),
    // where the narrowed kernel is 0.  Their weight is still computed, and a
    // window of width 0 (code 3) stops the call with centre 0 first.
    Pcf c;
    c.x = {1, 1};
    c.y = {1, 1};
    c.par = {1, 1};
    c.bandwidth = 2.5;
    c.adaptive = 1;
    c.correctype = 3;
    c.sideEW = 0;
    EXPECT_EQ(stdout_of_stop([&] { run_gtrans(c); }),
              "area of overlap is 0 h1: 0.000000 h2: 0.000000 p1: 1.000000 1.000000 "
              "p2 1.000000 1.000000\n");
}

// ---------------------------------------------------------------------------
// gtrans_cross

TEST(GtransCross, WorkedExampleIsHalfOfTheOnePatternSum) {
    PcfCross x;
    x.xi = {0};
    x.yi = {0};
    x.xj = {3};
    x.yj = {4};
    x.pari = {1};
    x.parj = {1};
    const std::vector<double> cross = run_cross(x);
    Pcf c;
    c.x = {0, 3};
    c.y = {0, 4};
    c.par = {1, 1};
    const std::vector<double> one = run_gtrans(c);
    const double real_values[] = {1 / (32 * kPi), 1 / (40 * kPi), 1 / (48 * kPi)};
    for (int m = 0; m < kOut; ++m) {
        if (m >= 3 && m <= 5) {
            EXPECT_EQ(cross[m], 0.0 + term(1.0, 0.25, (m + 1) * 1.0, 1.0, 1.0)) << m;
            EXPECT_LE(ulps_apart(cross[m], real_values[m - 3]), 2) << "element " << m;
        } else {
            EXPECT_EQ(cross[m], 0.0) << "element " << m;
        }
        EXPECT_EQ(one[m], cross[m] + cross[m]) << "element " << m;
    }
    expect_tail_untouched(cross);
}

TEST(GtransCross, EmptyPatternsOrNoBandwidthGiveZeros) {
    PcfCross base;
    base.correctype = 3;  // window 10 x 10: (0,0)-(20,0) would stop
    base.xi = {0, 1};
    base.yi = {0, 0};
    base.xj = {0, 20};
    base.yj = {0, 0};
    base.pari = {1, 1};
    base.parj = {1, 1};
    std::vector<PcfCross> calls;
    PcfCross no_i = base;
    no_i.xi.clear();
    no_i.yi.clear();
    no_i.pari.clear();
    calls.push_back(no_i);
    PcfCross no_j = base;
    no_j.xj.clear();
    no_j.yj.clear();
    no_j.parj.clear();
    calls.push_back(no_j);
    for (double bw : {0.0, -1.0}) {
        PcfCross c = base;
        c.bandwidth = bw;
        calls.push_back(c);
    }
    for (const PcfCross& c : calls) {
        SCOPED_TRACE(testing::Message()
                     << "ni " << c.xi.size() << " nj " << c.xj.size() << " bw " << c.bandwidth);
        const std::vector<double> out = run_cross(c);
        for (int m = 0; m < kOut; ++m) EXPECT_EQ(out[m], 0.0) << "element " << m;
        expect_tail_untouched(out);
    }
}

TEST(GtransCross, NoRangeCheckAndNothingBeyondTheTable) {
    // max_t 100 with bandwidth 150 is accepted.  From the centre (0, 0):
    // j = 0 at 210 is beyond the 200 bins and never counted, although it lies
    // within the bandwidth of r_61 ... r_100; j = 1 at 199.5 sits in bin 199,
    // within the bandwidth from l = 50 on; j = 2 at 50 counts at every l.
    // Window 300 x 10 (code 3): the shift of j = 0 has zero overlap, so
    // weighting it would stop the call.
    PcfCross x;
    x.xi = {0};
    x.yi = {0};
    x.xj = {0, 199.5, 50};
    x.yj = {210, 0, 0};
    x.pari = {0.5};
    x.parj = {2, 4, 8};
    x.bandwidth = 150;
    x.correctype = 3;
    x.sideEW = 300;
    x.sideNS = 10;
    const std::vector<double> out = run_cross(x);
    const double kv = 1.0 / 300.0;
    const double w50 = 1.0 / (250.0 * 10.0), w199 = 1.0 / (100.5 * 10.0);
    for (int m = 0; m < kOut; ++m) {
        const double r = (m + 1) * 1.0;
        double expected = 0.0 + term(w50, kv, r, 8, 0.5);  // bin 50 comes first
        if (m + 1 >= 50) expected = expected + term(w199, kv, r, 4, 0.5);
        EXPECT_EQ(out[m], expected) << "element " << m;
    }
    expect_tail_untouched(out);
}

TEST(GtransCross, CoincidentCrossPoints) {
    // Distance 0, bin 0: within the bandwidth 2.5 of r_1 and r_2.  Window
    // 10 x 10: zero shift, weight 1/100.  With the adaptive kernel the
    // argument r lies on the narrowed boundary and the pair adds 0.
    PcfCross x;
    x.xi = {1};
    x.yi = {1};
    x.xj = {1};
    x.yj = {1};
    x.pari = {2};
    x.parj = {0.25};
    x.bandwidth = 2.5;
    x.correctype = 3;
    const std::vector<double> fixed = run_cross(x);
    x.adaptive = 1;
    const std::vector<double> adaptive = run_cross(x);
    for (int m = 0; m < kOut; ++m) {
        const double r = (m + 1) * 1.0;
        EXPECT_EQ(fixed[m], m < 2 ? 0.0 + term(0.01, 0.2, r, 0.25, 2) : 0.0) << "element " << m;
        EXPECT_EQ(adaptive[m], 0.0) << "element " << m;
    }
}

}  // namespace
