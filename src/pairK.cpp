/*
 * Points, the neighbour table, edge corrections and smoothing kernels, the
 * library's exported operations, and the entry points of the pair
 * estimators (inhomogeneous K-function, cross K-function, its derivative in
 * the intensity parameters, pair correlation functions).  The operations
 * apply the shared rules of pair_primitives.h and correction_rules.h; the
 * entry points run the fast path (fast_estimators.h), whose results are
 * those of the literal table pipeline built from these operations
 * (reference_estimators.h), bit for bit.
 *
 * A list node goes to the front of its list, so a bin's neighbours are
 * summed from the highest index down; each expression is evaluated in the
 * order written.  Compile with IEEE double semantics (no -ffast-math,
 * -ffp-contract=off).
 *
 * Assumptions: the coordinates are in the window's frame, lower-left corner
 * at the origin.  Nothing is validated; invalid values follow the bin rule
 * (no bin for a negative, NaN or too large quotient) and IEEE arithmetic.
 */
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "Klocnon.h"
#include "correction_rules.h"
#include "edge_weights.h"
#include "fast_estimators.h"
#include "host.h"
#include "pair_primitives.h"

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
    return inhompp::intensity_at(p.y, par, no, parametric);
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

/* ======================================================================
 * Edge corrections
 * ====================================================================== */

double transinv_edgecorrection_rectangle(Point p1, Point p2, double sideEW, double sideNS) {
    double w;
    if (!inhompp::rectangle_weight(p1, p2, sideEW, sideNS, &w))
        inhompp::stop_overlap_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection_spruce(Point p1, Point p2) {
    double w;
    if (!inhompp::spruce_weight(p1, p2, &w)) inhompp::stop_overlap_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection(Point p1, Point p2) {
    double w;
    if (!inhompp::cross_weight(p1, p2, &w)) inhompp::stop_overlap_with_shift(p1, p2);
    return w;
}

double transinv_edgecorrection_whale(Point p1, Point p2) {
    double w;
    if (!inhompp::whale_weight(p1, p2, &w)) inhompp::stop_overlap_plain();
    return w;
}

double transinv_edgecorrection_weed(Point p1, Point p2) {
    double w;
    if (!inhompp::weed_weight(p1, p2, &w)) inhompp::stop_overlap_plain();
    return w;
}

double k1(double d1, double d2, double dist) { return inhompp::isotropic_k1(d1, d2, dist); }

double k2(double d1, double d2, double dist) { return inhompp::isotropic_k2(d1, d2, dist); }

double ripley_edgecorrection(Point p1, Point p2, double sideEW, double sideNS) {
    return inhompp::isotropic_weight(p1, p2, sideEW, sideNS);
}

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

/* ======================================================================
 * Smoothing kernels
 * ====================================================================== */

double uniform(double t, double h) { return inhompp::uniform_kernel(t, h); }

double epker(double t, double h) { return inhompp::epanechnikov_kernel(t, h); }

double kernel(double r, double d, double bw, int adaptive, int type) {
    return inhompp::kernel_value(r, d, bw, adaptive, type);
}

double edge_zero_correction(double t, double bw) {
    const double temp = t / (bw * bw);
    if (temp > 1) return 1;
    return (0.75 * temp + 0.5) + (-0.25 * std::pow(temp, 3.0));
}

/* ======================================================================
 * Entry points: the fast path, whose results are those of the literal
 * pipeline (inhompp::reference), bit for bit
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
