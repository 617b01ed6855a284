// Edge corrections: the selector over correction codes, the rectangle
// windows, the isotropic weight, the fixed multi-rectangle windows and the
// fatal stop on a zero overlap area.
//
// Weights of the multi-rectangle windows are given as hexadecimal doubles;
// they were worked out with a separate double-precision program from the
// window tables of the system's description (same overlap rule and
// summation order), not from the library's sources.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Klocnon.h"
#include "test_helpers.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.141592653589793;

Point pt(double x, double y) { return Point{x, y, 0, nullptr}; }

using inhompp_test::same_bits;

// `body` must end with the fatal stop, printing exactly `line`.
void expect_fatal_stop(const std::function<void()>& body, const std::string& line) {
    EXPECT_EQ(inhompp_test::stop_output(body), line);
}

// max(side - |h|, 0) along each axis: the closed form of the one-rectangle
// overlap, bit for bit.
double rectangle_reference(Point p1, Point p2, double ew, double ns) {
    const double a = ew - std::fabs(p2.x - p1.x), b = ns - std::fabs(p2.y - p1.y);
    return 1 / ((a > 0 ? a : 0) * (b > 0 ? b : 0));
}

// ---- the selector -------------------------------------------------------

// One pair that every window weights without a stop: shift (0.01, 0.0001).
const Point kP1 = pt(0.001, 0.0), kP2 = pt(0.011, 0.0001);
const double kWeedWeight = 0x1.36cb59a7401b8p-15;   // 3.704957208050828e-05
const double kWhaleWeight = 0x1.7bb5ac4db8614p+12;  // 6075.354566307291

TEST(Edge, EveryCodeSelectsItsRule) {
    const double spruce = 1 / ((56 - (0.011 - 0.001)) * (38 - 0.0001));
    const double rect = 1 / ((10 - (0.011 - 0.001)) * (5 - 0.0001));
    // Centre (0.001, 0) in 10 x 10: d1 = 0.001, d2 = 0, the radius is beyond
    // the corner distance.
    const double t = std::sqrt((0.001 - 0.011) * (0.001 - 0.011) + 0.0001 * 0.0001);
    const double iso = 1 / (0.75 - 0.5 * (std::acos(0.001 / t) + std::acos(0.0 / t)) / kPi);
    struct Case {
        int code;
        double expected;
    } cases[] = {
        {0, kWeedWeight},       {1, spruce},      {2, 1.0},          {4, kWhaleWeight},
        {6, kWeedWeight},       {7, kWeedWeight}, {-1, kWeedWeight}, {INT_MAX, kWeedWeight},
        {INT_MIN, kWeedWeight},
    };
    // These codes ignore the sides.
    const double sides[][2] = {{10, 10}, {kNaN, kNaN}, {-1, 0}};
    for (const auto& c : cases) {
        for (const auto& s : sides) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " sides " << s[0]);
            EXPECT_EQ(edge(kP1, kP2, c.code, s[0], s[1]), c.expected);
        }
    }
    EXPECT_EQ(edge(kP1, kP2, 3, 10, 5), rect);
    EXPECT_EQ(edge(kP1, kP2, 5, 10, 10), iso);
    EXPECT_EQ(transinv_edgecorrection_weed(kP1, kP2), kWeedWeight);
    EXPECT_EQ(transinv_edgecorrection_whale(kP1, kP2), kWhaleWeight);
    EXPECT_EQ(transinv_edgecorrection_spruce(kP1, kP2), spruce);
}

TEST(Edge, SidesReachTheRuleInOrder) {
    // A swapped pair of sides would give 1/16 and a non-number.
    EXPECT_EQ(edge(pt(1, 1), pt(4, 3), 3, 10, 5), 1.0 / 21);
    EXPECT_EQ(edge(pt(2, 50), pt(4.5, 50), 5, 4, 100), 1 / (1 - std::acos(0.8) / kPi));
    // The centre is the first point: the isotropic weight is not symmetric.
    EXPECT_EQ(edge(pt(5, 5), pt(1, 5), 5, 10, 10), 1.0);
    EXPECT_EQ(edge(pt(1, 5), pt(5, 5), 5, 10, 10), 1 / (1 - std::acos(0.25) / kPi));
}

TEST(Edge, NoCorrectionIsOneEvenForNonNumbers) {
    EXPECT_EQ(edge(pt(kNaN, kNaN), pt(kInf, -kInf), 2, kNaN, 0), 1.0);
}

// ---- rectangles -----------------------------------------------------------

TEST(Rectangle, WorkedValues) {
    EXPECT_EQ(transinv_edgecorrection_rectangle(pt(1, 1), pt(4, 3), 10, 5), 1.0 / 21);
    EXPECT_EQ(transinv_edgecorrection_rectangle(pt(2, 3), pt(2, 3), 10, 5), 0.02);
    EXPECT_EQ(transinv_edgecorrection_spruce(pt(10, 10), pt(20, 28)), 1.0 / 920);
    EXPECT_EQ(edge(pt(10, 10), pt(20, 28), 1, 0, 0), 1.0 / 920);
}

TEST(Rectangle, SymmetricAndEqualToTheClosedForm) {
    const Point pairs[][2] = {{pt(0.1, 0.2), pt(9.7, 4.3)},
                              {pt(3.3, 4.9), pt(0.7, 0.05)},
                              {pt(1e-9, 2.5), pt(55.9, 37.9)},
                              {pt(12.34, 5.678), pt(33.3, 1.01)},
                              {pt(7, 7), pt(7, 7)}};
    for (const auto& p : pairs) {
        const double r = transinv_edgecorrection_rectangle(p[0], p[1], 56.5, 38.25);
        EXPECT_TRUE(same_bits(r, transinv_edgecorrection_rectangle(p[1], p[0], 56.5, 38.25)));
        EXPECT_EQ(r, rectangle_reference(p[0], p[1], 56.5, 38.25));
        const double s = transinv_edgecorrection_spruce(p[0], p[1]);
        EXPECT_TRUE(same_bits(s, transinv_edgecorrection_spruce(p[1], p[0])));
        EXPECT_EQ(s, rectangle_reference(p[0], p[1], 56, 38));
    }
}

TEST(Rectangle, InfiniteSideGivesNotANumberWithoutStop) {
    // inf * 0: the area is not a number, which is not zero.
    EXPECT_TRUE(std::isnan(transinv_edgecorrection_rectangle(pt(0, 0), pt(1, 5), kInf, 5)));
    EXPECT_EQ(transinv_edgecorrection_rectangle(pt(0, 0), pt(1, 1), kInf, 5), 0.0);
}

TEST(RectangleDeath, ZeroOverlapPrintsShiftAndPoints) {
    expect_fatal_stop([] { edge(pt(0, 1), pt(10, 1), 3, 10, 5); },
                      "area of overlap is 0 h1: 10.000000 h2: 0.000000 p1: 0.000000 1.000000 "
                      "p2 10.000000 1.000000\n");
    expect_fatal_stop([] { transinv_edgecorrection_rectangle(pt(1, 1), pt(1, 1), 0, 5); },
                      "area of overlap is 0 h1: 0.000000 h2: 0.000000 p1: 1.000000 1.000000 "
                      "p2 1.000000 1.000000\n");
    expect_fatal_stop([] { edge(pt(1, 1), pt(1.5, 1), 3, -2, 5); },
                      "area of overlap is 0 h1: 0.500000 h2: 0.000000 p1: 1.000000 1.000000 "
                      "p2 1.500000 1.000000\n");
    expect_fatal_stop([] { edge(pt(1, 1), pt(2, 2), 3, 10, kNaN); },
                      "area of overlap is 0 h1: 1.000000 h2: 1.000000 p1: 1.000000 1.000000 "
                      "p2 2.000000 2.000000\n");
    expect_fatal_stop([] { edge(pt(1, 1), pt(kNaN, 1), 3, 10, 5); },
                      "area of overlap is 0 h1: nan h2: 0.000000 p1: 1.000000 1.000000 "
                      "p2 nan 1.000000\n");
}

TEST(SpruceDeath, FiftySixAlongXOrThirtyEightAlongY) {
    expect_fatal_stop([] { edge(pt(0, 0), pt(56, 0), 1, 1000, 1000); },
                      "area of overlap is 0 h1: 56.000000 h2: 0.000000 p1: 0.000000 0.000000 "
                      "p2 56.000000 0.000000\n");
    expect_fatal_stop([] { transinv_edgecorrection_spruce(pt(2.5, 40), pt(1, 1.5)); },
                      "area of overlap is 0 h1: -1.500000 h2: -38.500000 p1: 2.500000 40.000000 "
                      "p2 1.000000 1.500000\n");
    expect_fatal_stop([] { edge(pt(3, kNaN), pt(4, 5), 1, 0, 0); },
                      "area of overlap is 0 h1: 1.000000 h2: nan p1: 3.000000 nan "
                      "p2 4.000000 5.000000\n");
}

// ---- isotropic correction -------------------------------------------------

TEST(Isotropic, WorkedValues) {
    struct Case {
        Point p1, p2;
        double ew, ns, expected;
    } cases[] = {
        {pt(4, 6), pt(4, 6), 10, 10, 1.0},
        {pt(5, 5), pt(6, 5), 10, 10, 1.0},
        {pt(1, 5), pt(3, 5), 10, 10, 1 / (1 - std::acos(0.5) / kPi)},
        {pt(0, 5), pt(1, 5), 10, 10, 2.0},
        {pt(0, 0), pt(1, 1), 10, 10, 4.0},
        {pt(1, 1), pt(4, 5), 10, 10, 1 / (0.75 - std::acos(0.2) / kPi)},
        {pt(5, 5), pt(1, 5), 10, 10, 1.0},
        {pt(1, 5), pt(5, 5), 10, 10, 1 / (1 - std::acos(0.25) / kPi)},
        // The nearer side is x = 10 in the first case, y = 10 in the second.
        {pt(9.5, 5), pt(8, 5), 10, 10, 1 / (1 - std::acos(0.5 / 1.5) / kPi)},
        {pt(5, 9.5), pt(5, 8), 10, 10, 1 / (1 - std::acos(0.5 / 1.5) / kPi)},
        // Both arcs: their sum is divided by pi once (arg1/pi + arg2/pi would
        // end in ...204).
        {pt(2.0, 2.47), pt(4.68, 2.42), 10, 10, 1.5597834428492037},
        // Tie t1 = d = 5 goes to the k1 formula.
        {pt(3, 4), pt(8, 4), 100, 100, 2.0},
        // Only the nearer vertical side counts, though the circle crosses both.
        {pt(2, 50), pt(4.5, 50), 4, 100, 1 / (1 - std::acos(0.8) / kPi)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.p1.x << ", " << c.p1.y << ") -> (" << c.p2.x
                                        << ", " << c.p2.y << ")");
        EXPECT_EQ(ripley_edgecorrection(c.p1, c.p2, c.ew, c.ns), c.expected);
    }
    EXPECT_EQ(1 / (1 - std::acos(0.5) / kPi), 1.5);
}

TEST(Isotropic, TieGoesToK1WhereTheFormulasDiffer) {
    // Centre outside the window: d1 = -3, d2 = 4, d = 5 = t1.  The k1 formula
    // (about 11.08) and the k2 formula (about 3.39) part here.
    const double via_k1 = 1 / (1 - (std::acos(-0.6) + std::acos(0.8)) / kPi);
    const double via_k2 = 1 / (0.75 - 0.5 * (std::acos(-0.6) + std::acos(0.8)) / kPi);
    ASSERT_NE(via_k1, via_k2);
    EXPECT_EQ(ripley_edgecorrection(pt(-3, 4), pt(2, 4), 100, 100), via_k1);
}

TEST(Isotropic, CentreOutsideTheWindowIsNotANumber) {
    EXPECT_TRUE(std::isnan(ripley_edgecorrection(pt(-1, 5), pt(-0.5, 5), 10, 10)));
    EXPECT_TRUE(std::isnan(edge(pt(-1, 5), pt(-0.5, 5), 5, 10, 10)));
    // A non-number d1 takes the acos branch of k1.
    EXPECT_TRUE(std::isnan(k1(kNaN, 5, 1)));
    EXPECT_EQ(k1(3, 5, 1), 1.0);
}

// ---- multi-rectangle windows ----------------------------------------------

TEST(CrossWindow, WorkedValues) {
    EXPECT_EQ(transinv_edgecorrection(pt(70, 50), pt(70, 50)), 1.0 / (5 * 600));
    EXPECT_EQ(transinv_edgecorrection(pt(0, 0), pt(60, 0)), 1.0 / (2 * 600));
    EXPECT_EQ(transinv_edgecorrection(pt(60, 0), pt(0, 0)), 1.0 / (2 * 600));
    EXPECT_EQ(transinv_edgecorrection(pt(1, 2), pt(11, 7)), 1.0 / (5 * 300));
    EXPECT_EQ(transinv_edgecorrection(pt(70.3, 45.1), pt(61.75, 52.6)),
              0x1.8713c9ac504c0p-11);  // area 1340.625
    EXPECT_EQ(transinv_edgecorrection(kP1, kP2), 0x1.5da4c4dc281f7p-12);
}

TEST(CrossWindowDeath, FarShiftPrintsTheLongLine) {
    expect_fatal_stop([] { transinv_edgecorrection(pt(0, 0), pt(300, 0)); },
                      "area of overlap is 0 h1: 300.000000 h2: 0.000000 p1: 0.000000 0.000000 "
                      "p2 300.000000 0.000000\n");
}

TEST(WeedWindow, WorkedValues) {
    EXPECT_EQ(transinv_edgecorrection_weed(pt(5, 5), pt(5, 5)), 1.0 / (45 * 600));
    EXPECT_EQ(transinv_edgecorrection_weed(pt(370.2, 45.7), pt(381.1, 41.35)),
              0x1.37d121de94c57p-14);  // 7.434294773504942e-05
    // Shift (59, 2.5): only pairs of different rectangles of one block overlap.
    EXPECT_EQ(transinv_edgecorrection_weed(pt(10, 45), pt(69, 47.5)),
              0x1.c2f09809be42dp-14);  // area 9301.25
    // Terms in the order block, i, j: taking them j before i ends in ...2df.
    EXPECT_EQ(transinv_edgecorrection_weed(pt(114.86, 15.96), pt(153.49, -16.55)),
              0x1.c4a215894f2dep-12);  // 0.0004316646014393253
}

TEST(WeedWindowDeath, NoTermsBetweenBlocks) {
    // Block 0 moved by 300 lands almost on block 1, which does not count.
    expect_fatal_stop([] { transinv_edgecorrection_weed(pt(0, 0), pt(300, 0)); },
                      "area of overlap is 0\n");
    expect_fatal_stop([] { edge(pt(0, 0), pt(300, 0), 0, 1000, 1000); }, "area of overlap is 0\n");
    expect_fatal_stop([] { edge(pt(0, 0), pt(300, 0), -7, 1000, 1000); }, "area of overlap is 0\n");
    expect_fatal_stop([] { edge(pt(kNaN, 0), pt(1, 0), 0, 0, 0); }, "area of overlap is 0\n");
}

TEST(WhaleWindow, WorkedValues) {
    EXPECT_EQ(transinv_edgecorrection_whale(pt(0.01, 0), pt(0.01, 0)),
              0x1.40cded2363e3ap+11);  // 1 / (sum of the 31 areas), 2566.435197539421
    // (Summed from rectangle 30 down, both weights would differ in the last bit.)
    EXPECT_EQ(transinv_edgecorrection_whale(kP2, kP1), kWhaleWeight);
}

TEST(WhaleWindowDeath, ShiftBeyondEveryHeightOrWidth) {
    expect_fatal_stop([] { transinv_edgecorrection_whale(pt(0, 0), pt(0, 0.002)); },
                      "area of overlap is 0\n");
    expect_fatal_stop([] { edge(pt(0, 0), pt(0.04, 0), 4, 1, 1); }, "area of overlap is 0\n");
}

}  // namespace
