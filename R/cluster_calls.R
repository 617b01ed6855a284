## The compiled sums that the cluster fits use, each called through one small
## helper.  The helpers take plain, already checked vectors: the window is a
## rectangle whose lower-left corner the caller has moved to the origin.

## The translation-corrected K sums (code 3) at r = m rmax / 100, m = 0..100:
## the sum over ordered pairs at distance below r of 1 / (|W n (W + h)|
## lambda_i lambda_j), which is already the estimate (no area divisor).
cf_ktrans <- function(x, y, lambda, rmax, width, height) {
  .C("Ktrans",
     ant_pkt_dat = length(x), pointsx = as.double(x), pointsy = as.double(y),
     par = as.double(lambda), max_t = as.double(rmax),
     K_estimatedat = double(101), correctype = 3L,
     sideEW = as.double(width), sideNS = as.double(height),
     parametric = 0L, PACKAGE = "inhompp")$K_estimatedat
}

## Minus the derivatives of those K sums in the coefficients of a log-linear
## intensity whose covariates at the points are the rows of Z: 101 x p.
cf_dktrans <- function(x, y, lambda, rmax, width, height, Z) {
  p <- ncol(Z)
  res <- .C("dKtrans_dbeta",
            ant_pkt_dat = length(x), pointsx = as.double(x), pointsy = as.double(y),
            par = as.double(lambda), max_t = as.double(rmax),
            K_estimatedat = double(101 * p), correctype = 3L,
            sideEW = as.double(width), sideNS = as.double(height),
            parametric = 0L, z = as.double(t(Z)), p = as.integer(p),
            PACKAGE = "inhompp")
  matrix(res$K_estimatedat, 101L, p, byrow = TRUE)
}

## Sum over unordered pairs u < v at distance at most R of z_u z_v^T.
cf_pair_sum <- function(x, y, Z, R) {
  p <- ncol(Z)
  res <- .C("kernelestimate",
            nopoints = length(x), z = as.double(t(Z)), p = as.integer(p),
            pointsx = as.double(x), pointsy = as.double(y), bw = as.double(R),
            asympcov = double(p * p), PACKAGE = "inhompp")
  matrix(res$asympcov, p, p, byrow = TRUE)
}

## The grid sums with the cells as rule points: row c of the result sums,
## over the cells l near cell c, F[l, ] times a weight.  `grid` holds the
## cell points (cx, cy, cell order c = j + k ny), dim and cell size.

## Weight 1 when |c - l| <= R.
cf_vn22 <- function(grid, F, R) {
  p <- ncol(F)
  G <- nrow(F)
  res <- .C("Vn22",
            inner = double(G * p), z = as.double(t(F)),
            srulex = grid$cx, sruley = grid$cy, dimz2 = as.integer(p),
            dimsrule2 = as.integer(G), dimx = grid$nx, dimy = grid$ny,
            discrx = grid$dx, discry = grid$dy, R = as.double(R),
            PACKAGE = "inhompp")
  matrix(res$inner, G, p, byrow = TRUE)
}

## Weight w_l phi_omega(l - c) exp(linpred_l), phi_omega the isotropic
## Gaussian density, over the cells within the square of half-width R.
cf_ginner <- function(grid, Z, w, linpred, R, omega) {
  p <- ncol(Z)
  G <- nrow(Z)
  res <- .C("Ginner",
            inner = double(G * p), xy = as.double(rbind(grid$cx, grid$cy)),
            z = as.double(t(Z)), crulex = grid$cx, cruley = grid$cy,
            w = as.double(w), linpred = as.double(linpred),
            dimz2 = as.integer(p), dimcrule2 = as.integer(G),
            dimx = grid$nx, dimy = grid$ny, discrx = grid$dx, discry = grid$dy,
            R = as.double(R), omega = as.double(omega), PACKAGE = "inhompp")
  matrix(res$inner, G, p, byrow = TRUE)
}

## Weight g(l - c) - 1, g = exp(sigma2 exp(-d / alpha)), over the square of
## half-width R.
cf_ginner2 <- function(grid, F, R, alpha, sigma2) {
  p <- ncol(F)
  G <- nrow(F)
  res <- .C("Ginner2",
            inner = double(G * p), z = as.double(t(F)),
            srulex = grid$cx, sruley = grid$cy, dimz2 = as.integer(p),
            dimsrule2 = as.integer(G), dimx = grid$nx, dimy = grid$ny,
            discrx = grid$dx, discry = grid$dy, R = as.double(R),
            omega = as.double(alpha), kappa = as.double(sigma2),
            PACKAGE = "inhompp")
  matrix(res$inner, G, p, byrow = TRUE)
}
