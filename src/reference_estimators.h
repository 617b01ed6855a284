/*
 * The literal table pipeline of the pair estimators (src/pairK.cpp and, for
 * kernelestimate, src/inner.cpp): every pair filed through insert() into the
 * neighbour table and summed by walking its lists.  The entry points use the
 * fast path (fast_estimators.h); these stay as the reference that the
 * differential tests compare it with.  Same arguments and effects as the
 * entry points of the same names.
 */
#ifndef INHOMPP_REFERENCE_ESTIMATORS_H
#define INHOMPP_REFERENCE_ESTIMATORS_H

namespace inhompp {
namespace reference {

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric);
void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric);
void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p);
void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype);
void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype);
void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov);

}  // namespace reference
}  // namespace inhompp

#endif
