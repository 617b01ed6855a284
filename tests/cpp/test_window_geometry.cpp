// Window geometry: overlap areas of polygons and masks, circle shares and
// boundary distances, each against a computation of its own kind (unions of
// rectangles with the rectangle overlap rule, convex clipping with
// inclusion and exclusion, pixel-pair counts, closed forms), and the
// degenerate windows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "window_geometry.h"

namespace {

using inhompp::MaskCovariance;
using inhompp::MaskGrid;
using inhompp::WindowGeometry;

const double kPi = 3.141592653589793;

struct Ring {
    std::vector<double> x, y;
};

WindowGeometry make_polygon(const std::vector<Ring>& rings) {
    std::vector<double> x, y;
    std::vector<int> len;
    for (const Ring& r : rings) {
        x.insert(x.end(), r.x.begin(), r.x.end());
        y.insert(y.end(), r.y.begin(), r.y.end());
        len.push_back(static_cast<int>(r.x.size()));
    }
    return WindowGeometry::polygon(x.data(), y.data(), len.data(), static_cast<int>(len.size()));
}

Ring rect_ring(double x0, double y0, double x1, double y1, bool hole = false) {
    if (hole) return Ring{{x0, x0, x1, x1}, {y0, y1, y1, y0}};
    return Ring{{x0, x1, x1, x0}, {y0, y0, y1, y1}};
}

// |A n (B + h)| of two rectangles {xmin, ymin, xmax, ymax}.
double rect_overlap(const double* a, const double* b, double hx, double hy) {
    const double w = std::min(a[2], b[2] + hx) - std::max(a[0], b[0] + hx);
    const double h = std::min(a[3], b[3] + hy) - std::max(a[1], b[1] + hy);
    return w > 0 && h > 0 ? w * h : 0;
}

// Overlap of a union of disjoint rectangles with its own translate.
double union_overlap(const std::vector<std::vector<double>>& rects, double hx, double hy) {
    double s = 0;
    for (const auto& a : rects)
        for (const auto& b : rects) s += rect_overlap(a.data(), b.data(), hx, hy);
    return s;
}

// Convex polygons (anticlockwise), clipped by Sutherland-Hodgman.
using Poly = std::vector<std::pair<double, double>>;

double poly_area(const Poly& p) {
    double s = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const auto& a = p[k];
        const auto& b = p[(k + 1) % p.size()];
        s += a.first * b.second - a.second * b.first;
    }
    return s / 2;
}

Poly clip(const Poly& subject, const Poly& clipper) {
    Poly out = subject;
    for (std::size_t k = 0; k < clipper.size() && !out.empty(); ++k) {
        const auto a = clipper[k], b = clipper[(k + 1) % clipper.size()];
        auto side = [&](const std::pair<double, double>& p) {
            return (b.first - a.first) * (p.second - a.second) -
                   (b.second - a.second) * (p.first - a.first);
        };
        Poly in = out;
        out.clear();
        for (std::size_t m = 0; m < in.size(); ++m) {
            const auto p = in[m], q = in[(m + 1) % in.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                const double t = sp / (sp - sq);
                out.push_back(
                    {p.first + t * (q.first - p.first), p.second + t * (q.second - p.second)});
            }
        }
    }
    return out;
}

Poly shifted(const Poly& p, double hx, double hy) {
    Poly q = p;
    for (auto& v : q) {
        v.first += hx;
        v.second += hy;
    }
    return q;
}

double convex_overlap(const Poly& a, const Poly& b, double hx, double hy) {
    const Poly c = clip(a, shifted(b, hx, hy));
    return c.size() < 3 ? 0 : poly_area(c);
}

Ring ring_of(const Poly& p, bool reverse = false) {
    Ring r;
    for (const auto& v : p) {
        r.x.push_back(v.first);
        r.y.push_back(v.second);
    }
    if (reverse) {
        std::reverse(r.x.begin(), r.x.end());
        std::reverse(r.y.begin(), r.y.end());
    }
    return r;
}

void expect_relative(double got, double want, double rel) {
    EXPECT_LE(std::fabs(got - want), rel * std::max(1.0, std::fabs(want))) << got << " vs " << want;
}

// Shifts on a lattice (ties with edges and vertices included) and at random.
std::vector<std::pair<double, double>> shifts(double reach, int random_count) {
    std::vector<std::pair<double, double>> h;
    for (int a = -4; a <= 4; ++a)
        for (int b = -4; b <= 4; ++b) h.push_back({reach * a / 4, reach * b / 4});
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> u(-reach, reach);
    for (int k = 0; k < random_count; ++k) h.push_back({u(gen), u(gen)});
    return h;
}

TEST(WindowOverlap, RectilinearPolygonsMatchUnionsOfRectangles) {
    // An L shape, a frame around a square hole, and two separate pieces.
    struct Case {
        std::vector<Ring> rings;
        std::vector<std::vector<double>> rects;
    };
    const std::vector<Case> cases = {
        {{Ring{{0, 4, 4, 1, 1, 0}, {0, 0, 1, 1, 3, 3}}}, {{0, 0, 4, 1}, {0, 1, 1, 3}}},
        {{rect_ring(0, 0, 5, 4), rect_ring(1, 1, 3, 2.5, true)},
         {{0, 0, 5, 1}, {0, 2.5, 5, 4}, {0, 1, 1, 2.5}, {3, 1, 5, 2.5}}},
        {{rect_ring(0, 0, 2, 2), rect_ring(3.5, 0.5, 6, 1.75)},
         {{0, 0, 2, 2}, {3.5, 0.5, 6, 1.75}}},
    };
    for (const Case& c : cases) {
        const WindowGeometry w = make_polygon(c.rings);
        ASSERT_EQ(w.problem(), "");
        expect_relative(w.area(), union_overlap(c.rects, 0, 0), 1e-14);
        for (const auto& h : shifts(3, 300)) {
            expect_relative(w.overlap(h.first, h.second), union_overlap(c.rects, h.first, h.second),
                            1e-12);
        }
    }
}

TEST(WindowOverlap, SlantedPolygonsWithHolesAndPiecesMatchConvexClipping) {
    const Poly hexagon = {{0, 0}, {4, -1}, {7, 1.5}, {6.5, 5}, {2, 6}, {-1, 3}};
    const Poly hole = {{2, 2}, {4, 1.7}, {3.6, 3.9}};
    const Poly other = {{9, 0}, {12, 1}, {10, 4}};
    // Hexagon with a triangular hole: inclusion and exclusion of convex clips.
    const WindowGeometry holed = make_polygon({ring_of(hexagon), ring_of(hole, true)});
    ASSERT_EQ(holed.problem(), "");
    // Two pieces: the four cross terms.
    const WindowGeometry pieces = make_polygon({ring_of(hexagon), ring_of(other)});
    ASSERT_EQ(pieces.problem(), "");
    for (const auto& h : shifts(5, 300)) {
        const double hx = h.first, hy = h.second;
        const double want_holed =
            convex_overlap(hexagon, hexagon, hx, hy) - convex_overlap(hexagon, hole, hx, hy) -
            convex_overlap(hole, hexagon, hx, hy) + convex_overlap(hole, hole, hx, hy);
        expect_relative(holed.overlap(hx, hy), want_holed, 1e-12);
        const double want_pieces =
            convex_overlap(hexagon, hexagon, hx, hy) + convex_overlap(hexagon, other, hx, hy) +
            convex_overlap(other, hexagon, hx, hy) + convex_overlap(other, other, hx, hy);
        expect_relative(pieces.overlap(hx, hy), want_pieces, 1e-12);
    }
}

TEST(WindowOverlap, ShiftsBeyondTheWindowHaveNoArea) {
    const WindowGeometry w = make_polygon({rect_ring(0, 0, 2, 1)});
    EXPECT_EQ(w.overlap(2, 0), 0.0);
    EXPECT_EQ(w.overlap(0, -1), 0.0);
    EXPECT_EQ(w.overlap(5, 5), 0.0);
    EXPECT_EQ(w.overlap(0, 0), 2.0);
}

TEST(WindowOverlap, SmallOverlapsOfLargeWindowsAreExact) {
    // Overlaps of 2^-26 to 2^-40 of a window of 10^6: the terms of the
    // edge-pair sum are of the window's size, so in doubles the small
    // overlaps are lost to rounding (0, which would stop a call, or a value
    // off by a large part of itself).  d = 2^-13 .. 2^-20, exact in doubles,
    // and each overlap a power of two.
    const Ring triangle{{0, 1000, 0}, {0, 0, 1000}};
    const Ring tilted{{500, 1000, 500, 0}, {0, 500, 1000, 500}};  // a square at 45 degrees
    for (const double d : {0x1p-13, 0x1p-16, 0x1p-20}) {
        SCOPED_TRACE(d);
        const WindowGeometry square = make_polygon({rect_ring(0, 0, 1000, 1000)});
        EXPECT_EQ(square.overlap(1000 - d, 1000 - d), d * d);
        EXPECT_EQ(square.overlap(-(1000 - d), 1000 - d), d * d);
        // x >= 1000 - d below the hypotenuse: a right triangle of legs d.
        EXPECT_EQ(make_polygon({triangle}).overlap(1000 - d, 0), d * d / 2);
        // Shifted by 1000 - d along x, the corners at (1000, 500) and
        // (1500 - d, 500) leave a square of diagonal d.
        EXPECT_EQ(make_polygon({tilted}).overlap(1000 - d, 0), d * d / 2);
    }
}

MaskGrid random_mask(int nrow, int ncol, double fill, unsigned seed) {
    MaskGrid g;
    g.nrow = nrow;
    g.ncol = ncol;
    g.x0 = -1.5;
    g.y0 = 2.25;
    g.xstep = 0.5;
    g.ystep = 0.75;
    g.inside.assign(static_cast<std::size_t>(nrow) * ncol, 0);
    std::mt19937 gen(seed);
    std::bernoulli_distribution b(fill);
    for (auto& v : g.inside) v = b(gen) ? 1 : 0;
    return g;
}

TEST(MaskOverlap, CountsAreThePixelPairsAtEachShift) {
    const MaskGrid g = random_mask(13, 70, 0.6, 3);  // rows wider than one 64-bit word
    const MaskCovariance cov(g, 70, 13);
    for (int ky = -13; ky <= 13; ++ky) {
        for (int kx = -70; kx <= 70; ++kx) {
            double n = 0;
            for (int r = 0; r < g.nrow; ++r)
                for (int c = 0; c < g.ncol; ++c) {
                    const int r2 = r + ky, c2 = c + kx;
                    if (r2 < 0 || r2 >= g.nrow || c2 < 0 || c2 >= g.ncol) continue;
                    n += g.inside[r * g.ncol + c] && g.inside[r2 * g.ncol + c2];
                }
            ASSERT_EQ(cov.count(kx, ky), n) << kx << " " << ky;
        }
    }
}

TEST(MaskOverlap, InterpolatedOverlapIsThatOfThePixelUnion) {
    const MaskGrid g = random_mask(9, 11, 0.5, 8);
    std::vector<std::vector<double>> rects;
    for (int r = 0; r < g.nrow; ++r)
        for (int c = 0; c < g.ncol; ++c)
            if (g.inside[r * g.ncol + c])
                rects.push_back({g.x0 + c * g.xstep, g.y0 + r * g.ystep, g.x0 + (c + 1) * g.xstep,
                                 g.y0 + (r + 1) * g.ystep});
    const MaskCovariance cov(g, inhompp::mask_reach(3, g.xstep, g.ncol),
                             inhompp::mask_reach(3, g.ystep, g.nrow));
    const WindowGeometry w = WindowGeometry::mask(g);
    ASSERT_EQ(w.problem(), "");
    expect_relative(w.area(), static_cast<double>(rects.size()) * g.xstep * g.ystep, 1e-14);
    for (const auto& h : shifts(3, 200)) {
        const double want = union_overlap(rects, h.first, h.second);
        expect_relative(cov.overlap(h.first, h.second), want, 1e-12);
        expect_relative(w.overlap(h.first, h.second), want, 1e-12);  // as a polygon
    }
}

TEST(MaskOverlap, OnePixelMask) {
    MaskGrid g;
    g.nrow = g.ncol = 1;
    g.x0 = 3;
    g.y0 = 4;
    g.xstep = 2;
    g.ystep = 1;
    g.inside = {1};
    const MaskCovariance cov(g, 5, 5);
    EXPECT_EQ(cov.overlap(0, 0), 2.0);
    EXPECT_EQ(cov.overlap(0.5, -0.25), 1.5 * 0.75);
    EXPECT_EQ(cov.overlap(2, 0), 0.0);
    const WindowGeometry w = WindowGeometry::mask(g);
    ASSERT_EQ(w.problem(), "");
    EXPECT_EQ(w.area(), 2.0);
    EXPECT_EQ(w.boundary_distance(4, 4.5), 0.5);
    EXPECT_EQ(w.winding(4, 4.5), 1.0);
    MaskGrid empty = g;
    empty.inside = {0};
    EXPECT_NE(WindowGeometry::mask(empty).problem(), "");
}

// The share of the circle inside W by sampling N angles: off by at most
// (crossings of the circle with the boundary) / N.
double sampled_share(const std::vector<std::vector<double>>& rects, double cx, double cy,
                     double r) {
    const int n = 200000;
    int in = 0;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * kPi * (k + 0.5) / n;
        const double x = cx + r * std::cos(t), y = cy + r * std::sin(t);
        for (const auto& q : rects)
            if (x > q[0] && x < q[2] && y > q[1] && y < q[3]) {
                ++in;
                break;
            }
    }
    return static_cast<double>(in) / n;
}

TEST(CircleShare, ClosedFormsAndSampledShares) {
    const WindowGeometry w = make_polygon({rect_ring(0, 0, 10, 8), rect_ring(4, 3, 6, 5, true)});
    ASSERT_EQ(w.problem(), "");
    std::vector<WindowGeometry::NearEdge> near;
    auto share = [&](double x, double y, double r) {
        w.near_edges(x, y, r * 1.01, &near);
        return inhompp::circle_angle_inside(near, w.winding(x, y), r) / (2 * kPi);
    };
    EXPECT_EQ(w.winding(1, 1), 1.0);
    EXPECT_EQ(w.winding(5, 4), 0.0);   // in the hole
    EXPECT_EQ(share(2, 6, 1.5), 1.0);  // touches nothing
    // One side at distance 1.
    expect_relative(share(1, 6, 1.5), 1 - std::acos(1 / 1.5) / kPi, 1e-15);
    // A corner: the two sides and the quarter beyond them.
    expect_relative(share(1, 1, 2), 0.75 - (std::acos(0.5) + std::acos(0.5)) / (2 * kPi), 1e-15);
    const std::vector<std::vector<double>> rects = {
        {0, 0, 10, 3}, {0, 5, 10, 8}, {0, 3, 4, 5}, {6, 3, 10, 5}};
    const double cases[][3] = {{3, 4, 1.7}, {5, 1, 2.5}, {2.5, 2.5, 4}, {7, 6, 3.3}, {5, 4.5, 6}};
    for (const auto& c : cases) {
        EXPECT_NEAR(share(c[0], c[1], c[2]), sampled_share(rects, c[0], c[1], c[2]), 8.0 / 200000)
            << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(CircleShare, PointsOnTheBoundary) {
    const WindowGeometry w = make_polygon({rect_ring(0, 0, 4, 4)});
    EXPECT_EQ(w.winding(2, 0), 0.5);
    EXPECT_EQ(w.winding(0, 0), 0.25);
    EXPECT_EQ(w.boundary_distance(2, 0), 0.0);
    std::vector<WindowGeometry::NearEdge> near;
    w.near_edges(2, 0, 1.5, &near);
    expect_relative(inhompp::circle_angle_inside(near, w.winding(2, 0), 1) / (2 * kPi), 0.5, 1e-15);
    w.near_edges(0, 0, 1.5, &near);
    expect_relative(inhompp::circle_angle_inside(near, w.winding(0, 0), 1) / (2 * kPi), 0.25,
                    1e-15);
}

TEST(CircleShare, TrimmingRule) {
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(2 * kPi), 1.0);
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(kPi), 2.0);
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(1e-5), 100.0);
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(0.0), 100.0);
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(-1.0), 1.0);
    EXPECT_EQ(inhompp::trimmed_isotropic_weight(7.0), 1.0);  // above 2 pi: at least 1
    EXPECT_TRUE(std::isnan(inhompp::trimmed_isotropic_weight(std::nan(""))));
}

TEST(BoundaryDistance, ToOuterBoundariesAndHoles) {
    const WindowGeometry w = make_polygon({rect_ring(0, 0, 10, 8), rect_ring(4, 3, 6, 5, true)});
    EXPECT_EQ(w.boundary_distance(1, 4), 1.0);
    EXPECT_EQ(w.boundary_distance(3, 4), 1.0);             // to the hole
    EXPECT_EQ(w.boundary_distance(7, 6), std::sqrt(2.0));  // to the hole's corner (6, 5)
    EXPECT_EQ(w.boundary_distance(10, 4), 0.0);
}

TEST(BadWindows, SoundValuesOrClearProblems) {
    // A hole touching the outer boundary at a vertex, and one along a stretch.
    const WindowGeometry touch = make_polygon({rect_ring(0, 0, 4, 4), Ring{{0, 1, 1}, {2, 3, 1}}});
    EXPECT_EQ(touch.problem(), "");
    EXPECT_EQ(touch.area(), 15.0);
    const WindowGeometry along = make_polygon({rect_ring(0, 0, 4, 4), rect_ring(0, 1, 1, 2, true)});
    EXPECT_EQ(along.problem(), "");
    EXPECT_EQ(along.area(), 15.0);
    const std::vector<std::vector<double>> along_rects = {{0, 0, 4, 1}, {0, 2, 4, 4}, {1, 1, 4, 2}};
    for (const auto& h : shifts(2, 50))
        expect_relative(along.overlap(h.first, h.second),
                        union_overlap(along_rects, h.first, h.second), 1e-12);
    // A sliver of zero width: a spike out and back along one line.
    const WindowGeometry sliver = make_polygon({Ring{{0, 2, 2, 2, 2, 0}, {0, 0, 1, 3, 1, 2}}});
    EXPECT_EQ(sliver.problem(), "");
    EXPECT_EQ(sliver.area(), 3.0);
    const WindowGeometry plain = make_polygon({Ring{{0, 2, 2, 0}, {0, 0, 1, 2}}});
    for (const auto& h : shifts(2, 50))
        expect_relative(sliver.overlap(h.first, h.second), plain.overlap(h.first, h.second), 1e-14);
    EXPECT_EQ(sliver.boundary_distance(1.75, 2), 0.25);  // the sliver is boundary
    // A hole crossing the outer boundary, a bow tie, a clockwise outer ring,
    // too few vertices, a vertex that is not finite: clear problems.
    EXPECT_NE(make_polygon({rect_ring(0, 0, 4, 4), rect_ring(3, 1, 5, 2, true)}).problem(), "");
    EXPECT_NE(make_polygon({Ring{{0, 2, 2, 0}, {0, 2, 0, 2}}}).problem(), "");
    EXPECT_NE(make_polygon({rect_ring(0, 0, 1, 1, true)}).problem(), "");
    EXPECT_NE(make_polygon({Ring{{0, 1}, {0, 1}}}).problem(), "");
    EXPECT_NE(make_polygon({Ring{{0, 1, std::nan("")}, {0, 0, 1}}}).problem(), "");
}

}  // namespace
