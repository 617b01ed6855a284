// The batch overlap areas of polygons (PolygonCovariance) against the
// per-shift edge-pair sum of WindowGeometry::overlap on windows drawn at
// random: star-shaped pieces of 3 to 60 vertices, some with a hole or a
// second piece, some with their coordinates on a coarse dyadic grid (so
// that edges are parallel, collinear or meet vertices exactly), some with
// runs of collinear vertices, exactly vertical or nearly vertical edges.
// The shifts: at random, on the cells' lattice, at differences of vertices
// and near 0.  Every area within 1e-7 of the edge-pair sum relatively, and
// the same bits from a structure built on one worker without vector loops
// and on three with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "polygon_covariance.h"
#include "tuning.h"
#include "window_fixtures.h"
#include "window_geometry.h"

namespace {

using inhompp::PolygonCovariance;
using inhompp::WindowGeometry;

constexpr double kPi = 3.141592653589793;

using Rings = inhompp_test::Polygon;

class Draw {
public:
    explicit Draw(std::uint64_t seed) : gen_(seed) {}
    double unit() { return std::uniform_real_distribution<double>(0, 1)(gen_); }
    double in(double a, double b) { return a + (b - a) * unit(); }
    int count(int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen_); }
    bool chance(double p) { return unit() < p; }

private:
    std::mt19937_64 gen_;
};

/* A piece star-shaped about (cx, cy), anticlockwise, its radii in
 * [rmin, rmax], no angular gap above a quarter turn (so that the disc of
 * radius 0.7 rmin lies inside it). */
void star(Draw& d, double cx, double cy, double rmin, double rmax, int vertices,
          std::vector<double>* px, std::vector<double>* py) {
    std::vector<double> angle(static_cast<std::size_t>(vertices));
    for (int k = 0; k < vertices; ++k) {
        const double base = 2 * kPi * k / vertices;
        angle[static_cast<std::size_t>(k)] = base + d.in(0, 0.9) * 2 * kPi / vertices;
    }
    std::sort(angle.begin(), angle.end());
    px->clear();
    py->clear();
    for (const double a : angle) {
        const double r = d.in(rmin, rmax);
        px->push_back(cx + r * std::cos(a));
        py->push_back(cy + r * std::sin(a));
    }
}

/* Coordinates rounded to multiples of `grid` (0: kept). */
void snap(double grid, std::vector<double>* v) {
    if (grid <= 0) return;
    for (double& c : *v) c = std::round(c / grid) * grid;
}

/* Exact midpoints put into some edges: collinear runs of vertices. */
void collinear_runs(Draw& d, std::vector<double>* px, std::vector<double>* py) {
    std::vector<double> x, y;
    const std::size_t n = px->size();
    for (std::size_t k = 0; k < n; ++k) {
        x.push_back((*px)[k]);
        y.push_back((*py)[k]);
        if (d.chance(0.3)) {
            const std::size_t j = (k + 1) % n;
            x.push_back(0.5 * (*px)[k] + 0.5 * (*px)[j]);
            y.push_back(0.5 * (*py)[k] + 0.5 * (*py)[j]);
        }
    }
    *px = x;
    *py = y;
}

/* Makes some edges exactly vertical or vertical to within 1e-9. */
void vertical_edges(Draw& d, std::vector<double>* px) {
    const std::size_t n = px->size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (d.chance(0.15)) (*px)[k + 1] = (*px)[k] + (d.chance(0.5) ? 0 : 1e-9);
    }
}

struct Drawn {
    Rings rings;
    double reach, cell;
    std::string what;
};

Drawn draw_window(Draw& d) {
    Drawn out;
    const double scale = d.chance(0.5) ? 10 : 1000;
    const double grid = d.chance(0.35) ? scale / 16 : 0;
    const bool runs = d.chance(0.3), vertical = d.chance(0.3), hole = d.chance(0.3),
               second = d.chance(0.3);
    std::vector<double> x, y;
    const int vertices = d.count(3, 60);
    star(d, 0, 0, 0.5 * scale, scale, std::max(vertices, hole ? 8 : 3), &x, &y);
    if (vertical && !hole) vertical_edges(d, &x);
    if (runs) collinear_runs(d, &x, &y);
    snap(grid, &x);
    snap(grid, &y);
    out.rings.add(x, y);
    if (hole) {
        star(d, 0, 0, 0.1 * scale, 0.3 * scale, d.count(3, 12), &x, &y);
        snap(grid, &x);
        snap(grid, &y);
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
        out.rings.add(x, y);
    }
    if (second) {
        const double r = d.in(0.1, 0.5) * scale;
        star(d, 1.2 * scale + r + d.in(0, 0.5) * scale, d.in(-0.5, 0.5) * scale, 0.5 * r, r,
             d.count(3, 20), &x, &y);
        snap(grid, &x);
        snap(grid, &y);
        out.rings.add(x, y);
    }
    out.reach = scale * d.in(0.05, 1.5);
    out.cell = d.chance(0.5) ? 0 : out.reach * d.in(0.01, 0.3);
    out.what = std::to_string(out.rings.x.size()) + " vertices in " +
               std::to_string(out.rings.len.size()) + " rings, grid " + std::to_string(grid) +
               (runs ? ", collinear runs" : "") + (vertical ? ", vertical edges" : "") +
               ", reach " + std::to_string(out.reach) + ", cell " + std::to_string(out.cell);
    return out;
}

void draw_shifts(Draw& d, const Drawn& w, std::vector<double>* hx, std::vector<double>* hy) {
    hx->clear();
    hy->clear();
    const double R = w.reach;
    for (int k = 0; k < 150; ++k) {
        hx->push_back(d.in(-R, R));
        hy->push_back(d.in(-R, R));
    }
    const double c = w.cell > 0 ? w.cell : R / 8;  // the lattice of cell edges, or of eighths
    for (int k = 0; k < 60; ++k) {
        hx->push_back(c * std::floor(d.in(-R, R) / c));
        hy->push_back(c * std::floor(d.in(-R, R) / c));
    }
    const std::size_t n = w.rings.x.size();
    for (int k = 0, found = 0; k < 20000 && found < 120; ++k) {
        const std::size_t a = static_cast<std::size_t>(d.count(0, static_cast<int>(n) - 1));
        const std::size_t b = static_cast<std::size_t>(d.count(0, static_cast<int>(n) - 1));
        const double dx = w.rings.x[a] - w.rings.x[b], dy = w.rings.y[a] - w.rings.y[b];
        if (std::fabs(dx) <= R && std::fabs(dy) <= R) {
            hx->push_back(dx);
            hy->push_back(dy);
            ++found;
        }
    }
    for (int k = 0; k < 20; ++k) {
        hx->push_back(d.in(-1e-6, 1e-6) * R);
        hy->push_back(d.in(-1e-6, 1e-6) * R);
    }
    hx->push_back(0);
    hy->push_back(0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/* |W n (W + h)| in quadruple precision, by the trapezoid decomposition
 * 1_W = sum_e s_e 1[below e] (s_e = +1 for an edge running leftwards, -1
 * rightwards): minus the sum over pairs of non-vertical edges (e of W, f of
 * W + h) of s_e s_f times the integral, over their common x-range, of the
 * positive part of the gap y_e - y_f.  Every pair, no sweep: the arbiter
 * where the double sums disagree (the edge-pair sum in doubles loses to
 * cancellation what its terms' sizes allow, 1e-10 of the window's area at
 * windows of 10^6). */
using Quad = __float128;

struct QuadEdge {
    Quad xl, xr, yl, slope;
    int sign;
};

std::vector<QuadEdge> quad_edges(const Rings& r) {
    std::vector<QuadEdge> out;
    std::size_t start = 0;
    for (const int len : r.len) {
        for (int k = 0; k < len; ++k) {
            const std::size_t a = start + static_cast<std::size_t>(k);
            const std::size_t b = start + static_cast<std::size_t>((k + 1) % len);
            const Quad x1 = r.x[a], y1 = r.y[a], x2 = r.x[b], y2 = r.y[b];
            if (x1 == x2) continue;
            QuadEdge e;
            e.sign = x2 < x1 ? 1 : -1;
            e.xl = x1 < x2 ? x1 : x2;
            e.xr = x1 < x2 ? x2 : x1;
            e.yl = x1 < x2 ? y1 : y2;
            e.slope = (y2 - y1) / (x2 - x1);
            out.push_back(e);
        }
        start += static_cast<std::size_t>(len);
    }
    return out;
}

double quad_overlap(const std::vector<QuadEdge>& edges, double hx, double hy) {
    Quad total = 0;
    for (const QuadEdge& e : edges) {
        for (const QuadEdge& f : edges) {
            const Quad fl = f.xl + hx, fr = f.xr + hx;
            const Quad a = e.xl > fl ? e.xl : fl, b = e.xr < fr ? e.xr : fr;
            if (!(b > a)) continue;
            auto gap = [&](Quad x) {
                return (e.yl + e.slope * (x - e.xl)) - (f.yl + f.slope * (x - fl) + hy);
            };
            const Quad ga = gap(a), gb = gap(b), w = b - a;
            Quad integral = 0;
            if (ga >= 0 && gb >= 0) {
                integral = w * (ga + gb) / 2;
            } else if (ga > 0 || gb > 0) {
                const Quad pos = ga > 0 ? ga : gb;
                const Quad diff = ga > gb ? ga - gb : gb - ga;
                integral = w * pos * pos / (2 * diff);
            }
            total -= e.sign * f.sign * integral;
        }
    }
    return static_cast<double>(total);
}

TEST(PolygonCovarianceRandom, BatchMatchesTheEdgePairSumOnDrawnWindows) {
    const bool avx = inhompp::fast::current_tuning().avx();
    Draw d(20261226);
    int windows = 0;
    double worst = 0;
    std::size_t shifts = 0, served = 0, arbitrated = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Drawn w = draw_window(d);
        const WindowGeometry g = w.rings.window();
        if (!g.problem().empty()) continue;  // a ring that crosses itself after snapping
        ++windows;
        SCOPED_TRACE("window " + std::to_string(trial) + ": " + w.what);
        std::vector<double> hx, hy;
        draw_shifts(d, w, &hx, &hy);
        const PolygonCovariance plain(g, w.reach, w.cell, false, 0, 1);
        const PolygonCovariance fast(g, w.reach, w.cell, avx, 0, 3);
        std::vector<double> a(hx.size()), b(hx.size());
        std::size_t referred = 0;
        std::vector<QuadEdge> edges;
        plain.areas(hx.data(), hy.data(), hx.size(), a.data(), 1, &referred);
        fast.areas(hx.data(), hy.data(), hx.size(), b.data(), 2);
        shifts += hx.size();
        served += hx.size() - referred;
        for (std::size_t k = 0; k < hx.size(); ++k) {
            ASSERT_TRUE(same_bits(a[k], b[k])) << hx[k] << " " << hy[k];
            double x = hx[k], y = hy[k];
            if (x < 0 || (x == 0 && y < 0)) {
                x = -x;
                y = -y;
            }
            double want = g.overlap(x, y);
            if (want == 0) {
                ASSERT_EQ(a[k], 0) << hx[k] << " " << hy[k];
                continue;
            }
            if (!(std::fabs(a[k] - want) <= 1e-7 * want)) {
                if (edges.empty()) edges = quad_edges(w.rings);
                want = quad_overlap(edges, x, y);
                ++arbitrated;
            }
            const double rel = std::fabs(a[k] - want) / want;
            worst = std::max(worst, rel);
            ASSERT_LE(rel, 1e-7) << hx[k] << " " << hy[k] << ": " << a[k] << " vs " << want;
        }
    }
    // Most drawn windows are valid, and the structure itself (not the
    // per-shift sum it refers doubtful shifts to) serves most shifts.
    EXPECT_GT(windows, 200);
    EXPECT_GT(served, shifts / 2);
    std::printf(
        "%d windows, %zu shifts, %zu served by the structure, %zu in quadruple precision, worst "
        "%.3g\n",
        windows, shifts, served, arbitrated, worst);
}

}  // namespace

namespace {

TEST(PolygonCovarianceRandom, SmallOverlapsMatchQuadruplePrecision) {
    // Along random directions, shifts just short of where the overlap
    // vanishes: overlaps of 1e-3 down to 1e-12 of the largest, where the
    // terms of the edge-pair sum cancel to a small part of themselves.
    Draw d(7);
    int checked = 0, windows = 0;
    for (int trial = 0; trial < 200 && windows < 30; ++trial) {
        const Drawn w = draw_window(d);
        const WindowGeometry g = w.rings.window();
        if (!g.problem().empty()) continue;
        ++windows;
        SCOPED_TRACE("window " + std::to_string(trial) + ": " + w.what);
        const std::vector<QuadEdge> edges = quad_edges(w.rings);
        const double far = 4 * std::max(g.xmax() - g.xmin(), g.ymax() - g.ymin());
        for (int dir = 0; dir < 3; ++dir) {
            const double a = d.in(0, kPi);  // hy >= 0: h and -h have the same overlap
            const double ux = std::cos(a), uy = std::sin(a);
            double lo = 0, hi = far;  // overlap at lo > 0, at hi none
            for (int it = 0; it < 200 && hi - lo > 1e-15 * far; ++it) {
                const double mid = 0.5 * (lo + hi);
                (quad_overlap(edges, mid * ux, mid * uy) > 0 ? lo : hi) = mid;
            }
            const double whole = g.overlap(0, 0);
            for (const double part : {1e-3, 1e-6, 1e-9, 1e-12}) {
                // Back from the end by a length whose overlap is about part of the whole.
                const double t = lo * (1 - std::sqrt(part));
                const double hx = t * ux, hy = t * uy;
                const double want = quad_overlap(edges, hx, hy);
                if (!(want > 1e-14 * whole)) continue;
                const double got = g.overlap(hx, hy);
                ASSERT_LE(std::fabs(got - want), 1e-9 * want)
                    << hx << " " << hy << ": " << got << " vs " << want << " of " << whole;
                ++checked;
            }
        }
    }
    EXPECT_GE(windows, 30);
    EXPECT_GT(checked, 200);
}

}  // namespace
