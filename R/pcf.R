## Pair correlation functions, one and two patterns.  r runs from rmax / 100
## to rmax in 100 steps; `bandwidth` is the half-width of the kernel.

kernel_code <- function(kernel) {
  codes <- c(epanechnikov = 2L, uniform = 1L, rectangular = 1L)
  if (!is.character(kernel) || length(kernel) != 1L || !(kernel %in% names(codes)))
    arg_error("kernel", "must be \"epanechnikov\" or \"uniform\"")
  codes[[kernel]]
}

## spatstat's default half-width, Stoyan's rule stoyan / sqrt(n / |W|) with
## n the number of points of the whole pattern.
default_bandwidth <- function(stoyan, n, area) {
  stoyan <- check_number(stoyan, "stoyan", positive = TRUE)
  if (n == 0L)
    arg_error("bandwidth", "has no default for a pattern without points ",
              "(Stoyan's rule stoyan / sqrt(n / |W|) needs n > 0): give `bandwidth`")
  stoyan / sqrt(n / area)
}

## The bandwidth must keep every pair within reach of an evaluation distance
## inside the library's 200 distance bins (rmax + bandwidth at most
## 2 rmax, tested as the library tests it), and a translation correction
## must not meet a pair that far apart with no overlap area.
prepare_bandwidth <- function(bandwidth, rmax, rows, P) {
  bandwidth <- check_number(bandwidth, "bandwidth", positive = TRUE)
  if (rmax + bandwidth > (rmax / 100) * 200)
    arg_error("bandwidth", sprintf("must not exceed `rmax` (%g)", rmax))
  check_reach(rmax + bandwidth, rows, P, list(arg = "rmax", expr = "rmax + bandwidth"))
  bandwidth
}

## The 100 raw sums of one correction row: the rectangle routines (gtrans,
## gtrans_cross) where the window is a rectangle or the correction is a
## fixed window's, else the window routines (gpoly, gmask and their cross
## forms) in the pattern's own polygon or mask, with the intensities at the
## points.  I (and J, with PJ the pattern of J): indices of the centres (and
## neighbours); J NULL: the one-pattern sums over I.
pcf_row_sums <- function(row, P, I, lamI, rmax, bandwidth, adaptive, ktype,
                         J = NULL, PJ = P, lamJ = NULL, par = NULL, parametric = 0L) {
  if (correction_route(row, P) == "window") {
    a <- pattern_window_arguments(P)
    if (is.null(J))
      return(window_pcf_call(a, row$wcode, rmax, bandwidth, adaptive, ktype,
                             P$x[I], P$y[I], lamI))
    return(window_pcf_call(a, row$wcode, rmax, bandwidth, adaptive, ktype,
                           P$x[I], P$y[I], lamI, PJ$x[J], PJ$y[J], lamJ))
  }
  if (is.null(J))
    return(.C("gtrans",
              ant_pkt_dat = length(I), pointsx = P$xs[I], pointsy = P$ys[I],
              par = if (is.null(par)) as.double(lamI) else par,
              max_t = rmax, g_estimatedat = double(100), bandwidth = bandwidth,
              correctype = row$code, sideEW = P$sideEW, sideNS = P$sideNS,
              parametric = parametric, adaptive = as.integer(adaptive),
              kerneltype = ktype, PACKAGE = "inhompp")$g_estimatedat)
  .C("gtrans_cross",
     ant_pkt_dati = length(I), pointsxi = P$xs[I], pointsyi = P$ys[I],
     ant_pkt_datj = length(J), pointsxj = PJ$xs[J], pointsyj = PJ$ys[J],
     pari = as.double(lamI), parj = as.double(lamJ), max_t = rmax,
     g_estimatedat = double(100), bandwidth = bandwidth,
     correctype = row$code, sideEW = P$sideEW, sideNS = P$sideNS,
     parametric = 0L, adaptive = as.integer(adaptive),
     kerneltype = ktype, PACKAGE = "inhompp")$g_estimatedat
}

pcf_distances <- function(r, rmax, rows, P, n_rule) {
  check_pattern_for(P, rows, "X")
  rmax <- rmax_from_r(r, rmax, "pcf")
  if (is.null(rmax)) rmax <- default_rmax(rows, P, n_rule)
  rmax <- check_number(rmax, "rmax", positive = TRUE)
  check_r(r, rmax, "pcf")
  rmax
}

pcf_result <- function(g, rows, raw, rmax, P, fname, ylab, factor) {
  estimate_result(r_grid(rmax, "pcf"), g, rep(1, 100), rows, raw, rmax, P, fname, ylab,
                  "pcf", rmax, factor)
}

pcf_inhom <- function(X, lambda = NULL, ..., r = NULL, rmax = NULL, bandwidth = NULL,
                      kernel = "epanechnikov", stoyan = 0.15,
                      correction = c("translate", "isotropic"), renormalise = TRUE,
                      normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
                      varcov = NULL, adaptive = FALSE, raw = FALSE, window = NULL) {
  ktype <- kernel_code(kernel)
  adaptive <- check_flag(adaptive, "adaptive")
  raw <- check_flag(raw, "raw")
  P <- as_pattern(X, window)
  rows <- resolve_corrections(correction, P$wtype, pcf_corrections)
  rmax <- pcf_distances(r, rmax, rows, P, P$n)
  if (is.null(bandwidth)) bandwidth <- default_bandwidth(stoyan, P$n, P$area)
  bandwidth <- prepare_bandwidth(bandwidth, rmax, rows, P)
  check_leaveoneout_update(leaveoneout, update)
  lam <- intensity_at(lambda, P, "lambda", sigma = sigma, varcov = varcov,
                      leaveoneout = leaveoneout, update = update, dots = list(...))
  factor <- renormalisation(renormalise, normpower, lam$values, P$area)
  g <- matrix(0, 100L, nrow(rows))
  for (k in seq_len(nrow(rows))) {
    s <- pcf_row_sums(rows[k, ], P, seq_len(P$n), lam$values, rmax, bandwidth, adaptive,
                      ktype, par = lam$par, parametric = lam$parametric)
    g[, k] <- if (raw) s else (s / area_divisor(rows[k, ], P)) * factor
  }
  res <- pcf_result(g, rows, raw, rmax, P, c("g", "inhom"), quote(g[inhom](r)), factor)
  attr(res, "bandwidth") <- bandwidth
  res
}

pcf_cross_inhom <- function(X, i, j, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
                            rmax = NULL, bandwidth = NULL, kernel = "epanechnikov",
                            stoyan = 0.15, correction = c("isotropic", "translate"),
                            sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
                            adaptive = FALSE, raw = FALSE, Y = NULL, window = NULL) {
  ktype <- kernel_code(kernel)
  adaptive <- check_flag(adaptive, "adaptive")
  raw <- check_flag(raw, "raw")
  P <- as_pattern(X, window)
  rows <- resolve_corrections(correction, P$wtype, pcf_corrections)
  if (is.null(Y)) {
    lev <- pattern_types(X)
    if (missing(i)) i <- lev[1]
    if (missing(j)) j <- lev[min(2L, length(lev))]
    I <- type_index(X, i, lev, "i")
    J <- type_index(X, j, lev, "j")
    PJ <- P
    n_all <- P$n
  } else {
    PJ <- second_pattern(Y, P, window)
    check_pattern_for(PJ, rows, "Y")
    I <- seq_len(P$n)
    J <- seq_len(PJ$n)
    n_all <- P$n + PJ$n
  }
  rmax <- pcf_distances(r, rmax, rows, P, n_all)
  if (is.null(bandwidth)) bandwidth <- default_bandwidth(stoyan, n_all, P$area)
  bandwidth <- prepare_bandwidth(bandwidth, rmax, rows, P)
  lam <- pair_intensities(lambdaI, lambdaJ, "lambdaI", "lambdaJ", P, I, J, PJ,
                          sigma, varcov, leaveoneout, update, list(...))
  ## The same type twice: the one-pattern sums of that type, which pair no
  ## point with itself.
  same <- is.null(Y) && identical(I, J)
  if (same && !identical(lam$I, lam$J))
    arg_error("lambdaJ", "must give the same values as `lambdaI` when `i` and `j` are the same type")
  g <- matrix(0, 100L, nrow(rows))
  for (k in seq_len(nrow(rows))) {
    s <- if (same)
      pcf_row_sums(rows[k, ], P, I, lam$I, rmax, bandwidth, adaptive, ktype)
    else
      pcf_row_sums(rows[k, ], P, I, lam$I, rmax, bandwidth, adaptive, ktype, J = J, PJ = PJ,
                   lamJ = lam$J)
    g[, k] <- if (raw) s else s / area_divisor(rows[k, ], P)
  }
  res <- pcf_result(g, rows, raw, rmax, P, c("g", "list(inhom,cross)"),
                    quote(g[list(inhom, cross)](r)), 1)
  attr(res, "bandwidth") <- bandwidth
  res
}
