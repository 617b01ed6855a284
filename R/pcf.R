## Pair correlation functions, one and two patterns.  r runs from rmax / 100
## to rmax in 100 steps; `bandwidth` is the half-width of the kernel.

kernel_code <- function(kernel) {
  codes <- c(epanechnikov = 2L, uniform = 1L, rectangular = 1L)
  if (!is.character(kernel) || length(kernel) != 1L || !(kernel %in% names(codes)))
    arg_error("kernel", "must be \"epanechnikov\" or \"uniform\"")
  codes[[kernel]]
}

## The bandwidth must keep every pair within reach of an evaluation distance
## inside the library's 200 distance bins (rmax + bandwidth at most
## 2 rmax, tested as the library tests it), and a translation correction
## must not meet a pair that far apart with no overlap area.
prepare_bandwidth <- function(bandwidth, rmax, code, P) {
  if (is.null(bandwidth)) bandwidth <- 0.15 / sqrt(P$n / P$area)
  bandwidth <- check_number(bandwidth, "bandwidth", positive = TRUE)
  if (rmax + bandwidth > (rmax / 100) * 200)
    arg_error("bandwidth", sprintf("must not exceed `rmax` (%g)", rmax))
  check_reach(rmax + bandwidth, code, P,
              list(arg = "rmax", expr = "rmax + bandwidth"))
  bandwidth
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    arg_error(arg, "must be TRUE or FALSE")
  value
}

pcf_result <- function(g, code, raw, rmax, P, fname, ylab) {
  estimate_result(r_grid(rmax, "pcf"), g, rep(1, 100), code, raw, rmax, P, fname, ylab,
                  "pcf")
}

pcf_inhom <- function(X, lambda, rmax = NULL, bandwidth = NULL,
                      kernel = "epanechnikov", correction = "translate",
                      adaptive = FALSE, raw = FALSE, window = NULL, r = NULL) {
  code <- correction_code(correction)
  ktype <- kernel_code(kernel)
  adaptive <- check_flag(adaptive, "adaptive")
  P <- as_pattern(X, window)
  check_pattern_for(P, code, "X")
  rmax <- prepare_rmax(rmax_from_r(r, rmax, "pcf"), code, P)
  check_r(r, rmax, "pcf")
  bandwidth <- prepare_bandwidth(bandwidth, rmax, code, P)
  lam <- intensity_at(lambda, P)
  res <- .C("gtrans",
            ant_pkt_dat = P$n, pointsx = P$xs, pointsy = P$ys, par = lam$par,
            max_t = rmax, g_estimatedat = double(100), bandwidth = bandwidth,
            correctype = code, sideEW = P$sideEW, sideNS = P$sideNS,
            parametric = lam$parametric, adaptive = as.integer(adaptive),
            kerneltype = ktype, PACKAGE = "inhompp")
  g <- res$g_estimatedat
  if (!isTRUE(raw)) g <- g / area_divisor(code, P)
  pcf_result(g, code, isTRUE(raw), rmax, P, c("g", "inhom"), quote(g[inhom](r)))
}

pcf_cross_inhom <- function(X, Y = NULL, lambdaI, lambdaJ, rmax = NULL,
                            bandwidth = NULL, kernel = "epanechnikov",
                            correction = "translate", i = NULL, j = NULL,
                            adaptive = FALSE, raw = FALSE, window = NULL, r = NULL) {
  code <- correction_code(correction)
  ktype <- kernel_code(kernel)
  adaptive <- check_flag(adaptive, "adaptive")
  s <- cross_setup(X, Y, i, j, window, code, rmax, r, "pcf")
  PI <- s$PI; PJ <- s$PJ; rmax <- s$rmax
  if (is.null(bandwidth))
    bandwidth <- 0.15 / sqrt((PI$n + PJ$n) / PI$area)
  bandwidth <- prepare_bandwidth(bandwidth, rmax, code, PI)
  lam <- cross_intensities(lambdaI, lambdaJ, PI, PJ)
  res <- .C("gtrans_cross",
            ant_pkt_dati = PI$n, pointsxi = PI$xs, pointsyi = PI$ys,
            ant_pkt_datj = PJ$n, pointsxj = PJ$xs, pointsyj = PJ$ys,
            pari = lam$i$par, parj = lam$j$par, max_t = rmax,
            g_estimatedat = double(100), bandwidth = bandwidth,
            correctype = code, sideEW = PI$sideEW, sideNS = PI$sideNS,
            parametric = lam$i$parametric, adaptive = as.integer(adaptive),
            kerneltype = ktype, PACKAGE = "inhompp")
  g <- res$g_estimatedat
  if (!isTRUE(raw)) g <- g / area_divisor(code, PI)
  pcf_result(g, code, isTRUE(raw), rmax, PI, c("g", "list(inhom,cross)"),
             quote(g[list(inhom, cross)](r)))
}
