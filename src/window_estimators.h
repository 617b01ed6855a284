/*
 * K-function sums in windows of any shape: a polygon (vertex rings, outer
 * boundaries anticlockwise, holes clockwise) or a pixel mask, with the
 * translation, isotropic or border correction, or none.
 *
 * The sums are those of Ktrans and Ktrans_cross: 101 cumulative values,
 * element m holding the pairs whose distance bin (width max_t / 100) is
 * below m, each pair's weight divided by the intensity at the neighbour,
 * the sum of a centre's bin divided once by the intensity at the centre,
 * and the bins folded centre after centre:
 *   S(i, k) = (sum over neighbours j of i in bin k, descending j, of
 *              w(i, j) / lambda_j) / lambda_i,
 *   K[m]    = (((0 + K[m - 1]) + S(0, m - 1)) + S(1, m - 1)) + ...
 * The one-pattern sums pair every point with every other, the cross sums
 * every point of pattern i (the centres) with every point of pattern j.
 *
 * Weights w(i, j), by `correction`:
 *   0 none         1
 *   1 translate    1 / |W n (W + h)|, h = neighbour - centre, exact (the
 *                  pixel union for a mask); a pair whose area is 0 stops
 *                  the call with the rectangle correction's message, the
 *                  first such pair in the order (bin, centre, descending
 *                  neighbour)
 *   2 isotropic    2 pi / (angle of the circle around the centre through the
 *                  neighbour inside W), trimmed to [1, 100]
 *   3 border       1, for the pairs whose distance is at most b_i, the
 *                  centre's distance to the boundary; a centre counts in
 *                  element m when m = 0 or b_i > r_(m-1), r_k = k * (max_t /
 *                  100) (the histogram rule of spatstat's border estimate:
 *                  the centres whose b_i falls in the bins from m on):
 *                  K[m] = sum over those centres, ascending i, of C(i, m),
 *                  where C(i, 0) = 0 and C(i, m) = C(i, m - 1) + S(i, m - 1);
 *                  K_border_weights[m] = sum over the same centres,
 *                  ascending, of 1 / lambda_i.  The border-corrected
 *                  estimate is K / K_border_weights; the modified border
 *                  estimate is K over the eroded area.
 *   4 border,      as 3, but a centre counts in element m when b_i >= r_m
 *     reached     (less 2^-26 of r_m, for ties): the rule of spatstat's
 *                  border-only estimate, in which element m counts the pairs
 *                  within r_m of the centres at least r_m from the boundary.
 * K_border_weights (101 doubles) is written only for codes 3 and 4.
 *
 * Intensities as in Ktrans: one value per point (parametric 0) or lm().
 * The mask's grid: mask_dim = (nrow, ncol), mask_grid = (x0, y0, xstep,
 * ystep), pixels[row * ncol + col] != 0 inside (row 0 at the bottom).
 * A window that is not sound, or an unknown correction code, stops the
 * call with a message.
 *
 * overlap_poly / overlap_mask write |W n (W + h)| for n shifts,
 * bdist_poly / bdist_mask each point's distance to the boundary, and
 * held_poly 1 for each point that the polygon holds (inside it or on its
 * boundary), 0 for the others (outside, in a hole, or a coordinate that is
 * not finite).
 */
#ifndef INHOMPP_WINDOW_ESTIMATORS_H
#define INHOMPP_WINDOW_ESTIMATORS_H

#ifdef __cplusplus
extern "C" {
#endif

void Kpoly(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
           int* rings, int* ring_length, double* vertexx, double* vertexy);
void Kpoly_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
                 int* rings, int* ring_length, double* vertexx, double* vertexy);
void Kmask(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
           double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
           int* mask_dim, double* mask_grid, int* pixels);
void Kmask_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                 double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                 double* K_estimatedat, double* K_border_weights, int* correction, int* parametric,
                 int* mask_dim, double* mask_grid, int* pixels);

void overlap_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* nshift,
                  double* hx, double* hy, double* area);
void overlap_mask(int* mask_dim, double* mask_grid, int* pixels, int* nshift, double* hx,
                  double* hy, double* area);
void bdist_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* n,
                double* pointsx, double* pointsy, double* distance_out);
void bdist_mask(int* mask_dim, double* mask_grid, int* pixels, int* n, double* pointsx,
                double* pointsy, double* distance_out);
void held_poly(int* rings, int* ring_length, double* vertexx, double* vertexy, int* n,
               double* pointsx, double* pointsy, int* held_out);

#ifdef __cplusplus
}
#endif

#endif
