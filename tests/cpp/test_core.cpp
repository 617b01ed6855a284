// Point core: distance, min/max, the intensity model, the neighbour table
// operations and summe_log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "test_helpers.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an unlinked point with index 0, enough for functions that read only coordinates; the
// insert calls below pass the index separately.
Point pt(double x, double y) { return Point{x, y, 0, nullptr}; }

using inhompp_test::same_bits;

// A zero-filled head array of `rows` rows, emptied and released at the end.
struct Table {
    // Each row holds 200 bins, so bin k of point i sits at i * 200 + k; row 2, bin 17 is element
    // 417. All heads start null, which marks an empty list.
    explicit Table(int r) : rows(r), heads(static_cast<std::size_t>(r) * 200, nullptr) {}
    // The vector frees only the array of heads, so the nodes must be released through
    // empty_nearest first. A test that overwrites a head has to release that node itself.
    ~Table() { empty_nearest(heads.data(), rows); }
    Pointptr head(int i, int k) const { return heads[static_cast<std::size_t>(i) * 200 + k]; }
    int rows;
    std::vector<Pointptr> heads;
};

std::vector<int> list_numbers(Pointptr node) {
    std::vector<int> out;
    for (; node != nullptr; node = node->next) out.push_back(node->number);
    return out;
}

TEST(Distance, SelfIsZeroAndSwapIsBitIdentical) {
    EXPECT_EQ(distance(pt(3.25, -7.5), pt(3.25, -7.5)), 0.0);
    EXPECT_EQ(distance(pt(0, 0), pt(3, 4)), 5.0);
    // sqrt((0.1-0.7)^2 + (0.2-0.9)^2) with the x term first.
    const double dx = 0.1 - 0.7, dy = 0.2 - 0.9;
    EXPECT_EQ(distance(pt(0.1, 0.2), pt(0.7, 0.9)), std::sqrt(dx * dx + dy * dy));
    const Point pairs[][2] = {{pt(0.1, 0.2), pt(0.7, 0.9)},
                              {pt(1e-300, 3.0), pt(-2e-300, 1.0 / 3)},
                              {pt(123456.789, -0.001), pt(-98765.4321, 77.7)}};
    // Swapping the points only flips the signs of the differences, which squaring removes, so the
    // two results must agree to the last bit and not just closely.
    for (const auto& p : pairs) {
        EXPECT_TRUE(same_bits(distance(p[0], p[1]), distance(p[1], p[0])));
    }
    EXPECT_TRUE(std::isnan(distance(pt(kNaN, 0), pt(1, 1))));
}

TEST(MinMax, SecondArgumentUnlessStrictComparisonHolds) {
    // Every comparison with a non-number is false, so min(NaN, 3) falls through to 3 while min(3,
    // NaN) gives NaN. Zeros of opposite sign compare equal, so again the second argument comes
    // back; only a bit comparison can tell which zero it was.
    struct Case {
        double a1, a2, min, max;
    } cases[] = {
        {1.0, 2.0, 1.0, 2.0},    {2.0, 1.0, 1.0, 2.0},  {kNaN, 3.0, 3.0, 3.0},
        {3.0, kNaN, kNaN, kNaN}, {-0.0, 0.0, 0.0, 0.0}, {0.0, -0.0, -0.0, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a1 << ", " << c.a2);
        EXPECT_TRUE(same_bits(min(c.a1, c.a2), c.min));
        EXPECT_TRUE(same_bits(max(c.a1, c.a2), c.max));
    }
}

TEST(Lm, OneValuePerPointIgnoresThePoint) {
    double par[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    // The third argument picks the value, par[5] = 5.5; the non-number coordinates would spoil the
    // result if they were used.
    EXPECT_EQ(lm(pt(kNaN, kNaN), par, 5, 0), 5.5);
    EXPECT_EQ(lm(pt(1, 2), par, 0, 0), 0.5);
}

TEST(Lm, LogCubicInY) {
    double zero[] = {0, 0, 0, 0};
    // Any nonzero code selects the cubic, negative ones included, and zero coefficients give
    // exp(0) = 1.
    for (int parametric : {1, -1, 7}) EXPECT_EQ(lm(pt(3, 4), zero, 0, parametric), 1.0);

    // ((0.5 + 0.25*2) - 0.125*4) + 0.0625*8 = 1 exactly.
    double par[] = {0.5, 0.25, -0.125, 0.0625};
    EXPECT_EQ(lm(pt(-9, 2), par, 3, 1), std::exp(1.0));
    // Opposite x values at the same y must give the same intensity, since x has no part in the
    // model.
    EXPECT_EQ(lm(pt(100, 2), par, 0, 1), lm(pt(-100, 2), par, 0, 1));

    // Left to right at y = 1: 1 + 1e16 rounds back to 1e16, so each sum
    // below is 0, not 1 as another grouping would give.
    double order1[] = {1, 1e16, -1e16, 0};
    double order2[] = {0, 1, 1e16, -1e16};
    EXPECT_EQ(lm(pt(0, 1), order1, 0, 1), 1.0);
    EXPECT_EQ(lm(pt(0, 1), order2, 0, 1), 1.0);

    // y^3 is pow(y, 3.0); at y = 1.3 that differs from y*y*y.
    const double y = 1.3;
    // Guards the check below: if both forms rounded alike on this platform, it could not tell them
    // apart.
    ASSERT_NE(std::pow(y, 3.0), y * y * y);
    double cubic[] = {0, 0, 0, 1};
    EXPECT_EQ(lm(pt(0, y), cubic, 0, 1), std::exp(std::pow(y, 3.0)));
    double square[] = {0, 0, 1, 0};
    EXPECT_EQ(lm(pt(0, y), square, 0, 1), std::exp(y * y));
}

TEST(Insert, FrontOfListCopiesCoordinatesAndIndex) {
    Table t(4);
    // The unusable next pointer and the indices 97 to 99 are decoys: the node must take its index
    // from the call and its link from the table.
    Pointptr dangling = reinterpret_cast<Pointptr>(0x1);
    Point p3{3.5, -1.0, 99, dangling}, p7{7.5, 2.0, 98, dangling}, p1{1.5, 0.25, 97, dangling};
    insert(2, 3, t.heads.data(), 17, &p3);
    insert(2, 7, t.heads.data(), 17, &p7);
    insert(2, 1, t.heads.data(), 17, &p1);
    // Inserted as 3, 7, 1 and read back newest first.
    EXPECT_EQ(list_numbers(t.head(2, 17)), (std::vector<int>{1, 7, 3}));
    Pointptr n = t.head(2, 17);
    EXPECT_EQ(n->x, 1.5);
    EXPECT_EQ(n->y, 0.25);
    EXPECT_EQ(n->next->x, 7.5);
    EXPECT_EQ(n->next->next->y, -1.0);
    EXPECT_EQ(n->next->next->next, nullptr);
    // Nothing else in the table was touched.
    for (std::size_t e = 0; e < t.heads.size(); ++e) {
        if (e != 2 * 200 + 17) {
            EXPECT_EQ(t.heads[e], nullptr) << e;
        }
    }
}

TEST(Init, ClearsOnlyMaxNoPointRows) {
    Table t(3);
    Point p = pt(1, 2);
    insert(0, 1, t.heads.data(), 0, &p);
    insert(1, 2, t.heads.data(), 199, &p);
    insert(2, 0, t.heads.data(), 5, &p);
    // init overwrites heads without releasing their nodes, so this copy holds the only remaining
    // pointers to them.
    std::vector<Pointptr> before = t.heads;

    ASSERT_EQ(max_no_point, 0);
    init(t.heads.data());
    EXPECT_EQ(t.heads, before);

    // Rows 0 and 1 cleared, row 2 kept; the cleared nodes are released here.
    max_no_point = 2;
    init(t.heads.data());
    // max_no_point is global, so it is put back to 0 for the tests that rely on that starting
    // value.
    max_no_point = 0;
    EXPECT_EQ(t.head(0, 0), nullptr);
    EXPECT_EQ(t.head(1, 199), nullptr);
    EXPECT_EQ(t.head(2, 5), before[2 * 200 + 5]);
    // Only the two cleared nodes are released by hand. The node in row 2 is still in the table,
    // and its destructor would release it a second time.
    delete_record(before[0]);
    delete_record(before[200 + 199]);
}

TEST(EmptyNearest, ZeroRowsReleasesNothing) {
    Table t(2);
    Point p = pt(4, 5);
    insert(0, 1, t.heads.data(), 3, &p);
    insert(1, 0, t.heads.data(), 199, &p);
    empty_nearest(t.heads.data(), 0);
    // Still readable (a released node would be a use after free under ASan);
    // the Table releases both at the end, the last bin included.
    EXPECT_EQ(t.head(0, 3)->x, 4.0);
    EXPECT_EQ(t.head(1, 199)->number, 0);
}

TEST(NearestPrint, FirstHundredBinsInListOrder) {
    Table t(3);
    Point a = pt(1.5, 2.25), b = pt(-3.0, 1.0 / 3), c = pt(10, 20);
    insert(0, 1, t.heads.data(), 0, &a);
    insert(0, 2, t.heads.data(), 0, &b);
    insert(0, 2, t.heads.data(), 150, &c);  // bins 100..199 are not printed
    insert(1, 0, t.heads.data(), 99, &c);
    // Bin 100 is the first one past the printed range, so point 2 gets its heading and nothing
    // more.
    insert(2, 0, t.heads.data(), 100, &a);
    testing::internal::CaptureStdout();
    nearest_print(t.heads.data(), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    // Within bin 0 the later insert, b, comes first. Empty bins print no "k:" line, while every
    // row prints its "pointnr" line.
    EXPECT_EQ(out,
              "pointnr : 0\n"
              "k: 0\n"
              "-3.000000 0.333333 \n"
              "1.500000 2.250000 \n"
              "pointnr : 1\n"
              "k: 99\n"
              "10.000000 20.000000 \n"
              "pointnr : 2\n");

    testing::internal::CaptureStdout();
    nearest_print(t.heads.data(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PallocDelete, OneRecord) {
    Pointptr p = palloc();
    ASSERT_NE(p, nullptr);
    p->x = 1;
    p->next = nullptr;
    delete_record(p);
}

TEST(SummeLog, LargestTermFirst) {
    // Arguments below 1 leave nothing to add, and log 1 is itself 0, so all three give exactly 0.
    EXPECT_EQ(summe_log(0), 0.0);
    EXPECT_EQ(summe_log(1), 0.0);
    EXPECT_EQ(summe_log(-5), 0.0);
    EXPECT_EQ(summe_log(4), ((std::log(4.0) + std::log(3.0)) + std::log(2.0)) + std::log(1.0));
    // log 10! summed from log 10 down; from log 1 up it ends ...518.
    EXPECT_EQ(summe_log(10), 15.104412573075514);
}

}  // namespace
