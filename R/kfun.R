## K-functions: one pattern, two types (cross), one type against all points
## (dot), two subsets (multi), and the derivative sums in the parameters of
## a log-linear intensity.  r runs from 0 to rmax in 100 steps of rmax / 100.

## Ties.  Coordinates of field data are rounded, so many pairs lie at
## exactly a distance of the r grid, and a computed distance and a computed
## r land on either side of each other in their last bits.  The value at r
## counts the pairs with d <= r (1 + tie_eps): the library is asked for its
## sums up to max_t = rmax (1 + tie_eps), whose bins end at
## m max_t / 100 = r_m (1 + tie_eps), and the r grid is reported unchanged.
## Rounding moves a tied distance by a few units in the 13th digit at most
## on the data sets of spatstat.data (3.4e-13 relative on bei at r = 0.1);
## pairs that do not tie lie 1e-6 (relative) or more from the grid there.
tie_eps <- 1e-9

k_max_t <- function(rmax) rmax * (1 + tie_eps)

## The pieces whose library sums add up to the pairs (x in I, y in J,
## x != y) of a pattern, I and J being index vectors into its points:
## with A = I \ J, B = I n J and C = J \ I,
##   (A, J) and (B, C)  two disjoint sets: the library's two-pattern sum
##   B with itself      the one-pattern sum (no self-pairs); when the two
##                      intensities differ on B, the derivative sums with
##                      the covariate lambdaJ / lambdaI at the centre, halved
## lamI, lamJ: the intensities at the points of I and of J, in their order.
pair_pieces <- function(I, J, lamI, lamJ) {
  inJ <- I %in% J
  inI <- J %in% I
  A <- I[!inJ]
  B <- I[inJ]
  C <- J[!inI]
  lamI_of <- function(idx) lamI[match(idx, I)]
  lamJ_of <- function(idx) lamJ[match(idx, J)]
  pieces <- list()
  if (length(A) && length(J))
    pieces[[length(pieces) + 1L]] <- list(type = "cross", I = A, J = J,
                                          lamI = lamI_of(A), lamJ = lamJ)
  if (length(B) && length(C))
    pieces[[length(pieces) + 1L]] <- list(type = "cross", I = B, J = C,
                                          lamI = lamI_of(B), lamJ = lamJ_of(C))
  if (length(B) > 1L) {
    lb_i <- lamI_of(B)
    lb_j <- lamJ_of(B)
    pieces[[length(pieces) + 1L]] <- if (identical(lb_i, lb_j))
      list(type = "one", I = B, lam = lb_i)
    else list(type = "within", I = B, lamI = lb_i, lamJ = lb_j)
  }
  pieces
}

## The library's 101 K sums of one piece for one correction code.
piece_sums <- function(piece, code, P, max_t, PJ = P) {
  I <- piece$I
  switch(piece$type,
    one = .C("Ktrans",
             ant_pkt_dat = length(I), pointsx = P$xs[I], pointsy = P$ys[I],
             par = as.double(piece$lam), max_t = max_t, K_estimatedat = double(101),
             correctype = code, sideEW = P$sideEW, sideNS = P$sideNS,
             parametric = 0L, PACKAGE = "inhompp")$K_estimatedat,
    cross = .C("Ktrans_cross",
               ant_pkt_dati = length(I), pointsxi = P$xs[I], pointsyi = P$ys[I],
               ant_pkt_datj = length(piece$J), pointsxj = PJ$xs[piece$J],
               pointsyj = PJ$ys[piece$J], pari = as.double(piece$lamI),
               parj = as.double(piece$lamJ), max_t = max_t,
               K_estimatedat = double(101), correctype = code,
               sideEW = P$sideEW, sideNS = P$sideNS, parametric = 0L,
               PACKAGE = "inhompp")$K_estimatedat,
    within = .C("dKtrans_dbeta",
                ant_pkt_dat = length(I), pointsx = P$xs[I], pointsy = P$ys[I],
                par = as.double(piece$lamJ), max_t = max_t,
                K_estimatedat = double(101), correctype = code,
                sideEW = P$sideEW, sideNS = P$sideNS, parametric = 0L,
                z = as.double(piece$lamJ / piece$lamI), p = 1L,
                PACKAGE = "inhompp")$K_estimatedat / 2)
}

## The window routines' 101 K sums of one piece for one correction code of
## those routines.  A piece of one set whose two intensities differ
## ("within") has no one-pattern window routine: its points are split into
## groups in which no two lie within max_t of each other (a greedy
## colouring of the pairs closer than that), and its sum is that of the
## cross sums of each group (centres, intensity lamI) with the other points
## (neighbours, intensity lamJ).  Every ordered pair of distinct points
## closer than max_t is met once, in the group of its centre, and no point
## pairs with itself.
window_piece_sums <- function(piece, wcode, a, P, max_t, PJ = P) {
  I <- piece$I
  switch(piece$type,
    one = window_sums_call(a, wcode, max_t, P$x[I], P$y[I], piece$lam)$K,
    cross = window_sums_call(a, wcode, max_t, P$x[I], P$y[I], piece$lamI,
                             PJ$x[piece$J], PJ$y[piece$J], piece$lamJ)$K,
    within = {
      groups <- separated_groups(P$x[I], P$y[I], P$ranges, max_t)
      total <- numeric(101)
      for (g in groups) {
        if (length(g) == length(I)) next
        total <- total + window_sums_call(a, wcode, max_t, P$x[I[g]], P$y[I[g]],
                                          piece$lamI[g], P$x[I[-g]], P$y[I[-g]],
                                          piece$lamJ[-g])$K
      }
      total
    })
}

## Groups of the points (x, y) in which no two points lie within
## max_t (1 + 1e-6) of each other: the greedy colouring, point after point,
## of the pairs that close (spatstat's closepairs); a point takes the
## smallest group none of its earlier neighbours is in.
separated_groups <- function(x, y, ranges, max_t) {
  need_spatstat("A border correction with two different intensities on the same points")
  n <- length(x)
  X <- spatstat.geom::ppp(x, y, window = spatstat.geom::owin(ranges[1:2], ranges[3:4]),
                          check = FALSE)
  cp <- spatstat.geom::closepairs(X, max_t * (1 + 1e-6), what = "indices", twice = TRUE)
  keep <- cp$j < cp$i
  nb <- split(cp$j[keep], factor(cp$i[keep], levels = seq_len(n)))
  colour <- integer(n)
  for (i in seq_len(n)) {
    used <- colour[nb[[i]]]
    colour[i] <- if (length(used)) which(!(seq_len(length(used) + 1L) %in% used))[1] else 1L
  }
  unname(split(seq_len(n), colour))
}

## The raw sums of every correction: a 101-row matrix, one column per row of
## `rows`, each the sum of its pieces' library sums: the rectangle routines
## where the window is a rectangle and the correction has a rectangle code,
## else the window routines.
k_raw_sums <- function(pieces, rows, P, max_t, PJ = P) {
  out <- matrix(0, 101L, nrow(rows))
  a <- NULL
  for (k in seq_len(nrow(rows))) {
    route <- correction_route(rows[k, ], P)
    if (route == "window" && is.null(a)) a <- pattern_window_arguments(P)
    total <- NULL
    for (piece in pieces) {
      s <- if (route == "rect") piece_sums(piece, rows$code[k], P, max_t, PJ)
           else window_piece_sums(piece, rows$wcode[k], a, P, max_t, PJ)
      total <- if (is.null(total)) s else total + s
    }
    if (!is.null(total)) out[, k] <- total
  }
  out
}

## The sums at r = 0, one per row of `rows`: the library's sums start with
## the pairs of the first bin, so they are 0 there, but spatstat's Kinhom
## counts coincident points (distance 0 <= r = 0) wherever its estimate
## comes from its list of close pairs: in a rectangle, and in any window when
## only border corrections (and "none") are asked for (the rows that
## border_only_rule gives code 4 or the divisor sum(1 / lambda)).  There each ordered pair of
## coincident points adds its weight at shift 0 over lambda_i lambda_j:
## 1 (none, isotropic), 1 / |W| (translation), 1 for a centre off the
## boundary (b > 0) under the border forms; other rows keep 0 (spatstat's
## histograms in a polygon or mask, and the fixed windows).
coincident_sums <- function(rows, P, lambda) {
  out <- numeric(nrow(rows))
  counted <- P$wtype == "rectangle" | rows$wcode %in% 4L | rows$by_weights %in% TRUE
  x <- P$x; y <- P$y
  ## (anyDuplicated(x) first: hashing one coordinate is the cheap test,
  ## and with continuous coordinates it ends the work.)
  if (P$n < 2L || !any(counted) || !anyDuplicated(x)) return(out)
  cand <- which(duplicated(x) | duplicated(x, fromLast = TRUE))
  z <- complex(real = x[cand], imaginary = y[cand])
  first <- match(z, z)
  shared <- tabulate(first, length(cand))[first] > 1L
  if (!any(shared)) return(out)
  members <- cand[shared]
  g <- first[shared]
  inv <- 1 / lambda[members]
  total <- rowsum(inv, g, reorder = FALSE)  # per place, in the order of first appearance
  others <- total[match(g, unique(g))] - inv  # sum of 1 / lambda_j over j != i there
  b <- NULL
  for (k in which(counted)) {
    w <- switch(rows$name[k],
      none = , isotropic = 1,
      translate = 1 / P$area,
      border = , bord.modif = {
        if (is.null(b)) b <- boundary_distances(pattern_window_arguments(P), x[members],
                                                y[members])
        as.numeric(b > 0)
      },
      next)
    out[k] <- sum(w * inv * others)
  }
  out
}

## Raw sums to estimates: divided by the window's area where the weights are
## not reciprocal areas, the border forms divided as spatstat divides them,
## then multiplied by the renormalisation factor.  `centres`: list(x, y,
## lambda) of the points that are the pairs' centres (for the border
## estimate's denominators).
scale_estimates <- function(S, rows, P, factor, rmax, max_t, centres) {
  for (k in seq_len(nrow(rows))) {
    S[, k] <- switch(rows$estimate[k],
      sum = (S[, k] / if (isTRUE(rows$by_weights[k])) sum(1 / centres$lambda)
                      else area_divisor(rows[k, ], P)) * factor,
      border = {
        b <- boundary_distances(pattern_window_arguments(P), centres$x, centres$y)
        (S[, k] / border_denominators(b, centres$lambda, max_t,
                                      reached = rows$wcode[k] == 4L)) * factor
      },
      bord.modif = (S[, k] / eroded_window_areas(P, r_grid(rmax, "K"))) * factor)
  }
  S
}

## Shared checks of the distance arguments of a K-type estimator: rmax (from
## `r` when only that is given), the window and the reach of the
## translation corrections.  `n_rule` is the number of points in spatstat's
## default-rmax rule.
k_distances <- function(r, rmax, rows, P, n_rule, arg = "X") {
  check_pattern_for(P, rows, arg)
  rmax <- rmax_from_r(r, rmax, "K")
  if (is.null(rmax)) rmax <- default_rmax(rows, P, n_rule)
  rmax <- check_number(rmax, "rmax", positive = TRUE)
  check_r(r, rmax, "K")
  check_reach(k_max_t(rmax), rows, P, list(arg = "rmax", expr = "rmax"))
  rmax
}

## spatstat's one-pattern K has two border estimates.  In a rectangle, or
## with only border corrections (and none), a centre counts at r when it
## lies at least r from the boundary, with its pairs within r (the window
## routines' code 4); in a polygon or mask with another correction beside
## them, the histogram rule of the cross estimators (code 3), in which a
## centre counts at r when its distance falls in the bins from r on.
## With only those corrections (border, bord.modif, none, in any window)
## Kinhom also divides the uncorrected sums by the sum of 1 / lambda over
## the points instead of by the window's area.
border_only_rule <- function(rows, wtype) {
  alone <- all(rows$name %in% c("border", "bord.modif", "none"))
  if (wtype == "rectangle" || alone)
    rows$wcode[rows$name %in% c("border", "bord.modif")] <- 4L
  rows$by_weights <- alone & rows$name == "none"
  rows
}

## One-pattern preparation shared by k_inhom and l_inhom.
k_one_pattern <- function(X, lambda, dots, r, rmax, correction, renormalise, normpower,
                          update, leaveoneout, sigma, varcov, raw, window,
                          correction_given = TRUE, nlarge = 1000) {
  P <- as_pattern(X, window)
  if (!correction_given && P$wtype != "rectangle")
    correction <- default_corrections(P$wtype, P$n, check_nlarge(nlarge))
  rows <- border_only_rule(resolve_corrections(correction, P$wtype, k_corrections), P$wtype)
  rmax <- k_distances(r, rmax, rows, P, P$n)
  check_leaveoneout_update(leaveoneout, update)
  lam <- intensity_at(lambda, P, "lambda", sigma = sigma, varcov = varcov,
                      leaveoneout = leaveoneout, update = update, dots = dots)
  factor <- renormalisation(renormalise, normpower, lam$values, P$area)
  raw <- check_flag(raw, "raw")
  max_t <- k_max_t(rmax)
  pieces <- if (P$n > 1L) list(list(type = "one", I = seq_len(P$n), lam = lam$values)) else list()
  S <- k_raw_sums_one(pieces, rows, P, max_t, lam)
  if (!raw) S[1L, ] <- coincident_sums(rows, P, lam$values)
  list(P = P, rows = rows, rmax = rmax, max_t = max_t, raw = raw,
       K = if (raw) S else scale_estimates(S, rows, P, factor, rmax, max_t,
                                           list(x = P$x, y = P$y, lambda = lam$values)),
       factor = factor)
}

## The corrections of the K-functions: every row of the table.
k_corrections <- correction_table$name

check_nlarge <- function(nlarge) {
  if (is.null(nlarge) || identical(nlarge, Inf)) return(NULL)
  check_number(nlarge, "nlarge", positive = TRUE)
}

## The one-pattern sums, with the log-cubic coefficients handed to the
## library when it can evaluate them itself.
k_raw_sums_one <- function(pieces, rows, P, max_t, lam) {
  if (lam$parametric != 1L || !length(pieces)) return(k_raw_sums(pieces, rows, P, max_t))
  out <- matrix(0, 101L, nrow(rows))
  for (k in seq_len(nrow(rows)))
    out[, k] <- if (correction_route(rows[k, ], P) == "window")
      k_raw_sums(pieces, rows[k, , drop = FALSE], P, max_t)[, 1] else .C("Ktrans",
                   ant_pkt_dat = P$n, pointsx = P$xs, pointsy = P$ys, par = lam$par,
                   max_t = max_t, K_estimatedat = double(101), correctype = rows$code[k],
                   sideEW = P$sideEW, sideNS = P$sideNS, parametric = 1L,
                   PACKAGE = "inhompp")$K_estimatedat
  out
}

k_inhom <- function(X, lambda = NULL, ..., r = NULL, rmax = NULL,
                    correction = c("isotropic", "translate"), renormalise = TRUE,
                    normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
                    varcov = NULL, raw = FALSE, window = NULL, nlarge = 1000) {
  s <- k_one_pattern(X, lambda, list(...), r, rmax, correction, renormalise, normpower,
                     update, leaveoneout, sigma, varcov, raw, window,
                     !missing(correction), nlarge)
  r <- r_grid(s$rmax, "K")
  k_result(r, s$K, s, c("K", "inhom"), quote(K[inhom](r)), pi * r^2, "K")
}

l_inhom <- function(X, lambda = NULL, ..., r = NULL, rmax = NULL,
                    correction = c("isotropic", "translate"), renormalise = TRUE,
                    normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
                    varcov = NULL, window = NULL, nlarge = 1000) {
  s <- k_one_pattern(X, lambda, list(...), r, rmax, correction, renormalise, normpower,
                     update, leaveoneout, sigma, varcov, FALSE, window,
                     !missing(correction), nlarge)
  r <- r_grid(s$rmax, "K")
  k_result(r, sqrt(s$K / pi), s, c("L", "inhom"), quote(L[inhom](r)), r, "L")
}

k_result <- function(r, est, s, fname, ylab, theo, kind) {
  estimate_result(r, est, theo, s$rows, s$raw, s$rmax, s$P, fname, ylab, kind,
                  s$max_t, s$factor)
}

## ---- two types, dot and multi -------------------------------------------------

## The intensities of the two sets of a multitype estimator, resolved as
## spatstat's cross estimators resolve them: both given or both omitted;
## omitted, each set's own kernel estimate; a fitted model refitted to the
## whole pattern and taken at the set's points.
pair_intensities <- function(lambdaI, lambdaJ, nameI, nameJ, P, I, J, PJ = P, sigma,
                             varcov, leaveoneout, update, dots) {
  if (is.null(lambdaI) != is.null(lambdaJ))
    arg_error(if (is.null(lambdaI)) nameI else nameJ, sprintf(
      "is needed when `%s` is given (give both intensities or neither)",
      if (is.null(lambdaI)) nameJ else nameI))
  check_leaveoneout_update(leaveoneout, update)
  if (inherits(lambdaI, fitted_model_classes) && identical(lambdaI, lambdaJ) &&
      identical(P, PJ)) {
    ## One model for both sets: refitted once, taken at both sets' points.
    v <- intensity_at(lambdaI, P, nameI, leaveoneout = leaveoneout, update = update)$values
    return(list(I = v[I], J = v[J]))
  }
  li <- intensity_at(lambdaI, P, nameI, idx = I, sigma = sigma, varcov = varcov,
                     leaveoneout = leaveoneout, update = update, dots = dots)
  lj <- intensity_at(lambdaJ, PJ, nameJ, idx = J, sigma = sigma, varcov = varcov,
                     leaveoneout = leaveoneout, update = update, dots = dots)
  list(I = li$values, J = lj$values)
}

## Points of a multitype pattern X of type `value` (argument `arg`).
type_index <- function(X, value, lev, arg) {
  if (length(value) != 1L || is.na(value) || !(as.character(value) %in% lev))
    arg_error(arg, "must be one of the mark levels: ", paste(lev, collapse = ", "))
  idx <- which(X$marks == as.character(value))
  if (!length(idx)) arg_error(arg, sprintf("names the type \"%s\", which has no points", value))
  idx
}

## A subset of the points of X given as a logical vector or as indices.
subset_index <- function(S, n, arg) {
  if (is.logical(S)) {
    if (length(S) != n || anyNA(S))
      arg_error(arg, sprintf("must be a logical vector with one TRUE or FALSE per point (%d), or point indices", n))
    idx <- which(S)
  } else if (is.numeric(S)) {
    if (!all(is.finite(S)) || any(S != round(S)) || any(S < 1 | S > n) || anyDuplicated(S))
      arg_error(arg, sprintf("must hold distinct point numbers from 1 to %d", n))
    idx <- sort(as.integer(S))
  } else {
    arg_error(arg, "must be a logical vector or point indices")
  }
  if (!length(idx)) arg_error(arg, "selects no point")
  idx
}

## The estimate of the pairs (x in I, y in J, x != y) of one pattern, or of
## a point of X and a point of Y when `PJ` is a second pattern.
multi_estimate <- function(P, I, J, lam, rows, rmax, raw, PJ = NULL) {
  max_t <- k_max_t(rmax)
  pieces <- if (is.null(PJ)) pair_pieces(I, J, lam$I, lam$J) else
    list(list(type = "cross", I = I, J = J, lamI = lam$I, lamJ = lam$J))
  S <- k_raw_sums(pieces, rows, P, max_t, if (is.null(PJ)) P else PJ)
  list(P = P, rows = rows, rmax = rmax, max_t = max_t, raw = raw, factor = 1,
       K = if (raw) S else scale_estimates(S, rows, P, 1, rmax, max_t,
                                           list(x = P$x[I], y = P$y[I], lambda = lam$I)))
}

## The corrections of the two-set estimators: as given, or, when not given
## and the window is not a rectangle, spatstat's default for
## Kcross.inhom, Kdot.inhom and Kmulti.inhom (border, isotropic and
## translation at any number of points).
k_cross_corrections <- function(correction, given, P) {
  if (!given && P$wtype != "rectangle")
    correction <- default_corrections(P$wtype, P$n, NULL, modified = FALSE)
  resolve_corrections(correction, P$wtype, k_corrections)
}

## The second pattern Y of a two-pattern estimator: in the window of X
## (plain coordinates take it, or `window`), and a ppp in the same window.
second_pattern <- function(Y, P, window, arg = "Y") {
  win <- if (inherits(Y, "ppp")) window else if (!is.null(window)) window else
    if (!is.null(P$owin)) P$owin else P$ranges
  PJ <- as_pattern(Y, win, arg = arg,
                   window_arg = if (is.null(window)) arg else "window")
  same <- identical(P$ranges, PJ$ranges) && identical(P$wtype, PJ$wtype) &&
    (P$wtype == "rectangle" || isTRUE(all.equal(P$owin, PJ$owin, check.attributes = FALSE)))
  if (!same) arg_error(arg, "must lie in the same window as `X`")
  PJ
}

k_cross_inhom <- function(X, i, j, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
                          rmax = NULL, correction = c("isotropic", "translate"),
                          sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
                          raw = FALSE, Y = NULL, window = NULL) {
  correction_given <- !missing(correction)
  raw <- check_flag(raw, "raw")
  dots <- list(...)
  if (is.null(Y)) {
    lev <- pattern_types(X)
    if (missing(i)) i <- lev[1]
    if (missing(j)) j <- lev[min(2L, length(lev))]
    P <- as_pattern(X, window)
    I <- type_index(X, i, lev, "i")
    J <- type_index(X, j, lev, "j")
    PJ <- NULL
  } else {
    P <- as_pattern(X, window)
    PJ <- second_pattern(Y, P, window)
    I <- seq_len(P$n)
    J <- seq_len(PJ$n)
  }
  rows <- k_cross_corrections(correction, correction_given, P)
  if (!is.null(PJ)) check_pattern_for(PJ, rows, "Y")
  rmax <- k_distances(r, rmax, rows, P, length(J))
  lam <- pair_intensities(lambdaI, lambdaJ, "lambdaI", "lambdaJ", P, I, J,
                          if (is.null(PJ)) P else PJ, sigma, varcov, leaveoneout, update, dots)
  s <- multi_estimate(P, I, J, lam, rows, rmax, raw, PJ)
  rr <- r_grid(rmax, "K")
  k_result(rr, s$K, s, c("K", "list(inhom,cross)"), quote(K[list(inhom, cross)](r)),
           pi * rr^2, "K")
}

k_dot_inhom <- function(X, i, lambdaI = NULL, lambdadot = NULL, ..., r = NULL,
                        rmax = NULL, correction = c("isotropic", "translate"),
                        sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
                        raw = FALSE) {
  raw <- check_flag(raw, "raw")
  lev <- pattern_types(X)
  if (missing(i)) i <- lev[1]
  P <- as_pattern(X)
  rows <- k_cross_corrections(correction, !missing(correction), P)
  I <- type_index(X, i, lev, "i")
  J <- seq_len(P$n)
  rmax <- k_distances(r, rmax, rows, P, P$n)
  lam <- pair_intensities(lambdaI, lambdadot, "lambdaI", "lambdadot", P, I, J, P,
                          sigma, varcov, leaveoneout, update, list(...))
  s <- multi_estimate(P, I, J, lam, rows, rmax, raw)
  rr <- r_grid(rmax, "K")
  k_result(rr, s$K, s, c("K", "list(inhom,dot)"), quote(K[list(inhom, dot)](r)),
           pi * rr^2, "K")
}

k_multi_inhom <- function(X, I, J, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
                          rmax = NULL, correction = c("isotropic", "translate"),
                          sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
                          raw = FALSE, window = NULL) {
  raw <- check_flag(raw, "raw")
  P <- as_pattern(X, window)
  rows <- k_cross_corrections(correction, !missing(correction), P)
  if (missing(I)) arg_error("I", "is required")
  if (missing(J)) arg_error("J", "is required")
  I <- subset_index(I, P$n, "I")
  J <- subset_index(J, P$n, "J")
  rmax <- k_distances(r, rmax, rows, P, length(J))
  lam <- pair_intensities(lambdaI, lambdaJ, "lambdaI", "lambdaJ", P, I, J, P,
                          sigma, varcov, leaveoneout, update, list(...))
  s <- multi_estimate(P, I, J, lam, rows, rmax, raw)
  rr <- r_grid(rmax, "K")
  k_result(rr, s$K, s, c("K", "list(inhom,I,J)"), quote(K[list(inhom, I, J)](r)),
           pi * rr^2, "K")
}

## ---- derivative sums ----------------------------------------------------------

k_inhom_deriv <- function(X, lambda, covariates, rmax = NULL,
                          correction = "translate", raw = FALSE,
                          window = NULL, r = NULL) {
  P <- as_pattern(X, window)
  if (P$wtype != "rectangle")
    arg_error("X", sprintf(
      "has a %s window: the derivative sums are computed in rectangular windows only",
      if (P$wtype == "mask") "mask" else "polygonal"))
  rows <- resolve_corrections(correction, P$wtype, pcf_corrections)
  if (nrow(rows) != 1L) arg_error("correction", "must name one correction")
  rmax <- k_distances(r, rmax, rows, P, P$n)
  if (missing(lambda)) arg_error("lambda", "is required")
  lam <- intensity_at(lambda, P, "lambda")
  raw <- check_flag(raw, "raw")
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
  max_t <- k_max_t(rmax)
  res <- .C("dKtrans_dbeta",
            ant_pkt_dat = P$n, pointsx = P$xs, pointsy = P$ys,
            par = lam$par, max_t = max_t, K_estimatedat = double(101 * p),
            correctype = rows$code, sideEW = P$sideEW, sideNS = P$sideNS,
            parametric = lam$parametric,
            z = as.double(t(Z)), p = as.integer(p), PACKAGE = "inhompp")
  D <- matrix(res$K_estimatedat, nrow = 101L, ncol = p, byrow = TRUE)
  if (!raw) D <- D / area_divisor(rows, P)
  r <- r_grid(rmax, "K")
  cols <- make.names(paste0("d.", nm), unique = TRUE)
  df <- data.frame(r = r)
  for (q in seq_len(p)) df[[cols[q]]] <- D[, q]
  make_result(df, valu = cols[1], fname = c("dK", "inhom"),
              ylab = quote(D(r)),
              labl = c("r", sprintf("D[%s](r)", cols)),
              desc = c("distance argument r",
                       sprintf("minus the derivative of K_inhom in the coefficient of %s", nm)),
              rmax = rmax, P = P, max_t = max_t,
              normalisation = paste("twice the", normalisation_text(rows, raw, "K", 1),
                                    "with every term multiplied by the centre point's covariate"))
}
