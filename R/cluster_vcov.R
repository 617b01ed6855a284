## Covariances of a two-step cluster fit: the sandwich S^-1 + S^-1 B S^-1 for
## the regression coefficients with a model-based or a model-free B, the
## parametric bootstrap of both steps, and the sensitivity of the cluster
## parameters to the coefficients.

## The Poisson information S = sum_k z_k z_k^T lambda_k w_k on ppm's
## quadrature scheme.
cf_information <- function(object) {
  crossprod(object$Zq, object$Zq * (object$lamq * object$wq))
}

## The covariates as ppm sees them: the model-matrix columns on a raster of
## pixels (the first image covariate's own pixels, else a mask of spacing
## `fallback`), lambda times each column, 0 outside the window.  Every
## pixel's value holds on its whole rectangle, as ppm's nearest-pixel
## lookup has it.
cf_raster <- function(object, fallback) {
  fr <- object$frame
  ims <- Filter(function(v) inherits(v, "im"), object$data)
  M <- if (length(ims)) {
    im <- ims[[1]]
    xs <- im$xcol[im$xcol >= fr$x0 - im$xstep / 2 & im$xcol <= fr$x0 + fr$width + im$xstep / 2]
    ys <- im$yrow[im$yrow >= fr$y0 - im$ystep / 2 & im$yrow <= fr$y0 + fr$height + im$ystep / 2]
    spatstat.geom::as.mask(fr$W, xy = list(x = xs, y = ys))
  } else {
    spatstat.geom::as.mask(fr$W, eps = fallback)
  }
  imgs <- spatstat.model::model.images(object$ppm, W = M)
  Z <- vapply(imgs, function(im) as.vector(im$v), numeric(prod(M$dim)))
  if (is.null(dim(Z))) Z <- matrix(Z, ncol = length(imgs))
  inside <- stats::complete.cases(Z)
  Z[!inside, ] <- 0
  lam <- ifelse(inside, exp(as.vector(Z %*% object$coef)), 0)
  half <- c(M$xstep, M$ystep) / 2
  list(ny = M$dim[1], nx = M$dim[2], A = Z * lam,
       xlo = pmax(M$xcol - half[1], fr$x0) - fr$x0, xhi = pmin(M$xcol + half[1], fr$x0 + fr$width) - fr$x0,
       ylo = pmax(M$yrow - half[2], fr$y0) - fr$y0, yhi = pmin(M$yrow + half[2], fr$y0 + fr$height) - fr$y0)
}

## Lengths of the overlaps of intervals [lo_p, hi_p] with n cells of width d
## from 0: a pixels x cells matrix.
cf_overlap <- function(lo, hi, n, d) {
  clo <- (seq_len(n) - 1) * d
  pmax(outer(hi, clo + d, pmin) - outer(lo, clo, pmax), 0)
}

## A regular grid of nx x ny cells over the window, spacing about h: the
## cell points at the cell centres (relative to the lower-left corner), and
## each cell's F = int_cell z(u) lambda(u) du, integrated exactly over the
## raster's pixel rectangles, so that no grid aliases with the covariates'
## pixels, whatever its spacing.
cf_grid <- function(object, raster, h) {
  fr <- object$frame
  nx <- max(1L, as.integer(ceiling(fr$width / h)))
  ny <- max(1L, as.integer(ceiling(fr$height / h)))
  dx <- fr$width / nx
  dy <- fr$height / ny
  Ox <- cf_overlap(raster$xlo, raster$xhi, nx, dx)
  Oy <- cf_overlap(raster$ylo, raster$yhi, ny, dy)
  F <- vapply(seq_len(ncol(raster$A)), function(j) {
    as.vector(crossprod(Oy, matrix(raster$A[, j], raster$ny, raster$nx)) %*% Ox)
  }, numeric(nx * ny))
  if (is.null(dim(F))) F <- matrix(F, ncol = ncol(raster$A))
  colnames(F) <- names(object$coef)
  list(nx = nx, ny = ny, dx = dx, dy = dy,
       cx = rep((seq_len(nx) - 0.5) * dx, each = ny),
       cy = rep((seq_len(ny) - 0.5) * dy, times = nx),
       F = F, h = max(dx, dy))
}

## Distance beyond which g - 1 holds at most a fraction `tail` of its mass
## (the search square of the model-based grid sums is at least this wide).
cf_reach <- function(object, tail = 1e-3) {
  par <- object$clustpar
  if (object$model == "Thomas") {
    ## The Gaussian kernel's mass outside the square of half-width 4 omega is
    ## below 1.3e-4.
    return(4 * sqrt(2) * par[["scale"]])
  }
  g1 <- cf_models$LGCP$g1
  f <- function(t) t * g1(par, t)
  total <- stats::integrate(f, 0, Inf)$value
  upper <- par[["scale"]]
  while (stats::integrate(f, upper, Inf)$value > tail * total) upper <- upper * 1.5
  stats::uniroot(function(R) stats::integrate(f, R, Inf)$value - tail * total,
                 c(0, upper))$root
}

## B = int int z(u) z(v)^T lambda(u) lambda(v) (g(u - v) - 1) du dv on the grid.
cf_B_model <- function(object, grid) {
  par <- object$clustpar
  R <- cf_reach(object)
  if (object$model == "Thomas") {
    ## g - 1 = phi(.; 2 sigma^2) / kappa: the Gaussian grid sum with
    ## omega = sqrt(2) sigma over the cells' F (unit weights, zero linear
    ## predictor: F already holds z lambda times the area).
    inner <- cf_ginner(grid, grid$F, rep(1, nrow(grid$F)), numeric(nrow(grid$F)), R,
                       sqrt(2) * par[["scale"]])
    B <- crossprod(grid$F, inner) / par[["kappa"]]
  } else {
    inner <- cf_ginner2(grid, grid$F, R, par[["scale"]], par[["var"]])
    B <- crossprod(grid$F, inner)
  }
  (B + t(B)) / 2
}

## The grid's disc of radius R: the cells whose centres lie within a cut-off
## r_lo, and those within the next lattice distance r_hi, cover areas n_lo
## dx dy <= pi R^2 < n_hi dx dy; the two sums are mixed with the weight t
## that makes the mixture's area pi R^2 exactly.  Counting the cell centres
## within R itself errs by the lattice's circle problem (2 % at R = 12
## cells), which the difference of the model-free B (pairs minus this
## integral) magnifies; matching the area removes that first-order error.
## Each cut-off lies half way between two successive lattice distances, so
## no rounding of the compiled distances moves a cell across it.
cf_lattice_disc <- function(R, dx, dy) {
  ni <- ceiling(R / dx) + 2
  nj <- ceiling(R / dy) + 2
  d2 <- sort(as.vector(outer((-ni:ni * dx)^2, (-nj:nj * dy)^2, "+")))
  d2 <- d2[d2 <= (R + 2 * max(dx, dy))^2]
  u <- unique(d2)
  count <- cumsum(tabulate(match(d2, u), length(u)))
  target <- pi * R^2 / (dx * dy)
  k <- max(1L, sum(count <= target))  # the last shell not beyond the area
  k <- min(k, length(u) - 2L)
  cut <- function(i) sqrt((u[i] + u[i + 1]) / 2)
  t <- (target - count[k]) / (count[k + 1] - count[k])
  list(lo = cut(k), hi = cut(k + 1), t = min(max(t, 0), 1))
}

## int int_{|u - v| <= R} z(u) z(v)^T lambda(u) lambda(v) du dv on the grid.
cf_B_poisson_range <- function(grid, R) {
  d <- cf_lattice_disc(R, grid$dx, grid$dy)
  B <- (1 - d$t) * crossprod(grid$F, cf_vn22(grid, grid$F, d$lo))
  if (d$t > 0) B <- B + d$t * crossprod(grid$F, cf_vn22(grid, grid$F, d$hi))
  (B + t(B)) / 2
}

## Sum over ordered pairs of distinct points within R of z(x) z(y)^T.
cf_B_pairs <- function(object, R) {
  fr <- object$frame
  A <- cf_pair_sum(object$X$x - fr$x0, object$X$y - fr$y0, object$Zx, R)
  A + t(A)
}

cf_sandwich <- function(Sinv, B) {
  V <- Sinv + Sinv %*% B %*% Sinv
  (V + t(V)) / 2
}

## How far two covariance matrices differ, relative to the standard errors:
## max |V1 - V2| / sqrt(V_ii V_jj).
cf_moved <- function(V1, V2, scale = NULL) {
  if (is.null(scale)) scale <- V2
  s <- sqrt(pmax(diag(scale), .Machine$double.xmin))
  max(abs(V1 - V2) / outer(s, s))
}

## The sandwich with B from `Bfun(grid)` on grids whose spacing is halved
## from h0 until two successive grids give covariances within `tol` of each
## other (max |V1 - V2| / sqrt(V_ii V_jj), V = `scale` if given, else the
## finer result); the finer one is returned.  At most `halvings` halvings
## and `max_cells` cells (a warning says when the rule was not met).  A
## fixed `spacing` skips the refinement.
cf_refined <- function(object, Bfun, h0, spacing, tol = 0.01, halvings = 4L,
                       scale = NULL, max_cells = 1e6) {
  if (!is.null(spacing)) {
    spacing <- cf_number(spacing, "spacing")
    if (spacing <= 0) cf_stop("spacing", "must be positive")
  }
  Sinv <- solve(cf_information(object))
  fr <- object$frame
  raster <- cf_raster(object, min(h0, spacing) / 8)
  at <- function(h) {
    grid <- cf_grid(object, raster, h)
    structure(cf_sandwich(Sinv, Bfun(grid)), spacing = grid$h)
  }
  if (!is.null(spacing)) return(at(spacing))
  h <- min(h0, min(fr$width, fr$height) / 4)
  V <- at(h)
  moved <- NA
  for (k in seq_len(halvings)) {
    ## An indefinite model-free B is the data's, not the grid's: no finer
    ## grid mends it, and the caller falls back.
    if (!all(diag(V) > 0)) return(V)
    h <- h / 2
    if ((fr$width / h) * (fr$height / h) > max_cells) break
    V2 <- at(h)
    moved <- cf_moved(V, V2, scale)
    V <- V2
    if (moved < tol) break
  }
  if (!is.finite(moved) || moved >= tol)
    warning(sprintf("vcov: successive grids still differ by %.2g %% at spacing %.3g",
                    100 * moved, attr(V, "spacing")), call. = FALSE)
  attr(V, "moved") <- moved
  V
}

## Default range R of the model-free B: the distance where the fitted g - 1
## falls to 1 % of its value at 0.
cf_default_range <- function(object) {
  par <- object$clustpar
  if (object$model == "Thomas") return(2 * par[["scale"]] * sqrt(log(100)))
  g1 <- cf_models$LGCP$g1
  g0 <- g1(par, 0)
  stats::uniroot(function(t) g1(par, t) - 0.01 * g0, c(0, 100 * par[["scale"]]))$root
}

vcov.inhompp_cluster <- function(object, type = c("model", "model-free", "bootstrap"),
                                 spacing = NULL, R = NULL, nsim = 99, ...) {
  if (!is.character(type) || length(type) < 1L ||
      !(type[1] %in% c("model", "model-free", "bootstrap")))
    cf_stop("type", "must be \"model\", \"model-free\" or \"bootstrap\"")
  type <- type[1]
  if (type == "bootstrap") return(cf_bootstrap(object, nsim, ...))
  par <- object$clustpar
  h0 <- if (object$model == "Thomas") par[["scale"]] / 2 else par[["scale"]] / 3
  if (type == "model") {
    key <- paste("model", if (is.null(spacing)) "auto" else format(spacing))
    if (is.null(object$cache[[key]]))
      object$cache[[key]] <- cf_refined(object, function(grid) cf_B_model(object, grid),
                                        h0, spacing)
    return(object$cache[[key]])
  }
  if (is.null(R)) R <- cf_default_range(object)
  R <- cf_number(R, "R")
  if (R <= 0) cf_stop("R", "must be positive")
  pairs <- cf_B_pairs(object, R)
  ## The grid moves only the Poisson term; its moves are measured against
  ## the model-based standard errors, since near an indefinite B-hat the
  ## sandwich's own ones shrink towards 0 and no grid would satisfy them.
  V <- cf_refined(object, function(grid) pairs - cf_B_poisson_range(grid, R),
                  min(h0, R / 8), spacing,
                  scale = if (is.null(spacing)) vcov(object, type = "model"))
  ev <- eigen(V, symmetric = TRUE, only.values = TRUE)$values
  if (!all(ev > 0)) {
    warning("vcov: the model-free covariance is not positive definite; ",
            "the model-based one is returned instead", call. = FALSE)
    return(structure(vcov(object, type = "model", spacing = spacing), fallback = TRUE))
  }
  attr(V, "R") <- R
  V
}

## ---- the bootstrap -----------------------------------------------------------

## Both steps refitted to one simulation of the fitted model.
cf_refit <- function(object, lam) {
  Y <- cf_simulate_one(object, lam, 1)[[1]]
  s1 <- cf_step1(Y, object$rhs, object$data, object$ppm_args)
  s2 <- cf_step2(object$frame, Y, s1$lamx, object$model, object$q,
                 object$rmin, object$rmax)
  c(s1$beta, s2$par)
}

cf_bootstrap <- function(object, nsim, ...) {
  cf_need("future.apply")
  cf_need("progressr")
  cf_need("spatstat.random")
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 2 ||
      nsim != round(nsim))
    cf_stop("nsim", "must be a whole number of at least 2")
  lam <- cf_lambda_image(object)
  fit <- object
  fit$cache <- NULL
  p <- progressr::progressor(steps = nsim)
  rows <- future.apply::future_lapply(seq_len(nsim), function(i) {
    out <- tryCatch(suppressWarnings(cf_refit(fit, lam)),
                    error = function(e) rep(NA_real_, length(coef(fit))))
    p()
    out
  }, future.seed = TRUE, future.packages = c("inhompp", "spatstat.model"))
  est <- do.call(rbind, rows)
  colnames(est) <- names(coef(object))
  ok <- stats::complete.cases(est)
  if (sum(ok) < 2L) stop("vcov: fewer than two bootstrap refits succeeded", call. = FALSE)
  if (!all(ok))
    warning(sprintf("vcov: %d of %d bootstrap refits failed and were left out",
                    sum(!ok), nsim), call. = FALSE)
  V <- stats::cov(est[ok, , drop = FALSE])
  attr(V, "estimates") <- est
  V
}

## ---- sensitivity of the cluster parameters to the coefficients ---------------

## J = d psi-hat / d beta = -(dG/dpsi)^-1 dG/dbeta with G = dD/dpsi, D the
## contrast sum_r (Khat^q - K_psi^q)^2.  dKhat/dbeta is minus the
## derivative sums of the K-function (the translation weight is symmetric).
cluster_sensitivity <- function(object) {
  if (!inherits(object, "inhompp_cluster")) cf_stop("object", "must be a cluster_fit result")
  mod <- cf_models[[object$model]]
  fr <- object$frame
  q <- object$q
  r <- object$r[object$sel]
  Kh <- object$Khat[object$sel]
  dK <- cf_dktrans(object$X$x - fr$x0, object$X$y - fr$y0, object$lamx,
                   object$rmax, fr$width, fr$height, object$Zx)[object$sel, , drop = FALSE]
  psi <- object$clustpar
  hq <- function(par) mod$K(par, r)^q
  step <- 1e-5 * psi
  dh <- vapply(seq_along(psi), function(i) {
    e <- replace(numeric(length(psi)), i, step[i])
    (hq(psi + e) - hq(psi - e)) / (2 * step[i])
  }, numeric(length(r)))
  ## d(Khat^q)/dbeta = q Khat^(q - 1) dKhat/dbeta; no pair below r, no term.
  dKq <- ifelse(Kh > 0, q * Kh^(q - 1), 0) * (-dK)
  Gbeta <- -2 * crossprod(dh, dKq)
  D <- function(par) sum((Kh^q - hq(par))^2)
  k <- length(psi)
  H <- matrix(0, k, k)
  hs <- 1e-4 * psi
  for (i in seq_len(k)) for (j in seq_len(k)) {
    ei <- replace(numeric(k), i, hs[i]); ej <- replace(numeric(k), j, hs[j])
    H[i, j] <- (D(psi + ei + ej) - D(psi + ei - ej) - D(psi - ei + ej) + D(psi - ei - ej)) /
      (4 * hs[i] * hs[j])
  }
  J <- -solve(H, Gbeta)
  dimnames(J) <- list(names(psi), names(object$coef))
  J
}
