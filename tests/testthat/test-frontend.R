## The R front end: results equal the compiled routines' sums after the
## documented scaling, and every bad argument is caught with a message
## naming it before any compiled code runs.  The comparisons with spatstat
## on its data sets are in test-spatstat.R.

## A small pattern in a rectangle whose corner is not the origin.
fixture <- local({
  set.seed(20240611)
  n <- 60
  list(x = 100 + 12 * runif(n), y = 200 + 8 * runif(n),
       window = c(100, 112, 200, 208))
})
fix_lambda <- exp(0.02 * (fixture$x - 100))
shifted <- list(x = fixture$x - 100, y = fixture$y - 200)
eps <- 1e-9  # the front end's tie allowance: max_t = rmax (1 + eps)

raw_Ktrans <- function(x, y, par, max_t, code, ew, ns, parametric = 0L) {
  .C("Ktrans", length(x), as.double(x), as.double(y), as.double(par),
     as.double(max_t), K = double(101), as.integer(code), as.double(ew),
     as.double(ns), as.integer(parametric), PACKAGE = "inhompp")$K
}

test_that("K estimates are the library's sums up to rmax (1 + 1e-9), divided by the area for the isotropic code and, alone, the uncorrected one by the sum of 1 / lambda", {
  cases <- list(list("translate", 3L, 1, "trans"), list("isotropic", 5L, 96, "iso"),
                list("none", 2L, sum(1 / fix_lambda), "un"), list("spruce", 1L, 1, "spruce"),
                list("weed", 0L, 1, "weed"))
  withr::local_options(inhompp.fv = FALSE)
  for (cs in cases) {
    K <- k_inhom(fixture, fix_lambda, rmax = 3, correction = cs[[1]],
                 renormalise = FALSE, window = fixture$window)
    lib <- raw_Ktrans(shifted$x, shifted$y, fix_lambda, 3 * (1 + eps), cs[[2]], 12, 8)
    expect_identical(names(K), c("r", "theo", cs[[4]]))
    expect_identical(K[[3]], lib / cs[[3]], label = cs[[1]])
    Kraw <- k_inhom(fixture, fix_lambda, rmax = 3, correction = cs[[1]],
                    window = fixture$window, raw = TRUE)
    expect_identical(Kraw[[3]], lib, label = cs[[1]])
    expect_identical(attr(Kraw, "max_t"), 3 * (1 + eps))
  }
  expect_identical(K$r, (0:100) * (3 / 100))
  ## Several corrections: one column each, in one result; renormalised by
  ## (|W| / sum(1 / lambda)) by default.
  K3 <- k_inhom(fixture, fix_lambda, rmax = 3, correction = c("translate", "none", "iso"),
                window = fixture$window)
  expect_identical(names(K3), c("r", "theo", "un", "trans", "iso"))
  f <- 96 / sum(1 / fix_lambda)
  lib3 <- raw_Ktrans(shifted$x, shifted$y, fix_lambda, 3 * (1 + eps), 3L, 12, 8)
  lib5 <- raw_Ktrans(shifted$x, shifted$y, fix_lambda, 3 * (1 + eps), 5L, 12, 8)
  expect_identical(K3$trans, (lib3 / 1) * f)
  expect_identical(K3$iso, (lib5 / 96) * f)
  K2 <- k_inhom(fixture, fix_lambda, rmax = 3, correction = "trans", normpower = 2,
                window = fixture$window)
  expect_identical(K2$trans, (lib3 / 1) * f^2)
  L <- l_inhom(fixture, fix_lambda, rmax = 3, correction = "translate",
               renormalise = FALSE, window = fixture$window)
  expect_identical(L$trans, sqrt(lib3 / pi))
  expect_identical(L$theo, L$r)
})

test_that("\"best\" and \"all\" resolve among the corrections the rectangle allows, as spatstat names them", {
  withr::local_options(inhompp.fv = FALSE)
  K <- k_inhom(fixture, fix_lambda, rmax = 2, correction = "best", window = fixture$window)
  expect_identical(names(K), c("r", "theo", "iso"))
  K <- k_inhom(fixture, fix_lambda, rmax = 2, correction = "all", window = fixture$window)
  expect_identical(names(K), c("r", "theo", "un", "border", "bord.modif", "trans", "iso"))
  g <- pcf_inhom(fixture, fix_lambda, rmax = 2, bandwidth = 0.5, correction = "all",
                 window = fixture$window)
  expect_identical(names(g), c("r", "theo", "un", "trans", "iso"))
})

test_that("two points in a shifted window give the hand-worked translation and uncorrected values", {
  ## Shift (3, 2) in a 10 x 5 rectangle: overlap 7 x 3 = 21, weight 1/21 per
  ## order.  The distance sqrt(13) = 3.6056 lies between r = 3.60 and 3.64.
  withr::local_options(inhompp.fv = FALSE)
  pts <- list(x = c(101, 104), y = c(201, 203))
  K <- k_inhom(pts, c(1, 1), rmax = 4, correction = c("translate", "none"),
               renormalise = FALSE, window = c(100, 110, 200, 205))
  expect_identical(K$trans, c(rep(0, 91), rep(1 / 21 + 1 / 21, 10)))
  expect_identical(K$un, c(rep(0, 91), rep(2 / 50, 10)))
  ## At distance exactly 5 = r_50 of rmax 10 the pair counts from r_50 on.
  K5 <- k_inhom(list(x = c(1, 4), y = c(1, 5)), c(1, 1), rmax = 10, correction = "none",
                raw = TRUE, window = c(20, 20))
  expect_identical(K5$un, c(rep(0, 50), rep(2, 51)))
})

test_that("a log-cubic intensity gives the same sums as its values per point", {
  withr::local_options(inhompp.fv = FALSE)
  b <- c(0.5, 0.1, -0.01, 0.0004)
  y <- shifted$y
  max_t <- 2 * (1 + eps)
  per_point <- exp(((b[1] + b[2] * y) + b[3] * (y * y)) + b[4] * y^3)
  at_origin <- list(x = shifted$x, y = shifted$y)
  K <- k_inhom(at_origin, log_cubic(b), rmax = 2, correction = "trans", raw = TRUE,
               window = c(12, 8))
  expect_identical(K$trans, raw_Ktrans(shifted$x, y, b, max_t, 3L, 12, 8, parametric = 1L))
  expect_identical(K$trans, raw_Ktrans(shifted$x, y, per_point, max_t, 3L, 12, 8))
  ## In a shifted window the model is read in the pattern's own y.
  y0 <- fixture$y
  b2 <- b * c(1, 1e-2, 1e-4, 1e-6)
  Ks <- k_inhom(fixture, log_cubic(b2), rmax = 2, correction = "trans", raw = TRUE,
                window = fixture$window)
  orig <- exp(((b2[1] + b2[2] * y0) + b2[3] * (y0 * y0)) + b2[4] * y0^3)
  expect_identical(Ks$trans, raw_Ktrans(shifted$x, y, orig, max_t, 3L, 12, 8))
  ## A function of the original coordinates, too.
  Kf <- k_inhom(fixture, function(x, y) exp(0.02 * (x - 100)), rmax = 2, correction = "trans",
                raw = TRUE, window = fixture$window)
  expect_identical(Kf$trans, raw_Ktrans(shifted$x, y, fix_lambda, max_t, 3L, 12, 8))
})

test_that("cross K, the derivative sums and the pair correlations are the library's sums", {
  withr::local_options(inhompp.fv = FALSE)
  I <- 1:25; J <- 26:60
  PI <- list(x = fixture$x[I], y = fixture$y[I])
  PJ <- list(x = fixture$x[J], y = fixture$y[J])
  Kc <- k_cross_inhom(PI, Y = PJ, lambdaI = fix_lambda[I], lambdaJ = fix_lambda[J], rmax = 3,
                      correction = "isotropic", window = fixture$window)
  lib <- .C("Ktrans_cross", 25L, shifted$x[I], shifted$y[I], 35L, shifted$x[J],
            shifted$y[J], fix_lambda[I], fix_lambda[J], 3 * (1 + eps), K = double(101), 5L,
            12, 8, 0L, PACKAGE = "inhompp")$K
  expect_identical(Kc$iso, lib / 96)

  Z <- cbind(one = 1, elev = fixture$x - 106)
  D <- k_inhom_deriv(fixture, fix_lambda, Z, rmax = 3, window = fixture$window)
  lib <- .C("dKtrans_dbeta", 60L, shifted$x, shifted$y, fix_lambda, 3 * (1 + eps),
            K = double(202), 3L, 12, 8, 0L, as.double(t(Z)), 2L,
            PACKAGE = "inhompp")$K
  expect_identical(D$d.one, lib[c(TRUE, FALSE)])
  expect_identical(D$d.elev, lib[c(FALSE, TRUE)])
  ## With covariate 1 the derivative sums are twice K.
  K <- k_inhom(fixture, fix_lambda, rmax = 3, correction = "trans", renormalise = FALSE,
               window = fixture$window)
  expect_identical(D$d.one, 2 * K$trans)

  g <- pcf_inhom(fixture, fix_lambda, rmax = 3, bandwidth = 0.4, kernel = "uniform",
                 correction = "none", renormalise = FALSE, window = fixture$window)
  lib <- .C("gtrans", 60L, shifted$x, shifted$y, fix_lambda, 3, g = double(100),
            0.4, 2L, 12, 8, 0L, 0L, 1L, PACKAGE = "inhompp")$g
  expect_identical(g$un, lib / 96)
  expect_identical(g$r, (1:100) * (3 / 100))
  expect_identical(g$theo, rep(1, 100))
  gr <- pcf_inhom(fixture, fix_lambda, rmax = 3, bandwidth = 0.4, kernel = "uniform",
                  correction = "none", window = fixture$window)
  expect_identical(gr$un, (lib / 96) * (96 / sum(1 / fix_lambda)))
  gc <- pcf_cross_inhom(PI, Y = PJ, lambdaI = fix_lambda[I], lambdaJ = fix_lambda[J],
                        rmax = 3, bandwidth = 0.4, adaptive = TRUE, correction = "trans",
                        window = fixture$window)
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
               renormalise = FALSE, window = fixture$window)
  expect_identical(class(K), "data.frame")
  expect_identical(names(K), c("r", "theo", "iso"))
  expect_identical(K$theo, pi * K$r^2)
  expect_match(attr(K, "normalisation")[["iso"]], "d <= r \\(1 \\+ 1e-9\\).*divided by the window area")
})

test_that("bad arguments are refused with a message naming the argument and the item", {
  pts <- list(x = c(1, 2, 3), y = c(1, 2, 3))
  W <- c(10, 10)
  cx <- c(0.5, 0.5, 1.5, 1.5)
  bad <- list(
    list(quote(k_inhom(list(x = c(1, NA, 3), y = 1:3), 1:3, rmax = 2, window = W)), "`X\\$x` must hold finite"),
    list(quote(k_inhom(list(x = c("a", "b"), y = 1:2), 1:2, rmax = 2, window = W)), "`X\\$x` must be numeric"),
    list(quote(k_inhom(list(x = 1:3, y = 1:2), 1:3, rmax = 2, window = W)), "`X` must have as many"),
    list(quote(k_inhom(pts, 1:3, rmax = 2)), "`window` is required"),
    list(quote(k_inhom(pts, 1:3, rmax = 2, window = c(10, -1))), "`window` must have positive"),
    list(quote(k_inhom(list(x = c(1, 11), y = c(1, 1)), 1:2, rmax = 2, window = W)), "`window` does not hold every point of `X`: point 2 \\(x = 11, y = 1\\) lies outside it"),
    list(quote(k_inhom(pts, 1:2, rmax = 2, window = W)), "`lambda` must give one intensity per point \\(3\\); the vector gives 2: a vector of intensities fits one pattern only"),
    list(quote(k_inhom(pts, c(1, 0, 1), rmax = 2, window = W)), "`lambda` must be positive and finite at every point: the vector gives 0 at point 2 \\(x = 2, y = 2\\)"),
    list(quote(k_inhom(pts, c(1, NaN, Inf), rmax = 2, window = W)), "gives NaN at point 2 .* and at 1 more point"),
    list(quote(k_inhom(pts, function(x, y) -x, rmax = 2, window = W)), "the function gives -1 at point 1"),
    list(quote(k_inhom(pts, function(u) 5, rmax = 2, window = W)), "`lambda` must be a function\\(x, y\\) of the two coordinates; this function takes only one argument \\(u\\)"),
    list(quote(k_inhom(pts, function(x, y) stop("no data"), rmax = 2, window = W)), "`lambda` failed when called as lambda\\(x, y\\): no data"),
    list(quote(k_inhom(pts, function(x, y) factor(rep(5, length(x))), rmax = 2, window = W)), "`lambda` must give numbers; the function gives factor values"),
    list(quote(k_inhom(pts, function(x, y) rep(TRUE, length(x)), rmax = 2, window = W)), "`lambda` must give numbers; the function gives logical values"),
    list(quote(k_inhom(pts, function(x, y) rep("0.5", length(x)), rmax = 2, window = W)), "`lambda` must give numbers; the function gives character values"),
    list(quote(k_inhom(pts, "a", rmax = 2, window = W)), "`lambda` must be a numeric vector"),
    list(quote(k_inhom(pts, 1:3, rmax = -1, window = W)), "`rmax` must be positive"),
    list(quote(k_inhom(pts, 1:3, rmax = Inf, window = W)), "`rmax` must be a single finite"),
    list(quote(k_inhom(pts, 1:3, rmax = 10, window = W)), "`rmax` is too large .* below 10"),
    list(quote(k_inhom(pts, 1:3, rmax = 38, correction = "spruce", window = W)), "`rmax` is too large .* below 38"),
    list(quote(pcf_inhom(pts, 1:3, rmax = 2, bandwidth = 0.5, correction = "border", window = W)), "`correction` \"border\" is not available for this estimator"),
    list(quote(k_inhom(pts, 1:3, rmax = 2, correction = c("iso", "periodic"), window = W)), "`correction` has an unknown name \"periodic\""),
    list(quote(k_inhom(pts, 1:3, rmax = 2, normpower = 3, window = W)), "`normpower` must be 1 or 2"),
    list(quote(k_inhom(pts, 1:3, rmax = 2, adjust = 2, window = W)), "`...` \\(adjust\\) is passed to the kernel smoothing that estimates `lambda` when it is omitted"),
    list(quote(k_inhom(pts, 1:3, r = 1:5, window = W)), "`r` must be the 101 distances"),
    list(quote(k_inhom(pts, 1:3, 2, window = W)), "`...` holds an unnamed argument \\(2\\): give rmax, r and the other arguments by name"),
    list(quote(pcf_inhom(pts, 1:3, rmax = 2, bandwidth = 2.5, window = W)), "`bandwidth` must not exceed `rmax`"),
    list(quote(pcf_inhom(pts, 1:3, rmax = 2, bandwidth = 0, window = W)), "`bandwidth` must be positive"),
    list(quote(pcf_inhom(list(x = numeric(0), y = numeric(0)), numeric(0), rmax = 2, window = W)), "`bandwidth` has no default for a pattern without points"),
    list(quote(pcf_inhom(pts, 1:3, rmax = 6, bandwidth = 4, window = W)), "`rmax` is too large .* rmax \\+ bandwidth"),
    list(quote(pcf_inhom(pts, 1:3, rmax = 2, bandwidth = 1, kernel = "gauss", window = W)), "`kernel` must be"),
    list(quote(pcf_cross_inhom(pts, Y = pts, lambdaI = 1:3, lambdaJ = 1:3, rmax = 2, bandwidth = 3, window = W)), "`bandwidth` must not exceed"),
    list(quote(k_cross_inhom(pts, Y = list(x = 1, y = 1), lambdaI = 1:3, lambdaJ = 1:2, rmax = 2, window = W)), "`lambdaJ` must give one intensity per point \\(1\\); the vector gives 2"),
    list(quote(k_cross_inhom(pts, Y = list(x = 1, y = 1), lambdaI = 1:3, rmax = 2, window = W)), "`lambdaJ` is needed when `lambdaI` is given"),
    list(quote(k_cross_inhom(pts, Y = list(x = 1, y = 1), lambdaI = 1:3, lambdaJ = 1, rmax = 2, window = W, correction = "whale")), "`rmax` is too large"),
    list(quote(k_cross_inhom(pts, rmax = 2, window = W)), "`X` must be a marked ppp with factor marks"),
    list(quote(k_multi_inhom(pts, c(TRUE, FALSE), 1:3, lambdaI = 1, lambdaJ = 1:3, rmax = 2, window = W)), "`I` must be a logical vector with one TRUE or FALSE per point \\(3\\)"),
    list(quote(k_multi_inhom(pts, 1:2, c(1, 4), lambdaI = 1:2, lambdaJ = 1:2, rmax = 2, window = W)), "`J` must hold distinct point numbers from 1 to 3"),
    list(quote(k_inhom_deriv(pts, 1:3, matrix(1, 2, 2), rmax = 2, window = W)), "`covariates` must have one row per point: 2 rows for 3 points"),
    list(quote(k_inhom_deriv(pts, 1:3, c(1, NA, 1), rmax = 2, window = W)), "`covariates` must hold finite"),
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

test_that("messages about spatstat objects name the argument and the point", {
  skip_if_not_installed("spatstat.explore")
  X <- spatstat.geom::ppp(fixture$x, fixture$y, window = spatstat.geom::owin(c(100, 112), c(200, 208)))
  ## An image that is 0 on the left half of the window.
  im <- spatstat.geom::as.im(function(x, y) ifelse(x < 106, 0, 2), W = X$window)
  first <- which(fixture$x < 106)[1]
  expect_error(k_inhom(X, im, rmax = 2),
               sprintf("`lambda` must be positive and finite at every point: the image gives 0 at point %d", first))
  M <- X
  spatstat.geom::marks(M) <- factor(rep(c("a", "b", NA), c(25, 33, 2)))
  expect_error(k_cross_inhom(M, "a", "b", rmax = 2),
               "`X` has points without a type \\(NA marks\\): point 59 and 1 more")
  spatstat.geom::marks(M) <- factor(rep(c("a", "b"), c(25, 35)), levels = c("a", "b", "c"))
  expect_error(k_cross_inhom(M, "a", "c", rmax = 2), "`j` names the type \"c\", which has no points")
  expect_error(k_dot_inhom(M, "d", rmax = 2), "`i` must be one of the mark levels: a, b, c")
  expect_error(k_inhom(X, spatstat.geom::disc(1), rmax = 2), "`lambda` must be a numeric vector")
  expect_error(k_inhom(spatstat.geom::ppp(c(1, 5), c(1, 5), window = spatstat.geom::disc(3),
                                          check = FALSE), 1:2, rmax = 1),
               "`X` has points outside its window: point 2 \\(x = 5, y = 5\\) lies outside it")
})

test_that("a thread setting that is not a positive whole number gets one warning naming the value used", {
  X <- list(x = fixture$x, y = fixture$y)
  call <- function() k_inhom(X, fix_lambda, rmax = 2, correction = "trans",
                             window = fixture$window)
  want <- withr::with_options(list(inhompp.threads = 1L), call())
  withr::local_envvar(INHOMPP_THREADS = NA)
  withr::with_options(list(inhompp.threads = "abc"), {
    expect_warning(got <- call(), "inhompp.threads = \"abc\" is not a whole number from 1 to 1024: each call chooses its thread count by its work instead")
    expect_identical(got, want)
    expect_silent(call())  # once while the setting stays
  })
  withr::with_envvar(c(INHOMPP_THREADS = "0"), withr::with_options(list(inhompp.threads = NULL), {
    expect_warning(got <- call(), "INHOMPP_THREADS = \"0\" is not a whole number from 1 to 1024")
    expect_identical(got, want)
  }))
  withr::with_envvar(c(INHOMPP_THREADS = "3"), withr::with_options(list(inhompp.threads = -1),
    expect_warning(call(), "inhompp.threads = -1 is not a whole number .*INHOMPP_THREADS = 3 is used instead")))
  withr::with_options(list(inhompp.threads = 3L), expect_silent(call()))
})
