/*
 * The literal table pipeline of the pair estimators: every pair filed
 * through insert() into the neighbour table and summed by walking its lists
 * with neighbours2() and edge(), the library's own table operations
 * (Klocnon.h).  The entry points use the fast path (fast_estimators.h);
 * these stay as the reference that the differential tests compare it with.
 *
 * The results are defined by the orders written here: a list node goes to
 * the front of its list, so a bin's neighbours are summed from the highest
 * index down; per-point bin sums are added centre by centre, bin by bin; and
 * each expression is evaluated in the order written.
 *
 * Assumptions: the coordinates are in the window's frame, lower-left corner
 * at the origin.  Nothing is validated; invalid values follow the bin rule
 * (no bin for a negative, NaN or too large quotient) and IEEE arithmetic.
 */
#include "reference_estimators.h"

#include <cmath>
#include <cstddef>

#include "Klocnon.h"
#include "call_memory.h"
#include "host.h"
#include "pair_primitives.h"

namespace {

using inhompp::count_of;
using inhompp::kKBins;
using inhompp::kPcfDistances;
using inhompp::kTableBins;
using inhompp::Scratch;

/* Copies a pattern's coordinates into Point records (number 0, next null). */
void fill_points(Point* points, int n, const double* x, const double* y) {
    for (int i = 0; i < n; ++i) {
        points[i].x = x[i];
        points[i].y = y[i];
        points[i].number = 0;
        points[i].next = nullptr;
    }
}

/* The neighbour table of one call: n rows of 200 heads, zero-filled, passed
 * through init(); its nodes and head array are released on every path. */
class NeighbourTable {
public:
    explicit NeighbourTable(int rows);
    ~NeighbourTable();
    NeighbourTable(const NeighbourTable&) = delete;
    NeighbourTable& operator=(const NeighbourTable&) = delete;
    Pointptr* heads() const { return heads_.get(); }

private:
    int rows_;
    Scratch<Pointptr> heads_;
};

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

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric) {
    inhompp::guarded_call([&] {
        const int n = *ant_pkt_dat;
        const int code = *correctype;
        const double ew = *sideEW, ns = *sideNS;
        Scratch<double> lm_estimate(count_of(n));
        Scratch<Point> points_dat(count_of(n));
        fill_points(points_dat.get(), n, pointsx, pointsy);
        NeighbourTable nearest(n);
        const double discretization_t = inhompp::bin_width(max_t[0]);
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
        fill_points(points_dati.get(), ni, pointsxi, pointsyi);
        fill_points(points_datj.get(), nj, pointsxj, pointsyj);
        NeighbourTable nearest(ni);
        const double discretization_t = inhompp::bin_width(max_t[0]);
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
        fill_points(points_dat.get(), n, pointsx, pointsy);
        NeighbourTable nearest(n);
        const double discretization_t = inhompp::bin_width(max_t[0]);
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

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype) {
    inhompp::guarded_call([&] {
        const int n = *ant_pkt_dat;
        const double bw = *bandwidth;
        Scratch<double> lm_estimate(count_of(n));
        Scratch<Point> points_dat(count_of(n));
        fill_points(points_dat.get(), n, pointsx, pointsy);
        NeighbourTable nearest(n);
        const double discretization_t = inhompp::bin_width(max_t[0]);
        inhompp::check_extended_range(max_t[0], discretization_t, bw);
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
        fill_points(points_dati.get(), ni, pointsxi, pointsyi);
        fill_points(points_datj.get(), nj, pointsxj, pointsyj);
        NeighbourTable nearest(ni);
        const double discretization_t = inhompp::bin_width(max_t[0]);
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
