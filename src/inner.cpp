/*
 * Support sums: model functions of a displacement, the pair-sum covariance
 * accumulator, and sums over the grid cells near each rule point.
 *
 * Assumptions: the grid's lower-left corner is at the origin; cell (k, j)
 * has cell index c = j + k * dimy (y fastest) and spans
 * [k * discrx, (k + 1) * discrx) x [j * discry, (j + 1) * discry).
 * Every per-cell and per-point vector stores its values item by item.
 */
#include <cmath>
#include <cstddef>

#include "Klocnon.h"
#include "pairK.h"

namespace {
constexpr double kPi = 3.141592653589793;
}

double dist2(int u, int v, double* pointsx, double* pointsy) {
    const double dx = pointsx[u] - pointsx[v];
    const double dy = pointsy[u] - pointsy[v];
    return dx * dx + dy * dy;
}

double innerkernel(double x, double y, double omega) {
    const double omega2 = omega * omega;
    const double exponent = ((x * x + y * y) * -0.5) / omega2;
    return std::exp(exponent) / (omega2 * inhompp::kTwoPi);
}

double gthomas(double x, double y, double omega, double kappa) {
    const double twice = omega + omega;
    const double exponent = (x * x + y * y) / ((omega * -2.0) * twice);
    return std::exp(exponent) / (((twice * twice) * kPi) * kappa) + 1.0;
}

double glgcp(double x, double y, double alpha, double sigma2) {
    return std::exp(sigma2 * std::exp(-std::sqrt(x * x + y * y) / alpha));
}

void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov) {
    const int n = *nopoints;
    const int np = *p;
    if (np <= 0) return;
    const std::size_t cols = static_cast<std::size_t>(np);
    const double bw2 = *bw * *bw;
    for (int u = 0; u < n - 1; ++u) {
        for (int v = u + 1; v < n; ++v) {
            // Not strict: a pair at distance exactly |bw| counts; NaN does not.
            if (!(dist2(u, v, pointsx, pointsy) <= bw2)) continue;
            const double* zu = z + static_cast<std::size_t>(u) * cols;
            const double* zv = z + static_cast<std::size_t>(v) * cols;
            for (std::size_t i = 0; i < cols; ++i) {
                double* row = asympcov + i * cols;
                for (std::size_t j = 0; j < cols; ++j) row[j] = (zu[i] * zv[j]) + row[j];
            }
        }
    }
}

namespace {

/* Cell-index range [first, last] of one axis of a search box, clipped to the
 * grid's `cells` cells.  The floors are taken and clipped as doubles before
 * they become integers: a zero, negative or non-finite cell size, a
 * non-finite R or coordinate, or a coordinate astronomically far from the
 * grid never converts an out-of-range double.  A NaN bound gives an empty
 * range, so such a rule point gets a row of zeros. */
bool axis_range(double centre, double R, double width, int cells, long* first, long* last) {
    if (cells <= 0) return false;
    double lo = std::floor((centre - R) / width);
    double hi = std::floor((centre + R) / width);
    if (std::isnan(lo) || std::isnan(hi)) return false;
    if (!(lo > 0)) lo = 0;
    const double top = static_cast<double>(cells - 1);
    if (hi > top) hi = top;
    if (hi < lo) return false;  // also covers lo beyond the grid
    *first = static_cast<long>(lo);
    *last = static_cast<long>(hi);
    return true;
}

/* The scan that Vn22, Ginner and Ginner2 share: clears the n rows of
 * `inner`, then adds term(i, c, l) for every cell c of rule point i's box,
 * k (x-index) outer, j (y-index) inner, component l innermost. */
template <class Term>
void grid_scan(double* inner, int n, int dimz2, const double* rulex, const double* ruley,
               int dimx, int dimy, double discrx, double discry, double R, Term term) {
    if (n <= 0) return;
    const std::size_t cols = inhompp::count_of(dimz2);
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::size_t e = 0; e < rows * cols; ++e) inner[e] = 0;
    if (cols == 0) return;
    for (std::size_t i = 0; i < rows; ++i) {
        const double x = rulex[i], y = ruley[i];
        long kmin, kmax, jmin, jmax;
        if (!axis_range(x, R, discrx, dimx, &kmin, &kmax)) continue;
        if (!axis_range(y, R, discry, dimy, &jmin, &jmax)) continue;
        double* out = inner + i * cols;
        for (long k = kmin; k <= kmax; ++k) {
            for (long j = jmin; j <= jmax; ++j) {
                const std::size_t c = static_cast<std::size_t>(j) +
                                      static_cast<std::size_t>(k) * static_cast<std::size_t>(dimy);
                term(x, y, c, out, cols);
            }
        }
    }
}

}  // namespace

void Vn22(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
          int* dimx, int* dimy, double* discrx, double* discry, double* R) {
    const double R2 = *R * *R;
    grid_scan(inner, *dimsrule2, *dimz2, srulex, sruley, *dimx, *dimy, *discrx, *discry, *R,
              [&](double x, double y, std::size_t c, double* out, std::size_t cols) {
                  const double dx = x - srulex[c];
                  const double dy = y - sruley[c];
                  if (!(dx * dx + dy * dy <= R2)) return;
                  const double* zc = z + c * cols;
                  for (std::size_t l = 0; l < cols; ++l) out[l] = out[l] + zc[l];
              });
}

void Ginner(double* inner, double* xy, double* z, double* crulex, double* cruley, double* w,
            double* linpred, int* dimz2, int* dimcrule2, int* dimx, int* dimy, double* discrx,
            double* discry, double* R, double* omega) {
    const double om = *omega;
    grid_scan(inner, *dimcrule2, *dimz2, crulex, cruley, *dimx, *dimy, *discrx, *discry, *R,
              [&](double x, double y, std::size_t c, double* out, std::size_t cols) {
                  const double xc = xy[2 * c], yc = xy[2 * c + 1];
                  const double* zc = z + c * cols;
                  for (std::size_t l = 0; l < cols; ++l) {
                      out[l] = out[l] + ((w[c] * zc[l]) * innerkernel(xc - x, yc - y, om)) *
                                            std::exp(linpred[c]);
                  }
              });
}

void Ginner2(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
             int* dimx, int* dimy, double* discrx, double* discry, double* R, double* omega,
             double* kappa) {
    const double alpha = *omega, sigma2 = *kappa;
    grid_scan(inner, *dimsrule2, *dimz2, srulex, sruley, *dimx, *dimy, *discrx, *discry, *R,
              [&](double x, double y, std::size_t c, double* out, std::size_t cols) {
                  const double xc = srulex[c], yc = sruley[c];
                  const double* zc = z + c * cols;
                  for (std::size_t l = 0; l < cols; ++l) {
                      out[l] = out[l] + (glgcp(xc - x, yc - y, alpha, sigma2) - 1.0) * zc[l];
                  }
              });
}
