/*
 * Pair correlation sums in windows of any shape: a polygon (vertex rings,
 * outer boundaries anticlockwise, holes clockwise) or a pixel mask, with the
 * translation or isotropic correction, or none.
 *
 * The terms are those of gtrans and gtrans_cross, at the 100 evaluation
 * distances r_l = l * (max_t / 100), l = 1 .. 100: a pair at distance d in
 * bin k (width max_t / 100, k below 200) is scanned at r_l when
 * l - 1 - s <= k <= l + s (s the bandwidth in whole bins), and enters when
 * bandwidth > |r_l - d|, with the term
 *   (w(i, j) * kernel(r_l, d)) / (((r_l * 2 pi) * lambda_j) * lambda_i),
 * the kernel as kernel() gives it (uniform or Epanechnikov, fixed or
 * adaptive half-width).  The one-pattern sums pair every point with every
 * other, the cross sums every point of pattern i (the centres) with every
 * point of pattern j.
 *
 * Order: each centre's terms at r_l are summed first, bins ascending and,
 * within a bin, neighbours in descending index:
 *   S(i, l) = ((0 + t_1) + t_2) + ...,
 * and the centres' sums are then folded in ascending centre order:
 *   g_estimatedat[l - 1] = ((0 + S(0, l)) + S(1, l)) + ...
 * so the doubles written do not depend on the thread count.
 *
 * Weights w(i, j), by `correction`:
 *   0 none        1
 *   1 translate   1 / |W n (W + h)|, h = neighbour - centre, exact (the
 *                 pixel union for a mask); a pair whose area is 0 stops the
 *                 call with the rectangle correction's message, the first
 *                 such pair in the order (first evaluation distance that
 *                 weights it, centre, bin, descending neighbour)
 *   2 isotropic   2 pi / (angle of the circle around the centre through the
 *                 neighbour inside W), trimmed to [1, 100]
 * A weight is computed only for a pair that some evaluation distance
 * weights.
 *
 * As in gtrans, max_t + bandwidth above 200 bin widths stops the call with
 * "max_ext_t too small" (the cross form too: the pairs beyond the 200 bins
 * would otherwise be left out without a word).  Intensities as in gtrans:
 * one value per point (parametric 0) or lm().  The mask's grid as in Kmask.
 * A window that is not sound, or an unknown correction code, stops the call
 * with a message.
 */
#ifndef INHOMPP_WINDOW_PCF_H
#define INHOMPP_WINDOW_PCF_H

#ifdef __cplusplus
extern "C" {
#endif

void gpoly(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
           int* adaptive, int* kerneltype, int* rings, int* ring_length, double* vertexx,
           double* vertexy);
void gpoly_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
                 int* adaptive, int* kerneltype, int* rings, int* ring_length, double* vertexx,
                 double* vertexy);
void gmask(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
           int* adaptive, int* kerneltype, int* mask_dim, double* mask_grid, int* pixels);
void gmask_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* g_estimatedat, double* bandwidth, int* correction, int* parametric,
                 int* adaptive, int* kerneltype, int* mask_dim, double* mask_grid, int* pixels);

#ifdef __cplusplus
}
#endif

#endif
