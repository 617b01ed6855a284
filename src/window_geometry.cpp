/*
 * Window geometry: boundary edges of polygons and masks, overlap areas,
 * circle shares and boundary distances.  The decompositions behind each
 * quantity are in window_geometry.h.
 */
#include "window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "pair_primitives.h"

namespace inhompp {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

/* Sign of the turn a -> b -> c, 0 within rounding of a straight line. */
int turn(const BoundaryEdge& e, double cx, double cy, double scale) {
    const double v = cross(e.x1 - e.x0, e.y1 - e.y0, cx - e.x0, cy - e.y0);
    const double tol = 16 * kEps * scale * scale;
    if (v > tol) return 1;
    if (v < -tol) return -1;
    return 0;
}

/* True when the two edges cross at a point inside both (a touch, a shared
 * vertex or a common stretch is no crossing). */
bool edges_cross(const BoundaryEdge& a, const BoundaryEdge& b, double scale) {
    const int s1 = turn(a, b.x0, b.y0, scale), s2 = turn(a, b.x1, b.y1, scale);
    if (s1 == 0 || s2 == 0 || s1 == s2) return false;
    const int s3 = turn(b, a.x0, a.y0, scale), s4 = turn(b, a.x1, a.y1, scale);
    return s3 != 0 && s4 != 0 && s3 != s4;
}

double segment_distance(const BoundaryEdge& e, double px, double py) {
    const double ux = e.x1 - e.x0, uy = e.y1 - e.y0;
    const double wx = px - e.x0, wy = py - e.y0;
    const double len2 = ux * ux + uy * uy;
    double t = len2 > 0 ? (wx * ux + wy * uy) / len2 : 0;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    const double dx = wx - t * ux, dy = wy - t * uy;
    return std::sqrt(dx * dx + dy * dy);
}

/* A wider arithmetic for the overlap sums that rounding leaves in doubt. */
#if defined(__SIZEOF_FLOAT128__)
using Quad = __float128;
constexpr double kQuadEps = 0x1p-112;
#else
using Quad = long double;
constexpr double kQuadEps = std::numeric_limits<long double>::epsilon();
#endif

double magnitude_of(double v) { return std::fabs(v); }
#if defined(__SIZEOF_FLOAT128__)
Quad magnitude_of(Quad v) { return v < 0 ? -v : v; }
#endif

/* Integral over [a, b] of min(e, f) for two linear functions with values
 * ea, fa at a and eb, fb at b: the mean minus half the mean distance. */
template <class Real>
Real min_integral(Real width, Real ea, Real eb, Real fa, Real fb) {
    const Real da = ea - fa, db = eb - fb;
    const Real sum = ea + eb + fa + fb;
    Real absdiff;  // integral of |e - f| over the interval, per unit width
    if ((da >= 0 && db >= 0) || (da <= 0 && db <= 0)) {
        absdiff = magnitude_of(da + db) / 2;
    } else {
        absdiff = (da * da + db * db) / (2 * (magnitude_of(da) + magnitude_of(db)));
    }
    return width * (sum / 4 - absdiff / 2);
}

}  // namespace

WindowGeometry WindowGeometry::polygon(const double* x, const double* y, const int* ring_length,
                                       int rings) {
    WindowGeometry w;
    std::size_t at = 0;
    for (int r = 0; r < rings; ++r) {
        const int len = ring_length[r];
        if (len < 3) {
            w.problem_ = "a boundary ring has fewer than three vertices";
            return w;
        }
        const std::size_t first = at;
        for (int k = 0; k < len; ++k) {
            const std::size_t u = first + static_cast<std::size_t>(k);
            const std::size_t v = k + 1 < len ? u + 1 : first;
            if (!std::isfinite(x[u]) || !std::isfinite(y[u])) {
                w.problem_ = "a vertex of the window is not finite";
                return w;
            }
            if (x[u] == x[v] && y[u] == y[v]) continue;  // repeated vertex
            w.edges_.push_back(BoundaryEdge{x[u], y[u], x[v], y[v]});
        }
        at += static_cast<std::size_t>(len);
    }
    w.finish();
    if (!w.problem_.empty()) return w;
    // Boundaries that cross make the signed counts of the decompositions
    // leave {0, 1}: refuse them.  Edges sorted by their left end, each
    // tested against those that start before it ends.
    const double scale = std::max(w.xmax_ - w.xmin_, w.ymax_ - w.ymin_);
    std::vector<std::size_t> order(w.edges_.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    auto left = [&](std::size_t k) { return std::min(w.edges_[k].x0, w.edges_[k].x1); };
    auto right = [&](std::size_t k) { return std::max(w.edges_[k].x0, w.edges_[k].x1); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return left(a) < left(b) || (left(a) == left(b) && a < b);
    });
    for (std::size_t p = 0; p < order.size(); ++p) {
        const BoundaryEdge& a = w.edges_[order[p]];
        const double ay0 = std::min(a.y0, a.y1), ay1 = std::max(a.y0, a.y1);
        const double end = right(order[p]);
        for (std::size_t q = p + 1; q < order.size() && left(order[q]) <= end; ++q) {
            const BoundaryEdge& b = w.edges_[order[q]];
            if (std::max(b.y0, b.y1) < ay0 || std::min(b.y0, b.y1) > ay1) continue;
            if (edges_cross(a, b, scale)) {
                w.problem_ = "the boundary of the window crosses itself";
                return w;
            }
        }
    }
    return w;
}

WindowGeometry WindowGeometry::mask(const MaskGrid& g) {
    WindowGeometry w;
    const int nr = g.nrow, nc = g.ncol;
    if (nr < 1 || nc < 1 || g.inside.size() != static_cast<std::size_t>(nr) * nc ||
        !(g.xstep > 0) || !(g.ystep > 0) || !std::isfinite(g.x0) || !std::isfinite(g.y0) ||
        !std::isfinite(g.xstep) || !std::isfinite(g.ystep)) {
        w.problem_ = "the pixel grid of the mask is not sound";
        return w;
    }
    auto in = [&](int r, int c) {
        return r >= 0 && r < nr && c >= 0 && c < nc &&
               g.inside[static_cast<std::size_t>(r) * nc + c] != 0;
    };
    auto xat = [&](int c) { return g.x0 + c * g.xstep; };
    auto yat = [&](int r) { return g.y0 + r * g.ystep; };
    // Horizontal sides on the line between rows r - 1 and r, in runs: +1 a
    // bottom side (pixel above inside, edge runs +x), -1 a top side.
    for (int r = 0; r <= nr; ++r) {
        int c = 0;
        while (c < nc) {
            const int kind = in(r, c) && !in(r - 1, c) ? 1 : (in(r - 1, c) && !in(r, c) ? -1 : 0);
            int e = c + 1;
            while (e < nc) {
                const int k2 = in(r, e) && !in(r - 1, e) ? 1 : (in(r - 1, e) && !in(r, e) ? -1 : 0);
                if (k2 != kind) break;
                ++e;
            }
            if (kind == 1) w.edges_.push_back(BoundaryEdge{xat(c), yat(r), xat(e), yat(r)});
            if (kind == -1) w.edges_.push_back(BoundaryEdge{xat(e), yat(r), xat(c), yat(r)});
            c = e;
        }
    }
    // Vertical sides on the line between columns c - 1 and c: +1 a left side
    // (pixel to the right inside, edge runs -y), -1 a right side.
    for (int c = 0; c <= nc; ++c) {
        int r = 0;
        while (r < nr) {
            const int kind = in(r, c) && !in(r, c - 1) ? 1 : (in(r, c - 1) && !in(r, c) ? -1 : 0);
            int e = r + 1;
            while (e < nr) {
                const int k2 = in(e, c) && !in(e, c - 1) ? 1 : (in(e, c - 1) && !in(e, c) ? -1 : 0);
                if (k2 != kind) break;
                ++e;
            }
            if (kind == 1) w.edges_.push_back(BoundaryEdge{xat(c), yat(e), xat(c), yat(r)});
            if (kind == -1) w.edges_.push_back(BoundaryEdge{xat(c), yat(r), xat(c), yat(e)});
            r = e;
        }
    }
    w.finish();
    return w;
}

void WindowGeometry::finish() {
    if (edges_.empty()) {
        problem_ = "the window has no area";
        return;
    }
    xmin_ = ymin_ = std::numeric_limits<double>::infinity();
    xmax_ = ymax_ = -std::numeric_limits<double>::infinity();
    for (const BoundaryEdge& e : edges_) {
        xmin_ = std::min({xmin_, e.x0, e.x1});
        xmax_ = std::max({xmax_, e.x0, e.x1});
        ymin_ = std::min({ymin_, e.y0, e.y1});
        ymax_ = std::max({ymax_, e.y0, e.y1});
    }
    double twice = 0;
    for (const BoundaryEdge& e : edges_) {
        twice += cross(e.x0 - xmin_, e.y0 - ymin_, e.x1 - xmin_, e.y1 - ymin_);
    }
    area_ = twice / 2;
    if (!(area_ > 0)) {
        problem_ = "the window has no positive area (outer boundaries must run anticlockwise)";
        return;
    }
    build_slopes();
    build_cells();
}

void WindowGeometry::build_slopes() {
    for (const BoundaryEdge& e : edges_) {
        if (e.x0 == e.x1) continue;  // a vertical edge has no trapezoid
        Slope s;
        const bool leftward = e.x1 < e.x0;
        s.xl = (leftward ? e.x1 : e.x0) - xmin_;
        s.xr = (leftward ? e.x0 : e.x1) - xmin_;
        s.yl = (leftward ? e.y1 : e.y0) - ymin_;
        s.yr = (leftward ? e.y0 : e.y1) - ymin_;
        s.slope = (s.yr - s.yl) / (s.xr - s.xl);
        s.sign = leftward ? 1.0 : -1.0;  // the top of a piece runs leftwards
        slopes_.push_back(s);
    }
    std::stable_sort(slopes_.begin(), slopes_.end(),
                     [](const Slope& a, const Slope& b) { return a.xl < b.xl; });
}

namespace {

/* An edge's slope: the one the edge keeps for the double sum, its ends'
 * quotient formed again in the wider arithmetic. */
template <class Real, class Slope>
Real slope_of(const Slope& e) {
    if constexpr (std::is_same<Real, double>::value) {
        return e.slope;
    } else {
        return (static_cast<Real>(e.yr) - e.yl) / (static_cast<Real>(e.xr) - e.xl);
    }
}

/* The sum of overlap() in the arithmetic of Real, each term computed there
 * from the edges' coordinates; *magnitude the sum of the terms' sizes. */
template <class Real, class Slopes>
Real edge_pair_sum(const Slopes& slopes, double hx, double hy, Real* magnitude) {
    // A sweep along x over the left ends of W's edges and of W + h's (the
    // same order, shifted): when an edge starts, it is paired with every
    // edge of the other copy still open there, so each pair whose x-ranges
    // overlap is met once, when the later of the two starts.
    thread_local std::vector<std::uint32_t> open_w, open_h;
    open_w.clear();
    open_h.clear();
    const std::size_t n = slopes.size();
    Real total = 0;
    *magnitude = 0;
    auto add = [&](const auto& e, const auto& f) {
        // The common x-range starts where the later of the two does.
        const Real fl = static_cast<Real>(f.xl) + hx, fr = static_cast<Real>(f.xr) + hx;
        const Real a = e.xl < fl ? fl : static_cast<Real>(e.xl);
        const Real b = e.xr < fr ? static_cast<Real>(e.xr) : fr;
        const Real width = b - a;
        if (!(width > 0)) return;
        const Real se = slope_of<Real>(e), sf = slope_of<Real>(f);
        const Real ea = e.yl + se * (a - e.xl);
        const Real eb = e.yl + se * (b - e.xl);
        const Real fa = f.yl + sf * ((a - hx) - f.xl) + hy;
        const Real fb = f.yl + sf * ((b - hx) - f.xl) + hy;
        const Real term = e.sign * f.sign * min_integral<Real>(width, ea, eb, fa, fb);
        total += term;
        *magnitude += magnitude_of(term);
    };
    std::size_t iw = 0, ih = 0;
    while (iw < n || ih < n) {
        const bool from_w = ih >= n || (iw < n && slopes[iw].xl <= slopes[ih].xl + hx);
        if (from_w) {
            const auto& e = slopes[iw];
            const double start = e.xl;
            for (std::size_t k = 0; k < open_h.size();) {
                const auto& f = slopes[open_h[k]];
                if (!(f.xr + hx > start)) {
                    open_h[k] = open_h.back();
                    open_h.pop_back();
                    continue;
                }
                add(e, f);
                ++k;
            }
            open_w.push_back(static_cast<std::uint32_t>(iw++));
        } else {
            const auto& f = slopes[ih];
            const double start = f.xl + hx;
            for (std::size_t k = 0; k < open_w.size();) {
                const auto& e = slopes[open_w[k]];
                if (!(e.xr > start)) {
                    open_w[k] = open_w.back();
                    open_w.pop_back();
                    continue;
                }
                add(e, f);
                ++k;
            }
            open_h.push_back(static_cast<std::uint32_t>(ih++));
        }
    }
    return total;
}

}  // namespace

double WindowGeometry::overlap(double hx, double hy) const {
    if (!problem_.empty()) return 0;
    if (!std::isfinite(hx) || !std::isfinite(hy)) return 0;
    double magnitude = 0;
    const double total = edge_pair_sum<double>(slopes_, hx, hy, &magnitude);
    // Each term is within a few eps of its own size, and the terms cancel:
    // a total far above their rounding stands.  Nearer to it (small
    // overlaps, whose double sum may be off by a large part of themselves)
    // the sum is formed again in the wider arithmetic; within its rounding
    // of 0 the overlap is empty.
    if (total > 32e7 * kEps * magnitude) return total;
    Quad wide_magnitude = 0;
    const Quad wide = edge_pair_sum<Quad>(slopes_, hx, hy, &wide_magnitude);
    if (!(wide > 64 * kQuadEps * wide_magnitude)) return 0;
    return static_cast<double>(wide);
}

void WindowGeometry::build_cells() {
    const double side = std::sqrt(static_cast<double>(edges_.size()));
    const double extent = std::max(xmax_ - xmin_, ymax_ - ymin_);
    cell_ = extent / std::max(1.0, std::ceil(side));
    if (!(cell_ > 0)) cell_ = 1;
    cells_x_ = std::max(1, static_cast<int>(std::ceil((xmax_ - xmin_) / cell_)));
    cells_y_ = std::max(1, static_cast<int>(std::ceil((ymax_ - ymin_) / cell_)));
    edge_cells_.resize(edges_.size());
    std::vector<std::size_t> count(static_cast<std::size_t>(cells_x_) * cells_y_ + 1, 0);
    for (std::size_t u = 0; u < edges_.size(); ++u) {
        const BoundaryEdge& e = edges_[u];
        CellRange& c = edge_cells_[u];
        c.x0 = cell_x(std::min(e.x0, e.x1));
        c.x1 = cell_x(std::max(e.x0, e.x1));
        c.y0 = cell_y(std::min(e.y0, e.y1));
        c.y1 = cell_y(std::max(e.y0, e.y1));
        for (int gy = c.y0; gy <= c.y1; ++gy)
            for (int gx = c.x0; gx <= c.x1; ++gx) ++count[cell_index(gx, gy) + 1];
    }
    for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    cell_start_ = count;
    cell_edges_.assign(count.back(), 0);
    for (std::size_t u = 0; u < edges_.size(); ++u) {
        const CellRange& c = edge_cells_[u];
        for (int gy = c.y0; gy <= c.y1; ++gy)
            for (int gx = c.x0; gx <= c.x1; ++gx)
                cell_edges_[count[cell_index(gx, gy)]++] = static_cast<std::uint32_t>(u);
    }
}

int WindowGeometry::cell_axis(double v, double origin, int cells) const {
    // Range-checked as a double before the conversion.
    const double q = (v - origin) / cell_;
    if (!(q >= 1)) return 0;
    if (q >= cells - 1) return cells - 1;
    return static_cast<int>(q);
}

bool WindowGeometry::in_frame(double px, double py) const {
    return px >= xmin_ && px <= xmax_ && py >= ymin_ && py <= ymax_;
}

double WindowGeometry::boundary_distance(double px, double py) const {
    double best = std::numeric_limits<double>::infinity();
    if (!in_frame(px, py)) {
        for (const BoundaryEdge& e : edges_) best = std::min(best, segment_distance(e, px, py));
        return best;
    }
    // Rings of cells around the point's cell: an edge first met in ring
    // k + 1 or later lies at least k cells away.
    const int cx = cell_x(px), cy = cell_y(py);
    const int rings = std::max(cells_x_, cells_y_);
    for (int k = 0; k <= rings; ++k) {
        for (int gy = cy - k; gy <= cy + k; ++gy) {
            if (gy < 0 || gy >= cells_y_) continue;
            const bool edge_row = gy == cy - k || gy == cy + k;
            for (int gx = cx - k; gx <= cx + k; gx += edge_row ? 1 : 2 * k) {
                if (gx >= 0 && gx < cells_x_) {
                    const std::size_t c = cell_index(gx, gy);
                    for (std::size_t t = cell_start_[c]; t < cell_start_[c + 1]; ++t) {
                        best = std::min(best, segment_distance(edges_[cell_edges_[t]], px, py));
                    }
                }
                if (k == 0) break;
            }
        }
        if (best <= k * cell_) break;
    }
    return best;
}

double WindowGeometry::winding(double px, double py, double distance) const {
    const double scale = std::max(xmax_ - xmin_, ymax_ - ymin_);
    if (distance > 1e-9 * scale) {
        // Far enough from every edge that the crossing of the ray to the
        // right is decided well clear of rounding.  The edges that can
        // cross it are in the point's row of cells, from its cell on; each
        // is taken in the first such cell it is listed in.
        if (!in_frame(px, py)) return 0;
        const int cx = cell_x(px), cy = cell_y(py);
        int count = 0;
        for (int gx = cx; gx < cells_x_; ++gx) {
            const std::size_t c = cell_index(gx, cy);
            for (std::size_t t = cell_start_[c]; t < cell_start_[c + 1]; ++t) {
                const std::uint32_t u = cell_edges_[t];
                if (std::max(edge_cells_[u].x0, cx) != gx) continue;
                const BoundaryEdge& e = edges_[u];
                if ((e.y0 <= py) == (e.y1 <= py)) continue;
                const double xc = e.x0 + (py - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
                if (xc > px) count += e.y1 > e.y0 ? 1 : -1;
            }
        }
        return count;
    }
    double angle = 0;
    for (const BoundaryEdge& e : edges_) {
        const double ax = e.x0 - px, ay = e.y0 - py, bx = e.x1 - px, by = e.y1 - py;
        const double c = cross(ax, ay, bx, by);
        if (c == 0) continue;  // the point on the edge's line: no angle
        angle += std::atan2(c, ax * bx + ay * by);
    }
    return angle / (2 * kPi);
}

void WindowGeometry::near_edges(double px, double py, double reach,
                                std::vector<NearEdge>* out) const {
    out->clear();
    auto take = [&](const BoundaryEdge& e) {
        if (!(segment_distance(e, px, py) < reach)) return;
        const double ux = e.x1 - e.x0, uy = e.y1 - e.y0;
        const double len = std::sqrt(ux * ux + uy * uy);
        const double ax = e.x0 - px, ay = e.y0 - py;
        const double q = cross(ax, ay, ux, uy) / len;
        if (q == 0) return;  // the point on the edge's line: no angle
        const double p = std::fabs(q);
        const double ta = (ax * ux + ay * uy) / len;
        const double tb = ta + len;
        out->push_back(NearEdge{p, std::atan2(ta, p), std::atan2(tb, p), q > 0 ? 1.0 : -1.0});
    };
    if (std::isfinite(reach) && std::isfinite(px) && std::isfinite(py)) {
        // The cells that meet the square of the reach around the point;
        // each edge taken in the first of them it is listed in.
        const int x0 = cell_x(px - reach), x1 = cell_x(px + reach);
        const int y0 = cell_y(py - reach), y1 = cell_y(py + reach);
        for (int gy = y0; gy <= y1; ++gy) {
            for (int gx = x0; gx <= x1; ++gx) {
                const std::size_t c = cell_index(gx, gy);
                for (std::size_t t = cell_start_[c]; t < cell_start_[c + 1]; ++t) {
                    const std::uint32_t u = cell_edges_[t];
                    const CellRange& r = edge_cells_[u];
                    if (std::max(r.x0, x0) != gx || std::max(r.y0, y0) != gy) continue;
                    take(edges_[u]);
                }
            }
        }
    } else {
        for (const BoundaryEdge& e : edges_) take(e);
    }
    std::sort(out->begin(), out->end(), [](const NearEdge& a, const NearEdge& b) {
        // A total order, so that the cuts are summed in one order
        // whatever other edges the list holds.
        if (a.p != b.p) return a.p < b.p;
        if (a.lo != b.lo) return a.lo < b.lo;
        if (a.hi != b.hi) return a.hi < b.hi;
        return a.sign < b.sign;
    });
}

double circle_angle_inside(const std::vector<WindowGeometry::NearEdge>& near, double winding,
                           double r) {
    double cut = 0;
    for (const WindowGeometry::NearEdge& e : near) {
        if (!(e.p < r)) break;
        const double alpha = std::acos(e.p / r);
        const double part = std::min(e.hi, alpha) - std::max(e.lo, -alpha);
        if (part > 0) cut += e.sign * part;
    }
    return 2 * kPi * winding - cut;
}

double trimmed_isotropic_weight(double angle) {
    double w = 2 * kPi / angle;
    if (std::isnan(w)) return w;
    if (w > 100) w = 100;
    if (w < 1) w = 1;
    return w;
}

int mask_reach(double distance, double step, int pixels) {
    const double q = distance / step;
    if (!(q < static_cast<double>(pixels))) return pixels;
    if (!(q >= 0)) return 1;
    return std::min(pixels, static_cast<int>(q) + 1);
}

MaskCovariance::MaskCovariance(const MaskGrid& g, int reach_x, int reach_y)
    : rx_(std::max(0, std::min(reach_x, g.ncol))),
      ry_(std::max(0, std::min(reach_y, g.nrow))),
      xstep_(g.xstep),
      ystep_(g.ystep),
      counts_(static_cast<std::size_t>(2 * rx_ + 1) * static_cast<std::size_t>(2 * ry_ + 1), 0) {
    const int nr = g.nrow, nc = g.ncol;
    const std::size_t words = (static_cast<std::size_t>(nc) + 63) / 64;
    std::vector<std::uint64_t> bits(static_cast<std::size_t>(nr) * words, 0);
    for (int r = 0; r < nr; ++r) {
        for (int c = 0; c < nc; ++c) {
            if (g.inside[static_cast<std::size_t>(r) * nc + c] != 0) {
                bits[r * words + static_cast<std::size_t>(c) / 64] |= std::uint64_t{1} << (c % 64);
            }
        }
    }
    // 64 bits of a row starting at bit `from` (zeros outside the row).
    auto word_at = [&](const std::uint64_t* row, long from) -> std::uint64_t {
        const long w = from >= 0 ? from / 64 : -((-from + 63) / 64);
        const int b = static_cast<int>(from - w * 64);
        auto get = [&](long k) -> std::uint64_t {
            return k >= 0 && k < static_cast<long>(words) ? row[k] : 0;
        };
        if (b == 0) return get(w);
        return (get(w) >> b) | (get(w + 1) << (64 - b));
    };
    const std::size_t side = static_cast<std::size_t>(2 * rx_ + 1);
    for (int ky = 0; ky <= ry_; ++ky) {
        for (int kx = -rx_; kx <= rx_; ++kx) {
            if (ky == 0 && kx < 0) continue;  // from the symmetry below
            long long n = 0;
            for (int r = 0; r + ky < nr; ++r) {
                const std::uint64_t* a = &bits[r * words];
                const std::uint64_t* b = &bits[(r + ky) * words];
                for (std::size_t w = 0; w < words; ++w) {
                    n += __builtin_popcountll(a[w] & word_at(b, static_cast<long>(w * 64) + kx));
                }
            }
            const double v = static_cast<double>(n);
            counts_[static_cast<std::size_t>(ky + ry_) * side +
                    static_cast<std::size_t>(kx + rx_)] = v;
            counts_[static_cast<std::size_t>(-ky + ry_) * side +
                    static_cast<std::size_t>(-kx + rx_)] = v;
        }
    }
}

double MaskCovariance::count(int kx, int ky) const {
    if (kx < -rx_ || kx > rx_ || ky < -ry_ || ky > ry_) return 0;
    const std::size_t side = static_cast<std::size_t>(2 * rx_ + 1);
    return counts_[static_cast<std::size_t>(ky + ry_) * side + static_cast<std::size_t>(kx + rx_)];
}

double MaskCovariance::overlap(double hx, double hy) const {
    const double ux = hx / xstep_, uy = hy / ystep_;
    // Range-checked as doubles before they become ints; beyond the table
    // (which covers the mask) no pixel pair meets.
    if (!(std::fabs(ux) < rx_ + 1.0) || !(std::fabs(uy) < ry_ + 1.0)) return 0;
    const double fx = std::floor(ux), fy = std::floor(uy);
    const double tx = ux - fx, ty = uy - fy;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const double c = (1 - tx) * (1 - ty) * count(ix, iy) + tx * (1 - ty) * count(ix + 1, iy) +
                     (1 - tx) * ty * count(ix, iy + 1) + tx * ty * count(ix + 1, iy + 1);
    return xstep_ * ystep_ * c;
}

}  // namespace inhompp
