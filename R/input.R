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

## The window given as `window =`: two side lengths, c(xmin, xmax, ymin,
## ymax) or a spatstat owin of any type.  Returns list(ranges, owin): the
## frame as c(xmin, xmax, ymin, ymax) and the owin (NULL for a rectangle
## given by numbers).
as_window <- function(window, arg = "window") {
  if (inherits(window, "owin")) {
    return(list(ranges = c(window$xrange, window$yrange), owin = window))
  }
  if (!is.numeric(window) || !(length(window) %in% c(2L, 4L)) ||
      !all(is.finite(window)))
    arg_error(arg, "must be two side lengths, c(xmin, xmax, ymin, ymax) or an owin")
  if (length(window) == 2L) window <- c(0, window[1], 0, window[2])
  if (!(window[2] > window[1]) || !(window[4] > window[3]))
    arg_error(arg, "must have positive side lengths")
  list(ranges = as.double(window), owin = NULL)
}

## The window as c(xmin, xmax, ymin, ymax) (a rectangle only).
as_window_ranges <- function(window, arg = "window") {
  w <- as_window(window, arg)
  if (!is.null(w$owin) && w$owin$type != "rectangle") arg_error(arg, "must be a rectangle")
  w$ranges
}

## A point pattern: a spatstat ppp, or a list, data frame or two-column
## matrix of x and y together with `window`.  Its window is a rectangle
## anywhere, a polygon (several pieces, holes) or a pixel mask: `wtype` is
## "rectangle", "polygonal" or "mask", `owin` the spatstat window (NULL
## for a rectangle given by numbers), `area` its area.  The rectangle
## routines of the library take the window's lower-left corner as the
## origin, so the coordinates are also kept shifted by the frame's corner
## (xs, ys); the original coordinates serve the window routines and the
## intensities.  The window must hold every point (checked here for the
## polygon and mask windows, and by check_inside for the rectangle
## corrections).
as_pattern <- function(X, window = NULL, arg = "X", window_arg = "window") {
  ppp <- NULL
  win_arg <- arg
  if (inherits(X, "ppp")) {
    ppp <- X
    W <- X$window
    if (!is.null(window)) {
      given <- as_window(window)
      same <- if (is.null(given$owin)) W$type == "rectangle" &&
        isTRUE(all(given$ranges == c(W$xrange, W$yrange)))
      else isTRUE(all.equal(given$owin, W, check.attributes = FALSE))
      if (!same)
        arg_error("window", sprintf(
          "differs from the window of `%s`: give the window in `%s` (a ppp carries its own)",
          arg, arg))
    }
    w <- list(ranges = c(W$xrange, W$yrange), owin = W)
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
    w <- as_window(window, window_arg)
    win_arg <- window_arg
    x <- X$x
    y <- X$y
  }
  ranges <- w$ranges
  x <- check_coords(x, paste0(arg, "$x"))
  y <- check_coords(y, paste0(arg, "$y"))
  if (length(x) != length(y))
    arg_error(arg, "must have as many y as x coordinates")
  if (length(x) > .Machine$integer.max %/% 200L)
    arg_error(arg, "has too many points")
  wtype <- if (is.null(w$owin)) "rectangle" else w$owin$type
  side_ew <- ranges[2] - ranges[1]
  side_ns <- ranges[4] - ranges[3]
  area <- if (wtype == "rectangle") side_ew * side_ns else spatstat.geom::area(w$owin)
  P <- list(x = x, y = y, xs = x - ranges[1], ys = y - ranges[3], n = length(x),
            ranges = ranges, sideEW = side_ew, sideNS = side_ns,
            area = area, ppp = ppp, owin = w$owin, wtype = wtype, win_arg = win_arg,
            units = if (!is.null(ppp)) ppp$window$units else
              if (!is.null(w$owin)) w$owin$units else NULL)
  if (wtype != "rectangle") check_window_holds(P, arg)
  P
}

## A polygon or mask window must have an area and hold every point
## (boundary included): a window that misses points would weight their
## pairs as if it were elsewhere.  The message names the argument that
## gave the window.
check_window_holds <- function(P, arg) {
  if (!(P$area > 0))
    arg_error(P$win_arg, sprintf("%s zero area (%s)",
                                 if (P$win_arg == "window") "has" else "has a window of",
                                 if (P$wtype == "mask") "a mask without pixels" else
                                   "a polygon without interior"))
  if (P$n == 0L) return(invisible(TRUE))
  inside <- window_holds(P$owin, P$x, P$y)
  if (!all(inside)) {
    out <- which(!inside)
    arg_error(P$win_arg, sprintf(
      "%s: point %d (x = %s, y = %s) lies outside it%s",
      outside_text(P, arg),
      out[1], format(P$x[out[1]]), format(P$y[out[1]]),
      if (length(out) > 1L) sprintf(", and %d more", length(out) - 1L) else ""))
  }
  invisible(TRUE)
}

## The start of the message about points outside the window.
outside_text <- function(P, arg) {
  if (P$win_arg == "window") paste0("does not hold every point of `", arg, "`")
  else if (is.null(P$ppp)) "has points outside the window of `X`"
  else "has points outside its window"
}

pattern_ppp <- function(P) {
  if (!is.null(P$ppp)) return(P$ppp)
  need_spatstat("an intensity estimated by kernel smoothing, or given as an image or a fitted model,")
  W <- if (!is.null(P$owin)) P$owin else
    spatstat.geom::owin(P$ranges[1:2], P$ranges[3:4])
  spatstat.geom::ppp(P$x, P$y, window = W, check = FALSE)
}

check_inside <- function(P, arg) {
  out <- which(!(P$xs >= 0 & P$xs <= P$sideEW & P$ys >= 0 & P$ys <= P$sideNS))
  if (length(out))
    arg_error(P$win_arg, sprintf(
      "%s: point %d (x = %s, y = %s) lies outside it%s",
      outside_text(P, arg),
      out[1], format(P$x[out[1]]), format(P$y[out[1]]),
      if (length(out) > 1L) sprintf(", and %d more", length(out) - 1L) else ""))
}

## The mark levels of a multitype pattern; a point without a type is named.
pattern_types <- function(X, arg = "X") {
  if (!inherits(X, "ppp") || is.null(X$marks) || !is.factor(X$marks))
    arg_error(arg, "must be a marked ppp with factor marks (a multitype pattern)")
  na <- which(is.na(X$marks))
  if (length(na))
    arg_error(arg, sprintf("has points without a type (NA marks): point %d%s", na[1],
                           if (length(na) > 1L) sprintf(" and %d more", length(na) - 1L) else ""))
  levels(X$marks)
}

## The distances are fixed by rmax: 0 to rmax in 100 steps for K, rmax / 100
## to rmax for the pair correlation.  The K sums are asked for up to
## rmax * (1 + tie_eps), so that the value at r counts every pair with
## d <= r up to rounding: see tie_eps.  `r` is accepted so that spatstat's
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
