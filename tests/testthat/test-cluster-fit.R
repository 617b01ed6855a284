# Two-step cluster fits on bei against spatstat.model's kppm (minimum
# contrast on the translation-corrected K, same q, rmin, rmax) and
# vcov.kppm; the sensitivity J against refits; the bootstrap under two
# future plans.  Comparisons with spatstat carry the tolerance of the issue
# (3 %): its r grid (513 values against our 101) and optimiser differ.

skip_if_not_installed("spatstat.model")
suppressMessages(library(spatstat.model))

withr::local_options(list(inhompp.threads = 2))

rel <- function(a, b) max(abs(a / b - 1))

fits <- local({
  f <- list()
  f$Thomas <- cluster_fit(bei ~ elev + grad, data = bei.extra, model = "Thomas",
                          rmax = 125)
  f$LGCP <- cluster_fit(bei ~ elev + grad, data = bei.extra, model = "LGCP",
                        rmax = 125)
  f
})

kppms <- local({
  sa <- list(correction = "translate", renormalise = FALSE)
  sapply(names(fits), function(m) {
    kppm(bei ~ elev + grad, data = bei.extra, clusters = m, method = "mincon",
         statargs = sa, q = 1/4, rmin = 0, rmax = 125)
  }, simplify = FALSE)
})

test_that("the coefficients are ppm's and the cluster parameters within 3 % of kppm's", {
  po <- ppm(bei ~ elev + grad, data = bei.extra)
  for (m in names(fits)) {
    fit <- fits[[m]]
    expect_identical(fit$coef, coef(po))
    k <- kppms[[m]]
    expect_named(fit$clustpar, names(k$clustpar))
    expect_lt(rel(fit$clustpar, k$clustpar), 0.03)
    expect_identical(coef(fit), c(fit$coef, fit$clustpar))
  }
})

test_that("the model-based standard errors are within 3 % of vcov.kppm's", {
  # vcov.kppm sums over ppm's quadrature points with the kppm fit's own
  # parameters (within the tolerance above of ours).  Coarse fixed grids
  # keep the test short; the refinement rule is checked below.
  for (m in names(fits)) {
    V <- vcov(fits[[m]], type = "model", spacing = 10)
    expect_equal(rownames(V), names(fits[[m]]$coef))
    ref <- sqrt(diag(suppressMessages(vcov(kppms[[m]]))))
    expect_lt(rel(sqrt(diag(V)), ref), 0.03)
  }
})

test_that("the grid is refined until two successive grids agree to 1 %", {
  fit <- fits$Thomas
  V <- vcov(fit)
  h <- attr(V, "spacing")
  expect_lt(attr(V, "moved"), 0.01)
  # The covariance on the grid twice as coarse as the one returned moves it
  # by more than the criterion allows only if the rule stopped too late; on a
  # grid twice as fine it moves by under 1 %.
  finer <- vcov(fit, spacing = h / 2)
  s <- sqrt(diag(V))
  expect_lt(max(abs(finer - V) / outer(s, s)), 0.01)
  # the Poisson part alone would be 10 times smaller
  expect_gt(min(s[-1] / sqrt(diag(vcov(fit$ppm)))[-1]), 5)
})

test_that("the model-free covariance falls back with a warning when it is indefinite", {
  fit <- fits$Thomas
  # On bei the pair sums' excess in grad is far below the model's: B-hat is
  # indefinite at the default range.
  expect_warning(V <- vcov(fit, type = "model-free", spacing = 10),
                 "not positive definite")
  expect_true(attr(V, "fallback"))
  expect_identical(structure(V, fallback = NULL), vcov(fit, type = "model", spacing = 10))
  # Its pair term: the ordered pairs within R from the compiled pair sum
  # and from spatstat's crosspairs.
  ns <- asNamespace("inhompp")
  R <- 30
  pairs <- ns$cf_B_pairs(fit, R)
  cp <- crosspairs(bei, bei, R, what = "ijd")
  keep <- cp$i != cp$j
  direct <- crossprod(fit$Zx[cp$i[keep], ], fit$Zx[cp$j[keep], ])
  expect_lt(max(abs(pairs - direct) / abs(direct)), 1e-12)
})

test_that("the model-free Poisson term matches the rectangle's closed form", {
  # At a constant intensity lambda in an a x b rectangle,
  # int int_{|u - v| <= R} lambda^2 du dv = lambda^2 int_{|h| <= R}
  # |W n (W + h)| dh = lambda^2 (pi a b R^2 - 4/3 (a + b) R^3 + R^4 / 2)
  # for R below both sides.  The grid route (cell integrals, the Vn22 discs
  # mixed to the disc's area) comes within 0.04 % of it at these spacings;
  # cells' centres tested against R itself err by up to 2.5 %.
  fit <- suppressWarnings(cluster_fit(bei ~ 1, data = bei.extra))
  ns <- asNamespace("inhompp")
  lam <- bei$n / area(Window(bei))
  a <- 1000; b <- 500
  for (R in c(30, 55.5)) {
    exact <- lam^2 * (pi * a * b * R^2 - 4 / 3 * (a + b) * R^3 + R^4 / 2)
    for (h in c(5, 2.5)) {
      grid <- ns$cf_grid(fit, ns$cf_raster(fit, h), h)
      expect_lt(abs(suppressWarnings(ns$cf_B_poisson_range(grid, R))[1, 1] / exact - 1), 0.001)
    }
  }
})

test_that("J matches central differences of refits at beta-hat +- h", {
  ns <- asNamespace("inhompp")
  for (m in names(fits)) {
    fit <- fits[[m]]
    J <- cluster_sensitivity(fit)
    expect_equal(dim(J), c(2L, 3L))
    fr <- fit$frame
    for (j in 2:3) {
      # small enough for the second-order error (0.7 % at 1e-3 for elev),
      # large enough for the refits' optimiser precision
      h <- 1e-4 / sd(fit$Zx[, j])
      refit <- function(s) {
        lam <- fit$lamx * exp(s * h * fit$Zx[, j])
        ns$cf_step2(fr, fit$X, lam, fit$model, fit$q, fit$rmin, fit$rmax,
                    start = fit$clustpar)$par
      }
      fd <- (refit(1) - refit(-1)) / (2 * h)
      expect_lt(max(abs(J[, j] - fd) / abs(fd)), 0.005)
    }
  }
  s <- summary(fits$Thomas)
  expect_equal(s$sensitivity, cluster_sensitivity(fits$Thomas))
  expect_true(all(s$se_propagated > 0))
})

test_that("the bootstrap gives the same numbers under sequential and multisession plans", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  fit <- fits$Thomas
  run <- function() {
    set.seed(7)
    vcov(fit, type = "bootstrap", nsim = 4)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  a <- run()
  future::plan(future::multisession, workers = 2)
  b <- run()
  expect_identical(a, b)
  expect_equal(colnames(a), names(coef(fit)))
  expect_true(all(diag(a) > 0))
  est <- attr(a, "estimates")
  expect_equal(dim(est), c(4L, 5L))
  expect_false(any(duplicated(est[, "kappa"])))
})

test_that("simulate, confint, plot, print and logLik", {
  fit <- fits$Thomas
  set.seed(3)
  sims <- simulate(fit, nsim = 2)
  expect_length(sims, 2L)
  expect_s3_class(sims[[1]], "ppp")
  ci <- confint(fit, type = "model", spacing = 10)
  se <- sqrt(diag(vcov(fit, spacing = 10)))
  expect_equal(unname(ci[, 2] - ci[, 1]), unname(2 * qnorm(0.975) * se))
  expect_error(confint(fit, parm = "kappa", spacing = 10), "`parm`")
  pdf(NULL); on.exit(dev.off())
  expect_invisible(plot(fit))
  expect_output(print(fit), "SE \\(Poisson\\)")
  expect_error(logLik(fit), "not defined")
})

test_that("bad input is refused with errors naming the argument", {
  small <- bei[1:9]
  f <- function(...) cluster_fit(...)
  expect_error(f(bei ~ elev + nosuch, data = bei.extra), "`data` has no covariate `nosuch`")
  shifted <- bei.extra
  shifted$elev <- shift(shifted$elev, c(200, 0))
  expect_error(f(bei ~ elev, data = shifted), "`data` covariate `elev` is NA at")
  expect_error(f(small ~ elev, data = bei.extra), "`formula` .*9 points")
  expect_error(f(bei ~ elev, data = bei.extra, rmax = 600), "`rmax`")
  expect_error(f(bei ~ elev, data = bei.extra, model = "Matern"), "`model`")
  expect_error(f(bei ~ elev, data = bei.extra, rmin = 200, rmax = 100), "`rmin`")
  expect_error(vcov(fits$Thomas, type = "sandwich"), "`type`")
  expect_error(vcov(fits$Thomas, type = "bootstrap", nsim = 1), "`nsim`")
})
