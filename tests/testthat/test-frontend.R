## The R front end: results equal the compiled routines' sums after the
## documented scaling, agree with spatstat, and every bad argument is caught
## with a message naming it before any compiled code runs.

## A small pattern in a rectangle whose corner is not the origin.
fixture <- local({
  set.seed(20240611)
  n <- 60
  list(x = 100 + 12 * runif(n), y = 200 + 8 * runif(n),
       window = c(100, 112, 200, 208))
})
fix_lambda <- exp(0.02 * (fixture$x - 100))
shifted <- list(x = fixture$x - 100, y = fixture$y - 200)

raw_Ktrans <- function(x, y, par, rmax, code, ew, ns, parametric = 0L) {
  .C("Ktrans", length(x), as.double(x), as.double(y), as.double(par),
     as.double(rmax), K = double(101), as.integer(code), as.double(ew),
     as.double(ns), as.integer(parametric), PACKAGE = "inhompp")$K
}

test_that("K estimates are the library's sums, divided by the area for the uncorrected and isotropic codes", {
  cases <- list(list("translate", 3L, 1), list("isotropic", 5L, 96),
                list("none", 2L, 96), list("spruce", 1L, 1),
                list("weed", 0L, 1))
  withr::local_options(inhompp.fv = FALSE)
  for (cs in cases) {
    K <- k_inhom(fixture, fix_lambda, rmax = 3, correction = cs[[1]],
                 window = fixture$window)
    lib <- raw_Ktrans(shifted$x, shifted$y, fix_lambda, 3, cs[[2]], 12, 8)
    expect_identical(K[[3]], lib / cs[[3]], label = cs[[1]])
    Kraw <- k_inhom(fixture, fix_lambda, rmax = 3, correction = cs[[1]],
                    window = fixture$window, raw = TRUE)
    expect_identical(Kraw[[3]], lib, label = cs[[1]])
  }
  expect_identical(K$r, (0:100) * (3 / 100))
  L <- l_inhom(fixture, fix_lambda, rmax = 3, window = fixture$window)
  lib <- raw_Ktrans(shifted$x, shifted$y, fix_lambda, 3, 3L, 12, 8)
  expect_identical(L$trans, sqrt(lib / pi))
  expect_identical(L$theo, L$r)
})

test_that("two points in a shifted window give the hand-worked translation and uncorrected values", {
  ## Shift (3, 2) in a 10 x 5 rectangle: overlap 7 x 3 = 21, weight 1/21 per
  ## order.  The distance sqrt(13) lies in bin 90 of width 0.04, so the sum
  ## appears from r = 91 * 0.04 on.
  withr::local_options(inhompp.fv = FALSE)
  pts <- list(x = c(101, 104), y = c(201, 203))
  K <- k_inhom(pts, c(1, 1), rmax = 4, window = c(100, 110, 200, 205))
  expect_identical(K$trans, c(rep(0, 91), rep(1 / 21 + 1 / 21, 10)))
  K0 <- k_inhom(pts, c(1, 1), rmax = 4, correction = "none",
                window = c(100, 110, 200, 205))
  expect_identical(K0$un, c(rep(0, 91), rep(2 / 50, 10)))
})

test_that("a log-cubic intensity gives the same sums as its values per point", {
  withr::local_options(inhompp.fv = FALSE)
  b <- c(0.5, 0.1, -0.01, 0.0004)
  y <- shifted$y
  per_point <- exp(((b[1] + b[2] * y) + b[3] * (y * y)) + b[4] * y^3)
  at_origin <- list(x = shifted$x, y = shifted$y)
  K <- k_inhom(at_origin, log_cubic(b), rmax = 2, window = c(12, 8))
  expect_identical(K$trans, raw_Ktrans(shifted$x, y, b, 2, 3L, 12, 8, parametric = 1L))
  expect_identical(K$trans, raw_Ktrans(shifted$x, y, per_point, 2, 3L, 12, 8))
  ## In a shifted window the model is read in the pattern's own y.
  y0 <- fixture$y
  b2 <- b * c(1, 1e-2, 1e-4, 1e-6)
  Ks <- k_inhom(fixture, log_cubic(b2), rmax = 2, window = fixture$window)
  orig <- exp(((b2[1] + b2[2] * y0) + b2[3] * (y0 * y0)) + b2[4] * y0^3)
  expect_identical(Ks$trans, raw_Ktrans(shifted$x, y, orig, 2, 3L, 12, 8))
  ## A function of the original coordinates, too.
  Kf <- k_inhom(fixture, function(x, y) exp(0.02 * (x - 100)), rmax = 2,
                window = fixture$window)
  expect_identical(Kf$trans, raw_Ktrans(shifted$x, y, fix_lambda, 2, 3L, 12, 8))
})

test_that("cross K, the derivative sums and the pair correlations are the library's sums", {
  withr::local_options(inhompp.fv = FALSE)
  I <- 1:25; J <- 26:60
  PI <- list(x = fixture$x[I], y = fixture$y[I])
  PJ <- list(x = fixture$x[J], y = fixture$y[J])
  Kc <- k_cross_inhom(PI, PJ, fix_lambda[I], fix_lambda[J], rmax = 3,
                      correction = "isotropic", window = fixture$window)
  lib <- .C("Ktrans_cross", 25L, shifted$x[I], shifted$y[I], 35L, shifted$x[J],
            shifted$y[J], fix_lambda[I], fix_lambda[J], 3, K = double(101), 5L,
            12, 8, 0L, PACKAGE = "inhompp")$K
  expect_identical(Kc$iso, lib / 96)

  Z <- cbind(one = 1, elev = fixture$x - 106)
  D <- k_inhom_deriv(fixture, fix_lambda, Z, rmax = 3, window = fixture$window)
  lib <- .C("dKtrans_dbeta", 60L, shifted$x, shifted$y, fix_lambda, 3,
            K = double(202), 3L, 12, 8, 0L, as.double(t(Z)), 2L,
            PACKAGE = "inhompp")$K
  expect_identical(D$d.one, lib[c(TRUE, FALSE)])
  expect_identical(D$d.elev, lib[c(FALSE, TRUE)])
  ## With covariate 1 the derivative sums are twice K.
  K <- k_inhom(fixture, fix_lambda, rmax = 3, window = fixture$window)
  expect_identical(D$d.one, 2 * K$trans)

  g <- pcf_inhom(fixture, fix_lambda, rmax = 3, bandwidth = 0.4,
                 kernel = "uniform", correction = "none", window = fixture$window)
  lib <- .C("gtrans", 60L, shifted$x, shifted$y, fix_lambda, 3, g = double(100),
            0.4, 2L, 12, 8, 0L, 0L, 1L, PACKAGE = "inhompp")$g
  expect_identical(g$un, lib / 96)
  expect_identical(g$r, (1:100) * (3 / 100))
  expect_identical(g$theo, rep(1, 100))
  gc <- pcf_cross_inhom(PI, PJ, fix_lambda[I], fix_lambda[J], rmax = 3,
                        bandwidth = 0.4, adaptive = TRUE, window = fixture$window)
  lib <- .C("gtrans_cross", 25L, shifted$x[I], shifted$y[I], 35L, shifted$x[J],
            shifted$y[J], fix_lambda[I], fix_lambda[J], 3, g = double(100), 0.4,
            3L, 12, 8, 0L, 1L, 2L, PACKAGE = "inhompp")$g
  expect_identical(gc$trans, lib)
})

test_that("the pair correlation of two points at distance 5 is the hand-worked kernel sum", {
  ## Uniform kernel of half-width 2: 1/4 at r = 4, 5, 6, two ordered pairs.
  withr::local_options(inhompp.fv = FALSE)
  g <- pcf_inhom(list(x = c(0, 3), y = c(0, 4)), c(1, 1), rmax = 100,
                 bandwidth = 2, kernel = "uniform", correction = "none",
                 window = c(10, 10), raw = TRUE)
  expected <- rep(0, 100)
  for (l in 4:6) {
    t <- 0.25 / (l * 6.283185307179586)
    expected[l] <- 0 + t + t
  }
  expect_identical(g$un, expected)
})

test_that("support sums and correlation values match hand-worked cases", {
  ## Only the pair at distance exactly 5 counts; row from point 0, column
  ## from point 1.
  m <- pair_cov_sum(c(0, 3, 10), c(0, 4, 0), rbind(c(1, 2), c(3, 5), c(7, 11)), bw = 5)
  expect_identical(m, rbind(c(3, 5), c(6, 10)))
  ## Grid 3 x 2 of unit cells, cell points at the centres, cell c = j + 2k.
  cx <- c(0.5, 0.5, 1.5, 1.5, 2.5, 2.5)
  cy <- c(0.5, 1.5, 0.5, 1.5, 0.5, 1.5)
  z <- c(1, 10, 100, 1000, 1e4, 1e5)
  v <- grid_sum_vn22(z, cx, cy, dim = c(3, 2), cell = c(1, 1), R = 1, n_rule = 1)
  expect_identical(v, matrix(111, 1, 1))   # cells 0, 1, 2 within distance 1
  lg <- grid_sum_lgcp(z, cx, cy, dim = c(3, 2), cell = c(1, 1), R = 1,
                      alpha = 2, sigma2 = 0)
  expect_identical(lg, matrix(0, 6, 1))
  ga <- grid_sum_gauss(3, 0.5, 0.5, 0.5, 0.5, w = 2, linpred = 0,
                       dim = c(1, 1), cell = c(1, 1), R = 1, omega = 1)
  expect_identical(ga, matrix(6 * (1 / 6.283185307179586), 1, 1))
  rec <- rbind(c(3, 4, 100, 100, 1, 1), c(97, 0, 100, 100, 1, 1))
  expect_identical(torus_corr(rec, bt = 10), c(exp(-0.5), exp(-0.3)))
  expect_identical(torus_corr(rec, bt = 10, model = "gaussian"),
                   c(exp(-0.25), exp(-0.09)))
})

test_that("without spatstat's fv the result is a data frame that states its scaling", {
  withr::local_options(inhompp.fv = FALSE)
  K <- k_inhom(fixture, fix_lambda, rmax = 2, correction = "isotropic",
               window = fixture$window)
  expect_identical(class(K), "data.frame")
  expect_identical(names(K), c("r", "theo", "iso"))
  expect_identical(K$theo, pi * K$r^2)
  expect_match(attr(K, "normalisation"), "divided by the window area")
})

test_that("bad arguments are refused with a message naming the argument", {
  pts <- list(x = c(1, 2, 3), y = c(1, 2, 3))
  W <- c(10, 10)
  cx <- c(0.5, 0.5, 1.5, 1.5)
  bad <- list(
    list(quote(k_inhom(list(x = c(1, NA, 3), y = 1:3), 1:3, 2, window = W)), "`X\\$x` must hold finite"),
    list(quote(k_inhom(list(x = c("a", "b"), y = 1:2), 1:2, 2, window = W)), "`X\\$x` must be numeric"),
    list(quote(k_inhom(list(x = 1:3, y = 1:2), 1:3, 2, window = W)), "`X` must have as many"),
    list(quote(k_inhom(pts, 1:3, 2)), "`window` is required"),
    list(quote(k_inhom(pts, 1:3, 2, window = c(10, -1))), "`window` must have positive"),
    list(quote(k_inhom(list(x = c(1, 11), y = c(1, 1)), 1:2, 2, window = W)), "`X` has points outside"),
    list(quote(k_inhom(list(x = c(1, 11), y = c(1, 1)), 1:2, 2, correction = "isotropic", window = W)), "`X` has points outside"),
    list(quote(k_inhom(pts, 1:2, 2, window = W)), "`lambda` must give one intensity per point \\(3\\), not 2"),
    list(quote(k_inhom(pts, c(1, 0, 1), 2, window = W)), "`lambda` must be positive"),
    list(quote(k_inhom(pts, c(1, NaN, 1), 2, window = W)), "`lambda` must be positive and finite"),
    list(quote(k_inhom(pts, c(1, Inf, 1), 2, window = W)), "`lambda` must be positive and finite"),
    list(quote(k_inhom(pts, function(x, y) -x, 2, window = W)), "`lambda` must be positive"),
    list(quote(k_inhom(pts, "a", 2, window = W)), "`lambda` must be a numeric vector"),
    list(quote(k_inhom(pts, 1:3, -1, window = W)), "`rmax` must be positive"),
    list(quote(k_inhom(pts, 1:3, Inf, window = W)), "`rmax` must be a single finite"),
    list(quote(k_inhom(pts, 1:3, 10, window = W)), "`rmax` is too large .* below 10"),
    list(quote(k_inhom(pts, 1:3, 38, correction = "spruce", window = W)), "`rmax` is too large .* below 38"),
    list(quote(k_inhom(pts, 1:3, 2, correction = "border", window = W)), "`correction` must be one of"),
    list(quote(k_inhom(pts, 1:3, r = 1:5, window = W)), "`r` must be the 101 distances"),
    list(quote(pcf_inhom(pts, 1:3, 2, bandwidth = 2.5, window = W)), "`bandwidth` must not exceed `rmax`"),
    list(quote(pcf_inhom(pts, 1:3, 2, bandwidth = 0, window = W)), "`bandwidth` must be positive"),
    list(quote(pcf_inhom(pts, 1:3, 6, bandwidth = 4, window = W)), "`rmax` is too large .* rmax \\+ bandwidth"),
    list(quote(pcf_inhom(pts, 1:3, 2, bandwidth = 1, kernel = "gauss", window = W)), "`kernel` must be"),
    list(quote(pcf_cross_inhom(pts, pts, 1:3, 1:3, 2, bandwidth = 3, window = W)), "`bandwidth` must not exceed"),
    list(quote(k_cross_inhom(pts, list(x = 1, y = 1), 1:3, 1:2, 2, window = W)), "`lambdaJ` must give one intensity per point \\(1\\)"),
    list(quote(k_cross_inhom(pts, list(x = 1, y = 1), 1:3, 1, 2, window = W, correction = "whale")), "`rmax` is too large"),
    list(quote(k_inhom_deriv(pts, 1:3, matrix(1, 2, 2), 2, window = W)), "`covariates` must have one row per point: 2 rows for 3 points"),
    list(quote(k_inhom_deriv(pts, 1:3, c(1, NA, 1), 2, window = W)), "`covariates` must hold finite"),
    list(quote(pair_cov_sum(1:3, 1:3, matrix(1, 2, 2), 1)), "`z` must have one row per point: 2 rows for 3 points"),
    list(quote(pair_cov_sum(1:3, 1:2, 1:3, 1)), "`y` must have the same length as `x`"),
    list(quote(pair_cov_sum(1:3, 1:3, 1:3, -1)), "`bw` must not be negative"),
    list(quote(grid_sum_vn22(1:6, cx, cx, dim = c(3, 2), cell = c(1, 1), R = 1)), "`x` must hold a point for every grid cell: length 4 for 6 cells"),
    list(quote(grid_sum_vn22(1:3, cx, cx, dim = c(2, 2), cell = c(1, 1), R = 1)), "`z` must have one row per cell: 3 values for 4 cells"),
    list(quote(grid_sum_vn22(1:4, cx, cx, dim = c(2, 2), cell = c(0, 1), R = 1)), "`cell` must be two positive"),
    list(quote(grid_sum_vn22(1:4, cx, cx, dim = c(2, 2.5), cell = c(1, 1), R = 1)), "`dim` must be two whole"),
    list(quote(grid_sum_vn22(1:4, cx, cx, dim = c(2, 2), cell = c(1, 1), R = 1, n_rule = 5)), "`n_rule` must not exceed"),
    list(quote(grid_sum_gauss(1:4, cx, cx, 1, 1, w = 1:3, linpred = rep(0, 4), dim = c(2, 2), cell = c(1, 1), R = 1, omega = 1)), "`w` must hold one value per grid cell: length 3 for 4 cells"),
    list(quote(grid_sum_gauss(1:4, cx[1:3], cx, 1, 1, w = 1:4, linpred = rep(0, 4), dim = c(2, 2), cell = c(1, 1), R = 1, omega = 1)), "`cell_x` must hold one value per grid cell"),
    list(quote(grid_sum_gauss(1:4, cx, cx, 1, 1, w = 1:4, linpred = rep(0, 4), dim = c(2, 2), cell = c(1, 1), R = 1, omega = 0)), "`omega` must be positive"),
    list(quote(grid_sum_lgcp(1:4, cx, cx, dim = c(2, 2), cell = c(1, 1), R = 1, alpha = 1, sigma2 = -1)), "`sigma2` must not be negative"),
    list(quote(torus_corr(1:5, bt = 1)), "`records` must be a matrix with six columns"),
    list(quote(torus_corr(c(1, 1, 10, 10, 0, 0), bt = 1)), "`records` must have a positive larger scale"),
    list(quote(torus_corr(c(1, 1, 10, 10, 1, 1), bt = 0)), "`bt` must be positive"),
    list(quote(torus_corr(c(1, 1, 10, 10, 1, 1), bt = 1, model = "cauchy")), "`model` must be")
  )
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], label = deparse(b[[1]])[1])
})

test_that("results agree with spatstat's translation-corrected estimates", {
  skip_if_not_installed("spatstat.explore")
  skip_if_not_installed("spatstat.geom")
  ## Pairs at distance d count at r when d < r here and d <= r in spatstat;
  ## with continuous coordinates no distance falls on a grid value.  The
  ## translation weights stay far below spatstat's cap of 100 (rmax is a
  ## quarter of the shorter side), so the sums agree to rounding.
  X <- spatstat.geom::ppp(fixture$x, fixture$y, window = spatstat.geom::owin(c(100, 112), c(200, 208)))
  K <- k_inhom(X, fix_lambda, rmax = 2)
  Ks <- spatstat.explore::Kinhom(X, lambda = fix_lambda, r = K$r, correction = "translate",
                                 renormalise = FALSE)
  expect_equal(K$trans, Ks$trans, tolerance = 1e-10)
  ## Isotropic: this library weighs by the two nearer sides only, which is
  ## spatstat's weight while the circle does not reach the farther sides
  ## (r below half the shorter side).
  Ki <- k_inhom(X, fix_lambda, rmax = 2, correction = "isotropic")
  Ksi <- spatstat.explore::Kinhom(X, lambda = fix_lambda, r = K$r, correction = "isotropic",
                                  renormalise = FALSE)
  expect_equal(Ki$iso, Ksi$iso, tolerance = 1e-10)
  ## Uncorrected: spatstat scales its sum by area / sum(1 / lambda) even
  ## without renormalisation; the sums agree once that factor is applied.
  Ku <- k_inhom(X, fix_lambda, rmax = 2, correction = "none")
  Ksu <- spatstat.explore::Kinhom(X, lambda = fix_lambda, r = K$r, correction = "none",
                                  renormalise = FALSE)
  f <- 96 / sum(1 / fix_lambda)
  expect_equal(Ku$un[-1] * f, Ksu$un[-1], tolerance = 1e-10)

  M <- spatstat.geom::ppp(fixture$x, fixture$y, window = X$window,
                          marks = factor(rep(c("a", "b"), c(25, 35))))
  Kc <- k_cross_inhom(M, lambdaI = fix_lambda[1:25], lambdaJ = fix_lambda[26:60],
                      rmax = 2, i = "a", j = "b")
  Ksc <- spatstat.explore::Kcross.inhom(M, "a", "b", lambdaI = fix_lambda[1:25],
                                        lambdaJ = fix_lambda[26:60], r = Kc$r,
                                        correction = "translate")
  expect_equal(Kc$trans, Ksc$trans, tolerance = 1e-10)
})

test_that("images and fitted models give the intensity at the points", {
  skip_if_not_installed("spatstat.model")
  withr::local_options(inhompp.fv = FALSE)
  X <- spatstat.geom::ppp(fixture$x, fixture$y, window = spatstat.geom::owin(c(100, 112), c(200, 208)))
  Kim <- k_inhom(X, spatstat.geom::as.im(2.5, X$window), rmax = 2)
  expect_identical(Kim$trans, raw_Ktrans(shifted$x, shifted$y, rep(2.5, 60), 2, 3L, 12, 8))
  fit <- spatstat.model::ppm(X, ~x)
  lam <- as.numeric(predict(fit, locations = X))
  Kfit <- k_inhom(X, fit, rmax = 2)
  expect_identical(Kfit$trans, raw_Ktrans(shifted$x, shifted$y, lam, 2, 3L, 12, 8))
  expect_error(k_inhom(spatstat.geom::ppp(1, 1, window = spatstat.geom::disc(3)), 1, 1),
               "`X` must have a rectangular window")
})

test_that("envelope() accepts the estimators as summary functions", {
  skip_if_not_installed("spatstat.explore")
  skip_if_not_installed("spatstat.model")
  X <- spatstat.geom::ppp(fixture$x, fixture$y, window = spatstat.geom::owin(c(100, 112), c(200, 208)))
  fit <- spatstat.model::ppm(X, ~x)
  set.seed(1)
  E <- spatstat.explore::envelope(X, k_inhom, lambda = fit, rmax = 2, nsim = 5,
                                  verbose = FALSE)
  expect_s3_class(E, "envelope")
  expect_identical(E$obs, k_inhom(X, fit, rmax = 2)$trans)
  Eg <- spatstat.explore::envelope(X, pcf_inhom, lambda = fit, rmax = 2,
                                   bandwidth = 0.5, nsim = 5, verbose = FALSE)
  expect_identical(Eg$r, (1:100) * (2 / 100))
})
