/*
 * Points, the neighbour table, edge corrections and the pair estimators
 * (inhomogeneous K-function, cross K-function, its derivative in the
 * intensity parameters, pair correlation functions), as the literal table
 * pipeline.
 *
 * The results are defined by the orders written here: a list node goes to
 * the front of its list, so a bin's neighbours are summed from the highest
 * index down; per-point bin sums are added centre by centre, bin by bin; and
 * each expression is evaluated in the order written.  Compile with IEEE
 * double semantics (no -ffast-math, -ffp-contract=off).
 *
 * Assumptions: the coordinates are in the window's frame, lower-left corner
 * at the origin.  Nothing is validated; invalid values follow the bin rule
 * (no bin for a negative, NaN or too large quotient) and IEEE arithmetic.
 */
#include "pairK.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "edge_weights.h"
#include "fast_estimators.h"
#include "reference_estimators.h"
#include "window_tables.h"

int max_no_point = 0;

/* ======================================================================
 * Points, intensity and the neighbour table
 * ====================================================================== */

double distance(Point x1, Point x2) { return inhompp::point_distance(x1.x, x1.y, x2.x, x2.y); }

/* Both return the second argument unless the strict comparison holds: a NaN
 * first argument yields the second, and the sign of equal zeros follows the
 * second. */
double min(double a1, double a2) { return inhompp::smaller(a1, a2); }
double max(double a1, double a2) { return inhompp::larger(a1, a2); }

double lm(Point p, double* par, int no, int parametric) {
    if (parametric == 0) return par[no];
    const double y = p.y;
    return std::exp(((par[0] + par[1] * y) + par[2] * (y * y)) + par[3] * std::pow(y, 3.0));
}

Pointptr palloc(void) {
    auto* p = static_cast<Pointptr>(std::malloc(sizeof(Point)));
    if (p == nullptr) inhompp::out_of_memory();
    return p;
}

void insert(int i, int j, Pointptr* nearest, int interval_no, Pointptr point) {
    // 64-bit index: i * 200 overflows an int from 10.7 million rows on.
    Pointptr* head = &nearest[static_cast<std::size_t>(i) * inhompp::kTableBins +
                              static_cast<std::size_t>(interval_no)];
    Pointptr node = palloc();
    node->next = *head;
    *head = node;
    node->x = point->x;
    node->y = point->y;
    node->number = j;
}

void init(Pointptr* nearest) {
    const std::size_t heads = inhompp::count_of(max_no_point) * inhompp::kTableBins;
    for (std::size_t k = 0; k < heads; ++k) nearest[k] = nullptr;
}

void empty_nearest(Pointptr* nearest, int ant_pkt) {
    const std::size_t heads = inhompp::count_of(ant_pkt) * inhompp::kTableBins;
    for (std::size_t k = 0; k < heads; ++k) {
        Pointptr node = nearest[k];
        while (node != nullptr) {
            Pointptr next = node->next;
            delete_record(node);
            node = next;
        }
    }
}

void delete_record(Pointptr p) { std::free(p); }

void nearest_print(Pointptr* nearest, int ant_pkt) {
    for (int i = 0; i < ant_pkt; ++i) {
        inhompp::host_printf("pointnr : %d\n", i);
        // Only the bins that the K estimators use are printed.
        for (int k = 0; k < inhompp::kKBins; ++k) {
            Pointptr node = nearest[static_cast<std::size_t>(i) * inhompp::kTableBins +
                                    static_cast<std::size_t>(k)];
            if (node == nullptr) continue;
            inhompp::host_printf("k: %d\n", k);
            for (; node != nullptr; node = node->next) {
                inhompp::host_printf("%f %f \n", node->x, node->y);
            }
        }
    }
}

double summe_log(int N) {
    double n = 0;
    for (int m = N; m >= 1; --m) n += std::log(static_cast<double>(m));
    return n;
}

namespace inhompp {

void fill_points(Point* points, int n, const double* x, const double* y) {
    for (int i = 0; i < n; ++i) {
        points[i].x = x[i];
        points[i].y = y[i];
        points[i].number = 0;
        points[i].next = nullptr;
    }
}

NeighbourTable::NeighbourTable(int rows)
    : rows_(rows), heads_(count_of(rows) * static_cast<std::size_t>(kTableBins)) {
    // init() clears max_no_point rows and knows no row count.  A host may set
    // the global; a value beyond this table's rows would clear foreign
    // memory, and the table is zero-filled already, so init() is then left
    // out.
    if (heads_.get() != nullptr && max_no_point <= rows_) init(heads_.get());
}

NeighbourTable::~NeighbourTable() {
    if (heads_.get() != nullptr) empty_nearest(heads_.get(), rows_);
}

}  // namespace inhompp

/* ======================================================================
 * Edge corrections
 * ====================================================================== */

namespace {

using namespace inhompp;

[[noreturn]] void stop_with_shift(const Point& p1, const Point& p2) {
    inhompp::fatal_stop("area of overlap is 0 h1: %lf h2: %lf p1: %lf %lf p2 %lf %lf\n",
                        p2.x - p1.x, p2.y - p1.y, p1.x, p1.y, p2.x, p2.y);
}

[[noreturn]] void stop_plain() { inhompp::fatal_stop("area of overlap is 0\n"); }

}  // namespace

double transinv_edgecorrection_rectangle(Point p1, Point p2, double sideEW, double sideNS) {
    double w;
    if (!rectangle_weight(p1, p2, sideEW, sideNS, &w)) stop_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection_spruce(Point p1, Point p2) {
    double w;
    if (!spruce_weight(p1, p2, &w)) stop_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection(Point p1, Point p2) {
    double w;
    if (!cross_weight(p1, p2, &w)) stop_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection_whale(Point p1, Point p2) {
    double w;
    if (!whale_weight(p1, p2, &w)) stop_plain();
    return w;
}

double transinv_edgecorrection_weed(Point p1, Point p2) {
    double w;
    if (!weed_weight(p1, p2, &w)) stop_plain();
    return w;
}

namespace {
constexpr double kPi = 3.141592653589793;
}

double k1(double d1, double d2, double dist) { return inhompp::isotropic_k1(d1, d2, dist); }

double k2(double d1, double d2, double dist) { return inhompp::isotropic_k2(d1, d2, dist); }

double ripley_edgecorrection(Point p1, Point p2, double sideEW, double sideNS) {
    return inhompp::isotropic_weight(p1, p2, sideEW, sideNS);
}

namespace inhompp {

void stop_zero_overlap(const Point& centre, const Point& neighbour, int correctype) {
    switch (correctype) {
        case kSpruceWindow:
        case kHostRectangle:
            stop_with_shift(centre, neighbour);
        default:
            // Codes 2 and 5 never stop; the fixed multi-rectangle windows
            // print the short line.
            stop_plain();
    }
}

}  // namespace inhompp

double edge(Point x, Point y, int correctype, double sideEW, double sideNS) {
    double w;
    if (!inhompp::edge_weight(x, y, correctype, sideEW, sideNS, &w)) {
        inhompp::stop_zero_overlap(x, y, correctype);
    }
    return w;
}

/* ======================================================================
 * K-function estimators
 * ====================================================================== */

double neighbours2(int i, int interval_no, Pointptr* nearest, Point* points, double* lm_estimate,
                   int correctype, double sideEW, double sideNS) {
    double K_x1 = 0;
    for (Pointptr px2 = nearest[static_cast<std::size_t>(i) * inhompp::kTableBins +
                                static_cast<std::size_t>(interval_no)];
         px2 != nullptr; px2 = px2->next) {
        K_x1 = inhompp::add_nan_first(
            K_x1, edge(points[i], *px2, correctype, sideEW, sideNS) / lm_estimate[px2->number]);
    }
    return K_x1 / lm_estimate[i];
}

double neighbours2_cross(int i, int interval_no, Pointptr* nearest, Point* pointsi,
                         double* lm_estimatei, double* lm_estimatej, int correctype, double sideEW,
                         double sideNS) {
    double K_x1 = 0;
    for (Pointptr px2 = nearest[static_cast<std::size_t>(i) * inhompp::kTableBins +
                                static_cast<std::size_t>(interval_no)];
         px2 != nullptr; px2 = px2->next) {
        K_x1 = inhompp::add_nan_first(
            K_x1, edge(pointsi[i], *px2, correctype, sideEW, sideNS) / lm_estimatej[px2->number]);
    }
    return K_x1 / lm_estimatei[i];
}

namespace {

using inhompp::count_of;
using inhompp::kKBins;
using inhompp::kPcfDistances;
using inhompp::kTableBins;
using inhompp::Scratch;

/* Files every pair i < j of one pattern with a bin below `bins` under both
 * points, first in row i, then in row j. */
void file_pairs(Pointptr* nearest, Point* points, int n, double discretization_t, int bins) {
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const int interval_no =
                inhompp::bin_of(distance(points[i], points[j]), discretization_t, bins);
            if (interval_no < 0) continue;
            insert(i, j, nearest, interval_no, &points[j]);
            insert(j, i, nearest, interval_no, &points[i]);
        }
    }
}

/* Files every cross pair with a bin below `bins` under its pattern-i point. */
void file_cross_pairs(Pointptr* nearest, Point* pointsi, int ni, Point* pointsj, int nj,
                      double discretization_t, int bins) {
    for (int i = 0; i < ni; ++i) {
        for (int j = 0; j < nj; ++j) {
            const int interval_no =
                inhompp::bin_of(distance(pointsi[i], pointsj[j]), discretization_t, bins);
            if (interval_no < 0) continue;
            insert(i, j, nearest, interval_no, &pointsj[j]);
        }
    }
}

void fill_intensities(double* lm_estimate, Point* points, int n, double* par, int parametric) {
    for (int i = 0; i < n; ++i) lm_estimate[i] = lm(points[i], par, i, parametric);
}

}  // namespace

namespace inhompp {
namespace reference {

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    inhompp::guarded_call([&] {
        const int n = *ant_pkt_dat;
        const int code = *correctype;
        const double ew = *sideEW, ns = *sideNS;
        Scratch<double> lm_estimate(count_of(n));
        Scratch<Point> points_dat(count_of(n));
        inhompp::fill_points(points_dat.get(), n, pointsx, pointsy);
        inhompp::NeighbourTable nearest(n);
        const double discretization_t = max_t[0] / 100;
        file_pairs(nearest.heads(), points_dat.get(), n, discretization_t, kKBins);
        fill_intensities(lm_estimate.get(), points_dat.get(), n, par, *parametric);

        for (int m = 0; m <= kKBins; ++m) K_estimatedat[m] = 0;
        for (int k = 0; k < kKBins; ++k) {
            K_estimatedat[k + 1] = inhompp::add_nan_first(K_estimatedat[k + 1], K_estimatedat[k]);
            for (int i = 0; i < n; ++i) {
                K_estimatedat[k + 1] = inhompp::add_nan_first(
                    K_estimatedat[k + 1], neighbours2(i, k, nearest.heads(), points_dat.get(),
                                                      lm_estimate.get(), code, ew, ns));
            }
        }
    });
}

void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric) {
    inhompp::guarded_call([&] {
        const int ni = *ant_pkt_dati, nj = *ant_pkt_datj;
        const int code = *correctype;
        const double ew = *sideEW, ns = *sideNS;
        Scratch<double> lm_estimatei(count_of(ni));
        Scratch<Point> points_dati(count_of(ni));
        Scratch<double> lm_estimatej(count_of(nj));
        Scratch<Point> points_datj(count_of(nj));
        inhompp::fill_points(points_dati.get(), ni, pointsxi, pointsyi);
        inhompp::fill_points(points_datj.get(), nj, pointsxj, pointsyj);
        inhompp::NeighbourTable nearest(ni);
        const double discretization_t = max_t[0] / 100;
        file_cross_pairs(nearest.heads(), points_dati.get(), ni, points_datj.get(), nj,
                         discretization_t, kKBins);
        fill_intensities(lm_estimatei.get(), points_dati.get(), ni, pari, *parametric);
        fill_intensities(lm_estimatej.get(), points_datj.get(), nj, parj, *parametric);

        for (int m = 0; m <= kKBins; ++m) K_estimatedat[m] = 0;
        for (int k = 0; k < kKBins; ++k) {
            K_estimatedat[k + 1] = inhompp::add_nan_first(K_estimatedat[k + 1], K_estimatedat[k]);
            for (int i = 0; i < ni; ++i) {
                K_estimatedat[k + 1] = inhompp::add_nan_first(
                    K_estimatedat[k + 1],
                    neighbours2_cross(i, k, nearest.heads(), points_dati.get(), lm_estimatei.get(),
                                      lm_estimatej.get(), code, ew, ns));
            }
        }
    });
}

void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p) {
    const int np = *p;
    // Without parameters there is nothing to write and no weight to evaluate.
    if (np <= 0) return;
    inhompp::guarded_call([&] {
        const int n = *ant_pkt_dat;
        const int code = *correctype;
        const double ew = *sideEW, ns = *sideNS;
        const std::size_t cols = static_cast<std::size_t>(np);
        Scratch<double> lm_estimate(count_of(n));
        Scratch<Point> points_dat(count_of(n));
        inhompp::fill_points(points_dat.get(), n, pointsx, pointsy);
        inhompp::NeighbourTable nearest(n);
        const double discretization_t = max_t[0] / 100;
        file_pairs(nearest.heads(), points_dat.get(), n, discretization_t, kKBins);
        fill_intensities(lm_estimate.get(), points_dat.get(), n, par, *parametric);

        double* value = K_estimatedat;  // value (m, q) at m * p + q
        for (std::size_t e = 0; e < (kKBins + 1) * cols; ++e) value[e] = 0;
        for (int k = 0; k < kKBins; ++k) {
            double* row = value + static_cast<std::size_t>(k) * cols;
            double* next = row + cols;
            for (std::size_t q = 0; q < cols; ++q)
                next[q] = inhompp::add_nan_first(next[q], row[q]);
            for (int i = 0; i < n; ++i) {
                // S(i, k) is the same for every parameter: computed once.
                const double s = neighbours2(i, k, nearest.heads(), points_dat.get(),
                                             lm_estimate.get(), code, ew, ns);
                const double* zi = z + static_cast<std::size_t>(i) * cols;
                for (std::size_t q = 0; q < cols; ++q) {
                    next[q] = inhompp::add_nan_first(inhompp::mul_nan_first(s, zi[q]), next[q]);
                }
            }
        }
        for (std::size_t e = cols; e < (kKBins + 1) * cols; ++e) value[e] = value[e] + value[e];
    });
}

}  // namespace reference
}  // namespace inhompp

/* ======================================================================
 * Smoothing kernels
 * ====================================================================== */

double uniform(double t, double h) {
    if (h > std::fabs(t)) return 1 / (h + h);
    return 0;
}

double epker(double t, double h) {
    if (h > std::fabs(t)) {
        const double q = t / h;
        return (0.75 / h) * (1 - q * q);
    }
    return 0;
}

namespace {
/* Kernel codes of kernel(); every other value selects the uniform kernel. */
enum KernelType { kUniformKernel = 1, kEpanechnikovKernel = 2 };
}  // namespace

double kernel(double r, double d, double bw, int adaptive, int type) {
    const double t = r - d;
    // The adaptive half-width keeps the kernel above distance 0.
    const double h = adaptive == 0 ? bw : inhompp::smaller(bw, r);
    switch (type) {
        case kEpanechnikovKernel:
            return epker(t, h);
        case kUniformKernel:
        default:
            return uniform(t, h);
    }
}

double edge_zero_correction(double t, double bw) {
    const double temp = t / (bw * bw);
    if (temp > 1) return 1;
    return (0.75 * temp + 0.5) + (-0.25 * std::pow(temp, 3.0));
}

/* ======================================================================
 * Pair-correlation estimators
 * ====================================================================== */

namespace inhompp {

bool pcf_bin_range(int l, double span_quotient, int* lower, int* upper) {
    // The span s is bandwidth / width truncated toward zero.  It is clamped as
    // a double before it becomes an int: beyond +-400 bins the clipped range
    // is the same (all bins, or none), and NaN scans nothing (a NaN
    // bandwidth passes no bandwidth test anyway).
    if (std::isnan(span_quotient)) return false;
    const double clamped =
        span_quotient > 400 ? 400 : (span_quotient < -400 ? -400 : span_quotient);
    const int s = static_cast<int>(clamped);
    int lo = l - 1 - s;
    int hi = l + s;
    if (lo < 0) lo = 0;
    if (hi > kTableBins - 1) hi = kTableBins - 1;
    *lower = lo;
    *upper = hi;
    return lo <= hi;
}

}  // namespace inhompp

namespace {

/* Adds one evaluation distance's terms of centre i, bins lower..upper, in
 * list order; only pairs that pass the bandwidth test reach kernel and edge. */
inline double pcf_centre_sum(double acc, Pointptr* nearest, const Point& centre, std::size_t row,
                             int lower, int upper, double r, double bandwidth, int adaptive,
                             int kerneltype, int correctype, double sideEW, double sideNS,
                             const double* lm_neighbours, double lm_centre) {
    for (int k = lower; k <= upper; ++k) {
        for (Pointptr px2 = nearest[row * kTableBins + static_cast<std::size_t>(k)]; px2 != nullptr;
             px2 = px2->next) {
            const double d = distance(centre, *px2);
            if (!(bandwidth > std::fabs(r - d))) continue;
            const double kv = kernel(r, d, bandwidth, adaptive, kerneltype);
            const double e = edge(centre, *px2, correctype, sideEW, sideNS);
            acc = inhompp::add_nan_first(
                acc, inhompp::pcf_term(e, kv, r, lm_neighbours[px2->number], lm_centre));
        }
    }
    return acc;
}

}  // namespace

namespace inhompp {
namespace reference {

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    inhompp::guarded_call([&] {
        const int n = *ant_pkt_dat;
        const double bw = *bandwidth;
        Scratch<double> lm_estimate(count_of(n));
        Scratch<Point> points_dat(count_of(n));
        inhompp::fill_points(points_dat.get(), n, pointsx, pointsy);
        inhompp::NeighbourTable nearest(n);
        const double discretization_t = max_t[0] / 100;
        if (max_t[0] + bw > discretization_t * 200) inhompp::fatal_stop("max_ext_t too small\n");
        file_pairs(nearest.heads(), points_dat.get(), n, discretization_t, kTableBins);
        fill_intensities(lm_estimate.get(), points_dat.get(), n, par, *parametric);

        const double span = bw / discretization_t;
        for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = 0;
        for (int l = 1; l <= kPcfDistances; ++l) {
            const double r = l * discretization_t;
            int lower, upper;
            if (!inhompp::pcf_bin_range(l, span, &lower, &upper)) continue;
            for (int i = 0; i < n; ++i) {
                g_estimatedat[l - 1] = pcf_centre_sum(
                    g_estimatedat[l - 1], nearest.heads(), points_dat[static_cast<std::size_t>(i)],
                    static_cast<std::size_t>(i), lower, upper, r, bw, *adaptive, *kerneltype,
                    *correctype, *sideEW, *sideNS, lm_estimate.get(), lm_estimate[i]);
            }
        }
    });
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    inhompp::guarded_call([&] {
        const int ni = *ant_pkt_dati, nj = *ant_pkt_datj;
        const double bw = *bandwidth;
        Scratch<double> lm_estimatei(count_of(ni));
        Scratch<Point> points_dati(count_of(ni));
        Scratch<double> lm_estimatej(count_of(nj));
        Scratch<Point> points_datj(count_of(nj));
        inhompp::fill_points(points_dati.get(), ni, pointsxi, pointsyi);
        inhompp::fill_points(points_datj.get(), nj, pointsxj, pointsyj);
        inhompp::NeighbourTable nearest(ni);
        const double discretization_t = max_t[0] / 100;
        // No range check: cross pairs beyond the table's 200 bins are left out.
        file_cross_pairs(nearest.heads(), points_dati.get(), ni, points_datj.get(), nj,
                         discretization_t, kTableBins);
        fill_intensities(lm_estimatei.get(), points_dati.get(), ni, pari, *parametric);
        fill_intensities(lm_estimatej.get(), points_datj.get(), nj, parj, *parametric);

        const double span = bw / discretization_t;
        for (int l = 0; l < kPcfDistances; ++l) g_estimatedat[l] = 0;
        for (int l = 1; l <= kPcfDistances; ++l) {
            const double r = l * discretization_t;
            int lower, upper;
            if (!inhompp::pcf_bin_range(l, span, &lower, &upper)) continue;
            for (int i = 0; i < ni; ++i) {
                g_estimatedat[l - 1] = pcf_centre_sum(
                    g_estimatedat[l - 1], nearest.heads(), points_dati[static_cast<std::size_t>(i)],
                    static_cast<std::size_t>(i), lower, upper, r, bw, *adaptive, *kerneltype,
                    *correctype, *sideEW, *sideNS, lm_estimatej.get(), lm_estimatei[i]);
            }
        }
    });
}

}  // namespace reference
}  // namespace inhompp

/* ======================================================================
 * Entry points: the fast path, whose results are those of the literal
 * pipeline above (inhompp::reference), bit for bit
 * ====================================================================== */

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    inhompp::guarded_call([&] {
        inhompp::fast::Ktrans(ant_pkt_dat, pointsx, pointsy, par, max_t, K_estimatedat, correctype,
                              sideEW, sideNS, parametric);
    });
}

void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric) {
    inhompp::guarded_call([&] {
        inhompp::fast::Ktrans_cross(ant_pkt_dati, pointsxi, pointsyi, ant_pkt_datj, pointsxj,
                                    pointsyj, pari, parj, max_t, K_estimatedat, correctype, sideEW,
                                    sideNS, parametric);
    });
}

void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p) {
    inhompp::guarded_call([&] {
        inhompp::fast::dKtrans_dbeta(ant_pkt_dat, pointsx, pointsy, par, max_t, K_estimatedat,
                                     correctype, sideEW, sideNS, parametric, z, p);
    });
}

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    inhompp::guarded_call([&] {
        inhompp::fast::gtrans(ant_pkt_dat, pointsx, pointsy, par, max_t, g_estimatedat, bandwidth,
                              correctype, sideEW, sideNS, parametric, adaptive, kerneltype);
    });
}

void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    inhompp::guarded_call([&] {
        inhompp::fast::gtrans_cross(ant_pkt_dati, pointsxi, pointsyi, ant_pkt_datj, pointsxj,
                                    pointsyj, pari, parj, max_t, g_estimatedat, bandwidth,
                                    correctype, sideEW, sideNS, parametric, adaptive, kerneltype);
    });
}
