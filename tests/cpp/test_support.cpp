// Support sums (model functions, kernelestimate, Vn22, Ginner, Ginner2) and
// correlation values (geodistc, corr): hand-worked cases compared with ==.
//
// Every input and output vector has exactly its documented length (plus
// sentinel guards after the outputs), so the sanitizer build catches any read
// or write outside it.  The grid fixtures give cell c the value 2^c: a sum of
// such values names the exact set of cells that a box visited.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Klocnon.h"
#include "fast_estimators.h"
#include "reference_estimators.h"
#include "threads.h"
#include "tuning.h"

namespace {

constexpr double kSentinel = -12345.25;
constexpr std::size_t kTail = 5;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

void expect_from(const std::vector<double>& out, std::size_t from, double value) {
    for (std::size_t e = from; e < out.size(); ++e) EXPECT_EQ(out[e], value) << "element " << e;
}

// ---- model functions -------------------------------------------------------

TEST(ModelFunctions, StatedValues) {
    double px[] = {0.0, 3.0, 1.5}, py[] = {0.0, 4.0, -2.0};
    EXPECT_EQ(dist2(0, 1, px, py), 25.0);
    EXPECT_EQ(dist2(1, 0, px, py), 25.0);
    EXPECT_EQ(dist2(2, 2, px, py), 0.0);
    EXPECT_EQ(dist2(1, 2, px, py), 38.25);  // 1.5^2 + 6^2

    // At the origin: 1 / (2 pi w^2), 1 + 1 / (4 pi k w^2), exp(s2).
    EXPECT_EQ(innerkernel(0, 0, 0.5), 1.0 / (0.25 * kTwoPi));
    EXPECT_EQ(innerkernel(0, 0, 0.5), 0.6366197723675814);
    EXPECT_EQ(gthomas(0, 0, 0.5, 2.0), 1.0 + 1.0 / (kPi * 2.0));
    EXPECT_EQ(glgcp(0, 0, 0.7, 1.3), std::exp(1.3));
    EXPECT_EQ(glgcp(0, 0, -2.0, 0.4), std::exp(0.4));

    // Values in the stated evaluation orders, worked out separately.  The
    // first two differ in the last bit from 1/(2 pi w^2) * exp(-r^2/(2 w^2))
    // and from 1 + exp(-r^2/(4 w^2)) / (4 pi k w^2).
    EXPECT_EQ(innerkernel(0.3, -0.7, 1.3), 0.07932489791136522);
    EXPECT_EQ(gthomas(0.1, -0.4, 0.3, 0.07), 8.877094963100367);
    EXPECT_EQ(gthomas(0.7, 0.2, 0.3, 0.001), 203.84749051558228);
    EXPECT_EQ(glgcp(0.3, -0.7, 1.3, 0.4), 1.249392897921685);
    EXPECT_EQ(glgcp(1.1, 0.2, 0.7, 3.0), 1.8356397846435533);

    // Symmetric in the displacement's signs.
    EXPECT_EQ(innerkernel(-0.3, 0.7, 1.3), innerkernel(0.3, -0.7, 1.3));
    EXPECT_EQ(gthomas(-0.1, 0.4, 0.3, 0.07), gthomas(0.1, -0.4, 0.3, 0.07));

    // sigma2 = 0: exactly 1 everywhere; far away the Thomas value is exactly 1.
    for (double r : {0.0, 0.4, 3.0, 1e10}) EXPECT_EQ(glgcp(r, -r, 0.9, 0.0), 1.0) << r;
    EXPECT_EQ(gthomas(50, 0, 0.5, 2.0), 1.0);
}

// ---- kernelestimate --------------------------------------------------------

std::vector<double> run_kernelestimate(int n, std::vector<double> z, int p, std::vector<double> x,
                                       std::vector<double> y, double bw, std::vector<double> acc) {
    kernelestimate(&n, z.data(), &p, x.data(), y.data(), &bw, acc.data());
    return acc;
}

TEST(KernelEstimate, AddsLowerRowTimesHigherColumn) {
    // Two points at distance 5, p = 2; the accumulator starts non-zero.
    const std::vector<double> z = {2, 3, 5, 7};
    const std::vector<double> acc = {0.5, 1, 1.5, 2, kSentinel};
    const std::vector<double> x = {0, 3}, y = {0, 4};
    const auto once = run_kernelestimate(2, z, 2, x, y, 5.0, acc);
    // Position 1 gets z0 * z3 = 14 (not z1 * z2 = 15): not symmetrised.
    EXPECT_EQ(once, (std::vector<double>{10.5, 15, 16.5, 23, kSentinel}));
    const auto twice = run_kernelestimate(2, z, 2, x, y, 5.0, once);
    EXPECT_EQ(twice, (std::vector<double>{20.5, 29, 31.5, 44, kSentinel}));
}

TEST(KernelEstimate, DistanceTest) {
    // (0,0) and (3,4): distance 5.  (0,0) and (0,0) coincide.  p = 1.
    struct Case {
        double bw;
        double x1, y1;
        double expect;  // 1.5 when the pair counts (z = 0.5 and 3)
    } cases[] = {
        {5.0, 3, 4, 1.5},
        {-5.0, 3, 4, 1.5},
        {std::nextafter(5.0, 0.0), 3, 4, 0.0},
        {-std::nextafter(5.0, 0.0), 3, 4, 0.0},
        {0.0, 3, 4, 0.0},
        {0.0, 0, 0, 1.5},
        {-0.0, 0, 0, 1.5},
        {kInf, 3, 4, 1.5},
        {5.0, kNaN, 4, 0.0},
        {kNaN, 3, 4, 0.0},
        {5.0, kInf, 4, 0.0},
        {kInf, kInf, 4, 1.5},  // (0 - Inf)^2 + 16 is Inf <= Inf
    };
    for (const Case& c : cases) {
        const auto out =
            run_kernelestimate(2, {0.5, 3}, 1, {0, c.x1}, {0, c.y1}, c.bw, {0, kSentinel});
        EXPECT_EQ(out[0], c.expect) << "bw " << c.bw << " x1 " << c.x1;
        EXPECT_EQ(out[1], kSentinel);
    }
}

TEST(KernelEstimate, PairOrderAndEveryPairOnce) {
    // Three points, all within range, p = 1: the products reach the
    // accumulator in pair order (0,1), (0,2), (1,2).  With these values a
    // start that meets pair (1,2) before the two 2^60 terms cancel loses it.
    const double big = 1152921504606846976.0;  // 2^60
    const std::vector<double> z = {big, 1.0, -1.0};
    const auto out = run_kernelestimate(3, z, 1, {0, 1, 2}, {0, 0, 0}, 2.0, {0, kSentinel});
    // Pairs: z0*z1 = 2^60, z0*z2 = -2^60, z1*z2 = -1.
    EXPECT_EQ(out[0], ((0 + big) + -big) + -1.0);
    EXPECT_EQ(out[0], -1.0);
    // Starting from 3: 2^60 + 3 rounds to 2^60, so the 3 is lost as well.
    const auto from3 = run_kernelestimate(3, z, 1, {0, 1, 2}, {0, 0, 0}, 2.0, {3, kSentinel});
    EXPECT_EQ(from3[0], -1.0);
}

TEST(KernelEstimate, NothingToAddLeavesAccumulator) {
    const std::vector<double> acc = {0.25, -1, 7, kSentinel};
    struct Case {
        int n, p;
    } cases[] = {{0, 1}, {1, 1}, {-3, 1}, {INT_MIN, 1}, {2, 0}, {2, -2}, {2, INT_MIN}};
    for (const Case& c : cases) {
        // The vectors have room for two points with one covariate each.
        const auto out = run_kernelestimate(c.n, {1, 1}, c.p, {0, 0}, {0, 0}, 1.0, acc);
        EXPECT_EQ(out, acc) << "n " << c.n << " p " << c.p;
    }
}

double nan_with_payload(std::uint64_t payload) {
    const std::uint64_t bits = 0x7FF8000000000000u | payload;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::vector<std::uint64_t> bit_patterns(const std::vector<double>& v) {
    std::vector<std::uint64_t> bits(v.size());
    if (!v.empty()) std::memcpy(bits.data(), v.data(), v.size() * sizeof(double));
    return bits;
}

TEST(KernelEstimate, ProductOfTwoNaNsKeepsTheFirstPayload) {
    // One pair within range, p = 2, z = (NaN 1, 1, 1, NaN 2): element 1 is
    // z[0] * z[3], NaN times NaN, and keeps the payload of z[0], the first
    // factor as written, on both paths; the fast path's loop used to keep
    // z[3]'s.  Elements 0 and 2 start from NaN 3: element 0 adds the product
    // NaN 1 to it and keeps NaN 1, the first operand of the sum as written;
    // element 2 adds 1 and keeps NaN 3.
    const std::vector<double> z = {nan_with_payload(1), 1, 1, nan_with_payload(2)};
    const std::vector<std::uint64_t> want = {0x7FF8000000000001u, 0x7FF8000000000001u,
                                             0x7FF8000000000003u, 0x7FF8000000000002u,
                                             0xC0C81CA000000000u};  // and the sentinel
    const std::vector<double> acc = {nan_with_payload(3), 0, nan_with_payload(3), 0, kSentinel};
    std::vector<double> literal = acc;
    {
        int n = 2, p = 2;
        double bw = 2;
        std::vector<double> zz = z, x = {0, 1}, y = {0, 0};
        inhompp::reference::kernelestimate(&n, zz.data(), &p, x.data(), y.data(), &bw,
                                           literal.data());
    }
    EXPECT_EQ(bit_patterns(literal), want);
    for (bool vector : {true, false}) {
        inhompp::fast::set_vector_instructions(vector);
        for (int threads : {1, 2, 7}) {
            inhompp::set_thread_count_override(threads);
            EXPECT_EQ(bit_patterns(run_kernelestimate(2, z, 2, {0, 1}, {0, 0}, 2.0, acc)), want)
                << threads << " threads" << (vector ? "" : ", plain loops");
        }
    }
    inhompp::set_thread_count_override(0);
    inhompp::fast::set_vector_instructions(true);
}

// ---- grid-neighbourhood integrals -----------------------------------------

// A grid whose cells all carry the same cell point (x, y), which is also the
// first rule point; cell c has the value 2^c.
struct PointGrid {
    int dimx, dimy;
    double discrx, discry;
};

std::size_t cell_count(const PointGrid& g) {
    return (g.dimx > 0 && g.dimy > 0) ? static_cast<std::size_t>(g.dimx) * g.dimy : 0;
}

std::vector<double> powers(std::size_t cells) {
    std::vector<double> z(cells);
    for (std::size_t c = 0; c < cells; ++c) z[c] = std::ldexp(1.0, static_cast<int>(c));
    return z;
}

double run_vn22(const PointGrid& g, double x, double y, double R) {
    const std::size_t cells = cell_count(g);
    const std::size_t len = cells > 0 ? cells : 1;
    std::vector<double> z = powers(len), sx(len, x), sy(len, y);
    std::vector<double> inner(1 + kTail, kSentinel);
    int dimz2 = 1, n = 1, dimx = g.dimx, dimy = g.dimy;
    double dx = g.discrx, dy = g.discry;
    Vn22(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &dx, &dy, &R);
    expect_from(inner, 1, kSentinel);
    return inner[0];
}

// Ginner with unit weights and values and a zero linear predictor: every
// visited cell adds innerkernel(0, 0, omega).
double run_ginner_unit(const PointGrid& g, double x, double y, double R, double omega) {
    const std::size_t cells = cell_count(g);
    const std::size_t len = cells > 0 ? cells : 1;
    std::vector<double> xy(2 * len), z(len, 1.0), w(len, 1.0), lp(len, 0.0);
    for (std::size_t c = 0; c < len; ++c) xy[2 * c] = x, xy[2 * c + 1] = y;
    std::vector<double> cx = {x}, cy = {y};
    std::vector<double> inner(1 + kTail, kSentinel);
    int dimz2 = 1, n = 1, dimx = g.dimx, dimy = g.dimy;
    double dx = g.discrx, dy = g.discry;
    Ginner(inner.data(), xy.data(), z.data(), cx.data(), cy.data(), w.data(), lp.data(), &dimz2, &n,
           &dimx, &dimy, &dx, &dy, &R, &omega);
    expect_from(inner, 1, kSentinel);
    return inner[0];
}

// Ginner2 with unit values: every visited cell adds exp(kappa) - 1.
double run_ginner2_unit(const PointGrid& g, double x, double y, double R, double omega,
                        double kappa) {
    const std::size_t cells = cell_count(g);
    const std::size_t len = cells > 0 ? cells : 1;
    std::vector<double> z(len, 1.0), sx(len, x), sy(len, y);
    std::vector<double> inner(1 + kTail, kSentinel);
    int dimz2 = 1, n = 1, dimx = g.dimx, dimy = g.dimy;
    double dx = g.discrx, dy = g.discry;
    Ginner2(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &dx, &dy, &R,
            &omega, &kappa);
    expect_from(inner, 1, kSentinel);
    return inner[0];
}

double repeated_sum(double term, int times) {
    double acc = 0;
    for (int t = 0; t < times; ++t) acc = acc + term;
    return acc;
}

int popcount(double mask) {
    int bits = 0;
    for (double m = mask; m >= 1; m = std::floor(m / 2)) bits += std::fmod(m, 2.0) == 1.0;
    return bits;
}

struct BoxCase {
    const char* what;
    PointGrid grid;
    double x, y, R;
    double cells;  // sum of 2^c over the cells of the box
};

// 4 x 3 grid of unit cells unless stated: cell index c = j + 3k.
constexpr PointGrid g43 = {4, 3, 1.0, 1.0};

const BoxCase kBoxes[] = {
    {"3 x 2 example", {3, 2, 1.0, 1.0}, 1.2, 0.7, 0.5, 1 + 2 + 4 + 8},
    {"x = 0, R = discrx: negative floor clipped", g43, 0.0, 1.5, 1.0, 63},  // k 0-1, j 0-2
    {"far edges clipped", g43, 3.5, 2.5, 1.0, 128 + 256 + 1024 + 2048},     // k 2-3, j 1-2
    {"whole grid", g43, 2.0, 1.5, 10.0, 4095},
    {"x + R < 0", g43, -2.0, 1.5, 1.0, 0},
    {"x + R = 0 reaches column 0", g43, -1.0, 1.5, 1.0, 1 + 2 + 4},
    {"x - R at the grid's far edge", g43, 5.0, 1.5, 1.0, 0},
    {"y - R beyond the grid", g43, 1.5, 4.5, 1.0, 0},
    {"R = 0: the cell holding the point", g43, 1.5, 0.5, 0.0, 8},
    {"R = 0 on a cell corner", g43, 2.0, 1.0, 0.0, 128},                      // k 2, j 1
    {"unequal cell sizes", {4, 3, 0.5, 2.0}, 0.6, 1.9, 0.3, 1 + 2 + 8 + 16},  // k 0-1, j 0-1
    // Choices for inputs outside the plain rule (documented at axis_range).
    {"discrx 0, x - R < 0 < x + R: whole axis",
     {4, 3, 0.0, 1.0},
     0.5,
     0.5,
     1.0,
     1 + 2 + 8 + 16 + 64 + 128 + 512 + 1024},
    {"discrx 0, box right of 0", {4, 3, 0.0, 1.0}, 1.5, 0.5, 1.0, 0},
    {"discrx 0, x - R = 0 (0 / 0)", {4, 3, 0.0, 1.0}, 1.0, 0.5, 1.0, 0},
    {"discrx negative", {4, 3, -1.0, 1.0}, 1.5, 0.5, 1.0, 0},
    {"discrx negative, R = 0: floors coincide", {4, 3, -1.0, 1.0}, -1.5, 0.5, 0.0, 8},
    {"discrx NaN", {4, 3, kNaN, 1.0}, 1.5, 0.5, 1.0, 0},
    {"discrx Inf", {4, 3, kInf, 1.0}, 1.5, 0.5, 0.2, 1},
    {"discry -Inf: both floors -0", {4, 3, 1.0, -kInf}, 1.5, 0.5, 0.2, 8},
    {"R NaN", g43, 1.5, 0.5, kNaN, 0},
    {"R Inf: whole grid", g43, 1.5, 0.5, kInf, 4095},
    {"R -Inf", g43, 1.5, 0.5, -kInf, 0},
    {"R negative, floors coincide", g43, 1.5, 0.5, -0.2, 8},
    {"R negative, floors reversed", g43, 1.5, 0.5, -1.0, 0},
    {"x NaN", g43, kNaN, 0.5, 1.0, 0},
    {"y NaN", g43, 1.5, kNaN, 1.0, 0},
    {"x Inf", g43, kInf, 0.5, 1.0, 0},
    {"x -Inf", g43, -kInf, 0.5, 1.0, 0},
    {"y Inf", g43, 1.5, kInf, 1.0, 0},
    {"x 1e300", g43, 1e300, 0.5, 1.0, 0},
    {"x -1e300", g43, -1e300, 0.5, 1.0, 0},
    {"y 1e300, R 1e300: y - R is 0, whole grid", g43, 1.5, 1e300, 1e300, 4095},
    {"x 3e9: floors beyond int", g43, 3e9, 0.5, 1.0, 0},
    {"x -3e9: floors beyond int", g43, -3e9, 0.5, 1.0, 0},
    {"quotient overflows to Inf", {4, 3, 1e-300, 1.0}, 3e9, 0.5, 1.0, 0},
    {"dimx 0", {0, 3, 1.0, 1.0}, 0.5, 0.5, 1.0, 0},
    {"dimx negative", {-4, 3, 1.0, 1.0}, 0.5, 0.5, 1.0, 0},
    {"dimy 0", {4, 0, 1.0, 1.0}, 0.5, 0.5, 1.0, 0},
    {"dimx INT_MIN", {INT_MIN, 3, 1.0, 1.0}, 0.5, 0.5, 1.0, 0},
};

TEST(GridScan, BoxTable) {
    const double omega = 0.75, kappa = 0.5;
    const double kern = innerkernel(0, 0, omega);
    const double excess = glgcp(0, 0, omega, kappa) - 1.0;
    for (const BoxCase& b : kBoxes) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(run_vn22(b.grid, b.x, b.y, b.R), b.cells);
        const int visited = popcount(b.cells);
        EXPECT_EQ(run_ginner_unit(b.grid, b.x, b.y, b.R, omega), repeated_sum(kern, visited));
        EXPECT_EQ(run_ginner2_unit(b.grid, b.x, b.y, b.R, omega, kappa),
                  repeated_sum(excess, visited));
    }
}

// The 3 x 2 example visits cells 0, 1, 2, 3 in that order.  Component 0
// holds 2^60, 1, -2^60, 1 in cells 0 to 3: added in that order the sum is
// 1 (the first 1 is lost against 2^60); any other order of these four gives
// 0 or 2.  Component 1 holds 2^c and shows the set; cells 4 and 5 lie
// outside the box.
TEST(GridScan, VisitOrderOfThreeByTwoExample) {
    const double big = 1152921504606846976.0;  // 2^60
    std::vector<double> z = {big, 1, 1, 2, -big, 4, 1, 8, 16, 16, 32, 32};
    int dimz2 = 2, n = 1, dimx = 3, dimy = 2;
    double discr = 1.0, R = 0.5, x = 1.2, y = 0.7;
    {
        std::vector<double> sx(6, x), sy(6, y), inner(2 + kTail, kSentinel);
        Vn22(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &discr, &discr,
             &R);
        EXPECT_EQ(inner[0], 1.0);
        EXPECT_EQ(inner[1], 15.0);
        expect_from(inner, 2, kSentinel);
    }
    {
        double omega = 0.75;
        const double K = innerkernel(0, 0, omega);
        std::vector<double> xy(12), w(6, 1.0), lp(6, 0.0), cx = {x}, cy = {y};
        for (std::size_t c = 0; c < 6; ++c) xy[2 * c] = x, xy[2 * c + 1] = y;
        std::vector<double> inner(2 + kTail, kSentinel);
        Ginner(inner.data(), xy.data(), z.data(), cx.data(), cy.data(), w.data(), lp.data(), &dimz2,
               &n, &dimx, &dimy, &discr, &discr, &R, &omega);
        EXPECT_EQ(inner[0], K);
        EXPECT_EQ(inner[1], (((0 + 1 * K) + 2 * K) + 4 * K) + 8 * K);
        expect_from(inner, 2, kSentinel);
    }
    {
        double omega = 0.75, kappa = 0.5;
        const double E = std::exp(0.5) - 1.0;
        std::vector<double> sx(6, x), sy(6, y), inner(2 + kTail, kSentinel);
        Ginner2(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &discr,
                &discr, &R, &omega, &kappa);
        EXPECT_EQ(inner[0], E);
        EXPECT_EQ(inner[1], (((0 + E * 1) + E * 2) + E * 4) + E * 8);
        expect_from(inner, 2, kSentinel);
    }
}

TEST(GridScan, Vn22DistanceTest) {
    // 3 x 3 unit grid, rule point (1.5, 1.5), R = 5/8: the box is all nine
    // cells.  Cell 0's point is the rule point itself (the vectors are
    // shared); the others sit at the offsets below.
    const double r = 0.625;
    struct Offset {
        double dx, dy;
        bool counts;
    } offsets[9] = {
        {0, 0, true},                                  // the rule point itself
        {r, 0, true},                                  // exactly R
        {0, -r, true},                                 // exactly R
        {0.375, 0.5, true},                            // 3-4-5: squares exact, sum 25/64
        {std::nextafter(2.125, 3.0) - 1.5, 0, false},  // just beyond R
        {kNaN, 0, false},                              // NaN distance
        {-0.375, -0.5, true},                          // exactly R
        {5, 5, false},                                 // a box corner beyond R
        {0, std::nextafter(0.875, 0.0) - 1.5, false},  // just beyond R
    };
    std::vector<double> sx(9), sy(9), z = powers(9), inner(1 + kTail, kSentinel);
    double want = 0;
    for (std::size_t c = 0; c < 9; ++c) {
        sx[c] = 1.5 + offsets[c].dx;
        sy[c] = 1.5 + offsets[c].dy;
        if (offsets[c].counts) want += z[c];
    }
    EXPECT_EQ(want, 79.0);
    int dimz2 = 1, n = 1, dim = 3;
    double discr = 1.0, R = r;
    Vn22(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dim, &dim, &discr, &discr, &R);
    EXPECT_EQ(inner[0], 79.0);
    expect_from(inner, 1, kSentinel);
}

TEST(GridScan, GinnerCountsCornersAndSkipsZeroWeights) {
    // 3 x 3 unit grid, cell points at the cell centres, rule point (1.5, 1.5),
    // R = 0.6: the box is all nine cells, and corner cell 0 lies at distance
    // sqrt(2) > R.  Only cell 0 has a weight.
    std::vector<double> xy(18), z(9, 1.0), w(9, 0.0), lp(9, 0.0);
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            xy[2 * (j + 3 * k)] = k + 0.5;
            xy[2 * (j + 3 * k) + 1] = j + 0.5;
        }
    }
    w[0] = 0.9, z[0] = 1.7, lp[0] = 0.35;
    std::vector<double> cx = {1.5}, cy = {1.5}, inner(1 + kTail, kSentinel);
    int dimz2 = 1, n = 1, dim = 3;
    double discr = 1.0, R = 0.6, omega = 0.6;
    Ginner(inner.data(), xy.data(), z.data(), cx.data(), cy.data(), w.data(), lp.data(), &dimz2, &n,
           &dim, &dim, &discr, &discr, &R, &omega);
    // ((w z) K(-1, -1)) exp(lp), worked out separately; other groupings of
    // the product differ in the last bit.
    EXPECT_EQ(inner[0], 0.05968134053741798);
    expect_from(inner, 1, kSentinel);
}

TEST(GridScan, Ginner2KappaZeroGivesZeros) {
    // 3 x 2 example with scattered cell points and values; n = 1.
    std::vector<double> sx = {1.2, 0.1, 0.9, 1.7, 2.4, 2.9};
    std::vector<double> sy = {0.7, 1.8, 0.3, 1.1, 0.6, 1.5};
    std::vector<double> z = {0.3, -1.2, 2.5, 0.8, 4.0, -0.6};
    int dimz2 = 1, n = 1, dimx = 3, dimy = 2;
    double discr = 1.0, R = 0.5, omega = 0.8;
    for (double kappa : {0.0, -0.0, 0.5}) {
        std::vector<double> inner(1 + kTail, kSentinel);
        Ginner2(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &discr,
                &discr, &R, &omega, &kappa);
        if (kappa == 0) {
            EXPECT_EQ(inner[0], 0.0) << kappa;
        } else {
            EXPECT_NE(inner[0], 0.0);  // the same box is not empty
        }
        expect_from(inner, 1, kSentinel);
    }
}

TEST(GridScan, NoRulePointsOrNoComponentsWriteNothing) {
    struct Case {
        int n, dimz2;
    } cases[] = {{0, 1}, {-1, 1}, {INT_MIN, 1}, {1, 0}, {2, -3}, {2, INT_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " dimz2 " << c.dimz2);
        std::vector<double> z(4, 1.0), sx(4, 0.5), sy(4, 0.5), xy(8, 0.5), w(4, 1.0), lp(4, 0.0);
        int n = c.n, dimz2 = c.dimz2, dim = 2;
        double discr = 1.0, R = 1.0, omega = 1.0, kappa = 1.0;
        std::vector<double> inner(kTail, kSentinel);
        Vn22(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dim, &dim, &discr, &discr,
             &R);
        expect_from(inner, 0, kSentinel);
        Ginner(inner.data(), xy.data(), z.data(), sx.data(), sy.data(), w.data(), lp.data(), &dimz2,
               &n, &dim, &dim, &discr, &discr, &R, &omega);
        expect_from(inner, 0, kSentinel);
        Ginner2(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dim, &dim, &discr,
                &discr, &R, &omega, &kappa);
        expect_from(inner, 0, kSentinel);
    }
}

// The three sums written out as plain serial loops over the rule, for rule
// points whose box floors fit an int: what the threaded scan must give, bit
// for bit, at every thread count.
struct ScanFixture {
    int dimx = 37, dimy = 23, dimz2 = 3;
    double discrx = 1.25, discry = 0.8, R = 2.3, omega = 1.1, kappa = 0.7;
    int n = 2000;  // several chunks of rule points; also more than the cells
    std::vector<double> z, sx, sy, xy, w, lp, cx, cy;

    ScanFixture() {
        const std::size_t cells = static_cast<std::size_t>(dimx) * dimy;
        const std::size_t len = std::max<std::size_t>(cells, static_cast<std::size_t>(n));
        std::mt19937_64 gen(18);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        z.resize(cells * dimz2);
        for (double& v : z) v = unit(gen) * 4.0 - 1.0;
        // The cell points (the first `cells` entries of the shared vectors,
        // also the first rule points) lie anywhere inside their cells; the
        // rule points after them reach a little outside the grid on every side.
        const double wx = dimx * discrx, wy = dimy * discry;
        sx.resize(len), sy.resize(len);
        for (std::size_t i = 0; i < len; ++i) {
            if (i < cells) {
                sx[i] = (static_cast<double>(i / dimy) + unit(gen)) * discrx;
                sy[i] = (static_cast<double>(i % dimy) + unit(gen)) * discry;
            } else {
                sx[i] = unit(gen) * (wx + 6.0) - 3.0;
                sy[i] = unit(gen) * (wy + 6.0) - 3.0;
            }
        }
        xy.resize(2 * cells), w.resize(cells), lp.resize(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            xy[2 * c] = sx[c], xy[2 * c + 1] = sy[c];
            w[c] = unit(gen) < 0.1 ? 0.0 : unit(gen);
            lp[c] = unit(gen) * 2.0 - 1.0;
        }
        cx.assign(sx.begin(), sx.begin() + n), cy.assign(sy.begin(), sy.begin() + n);
    }

    // kind 0: Vn22, 1: Ginner, 2: Ginner2.
    std::vector<double> literal(int kind) const {
        std::vector<double> out(static_cast<std::size_t>(n) * dimz2, 0.0);
        const std::vector<double>& rx = kind == 1 ? cx : sx;
        const std::vector<double>& ry = kind == 1 ? cy : sy;
        for (int i = 0; i < n; ++i) {
            const double x = rx[i], y = ry[i];
            int kmin = static_cast<int>(std::floor((x - R) / discrx));
            int kmax = static_cast<int>(std::floor((x + R) / discrx));
            int jmin = static_cast<int>(std::floor((y - R) / discry));
            int jmax = static_cast<int>(std::floor((y + R) / discry));
            kmin = kmin > 0 ? kmin : 0, jmin = jmin > 0 ? jmin : 0;
            kmax = std::min(kmax, dimx - 1), jmax = std::min(jmax, dimy - 1);
            for (int k = kmin; k <= kmax; ++k) {
                for (int j = jmin; j <= jmax; ++j) {
                    const int c = j + k * dimy;
                    for (int l = 0; l < dimz2; ++l) {
                        double& acc = out[static_cast<std::size_t>(i) * dimz2 + l];
                        const double zc = z[static_cast<std::size_t>(c) * dimz2 + l];
                        if (kind == 0) {
                            const double dx = x - sx[c], dy = y - sy[c];
                            if (dx * dx + dy * dy <= R * R) acc = acc + zc;
                        } else if (kind == 1) {
                            acc = acc + ((w[c] * zc) *
                                         innerkernel(xy[2 * c] - x, xy[2 * c + 1] - y, omega)) *
                                            std::exp(lp[c]);
                        } else {
                            acc = acc + (glgcp(sx[c] - x, sy[c] - y, omega, kappa) - 1.0) * zc;
                        }
                    }
                }
            }
        }
        return out;
    }

    std::vector<double> run(int kind) {
        std::vector<double> inner(static_cast<std::size_t>(n) * dimz2 + kTail, kSentinel);
        if (kind == 0) {
            Vn22(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &discrx,
                 &discry, &R);
        } else if (kind == 1) {
            Ginner(inner.data(), xy.data(), z.data(), cx.data(), cy.data(), w.data(), lp.data(),
                   &dimz2, &n, &dimx, &dimy, &discrx, &discry, &R, &omega);
        } else {
            Ginner2(inner.data(), z.data(), sx.data(), sy.data(), &dimz2, &n, &dimx, &dimy, &discrx,
                    &discry, &R, &omega, &kappa);
        }
        expect_from(inner, static_cast<std::size_t>(n) * dimz2, kSentinel);
        inner.resize(static_cast<std::size_t>(n) * dimz2);
        return inner;
    }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(GridScan, ThreadedRowsGiveTheSerialRuleAtEveryThreadCount) {
    ScanFixture f;
    const char* names[] = {"Vn22", "Ginner", "Ginner2"};
    for (int kind = 0; kind < 3; ++kind) {
        const std::vector<double> want = f.literal(kind);
        std::size_t nonzero = 0;
        for (double v : want) nonzero += v != 0.0;
        EXPECT_GT(nonzero, want.size() / 2) << names[kind];  // the fixture exercises the sums
        for (int threads : {1, 2, 7}) {
            inhompp::set_thread_count_override(threads);
            EXPECT_TRUE(same_bits(f.run(kind), want))
                << names[kind] << " at " << threads << " threads";
        }
        inhompp::set_thread_count_override(0);
    }
}

// ---- correlation values ----------------------------------------------------

TEST(Corr, RecordTable) {
    struct Case {
        const char* what;
        double rec[6];
        double d;  // the record's wrap-around distance
    } cases[] = {
        {"3-4-5", {3, 4, 100, 100, 1, 1}, 5},
        {"first separation wraps to 3", {97, 0, 100, 100, 1, 1}, 3},
        {"second separation wraps", {0, 96, 100, 100, 1, 1}, 4},
        {"larger scale divides both", {3, 4, 100, 100, 2, 5}, 1},
        {"scales swapped", {3, 4, 100, 100, 5, 2}, 1},
        {"both separations 0", {0, 0, 100, 100, 1, 1}, 0},
        {"separation equal to its period", {100, 0, 100, 100, 1, 1}, 0},
        {"half the period unchanged", {50, 0, 100, 100, 1, 1}, 50},
        {"negative separation not wrapped", {-3, 4, 100, 100, 1, 1}, 5},
        {"max(NaN, 5) is 5", {3, 4, 100, 100, kNaN, 5}, 1},
        {"max(5, NaN) is NaN", {3, 4, 100, 100, 5, kNaN}, kNaN},
        {"min(3, NaN) is NaN", {3, 4, kNaN, 100, 1, 1}, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double rec[6];
        for (int e = 0; e < 6; ++e) rec[e] = c.rec[e];
        const double d = geodistc(rec);
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_EQ(d, c.d);
        }
    }
    // Values at bt = 10: d = 5 gives exp(-0.5) and exp(-0.25), d = 3 exp(-0.3).
    std::vector<double> IJ = {3, 4, 100, 100, 1, 1, 97, 0, 100, 100, 1, 1, 0, 0, 100, 100, 2, 5};
    const struct {
        int corrno;
        double v5, v3;
    } fns[] = {{0, std::exp(-0.5), std::exp(-0.3)},
               {2, std::exp(-0.5), std::exp(-0.3)},
               {-1, std::exp(-0.5), std::exp(-0.3)},
               {INT_MIN, std::exp(-0.5), std::exp(-0.3)},
               {1, std::exp(-0.25), std::exp(-0.09)}};
    for (const auto& f : fns) {
        SCOPED_TRACE(f.corrno);
        std::vector<double> out(3 + kTail, kSentinel);
        int dim = 3, corrno = f.corrno;
        double bt = 10;
        corr(out.data(), IJ.data(), &bt, &dim, &corrno);
        EXPECT_EQ(out[0], f.v5);
        EXPECT_EQ(out[1], f.v3);
        EXPECT_EQ(out[2], 1.0);
        expect_from(out, 3, kSentinel);
    }
}

TEST(Corr, GaussianSquaresTheQuotient) {
    // d = 3, bt = 1.3: exp(-((3 / 1.3) * (3 / 1.3))), not exp(-(9 / 1.69)).
    std::vector<double> IJ = {3, 0, 100, 100, 1, 1}, out(1 + kTail, kSentinel);
    int dim = 1, corrno = 1;
    double bt = 1.3;
    corr(out.data(), IJ.data(), &bt, &dim, &corrno);
    const double q = 3.0 / 1.3;
    EXPECT_EQ(out[0], std::exp(-(q * q)));
    EXPECT_NE(std::exp(-(q * q)), std::exp(-(9.0 / (1.3 * 1.3))));
    expect_from(out, 1, kSentinel);
}

TEST(Corr, NoRecordsWriteNothing) {
    std::vector<double> IJ = {3, 4, 100, 100, 1, 1};
    for (int n : {0, -1, INT_MIN}) {
        std::vector<double> out(kTail, kSentinel);
        int dim = n, corrno = 0;
        double bt = 10;
        corr(out.data(), IJ.data(), &bt, &dim, &corrno);
        expect_from(out, 0, kSentinel);
    }
}

}  // namespace
