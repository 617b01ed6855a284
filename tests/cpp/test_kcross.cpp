// Cross K-function (Ktrans_cross) and K-function derivative (dKtrans_dbeta):
// the cases whose results can be worked out by hand, compared with ==.
//
// Several fixtures hold a pair whose edge weight would take the fatal stop
// (zero overlap area).  Standalone, that stop ends the test process, so such a
// case passes only if the call returns: it proves that the pair never reaches
// an edge correction.
#include <gtest/gtest.h>

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Klocnon.h"

namespace {

constexpr int kOut = 101;
constexpr double kSentinel = -12345.25;
constexpr std::size_t kTail = 7;  // guard elements after the output

std::vector<double> call_cross(std::vector<double> xi, std::vector<double> yi,
                               std::vector<double> xj, std::vector<double> yj,
                               std::vector<double> pari, std::vector<double> parj, double max_t,
                               int code, double ew, double ns, int parametric) {
    int ni = static_cast<int>(xi.size()), nj = static_cast<int>(xj.size());
    std::vector<double> out(kOut + kTail, kSentinel);
    Ktrans_cross(&ni, xi.data(), yi.data(), &nj, xj.data(), yj.data(), pari.data(), parj.data(),
                 &max_t, out.data(), &code, &ew, &ns, &parametric);
    return out;
}

std::vector<double> call_ktrans(std::vector<double> x, std::vector<double> y,
                                std::vector<double> par, double max_t, int code, double ew,
                                double ns, int parametric) {
    int n = static_cast<int>(x.size());
    std::vector<double> out(kOut + kTail, kSentinel);
    Ktrans(&n, x.data(), y.data(), par.data(), &max_t, out.data(), &code, &ew, &ns, &parametric);
    return out;
}

std::vector<double> call_deriv(std::vector<double> x, std::vector<double> y,
                               std::vector<double> par, double max_t, int code, double ew,
                               double ns, int parametric, std::vector<double> z, int p,
                               std::size_t out_len) {
    int n = static_cast<int>(x.size());
    std::vector<double> out(out_len + kTail, kSentinel);
    dKtrans_dbeta(&n, x.data(), y.data(), par.data(), &max_t, out.data(), &code, &ew, &ns,
                  &parametric, z.data(), &p);
    return out;
}

void expect_tail_untouched(const std::vector<double>& out, std::size_t from) {
    for (std::size_t e = from; e < out.size(); ++e) EXPECT_EQ(out[e], kSentinel) << "element " << e;
}

// A fixed pseudo-random pattern in [0, w] x [0, h].
void lcg_pattern(int n, double w, double h, std::uint64_t seed, std::vector<double>* x,
                 std::vector<double>* y) {
    std::uint64_t s = seed;
    auto unit = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * 0x1p-53;
    };
    x->clear();
    y->clear();
    for (int k = 0; k < n; ++k) {
        x->push_back(w * unit());
        y->push_back(h * unit());
    }
}

// ---------------------------------------------------------------------------
// Ktrans_cross: patterns whose result is 0 up to element `first` - 1 and
// `value` from there to element 100.
struct CrossCase {
    const char* name;
    std::vector<double> xi, yi, xj, yj, pari, parj;
    double max_t;
    int code;
    double ew, ns;
    int first;
    double value;
};

TEST(KtransCross, HandWorkedCases) {
    // Window 10 x 5 (code 3): coincident points weigh 1/50.  (20, 3) lies 17
    // from (3, 3) along x, so weighting that pair would stop.
    const double coincident = (0.0 + (1.0 / 50.0) / 4.0) / 2.0;
    // Code 1 (56 x 38): shift (3, 4), distance 5, area 53 * 34 = 1802.
    const double spruce_345 = (0.0 + (1.0 / 1802.0) / 8.0) / 2.0;
    // Code 1: shift (10, 18), area 46 * 20 = 920; distance sqrt(424) = 20.59...
    const double spruce_920 = (0.0 + (1.0 / 920.0) / 8.0) / 2.0;
    const std::vector<CrossCase> cases = {
        {"no pattern-i points", {}, {}, {1, 2}, {1, 1}, {}, {4, 4}, 10, 2, 10, 5, kOut, 0},
        {"no pattern-j points", {1, 2}, {1, 1}, {}, {}, {2, 2}, {}, 10, 2, 10, 5, kOut, 0},
        {"coincident cross points fall in bin 0",
         {3},
         {3},
         {3, 20},
         {3, 3},
         {2},
         {4, 4},
         5,
         3,
         10,
         5,
         1,
         coincident},
        {"pair on a bin edge goes to the upper bin",
         {10},
         {10},
         {13},
         {14},
         {2},
         {8},
         100,
         1,
         0,
         0,
         6,
         spruce_345},
        {"one pair inside bin 41", {10}, {10}, {20}, {28}, {2}, {8}, 50, 1, 0, 0, 42, spruce_920},
        // Distance 10 = max_t: quotient 100, never filed, never weighted
        // (its shift equals the window width: zero overlap).
        {"pair at max_t is not filed", {0}, {1}, {10}, {1}, {2}, {8}, 10, 3, 10, 5, kOut, 0},
        {"negative max_t files nothing", {0}, {1}, {10}, {1}, {2}, {8}, -10, 3, 10, 5, kOut, 0},
    };
    for (const CrossCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> out =
            call_cross(c.xi, c.yi, c.xj, c.yj, c.pari, c.parj, c.max_t, c.code, c.ew, c.ns, 0);
        for (int m = 0; m < kOut; ++m) {
            EXPECT_EQ(out[m], m < c.first ? 0.0 : c.value) << "element " << m;
        }
        expect_tail_untouched(out, kOut);
    }
}

TEST(KtransCross, IntensitiesComeFromTheirOwnPattern) {
    // One centre, two neighbours in different bins: the divisors must be the
    // pattern-j values of each neighbour and the pattern-i value of the centre.
    // All quantities are dyadic, so every step is exact.
    // Bin width 1: the neighbours fall in bins 1 and 3.
    const std::vector<double> out =
        call_cross({0}, {0}, {1, 0}, {0, 3}, {0.5}, {4, 0.25}, 100, 2, 0, 0, 0);
    for (int m = 0; m < kOut; ++m) {
        const double expected = m <= 1 ? 0.0 : (m <= 3 ? 0.5 : 0.5 + 8.0);
        EXPECT_EQ(out[m], expected) << "element " << m;
    }
}

TEST(KtransCross, ParametricIntensityForBothPatterns) {
    // Intensity exp(b0 + b1 y + b2 y^2 + b3 y^3): with y = 0 it is exp(b0),
    // with b all 0 it is 1; pattern i reads pari, pattern j reads parj.
    const double li = std::exp(0.75);
    const std::vector<double> out =
        call_cross({2}, {0}, {5}, {0}, {0.75, 3, 1, -2}, {0, 0, 0, 0}, 100, 2, 0, 0, -1);
    for (int m = 0; m < kOut; ++m) {
        EXPECT_EQ(out[m], m <= 3 ? 0.0 : (0.0 + 1.0 / 1.0) / li) << "element " << m;
    }
}

TEST(KtransCross, SamePatternTwiceIsKtransPlusSelfPairs) {
    // Weight 1 (code 2) and dyadic intensities keep every sum exact, so the
    // different order of addition cannot show; each point paired with itself
    // adds 1 / lambda_i^2 from element 1 on.
    const std::vector<double> x = {0, 1, 1, 4, 2.5, 9};
    const std::vector<double> y = {0, 0, 2, 4, 2.5, 9};
    const std::vector<double> lam = {1, 2, 4, 0.5, 2, 0.25};
    double self = 0;
    for (double l : lam) self += (0.0 + 1.0 / l) / l;
    const std::vector<double> k = call_ktrans(x, y, lam, 8, 2, 0, 0, 0);
    const std::vector<double> kc = call_cross(x, y, x, y, lam, lam, 8, 2, 0, 0, 0);
    EXPECT_EQ(kc[0], 0.0);
    for (int m = 1; m < kOut; ++m) EXPECT_EQ(kc[m], k[m] + self) << "element " << m;
    // The pattern has pairs in several bins, and pairs to (9, 9) beyond max_t.
    EXPECT_LT(k[20], k[100]);
    EXPECT_EQ(k[1], 0.0);
    expect_tail_untouched(kc, kOut);
}

// ---------------------------------------------------------------------------
// dKtrans_dbeta

TEST(DKtransDbeta, TwoPointsAtOneBin) {
    // Window 10 x 5 (code 3), points (1, 1) and (4, 3): shift (3, 2) either
    // way, area 7 * 3 = 21; distance sqrt(13) = 3.605..., bin 36 for max_t 10.
    const int p = 2;
    const std::vector<double> z = {1, 0.5, 3, -2};
    const double lam0 = 2, lam1 = 4;
    const double e = 1.0 / 21.0;
    const double s0 = (0.0 + e / lam1) / lam0;
    const double s1 = (0.0 + e / lam0) / lam1;
    const std::vector<double> out =
        call_deriv({1, 4}, {1, 3}, {lam0, lam1}, 10, 3, 10, 5, 0, z, p, kOut * p);
    for (int m = 0; m < kOut; ++m) {
        for (int q = 0; q < p; ++q) {
            const double expected = m <= 36 ? 0.0 : 2 * (s0 * z[q] + s1 * z[p + q]);
            EXPECT_EQ(out[m * p + q], expected) << "row " << m << " q " << q;
        }
    }
    expect_tail_untouched(out, kOut * p);
}

TEST(DKtransDbeta, ZeroRowsAndUntouchedOutput) {
    struct Case {
        const char* name;
        std::vector<double> x, y, par, z;
        int p;
        std::size_t cleared;  // elements set to 0; the rest keep the sentinel
    };
    // With sideEW 0 every pair has zero overlap under code 3, so any weight
    // evaluation would stop: with p <= 0 no weight may be evaluated.
    const std::vector<Case> cases = {
        {"no points", {}, {}, {}, {}, 3, 3 * kOut},
        {"one point", {1}, {1}, {2}, {1, 2, 3}, 3, 3 * kOut},
        {"p = 0 writes nothing", {1, 1, 2}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, 0, 0},
        {"p < 0 writes nothing", {1, 1, 2}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> out =
            call_deriv(c.x, c.y, c.par, 10, 3, 0, 5, 0, c.z, c.p, c.cleared);
        for (std::size_t e = 0; e < c.cleared; ++e) EXPECT_EQ(out[e], 0.0) << "element " << e;
        expect_tail_untouched(out, c.cleared);
    }
}

TEST(DKtransDbeta, ZeroCovariatesGiveZero) {
    std::vector<double> x, y;
    lcg_pattern(40, 10, 10, 7, &x, &y);
    const std::vector<double> par(40, 3.0);
    const std::vector<double> z(40 * 2, 0.0);
    const std::vector<double> out = call_deriv(x, y, par, 4, 5, 10, 10, 0, z, 2, kOut * 2);
    for (std::size_t e = 0; e < kOut * 2; ++e) EXPECT_EQ(out[e], 0.0) << "element " << e;
    expect_tail_untouched(out, kOut * 2);
}

TEST(DKtransDbeta, UnitCovariateIsTwiceKtrans) {
    // S(i, k) * 1 is S(i, k) and the doubling is exact, so the match is bit
    // for bit for any weights and intensities; the isotropic correction
    // (code 5) makes the two orders of each pair weigh differently.
    struct Case {
        int code;
        double w, h, max_t;
    };
    // Each window and max_t keep every filed shift inside the overlap of the
    // window with its translate.
    const std::vector<Case> cases = {{5, 10, 6, 3}, {3, 10, 6, 3},     {1, 56, 38, 15},
                                     {2, 10, 6, 3}, {0, 150, 100, 15}, {4, 0.02, 0.0008, 0.0012}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<double> x, y;
        lcg_pattern(80, c.w, c.h, 11 + static_cast<std::uint64_t>(c.code), &x, &y);
        const std::vector<double> par = {0.5, 0.1, -0.02, 0.001};
        const std::vector<double> k = call_ktrans(x, y, par, c.max_t, c.code, c.w, c.h, 1);
        const std::vector<double> d = call_deriv(x, y, par, c.max_t, c.code, c.w, c.h, 1,
                                                 std::vector<double>(80, 1.0), 1, kOut);
        for (int m = 0; m < kOut; ++m) EXPECT_EQ(d[m], k[m] + k[m]) << "element " << m;
        EXPECT_GT(k[100], 0.0);
        expect_tail_untouched(d, kOut);
    }
}

}  // namespace
