## K-functions: one pattern, two patterns, and the derivative sums in the
## parameters of a log-linear intensity.  r runs from 0 to rmax in 100 steps
## of rmax / 100, the library's bins; the value at r counts the pairs whose
## distance, in bin widths, is below r / (rmax / 100).


k_result <- function(r, est, code, raw, rmax, P, fname, ylab, theo) {
  estimate_result(r, est, theo, code, raw, rmax, P, fname, ylab, "K")
}

## Shared preparation of a one-pattern K call.
k_setup <- function(X, lambda, rmax, correction, window, r) {
  code <- correction_code(correction)
  P <- as_pattern(X, window)
  check_pattern_for(P, code, "X")
  rmax <- prepare_rmax(rmax_from_r(r, rmax, "K"), code, P)
  check_r(r, rmax, "K")
  check_reach(rmax, code, P, list(arg = "rmax", expr = "rmax"))
  lam <- intensity_at(lambda, P)
  list(code = code, P = P, rmax = rmax, lam = lam)
}

## The library's 101 K sums of a prepared one-pattern call.
ktrans_sums <- function(s) {
  P <- s$P
  .C("Ktrans",
     ant_pkt_dat = P$n, pointsx = P$xs, pointsy = P$ys,
     par = s$lam$par, max_t = s$rmax, K_estimatedat = double(101),
     correctype = s$code, sideEW = P$sideEW, sideNS = P$sideNS,
     parametric = s$lam$parametric, PACKAGE = "inhompp")$K_estimatedat
}

k_inhom <- function(X, lambda, rmax = NULL, correction = "translate",
                    raw = FALSE, window = NULL, r = NULL) {
  s <- k_setup(X, lambda, rmax, correction, window, r)
  P <- s$P
  K <- ktrans_sums(s)
  if (!isTRUE(raw)) K <- K / area_divisor(s$code, P)
  r <- r_grid(s$rmax, "K")
  k_result(r, K, s$code, isTRUE(raw), s$rmax, P, c("K", "inhom"),
           quote(K[inhom](r)), pi * r^2)
}

l_inhom <- function(X, lambda, rmax = NULL, correction = "translate",
                    window = NULL, r = NULL) {
  s <- k_setup(X, lambda, rmax, correction, window, r)
  P <- s$P
  L <- sqrt((ktrans_sums(s) / area_divisor(s$code, P)) / pi)
  r <- r_grid(s$rmax, "K")
  k_result(r, L, s$code, FALSE, s$rmax, P, c("L", "inhom"),
           quote(L[inhom](r)), r)
}

## The two patterns of a cross estimator: two patterns in one window, or
## the points of types i and j of one marked ppp.
cross_patterns <- function(X, Y, i, j, window) {
  if (is.null(Y)) {
    if (!inherits(X, "ppp") || is.null(X$marks) || !is.factor(X$marks))
      arg_error("X", "must be a marked ppp with factor marks when `Y` is not given")
    lev <- levels(X$marks)
    if (is.null(i)) i <- lev[1]
    if (is.null(j)) j <- lev[min(2L, length(lev))]
    for (a in c("i", "j")) {
      v <- get(a)
      if (length(v) != 1L || !(as.character(v) %in% lev))
        arg_error(a, "must be one of the mark levels: ", paste(lev, collapse = ", "))
    }
    PI <- as_pattern(X[X$marks == i], arg = "X")
    PJ <- as_pattern(X[X$marks == j], arg = "X")
  } else {
    PI <- as_pattern(X, window, arg = "X")
    PJ <- as_pattern(Y, if (is.null(window)) PI$ranges else window, arg = "Y")
    if (!identical(PI$ranges, PJ$ranges))
      arg_error("Y", "must lie in the same window as `X`")
  }
  list(PI = PI, PJ = PJ)
}

## One `parametric` flag serves both patterns: the coefficients go to the
## library only when both intensities are log-cubic models it can evaluate.
cross_intensities <- function(lambdaI, lambdaJ, PI, PJ) {
  li <- intensity_at(lambdaI, PI, "lambdaI")
  lj <- intensity_at(lambdaJ, PJ, "lambdaJ")
  if (li$parametric != lj$parametric) {
    li$par <- li$values; lj$par <- lj$values
    li$parametric <- lj$parametric <- 0L
  }
  list(i = li, j = lj)
}

## Shared preparation of a two-pattern call: the patterns i and j, checked
## for the correction, and rmax (`kind` "K" or "pcf").
cross_setup <- function(X, Y, i, j, window, code, rmax, r, kind) {
  pp <- cross_patterns(X, Y, i, j, window)
  check_pattern_for(pp$PI, code, "X")
  check_pattern_for(pp$PJ, code, if (is.null(Y)) "X" else "Y")
  rmax <- prepare_rmax(rmax_from_r(r, rmax, kind), code, pp$PI)
  check_r(r, rmax, kind)
  list(PI = pp$PI, PJ = pp$PJ, rmax = rmax)
}

k_cross_inhom <- function(X, Y = NULL, lambdaI, lambdaJ, rmax = NULL,
                          correction = "translate", i = NULL, j = NULL,
                          raw = FALSE, window = NULL, r = NULL) {
  code <- correction_code(correction)
  s <- cross_setup(X, Y, i, j, window, code, rmax, r, "K")
  PI <- s$PI; PJ <- s$PJ; rmax <- s$rmax
  check_reach(rmax, code, PI, list(arg = "rmax", expr = "rmax"))
  lam <- cross_intensities(lambdaI, lambdaJ, PI, PJ)
  res <- .C("Ktrans_cross",
            ant_pkt_dati = PI$n, pointsxi = PI$xs, pointsyi = PI$ys,
            ant_pkt_datj = PJ$n, pointsxj = PJ$xs, pointsyj = PJ$ys,
            pari = lam$i$par, parj = lam$j$par, max_t = rmax,
            K_estimatedat = double(101), correctype = code,
            sideEW = PI$sideEW, sideNS = PI$sideNS,
            parametric = lam$i$parametric, PACKAGE = "inhompp")
  K <- res$K_estimatedat
  if (!isTRUE(raw)) K <- K / area_divisor(code, PI)
  r <- r_grid(rmax, "K")
  k_result(r, K, code, isTRUE(raw), rmax, PI, c("K", "list(inhom,cross)"),
           quote(K[list(inhom, cross)](r)), pi * r^2)
}

k_inhom_deriv <- function(X, lambda, covariates, rmax = NULL,
                          correction = "translate", raw = FALSE,
                          window = NULL, r = NULL) {
  s <- k_setup(X, lambda, rmax, correction, window, r)
  P <- s$P
  if (missing(covariates)) arg_error("covariates", "is required")
  Z <- covariates
  if (is.data.frame(Z)) Z <- as.matrix(Z)
  if (is.null(dim(Z))) Z <- matrix(Z, ncol = 1L)
  if (!is.numeric(Z) || length(dim(Z)) != 2L)
    arg_error("covariates", "must be a numeric matrix with one row per point")
  if (nrow(Z) != P$n)
    arg_error("covariates", sprintf("must have one row per point: %d rows for %d points",
                                    nrow(Z), P$n))
  if (ncol(Z) < 1L) arg_error("covariates", "must have at least one column")
  if (!all(is.finite(Z))) arg_error("covariates", "must hold finite values only")
  p <- ncol(Z)
  nm <- colnames(Z)
  if (is.null(nm)) nm <- paste0("z", seq_len(p))
  res <- .C("dKtrans_dbeta",
            ant_pkt_dat = P$n, pointsx = P$xs, pointsy = P$ys,
            par = s$lam$par, max_t = s$rmax, K_estimatedat = double(101 * p),
            correctype = s$code, sideEW = P$sideEW, sideNS = P$sideNS,
            parametric = s$lam$parametric,
            z = as.double(t(Z)), p = as.integer(p), PACKAGE = "inhompp")
  D <- matrix(res$K_estimatedat, nrow = 101L, ncol = p, byrow = TRUE)
  if (!isTRUE(raw)) D <- D / area_divisor(s$code, P)
  r <- r_grid(s$rmax, "K")
  cols <- make.names(paste0("d.", nm), unique = TRUE)
  df <- data.frame(r = r)
  for (q in seq_len(p)) df[[cols[q]]] <- D[, q]
  make_result(df, valu = cols[1], fname = c("dK", "inhom"),
              ylab = quote(D(r)),
              labl = c("r", sprintf("D[%s](r)", cols)),
              desc = c("distance argument r",
                       sprintf("minus the derivative of K_inhom in the coefficient of %s", nm)),
              rmax = s$rmax, P = P,
              normalisation = paste("twice the", normalisation_text(s$code, isTRUE(raw), "K"),
                                    "with every term multiplied by the centre point's covariate"))
}
