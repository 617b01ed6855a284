/*
 * Exact geometry of observation windows that are not rectangles: polygons
 * with several pieces and holes, and pixel masks.
 *
 * A window is held as its directed boundary edges, the interior on the left
 * of each edge (outer boundaries anticlockwise, holes clockwise, as owin
 * stores them).  A mask becomes the boundary of the union of its pixels,
 * runs of pixel sides merged into single edges.  Every quantity below is a
 * sum of one signed term per edge (or per pair of edges), each a continuous
 * function of the geometry: no inside test and no crossing parity, so
 * shifts along an edge, points on the boundary, touching pieces and
 * slivers of zero width give sound values without cases of their own.
 *
 * Three quantities, exact up to rounding:
 *  - the overlap |W n (W + h)| (translation correction), by the vertical
 *    trapezoid decomposition 1_W = sum_e s_e 1[below e]: the overlap is
 *    sum over edge pairs (e, f) of s_e s_f times the integral of
 *    min(y_e, y_(f+h)) over their common x-range (the terms with a common
 *    baseline cancel since every vertical line crosses as many edges
 *    rightwards as leftwards).  For a mask the overlap of the pixel union is
 *    bilinear between integer pixel shifts, so it is interpolated exactly
 *    from the counts of pixel pairs at integer shifts;
 *  - the share of the circle of radius r around a point that lies in W
 *    (isotropic correction), by the fan decomposition around the point:
 *    each edge adds the signed angle it subtends, less the part of that
 *    angle in which its line comes closer than r;
 *  - each point's distance to the boundary (border corrections).
 */
#ifndef INHOMPP_WINDOW_GEOMETRY_H
#define INHOMPP_WINDOW_GEOMETRY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inhompp {

/* A directed boundary edge, the window's interior on its left. */
struct BoundaryEdge {
    double x0, y0, x1, y1;
};

/* The pixel grid of a mask: pixel (row, col) covers
 * [x0 + col * xstep, x0 + (col + 1) * xstep] x [y0 + row * ystep, ...];
 * inside[row * ncol + col] != 0 for the pixels of the window. */
struct MaskGrid {
    int nrow = 0, ncol = 0;
    double x0 = 0, y0 = 0, xstep = 1, ystep = 1;
    std::vector<unsigned char> inside;
};

class WindowGeometry {
public:
    /* From `rings` closed vertex rings, ring u holding ring_length[u]
     * vertices (the last joined back to the first), in x and y one ring
     * after the other. */
    static WindowGeometry polygon(const double* x, const double* y, const int* ring_length,
                                  int rings);
    /* The union of a mask's pixels. */
    static WindowGeometry mask(const MaskGrid& grid);

    /* Empty when the window is sound, else why it is not: a ring of fewer
     * than three vertices, a coordinate that is not finite, boundaries that
     * cross, or an area that is not positive (wrong orientation). */
    const std::string& problem() const { return problem_; }

    const std::vector<BoundaryEdge>& edges() const { return edges_; }
    double area() const { return area_; }
    double xmin() const { return xmin_; }
    double ymin() const { return ymin_; }
    double xmax() const { return xmax_; }
    double ymax() const { return ymax_; }

    /* |W n (W + (hx, hy))| of the polygon (edge pairs); exactly 0 when no
     * edges meet over a common x-range.  A sum within 3.2e8 eps of the
     * sizes of its terms (small overlaps) is formed again in quadruple
     * precision, and one within its rounding of 0 there is returned as 0. */
    double overlap(double hx, double hy) const;

    /* The distance from (px, py) to the boundary. */
    double boundary_distance(double px, double py) const;

    /* The total signed angle that the boundary subtends at (px, py) over
     * 2 pi: 1 inside, 0 outside, the share of a small circle inside W for a
     * point on the boundary.  Given the point's distance to the boundary,
     * a point clear of it is counted by the crossings of a ray instead of
     * summing angles (the same integer). */
    double winding(double px, double py, double distance = -1) const;

    /* The edges near a point, for circle shares at radii up to a bound. */
    struct NearEdge {
        double p;       // distance from the point to the edge's line
        double lo, hi;  // angles of the edge's ends seen from the point, from the foot
        double sign;    // +1: the point lies left of the edge, -1: right
    };
    /* The edges within `reach` of (px, py), sorted by p. */
    void near_edges(double px, double py, double reach, std::vector<NearEdge>* out) const;

private:
    void finish();
    void build_slopes();
    void build_cells();
    int cell_axis(double v, double origin, int cells) const;
    int cell_x(double v) const { return cell_axis(v, xmin_, cells_x_); }
    int cell_y(double v) const { return cell_axis(v, ymin_, cells_y_); }
    std::size_t cell_index(int gx, int gy) const {
        return static_cast<std::size_t>(gy) * static_cast<std::size_t>(cells_x_) +
               static_cast<std::size_t>(gx);
    }
    bool in_frame(double px, double py) const;

    std::vector<BoundaryEdge> edges_;
    std::string problem_;
    double area_ = 0;
    double xmin_ = 0, ymin_ = 0, xmax_ = 0, ymax_ = 0;

    /* The non-vertical edges for the overlap, left end first, coordinates
     * taken from (xmin, ymin) so that the terms are small; sorted by their
     * left ends. */
    struct Slope {
        double xl, xr, yl, yr, slope, sign;
    };
    std::vector<Slope> slopes_;
    /* Square cells over the frame, each listing the edges whose bounding
     * box meets it: boundary distances, rays and near edges look only at
     * the cells near a point. */
    struct CellRange {
        int x0, y0, x1, y1;
    };
    double cell_ = 1;
    int cells_x_ = 1, cells_y_ = 1;
    std::vector<CellRange> edge_cells_;
    std::vector<std::size_t> cell_start_;
    std::vector<std::uint32_t> cell_edges_;
};

/* The share of the circle of radius r around the point of `near` (all the
 * edges within r of it, sorted by p) inside the window, as an angle: 2 pi
 * winding less what the near edges cut off. */
double circle_angle_inside(const std::vector<WindowGeometry::NearEdge>& near, double winding,
                           double r);

/* The isotropic weight 2 pi / angle, trimmed to [1, 100] as the isotropic
 * correction of spatstat trims it (pmax(1, pmin(100, w)); NaN stays NaN). */
double trimmed_isotropic_weight(double angle);

/* Counts of pixel pairs of a mask at integer shifts: count(kx, ky) =
 * #{pixels p in M : p + (kx, ky) in M} for |kx| <= reach_x, |ky| <= reach_y
 * (wider shifts meet no pixel pair when reach covers the mask). */
class MaskCovariance {
public:
    MaskCovariance(const MaskGrid& grid, int reach_x, int reach_y);
    double count(int kx, int ky) const;
    /* |M n (M + h)| for the pixel union, bilinear in the counts. */
    double overlap(double hx, double hy) const;
    int reach_x() const { return rx_; }
    int reach_y() const { return ry_; }

private:
    int rx_, ry_;
    double xstep_, ystep_;
    std::vector<double> counts_;  // (2 ry + 1) rows of (2 rx + 1)
};

/* The integer shift reach that covers shifts up to `distance` in a mask:
 * floor(distance / step) + 1, capped at the mask's size. */
int mask_reach(double distance, double step, int pixels);

}  // namespace inhompp

#endif
