/*
 * Fixtures of the window tests: a polygon with a notch, a hole and a second
 * piece, and random points inside a window.
 */
#ifndef INHOMPP_TEST_WINDOW_FIXTURES_H
#define INHOMPP_TEST_WINDOW_FIXTURES_H

#include <cmath>
#include <random>
#include <vector>

#include "window_geometry.h"

namespace inhompp_test {

struct Polygon {
    std::vector<double> x, y;
    std::vector<int> len;
    int rings() const { return static_cast<int>(len.size()); }
    void add(const std::vector<double>& rx, const std::vector<double>& ry) {
        x.insert(x.end(), rx.begin(), rx.end());
        y.insert(y.end(), ry.begin(), ry.end());
        len.push_back(static_cast<int>(rx.size()));
    }
    inhompp::WindowGeometry window() const {
        return inhompp::WindowGeometry::polygon(x.data(), y.data(), len.data(), rings());
    }
};

// A notched polygon with a hole, and a second piece.
inline Polygon test_polygon() {
    Polygon p;
    p.add({0, 10, 10, 6, 5, 4, 0}, {0, 0, 8, 8, 5.5, 8, 8});
    p.add({2, 2, 3.5, 4}, {2, 4, 3.7, 2.2});  // hole, clockwise
    p.add({11, 14, 13}, {1, 2, 6});
    return p;
}

struct Points {
    std::vector<double> x, y, lambda;
    int n() const { return static_cast<int>(x.size()); }
};

// n points uniform in w, intensities uniform in [0.5, 2].
inline Points uniform_points_in(const inhompp::WindowGeometry& w, int n, unsigned seed) {
    Points p;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> ux(w.xmin(), w.xmax()), uy(w.ymin(), w.ymax());
    std::uniform_real_distribution<double> ul(0.5, 2);
    while (p.n() < n) {
        const double x = ux(gen), y = uy(gen);
        if (w.winding(x, y) != 1.0) continue;
        p.x.push_back(x);
        p.y.push_back(y);
        p.lambda.push_back(ul(gen));
    }
    return p;
}

// The weight of the pair (centre (xi, yi), neighbour (xj, yj)) by the window
// correction code: 1 translation (1 / the edge-pair overlap sum of the
// shift, taken at the one of h and -h with positive x, then y), 2 isotropic
// (every edge near), else 1.
inline double reference_weight(const inhompp::WindowGeometry& w, int code, double xi, double yi,
                               double xj, double yj,
                               std::vector<inhompp::WindowGeometry::NearEdge>* near) {
    const double hx = xj - xi, hy = yj - yi;
    if (code == 1) {
        const bool flip = hx < 0 || (hx == 0 && hy < 0);
        return 1 / w.overlap(flip ? -hx : hx + 0.0, flip ? -hy : hy + 0.0);
    }
    if (code == 2) {
        w.near_edges(xi, yi, 1e300, near);
        const double d = std::sqrt(hx * hx + hy * hy);
        const double wind = w.winding(xi, yi, w.boundary_distance(xi, yi));
        return inhompp::trimmed_isotropic_weight(inhompp::circle_angle_inside(*near, wind, d));
    }
    return 1.0;
}

}  // namespace inhompp_test

#endif
