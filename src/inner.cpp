/*
 * Support sums: model functions of a displacement, the pair-sum covariance
 * accumulator, and sums over the grid cells near each rule point.
 *
 * Assumptions: the grid's lower-left corner is at the origin; cell (k, j)
 * has cell index c = j + k * dimy (y fastest) and spans
 * [k * discrx, (k + 1) * discrx) x [j * discry, (j + 1) * discry).
 * Every per-cell and per-point vector stores its values item by item.
 * Only kernelestimate's pair search allocates (fast_covariance.cpp); the
 * grid sums allocate nothing but their worker threads, and their only way
 * out of a call before its end is a user interrupt inside R, checked by the
 * calling thread between chunks of rule points.
 */
#include <cmath>
#include <cstddef>

#include "Klocnon.h"
#include "fast_covariance.h"
#include "host.h"
#include "pair_primitives.h"
#include "pair_work.h"
#include "reference_estimators.h"
#include "threads.h"

namespace {

using inhompp::kPi;

/* Terms between two looks for a pending user interrupt. */
constexpr std::size_t kInterruptStride = std::size_t{1} << 16;

/* Counts work and, every kInterruptStride units, asks the host whether the
 * user wants to stop; the interrupt unwinds to guarded_call(). */
class InterruptPoll {
public:
    void add(std::size_t units) {
        done_ += units;
        if (done_ < kInterruptStride) return;
        done_ = 0;
        if (inhompp::interrupt_pending()) throw inhompp::HostInterrupt{};
    }

private:
    std::size_t done_ = 0;
};

}  // namespace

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
    const double inner_exponent = -std::sqrt(x * x + y * y) / alpha;
    return std::exp(sigma2 * std::exp(inner_exponent));
}

namespace inhompp {
namespace reference {

void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov) {
    const int n = *nopoints;
    const int np = *p;
    // Fewer than two points or no covariates: asympcov stays as passed (and
    // n - 1 below never overflows).
    if (n <= 1 || np <= 0) return;
    const std::size_t cols = static_cast<std::size_t>(np);
    const double bw2 = *bw * *bw;
    InterruptPoll poll;
    for (int u = 0; u < n - 1; ++u) {
        for (int v = u + 1; v < n; ++v) {
            // Not strict: a pair at distance exactly |bw| counts; NaN does not.
            if (!(dist2(u, v, pointsx, pointsy) <= bw2)) continue;
            const double* zu = z + static_cast<std::size_t>(u) * cols;
            const double* zv = z + static_cast<std::size_t>(v) * cols;
            for (std::size_t i = 0; i < cols; ++i) {
                double* row = asympcov + i * cols;
                // NaN-keeping, so that a product or sum of two NaNs keeps
                // the first operand's payload whatever order the compiler
                // gives the operands.
                for (std::size_t j = 0; j < cols; ++j) {
                    row[j] = add_nan_first(mul_nan_first(zu[i], zv[j]), row[j]);
                }
            }
        }
        poll.add(static_cast<std::size_t>(n - 1 - u));
    }
}

}  // namespace reference
}  // namespace inhompp

/* The cell search of the fast path; same sums as the loop above, bit for bit.
 * With bw * bw infinite every pair passes the test, even one whose squared
 * distance overflows, so there is nothing for a cell search to leave out:
 * the loop above serves. */
void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov) {
    if (*nopoints <= 1 || *p <= 0) return;
    inhompp::guarded_call([&] {
        if (std::isinf(*bw * *bw)) {
            inhompp::reference::kernelestimate(nopoints, z, p, pointsx, pointsy, bw, asympcov);
        } else {
            inhompp::fast::kernelestimate(nopoints, z, p, pointsx, pointsy, bw, asympcov);
        }
    });
}

namespace {

/* Cell-index range [first, last] of one axis of a search box: first is
 * floor((centre - R) / width) when that is greater than 0, else 0; last is
 * the smaller of floor((centre + R) / width) and cells - 1.  Both floors are
 * taken and clipped as doubles and become integers only once they lie in
 * [0, cells - 1], so no input converts an out-of-range or non-finite double.
 * For inputs whose floors fit an int this is the plain integer rule; for the
 * rest the choice is:
 *   - cells <= 0, a NaN floor (NaN coordinate, R or width, or 0 / 0), or
 *     last < first: the range is empty and the rule point's row stays 0;
 *   - an infinite floor is clipped like any other: a zero width, or an
 *     infinite R, with centre - R < 0 < centre + R spans the whole axis, and
 *     a coordinate of +-Inf or far outside the grid (1e300, say) has an
 *     empty range;
 *   - a negative width or negative R reverses the two floors, so the range
 *     is empty unless they coincide (R = 0, say), when it is that one index
 *     if it lies on the grid. */
bool axis_range(double centre, double R, double width, int cells, long* first, long* last) {
    if (cells <= 0) return false;
    double lo = std::floor((centre - R) / width);
    double hi = std::floor((centre + R) / width);
    if (std::isnan(lo) || std::isnan(hi)) return false;
    if (!(lo > 0)) lo = 0;
    const double top = static_cast<double>(cells - 1);
    if (hi > top) hi = top;
    if (hi < lo) return false;  // also covers a lower bound beyond the grid
    *first = static_cast<long>(lo);
    *last = static_cast<long>(hi);
    return true;
}

/* Rule points per chunk of the threaded scan.  The calling thread looks for
 * a user interrupt between its chunks, so a chunk is kept short enough for
 * a prompt stop and long enough that handing it out costs nothing. */
constexpr std::size_t kRuleChunk = 256;

/* The scan that Vn22, Ginner and Ginner2 share: clears the n rows of
 * `inner`, then, rule point by rule point, calls cell(x, y, c, row) for every
 * cell c of the rule point's box, k (x-index) outer and j (y-index) inner,
 * so in ascending cell index.  cell() adds the cell's terms to row[0 ..
 * dimz2 - 1] with the component ascending.
 *
 * A rule point's row depends on that rule point alone, so the rule points
 * are shared out in chunks over the call's threads: each chunk writes only
 * its own rows, each row is summed in the one order above by one thread,
 * and the result is the same bits at any thread count.  cell() must
 * therefore read shared data only.  The thread count follows the call's
 * expected work (`term` says what a cell's term costs), so that a small
 * grid runs on the calling thread alone.  The workers never ask the host for an
 * interrupt; parallel_chunks() does, on the calling thread, between its
 * chunks. */
template <class Cell>
void grid_scan(double* inner, int n, int dimz2, const double* rulex, const double* ruley, int dimx,
               int dimy, double discrx, double discry, double R, inhompp::GridTerm term,
               Cell cell) {
    if (n <= 0) return;
    const std::size_t cols = inhompp::count_of(dimz2);
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::size_t e = 0; e < rows * cols; ++e) inner[e] = 0;
    if (cols == 0) return;
    const std::size_t stride = static_cast<std::size_t>(dimy);  // dimy > 0 once a box exists
    const int threads = inhompp::thread_count_for(
        inhompp::grid_sum_work(n, dimx, dimy, discrx, discry, R, dimz2, term));
    inhompp::parallel_chunks(
        rows, kRuleChunk, threads, [&](int, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const double x = rulex[i], y = ruley[i];
                long kmin, kmax, jmin, jmax;
                if (!axis_range(x, R, discrx, dimx, &kmin, &kmax)) continue;
                if (!axis_range(y, R, discry, dimy, &jmin, &jmax)) continue;
                double* row = inner + i * cols;
                for (long k = kmin; k <= kmax; ++k) {
                    for (long j = jmin; j <= jmax; ++j) {
                        const std::size_t c =
                            static_cast<std::size_t>(j) + static_cast<std::size_t>(k) * stride;
                        cell(x, y, c, row);
                    }
                }
            }
        });
}

}  // namespace

void Vn22(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
          int* dimx, int* dimy, double* discrx, double* discry, double* R) {
    inhompp::guarded_call([&] {
        const std::size_t cols = inhompp::count_of(*dimz2);
        const double R2 = *R * *R;
        grid_scan(inner, *dimsrule2, *dimz2, srulex, sruley, *dimx, *dimy, *discrx, *discry, *R,
                  inhompp::GridTerm::kPlain, [&](double x, double y, std::size_t c, double* row) {
                      const double dx = x - srulex[c];
                      const double dy = y - sruley[c];
                      // Not strict: a cell point at exactly R counts; NaN does not.
                      if (!(dx * dx + dy * dy <= R2)) return;
                      const double* zc = z + c * cols;
                      for (std::size_t l = 0; l < cols; ++l) row[l] = row[l] + zc[l];
                  });
    });
}

void Ginner(double* inner, double* xy, double* z, double* crulex, double* cruley, double* w,
            double* linpred, int* dimz2, int* dimcrule2, int* dimx, int* dimy, double* discrx,
            double* discry, double* R, double* omega) {
    inhompp::guarded_call([&] {
        const std::size_t cols = inhompp::count_of(*dimz2);
        const double om = *omega;
        grid_scan(inner, *dimcrule2, *dimz2, crulex, cruley, *dimx, *dimy, *discrx, *discry, *R,
                  inhompp::GridTerm::kGaussian,
                  [&](double x, double y, std::size_t c, double* row) {
                      const double xc = xy[2 * c], yc = xy[2 * c + 1];
                      // The same two factors for every component of the cell.
                      const double kern = innerkernel(xc - x, yc - y, om);
                      const double scale = std::exp(linpred[c]);
                      const double wc = w[c];
                      const double* zc = z + c * cols;
                      for (std::size_t l = 0; l < cols; ++l) {
                          row[l] = row[l] + ((wc * zc[l]) * kern) * scale;
                      }
                  });
    });
}

void Ginner2(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
             int* dimx, int* dimy, double* discrx, double* discry, double* R, double* omega,
             double* kappa) {
    inhompp::guarded_call([&] {
        const std::size_t cols = inhompp::count_of(*dimz2);
        const double alpha = *omega, sigma2 = *kappa;
        grid_scan(inner, *dimsrule2, *dimz2, srulex, sruley, *dimx, *dimy, *discrx, *discry, *R,
                  inhompp::GridTerm::kLgcp, [&](double x, double y, std::size_t c, double* row) {
                      const double xc = srulex[c], yc = sruley[c];
                      const double excess = glgcp(xc - x, yc - y, alpha, sigma2) - 1.0;
                      const double* zc = z + c * cols;
                      for (std::size_t l = 0; l < cols; ++l) row[l] = row[l] + excess * zc[l];
                  });
    });
}
