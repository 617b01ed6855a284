## Argument checking and preparation of the vectors handed to the compiled
## routines.  Everything here runs before any .C call: a call that reaches
## the library has finite coordinates inside the window, positive finite
## intensities and a distance range that keeps every filed pair's overlap
## area positive.

arg_error <- function(arg, ...) {
  stop(sprintf("`%s` %s", arg, paste0(...)), call. = FALSE)
}

check_number <- function(value, arg, positive = FALSE, nonnegative = FALSE) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value))
    arg_error(arg, "must be a single finite number")
  if (positive && !(value > 0)) arg_error(arg, "must be positive")
  if (nonnegative && !(value >= 0)) arg_error(arg, "must not be negative")
  as.double(value)
}

check_count <- function(value, arg, min = 1) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
      value != round(value) || value < min || value > .Machine$integer.max)
    arg_error(arg, sprintf("must be a whole number of at least %d", min))
  as.integer(value)
}

check_coords <- function(v, arg) {
  if (!is.numeric(v)) arg_error(arg, "must be numeric")
  if (!all(is.finite(v))) arg_error(arg, "must hold finite values only")
  as.double(v)
}

have_spatstat <- function() {
  requireNamespace("spatstat.geom", quietly = TRUE)
}

need_spatstat <- function(what) {
  if (!have_spatstat())
    stop(sprintf("%s needs the package spatstat.geom", what), call. = FALSE)
}

## The window as c(xmin, xmax, ymin, ymax).
as_window_ranges <- function(window, arg = "window") {
  if (inherits(window, "owin")) {
    if (window$type != "rectangle")
      arg_error(arg, "must be a rectangle")
    return(c(window$xrange, window$yrange))
  }
  if (!is.numeric(window) || !(length(window) %in% c(2L, 4L)) ||
      !all(is.finite(window)))
    arg_error(arg, "must be two side lengths, c(xmin, xmax, ymin, ymax) or a rectangular owin")
  if (length(window) == 2L) window <- c(0, window[1], 0, window[2])
  if (!(window[2] > window[1]) || !(window[4] > window[3]))
    arg_error(arg, "must have positive side lengths")
  as.double(window)
}

## A point pattern: a spatstat ppp with a rectangular window, or a list,
## data frame or two-column matrix of x and y together with `window`.
## The library's window has its lower-left corner at the origin, so the
## coordinates are shifted by the corner; the original coordinates are kept
## for evaluating intensities.
as_pattern <- function(X, window = NULL, arg = "X") {
  ppp <- NULL
  if (inherits(X, "ppp")) {
    if (X$window$type != "rectangle")
      arg_error(arg, "must have a rectangular window")
    ppp <- X
    ranges <- c(X$window$xrange, X$window$yrange)
    x <- X$x
    y <- X$y
  } else {
    if (is.matrix(X) && ncol(X) == 2L && is.null(colnames(X)))
      colnames(X) <- c("x", "y")
    if (is.matrix(X)) X <- as.data.frame(X)
    if (!is.list(X) || is.null(X$x) || is.null(X$y))
      arg_error(arg, "must be a ppp, or a list or data frame with components x and y")
    if (is.null(window))
      arg_error("window", "is required when `", arg, "` is not a ppp")
    ranges <- as_window_ranges(window)
    x <- X$x
    y <- X$y
  }
  x <- check_coords(x, paste0(arg, "$x"))
  y <- check_coords(y, paste0(arg, "$y"))
  if (length(x) != length(y))
    arg_error(arg, "must have as many y as x coordinates")
  if (length(x) > .Machine$integer.max %/% 200L)
    arg_error(arg, "has too many points")
  side_ew <- ranges[2] - ranges[1]
  side_ns <- ranges[4] - ranges[3]
  list(x = x, y = y, xs = x - ranges[1], ys = y - ranges[3], n = length(x),
       ranges = ranges, sideEW = side_ew, sideNS = side_ns,
       area = side_ew * side_ns, ppp = ppp,
       units = if (!is.null(ppp)) ppp$window$units else NULL)
}

pattern_ppp <- function(P) {
  if (!is.null(P$ppp)) return(P$ppp)
  need_spatstat("an intensity given as an image or a fitted model")
  spatstat.geom::ppp(P$x, P$y, window = spatstat.geom::owin(P$ranges[1:2], P$ranges[3:4]),
                     check = FALSE)
}

check_inside <- function(P, arg) {
  if (any(P$xs < 0 | P$xs > P$sideEW | P$ys < 0 | P$ys > P$sideNS))
    arg_error(arg, "has points outside the window")
}

## The log-linear intensity exp(b0 + b1 y + b2 y^2 + b3 y^3) in the
## north-south coordinate y.
log_cubic <- function(coef) {
  if (!is.numeric(coef) || length(coef) != 4L || !all(is.finite(coef)))
    arg_error("coef", "must be four finite numbers")
  structure(list(coef = as.double(coef)), class = "inhompp_log_cubic")
}

print.inhompp_log_cubic <- function(x, ...) {
  b <- x$coef
  cat(sprintf("log-cubic intensity: exp(%g + %g y + %g y^2 + %g y^3)\n",
              b[1], b[2], b[3], b[4]))
  invisible(x)
}

## The intensity at the points of P: list(par, parametric) for the library.
## The log-cubic model is handed to the library as its four coefficients
## when the window's lower edge is at y = 0 (the library evaluates it at the
## shifted y); otherwise it is evaluated here at the original y, with the
## library's own order of operations.
intensity_at <- function(lambda, P, arg = "lambda") {
  if (is.null(lambda)) arg_error(arg, "is required")
  parametric <- 0L
  if (inherits(lambda, "inhompp_log_cubic")) {
    b <- lambda$coef
    y <- P$y
    values <- exp(((b[1] + b[2] * y) + b[3] * (y * y)) + b[4] * y^3)
    if (P$ranges[3] == 0) parametric <- 1L
  } else if (is.function(lambda)) {
    values <- lambda(P$x, P$y)
  } else if (inherits(lambda, "im")) {
    values <- if (P$n == 0L) numeric(0) else
      spatstat.geom::safelookup(lambda, pattern_ppp(P), warn = FALSE)
  } else if (inherits(lambda, c("ppm", "kppm", "dppm", "slrm"))) {
    values <- if (P$n == 0L) numeric(0) else
      stats::predict(lambda, locations = pattern_ppp(P))
  } else if (is.numeric(lambda)) {
    values <- lambda
  } else {
    arg_error(arg, "must be a numeric vector, a function(x, y), an im, a fitted model or log_cubic()")
  }
  values <- as.numeric(values)
  if (length(values) != P$n)
    arg_error(arg, sprintf("must give one intensity per point (%d), not %d",
                           P$n, length(values)))
  if (!all(is.finite(values)) || any(values <= 0))
    arg_error(arg, "must be positive and finite at every point")
  list(par = if (parametric == 1L) lambda$coef else values,
       parametric = parametric, values = values)
}

## Edge corrections by name, with the library's codes.
correction_codes <- c(translate = 3L, translation = 3L, trans = 3L,
                      isotropic = 5L, iso = 5L, Ripley = 5L, ripley = 5L,
                      best = 3L, none = 2L, spruce = 1L, whale = 4L, weed = 0L)

correction_code <- function(correction) {
  if (!is.character(correction) || length(correction) != 1L ||
      !(correction %in% names(correction_codes)))
    arg_error("correction", "must be one of \"translate\", \"isotropic\", ",
              "\"none\", \"spruce\", \"whale\", \"weed\"")
  correction_codes[[correction]]
}

## The translation corrections stop on a pair with no overlap area.  A pair
## closer than `bound` along both axes always has one: the shorter side of
## the host's rectangle (code 3), the 38 high fixed rectangle (code 1), the
## 20 high rectangles of the 45-rectangle window (code 0), and the rectangle
## of the 31-rectangle window whose smaller side is the largest (code 4,
## rectangle 1: 0.03942419 wide, 0.000987542 + 0.0003407614 high).
overlap_bound <- function(code, P) {
  switch(as.character(code),
         "3" = min(P$sideEW, P$sideNS),
         "1" = 38,
         "0" = 20,
         "4" = 0.000987542 + 0.0003407614,
         Inf)
}

check_reach <- function(reach, code, P, what) {
  bound <- overlap_bound(code, P)
  if (!(reach < bound))
    arg_error(what$arg, sprintf(
      "is too large for this translation correction: %s must stay below %g, beyond which a pair of points can have no overlap area",
      what$expr, bound))
}

default_rmax <- function(code, P) {
  0.25 * min(P$sideEW, P$sideNS, overlap_bound(code, P))
}

prepare_rmax <- function(rmax, code, P) {
  if (is.null(rmax)) rmax <- default_rmax(code, P)
  check_number(rmax, "rmax", positive = TRUE)
}

## Window checks shared by all estimators: codes 3 and 5 describe the
## rectangle of the pattern and need every point inside it.
check_pattern_for <- function(P, code, arg) {
  if (code %in% c(3L, 5L)) check_inside(P, arg)
}

## Codes 2 and 5 give sums of weights that are not reciprocal areas; the
## estimate divides them by the window's area.  Translation weights are
## already reciprocal overlap areas.
area_divisor <- function(code, P) {
  if (code %in% c(2L, 5L)) P$area else 1
}

## The distances are fixed by rmax: 0 to rmax in 100 steps for K, rmax / 100
## to rmax for the pair correlation.  `r` is accepted so that spatstat's
## envelope(), which passes back the distances of the first evaluation, can
## call the estimators; it must be the grid that rmax gives.
r_grid <- function(rmax, kind) {
  if (kind == "K") (0:100) * (rmax / 100) else (1:100) * (rmax / 100)
}

rmax_from_r <- function(r, rmax, kind) {
  if (is.null(r) || !is.null(rmax)) return(rmax)
  if (!is.numeric(r) || length(r) != (if (kind == "K") 101L else 100L) ||
      !is.finite(r[length(r)]))
    arg_error("r", r_message(kind))
  r[length(r)]
}

check_r <- function(r, rmax, kind) {
  if (!is.null(r) && !(is.numeric(r) && isTRUE(all(r == r_grid(rmax, kind)))))
    arg_error("r", r_message(kind))
}

r_message <- function(kind) {
  if (kind == "K") "must be the 101 distances (0:100) * (rmax / 100)"
  else "must be the 100 distances (1:100) * (rmax / 100)"
}
