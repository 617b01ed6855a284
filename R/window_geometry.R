## Windows of any shape: the arguments of the compiled polygon and mask
## routines (Kpoly, Kmask, gpoly, gmask and their cross forms, overlap_*,
## bdist_*) from a spatstat window, the calls themselves, and the
## border-corrected estimates formed from their sums as spatstat's Kinhom
## and Kcross.inhom form them.  Internal: the exported K-functions and pair
## correlation functions reach these through the front end.

## Correction codes of the window routines.
window_correction_code <- function(correction) {
  codes <- c(none = 0L, translate = 1L, translation = 1L, isotropic = 2L,
             Ripley = 2L, border = 3L, bord.modif = 3L, border.reached = 4L)
  code <- codes[correction]
  if (length(correction) != 1L || is.na(code))
    stop("unknown correction for a window: ", paste(correction, collapse = ", "),
         call. = FALSE)
  unname(code)
}

## The compiled routines' view of an owin: a polygon as vertex rings (outer
## boundaries anticlockwise, holes clockwise, as owin keeps them; a
## rectangle as one ring), a mask as its pixel grid, row 1 at the bottom.
window_arguments <- function(W) {
  if (!inherits(W, "owin")) stop("the window must be an owin", call. = FALSE)
  switch(W$type,
    rectangle = {
      xr <- W$xrange; yr <- W$yrange
      list(kind = "polygon", rings = 1L, ring_length = 4L,
           vertexx = as.double(xr[c(1, 2, 2, 1)]),
           vertexy = as.double(yr[c(1, 1, 2, 2)]))
    },
    polygonal = {
      b <- W$bdry
      list(kind = "polygon", rings = length(b),
           ring_length = vapply(b, function(p) length(p$x), 0L),
           vertexx = as.double(unlist(lapply(b, `[[`, "x"))),
           vertexy = as.double(unlist(lapply(b, `[[`, "y"))))
    },
    mask = {
      m <- W$m
      list(kind = "mask", mask_dim = as.integer(dim(m)),
           mask_grid = as.double(c(W$xcol[1] - W$xstep / 2,
                                   W$yrow[1] - W$ystep / 2,
                                   W$xstep, W$ystep)),
           pixels = as.integer(t(m) & !is.na(t(m))))
    },
    stop("unknown window type ", W$type, call. = FALSE))
}

## The window routines' view of a pattern's window: its owin, or the
## rectangle of a window given by numbers as one anticlockwise ring.
pattern_window_arguments <- function(P) {
  if (!is.null(P$owin)) return(window_arguments(P$owin))
  xr <- P$ranges[1:2]; yr <- P$ranges[3:4]
  list(kind = "polygon", rings = 1L, ring_length = 4L,
       vertexx = as.double(xr[c(1, 2, 2, 1)]), vertexy = as.double(yr[c(1, 1, 2, 2)]))
}

## The 101 raw sums of the window routines for the window arguments `a`
## and the routines' correction code: list(K, border_weights), the latter
## only for the border code.  lambda (and lambdaj): one intensity per
## point.  xj, yj given: the cross sums, (x, y) the centres.  max_t as the
## library takes it.
window_sums_call <- function(a, code, max_t, x, y, lambda,
                             xj = NULL, yj = NULL, lambdaj = NULL) {
  cross <- !is.null(xj)
  common <- list(max_t = as.double(max_t), K_estimatedat = double(101),
                 K_border_weights = double(101), correction = as.integer(code),
                 parametric = 0L)
  pts <- if (cross) {
    list(ant_pkt_dati = length(x), pointsxi = as.double(x), pointsyi = as.double(y),
         ant_pkt_datj = length(xj), pointsxj = as.double(xj), pointsyj = as.double(yj),
         pari = as.double(lambda), parj = as.double(lambdaj))
  } else {
    list(ant_pkt_dat = length(x), pointsx = as.double(x), pointsy = as.double(y),
         par = as.double(lambda))
  }
  geom <- a[setdiff(names(a), "kind")]
  name <- paste0(if (a$kind == "polygon") "Kpoly" else "Kmask", if (cross) "_cross")
  out <- do.call(.C, c(list(name), pts, common, geom, list(PACKAGE = "inhompp")))
  list(K = out$K_estimatedat,
       border_weights = if (code %in% 3:4) out$K_border_weights else NULL)
}

## The 100 raw pair correlation sums of the window routines (gpoly, gmask
## and their cross forms) for the window arguments `a` and the routines'
## correction code (0 none, 1 translation, 2 isotropic).  lambda (and
## lambdaj): one intensity per point.  xj, yj given: the cross sums, (x, y)
## the centres.
window_pcf_call <- function(a, code, max_t, bandwidth, adaptive, kerneltype, x, y, lambda,
                            xj = NULL, yj = NULL, lambdaj = NULL) {
  cross <- !is.null(xj)
  common <- list(max_t = as.double(max_t), g_estimatedat = double(100),
                 bandwidth = as.double(bandwidth), correction = as.integer(code),
                 parametric = 0L, adaptive = as.integer(adaptive),
                 kerneltype = as.integer(kerneltype))
  pts <- if (cross) {
    list(ant_pkt_dati = length(x), pointsxi = as.double(x), pointsyi = as.double(y),
         ant_pkt_datj = length(xj), pointsxj = as.double(xj), pointsyj = as.double(yj),
         pari = as.double(lambda), parj = as.double(lambdaj))
  } else {
    list(ant_pkt_dat = length(x), pointsx = as.double(x), pointsy = as.double(y),
         par = as.double(lambda))
  }
  geom <- a[setdiff(names(a), "kind")]
  name <- paste0(if (a$kind == "polygon") "gpoly" else "gmask", if (cross) "_cross")
  do.call(.C, c(list(name), pts, common, geom, list(PACKAGE = "inhompp")))$g_estimatedat
}

## The same for an owin W and a correction's name, up to rmax itself.
window_k_sums <- function(x, y, lambda, W, rmax, correction,
                          xj = NULL, yj = NULL, lambdaj = NULL) {
  window_sums_call(window_arguments(W), window_correction_code(correction), rmax,
                   x, y, lambda, xj, yj, lambdaj)
}

## |W n (W + h)| for the shifts (hx, hy).
window_overlap <- function(W, hx, hy) {
  a <- window_arguments(W)
  geom <- a[setdiff(names(a), "kind")]
  name <- if (a$kind == "polygon") "overlap_poly" else "overlap_mask"
  args <- c(geom, list(nshift = length(hx), hx = as.double(hx), hy = as.double(hy),
                       area = double(length(hx))))
  do.call(.C, c(list(name), args, list(PACKAGE = "inhompp")))$area
}

## The library's per-point routine `name` for the window with arguments
## `a` and the points (x, y): its output, one element per point, of the
## type of `out`.
window_point_call <- function(a, name, x, y, out) {
  args <- c(a[setdiff(names(a), "kind")],
            list(n = length(x), pointsx = as.double(x), pointsy = as.double(y), out = out))
  do.call(.C, c(list(name), args, list(PACKAGE = "inhompp")))$out
}

## Each point's distance to the boundary of the window with arguments `a`.
boundary_distances <- function(a, x, y) {
  window_point_call(a, if (a$kind == "polygon") "bdist_poly" else "bdist_mask", x, y,
                    double(length(x)))
}

## Each point's distance to the boundary of W.
window_boundary_distance <- function(W, x, y) {
  boundary_distances(window_arguments(W), x, y)
}

## The border estimates' denominators as the border routines count their
## centres: element m + 1 the sum of 1 / lambda over the centres with
## m = 0 or b > r_(m-1), r_k = k (max_t / 100), b the centre's distance to
## the boundary (code 3); with `reached`, over the centres with
## b >= r_m (1 - 2^-26) (code 4), and b > 0 at r_0 = 0.
border_denominators <- function(b, lambda, max_t, reached = FALSE) {
  ## The centres by decreasing b: those with b >= t (or b > t) come first,
  ## so each denominator is a running sum over them.
  o <- order(b, decreasing = TRUE)
  run <- c(0, cumsum(1 / lambda[o]))
  bs <- b[o]
  asc <- rev(bs)
  at_least <- function(t) length(bs) - findInterval(t, asc, left.open = TRUE)  # b >= t
  above <- function(t) length(bs) - findInterval(t, asc)                     # b > t
  if (reached) {
    ## At r = 0 the centres off the boundary, as Kinhom counts them (only
    ## coincident points have pairs there).
    thr <- ((1:100) * (max_t / 100)) * (1 - 2^-26)
    return(run[1L + c(above(0), at_least(thr))])
  }
  thr <- (0:99) * (max_t / 100)
  run[1L + c(length(bs), above(thr))]
}

## The area of the window eroded by each r: for a rectangle
## (w - 2r)+ (h - 2r)+, for a polygon or mask spatstat's eroded.areas
## (which rasterises a polygon), as Kinhom divides by them.
eroded_window_areas <- function(P, r) {
  if (P$wtype == "rectangle")
    return(pmax(P$sideEW - 2 * r, 0) * pmax(P$sideNS - 2 * r, 0))
  spatstat.geom::eroded.areas(P$owin, r)
}

## The border-corrected estimates from the border sums, as Kinhom and
## Kcross.inhom form them (without renormalisation): "border" the ratio of
## the pair sum to the sum of 1 / lambda over the centres at least r from
## the boundary, "bord.modif" the pair sum over the area of the window
## eroded by r (spatstat's eroded.areas, which rasterises a polygon).
window_border_estimate <- function(sums, W, r, correction = "border") {
  switch(correction,
    border = sums$K / sums$border_weights,
    bord.modif = sums$K / spatstat.geom::eroded.areas(W, r),
    stop("not a border correction: ", correction, call. = FALSE))
}

## Whether W holds each point (x, y), boundary included; NA or infinite
## coordinates are outside.  Inside a mask means inside the union of its
## pixels; a point on a polygon's boundary (distance 0) is inside.
window_holds <- function(W, x, y) {
  a <- window_arguments(W)
  inside <- is.finite(x) & is.finite(y)
  if (!any(inside)) return(inside)
  xi <- x[inside]; yi <- y[inside]
  inside[inside] <- if (a$kind == "polygon") {
    window_point_call(a, "held_poly", xi, yi, integer(length(xi))) == 1L
  } else spatstat.geom::inside.owin(xi, yi, W)
  inside
}

## Stops unless W holds every point (x, y), boundary included: a window
## that misses points would weight their pairs as if the window were
## elsewhere.
check_window_points <- function(W, x, y) {
  if (spatstat.geom::area(W) <= 0) stop("the window has no area", call. = FALSE)
  inside <- window_holds(W, x, y)
  if (!all(inside)) {
    k <- which(!inside)[1]
    stop(sprintf("the window does not hold every point: %d outside, the first (%g, %g)",
                 sum(!inside), x[k], y[k]), call. = FALSE)
  }
  invisible(TRUE)
}
