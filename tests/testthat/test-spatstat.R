## The estimators against their spatstat counterparts on spatstat's data
## sets, and against the interpreted pair sums of helper-oracle.R under the
## front end's counting rule (d <= r (1 + 1e-9)) at every r.
##
## spatstat counts d <= r too, but a pair whose distance ties r lands on
## either side of it in the last bits, so the two are compared at the r
## where no pair distance lies within 1e-8 (relative) of r, to 1e-8
## relative; at the other r the oracle is the reference.

skip_if_not_installed("spatstat.explore")
skip_if_not_installed("spatstat.model")
suppressPackageStartupMessages({
  library(spatstat.geom)
  library(spatstat.explore)
  library(spatstat.model)  # a fitted model is refitted by a call to ppm() or kppm()
})
redwood <- spatstat.data::redwood
lansing <- spatstat.data::lansing
bei <- spatstat.data::bei
bei.extra <- spatstat.data::bei.extra
amacrine <- spatstat.data::amacrine
betacells <- spatstat.data::betacells
betatypes <- betacells
marks(betatypes) <- marks(betacells)$type   # the cell types (on, off)

# The r at which some pair of X (of I and J when given) lies within 1e-8.
tied_r <- function(X, r) {
  d <- closepairs(X, max(r) * 1.01, what = "ijd", twice = FALSE)$d
  vapply(r, function(v) any(abs(d - v) <= 1e-8 * v), TRUE)
}

# Our columns against spatstat's at the r where spatstat's value is positive
# and no pair ties r; at least `min_r` values of r take part.
expect_spatstat <- function(ours, theirs, X, cols = c("trans", "iso"), tol = 1e-8,
                            min_r = 40) {
  expect_identical(ours$r, theirs$r)
  use <- !tied_r(X, ours$r)
  for (col in cols) {
    b <- theirs[[col]]
    ok <- use & is.finite(b) & b > 0
    expect_gte(sum(ok), min_r)
    rel <- abs(ours[[col]][ok] - b[ok]) / b[ok]
    expect_lte(max(rel), tol, label = paste(col, "max relative difference"))
  }
}

test_that("k_inhom agrees with Kinhom: lambda omitted, renormalised, several corrections", {
  K <- k_inhom(redwood, rmax = 0.23)
  expect_identical(names(K), c("r", "theo", "trans", "iso"))
  expect_identical(attr(K, "valu"), "iso")
  expect_spatstat(K, Kinhom(redwood, r = K$r, correction = c("isotropic", "translate")), redwood)
  ## Options of the kernel estimate and of the renormalisation.
  K <- k_inhom(redwood, rmax = 0.23, sigma = 0.08, leaveoneout = FALSE, normpower = 2,
               correction = "all")
  Ks <- Kinhom(redwood, r = K$r, sigma = 0.08, leaveoneout = FALSE, normpower = 2,
               correction = c("isotropic", "translate"))
  expect_spatstat(K, Ks, redwood)
  K <- k_inhom(redwood, rmax = 0.23, renormalise = FALSE, correction = "best",
               varcov = diag(c(0.01, 0.005)))
  expect_identical(names(K), c("r", "theo", "iso"))
  expect_spatstat(K, Kinhom(redwood, r = K$r, renormalise = FALSE, correction = "iso",
                            varcov = diag(c(0.01, 0.005))), redwood, "iso")
  ## A window that does not start at the origin.
  K <- k_inhom(betacells, rmax = 123.4, sigma = 60)
  expect_spatstat(K, Kinhom(betacells, r = K$r, sigma = 60,
                            correction = c("isotropic", "translate")), betacells)
  L <- l_inhom(betacells, rmax = 123.4, sigma = 60)
  Ls <- Linhom(betacells, r = L$r, sigma = 60, correction = c("isotropic", "translate"))
  expect_spatstat(L, Ls, betacells)
})

test_that("a fitted model is refitted to the pattern and gives leave-one-out values, as in Kinhom", {
  fit <- spatstat.model::ppm(bei ~ elev + grad, data = bei.extra)
  K <- k_inhom(bei, fit, rmax = 12.34)
  ## spatstat 3.0-6 warns that it reached updateData.default, then refits.
  Ks <- suppressWarnings(Kinhom(bei, fit, r = K$r, correction = c("isotropic", "translate")))
  expect_spatstat(K, Ks, bei)
  K0 <- k_inhom(bei, fit, rmax = 12.34, update = FALSE, leaveoneout = FALSE,
                correction = "trans")
  Ks0 <- Kinhom(bei, fit, r = K$r, update = FALSE, leaveoneout = FALSE,
                correction = "trans")
  expect_spatstat(K0, Ks0, bei, "trans")
  ## A cluster model.
  kf <- spatstat.model::kppm(redwood ~ x, "Thomas")
  K <- k_inhom(redwood, kf, rmax = 0.23)
  Ks <- suppressWarnings(Kinhom(redwood, kf, r = K$r, correction = c("isotropic", "translate")))
  expect_spatstat(K, Ks, redwood)
})

test_that("k_cross_inhom, k_dot_inhom and k_multi_inhom agree with Kcross.inhom, Kdot.inhom and Kmulti.inhom", {
  rl <- 0.1234567  # the lansing coordinates are rounded to 0.001: most grid r tie
  K <- k_cross_inhom(lansing, "hickory", "maple", rmax = rl)
  expect_spatstat(K, Kcross.inhom(lansing, "hickory", "maple", r = K$r), lansing)
  lam_h <- density(split(lansing)$hickory, sigma = 0.1, at = "points")
  lam_m <- density(split(lansing)$maple, sigma = 0.1, at = "points")
  K <- k_cross_inhom(lansing, "hickory", "maple", lam_h, lam_m, rmax = rl)
  expect_spatstat(K, Kcross.inhom(lansing, "hickory", "maple", lam_h, lam_m, r = K$r), lansing)
  K <- k_dot_inhom(lansing, "hickory", rmax = rl)
  expect_spatstat(K, Kdot.inhom(lansing, "hickory", r = K$r), lansing)
  I <- marks(lansing) %in% c("hickory", "maple")
  J <- marks(lansing) %in% c("maple", "redoak")
  K <- k_multi_inhom(lansing, I, J, rmax = rl, sigma = 0.12)
  expect_spatstat(K, Kmulti.inhom(lansing, I, J, r = K$r, sigma = 0.12), lansing)
  K <- k_cross_inhom(amacrine, rmax = 0.2345)
  expect_spatstat(K, Kcross.inhom(amacrine, r = K$r), amacrine)
  K <- k_dot_inhom(amacrine, "on", rmax = 0.2345)
  expect_spatstat(K, Kdot.inhom(amacrine, "on", r = K$r), amacrine)
  K <- k_cross_inhom(betatypes, "off", "on", rmax = 123.4, sigma = 80)
  expect_spatstat(K, Kcross.inhom(betatypes, "off", "on", r = K$r, sigma = 80), betatypes)
  ## A fitted multitype model, refitted and leave-one-out for both types.
  fit <- spatstat.model::ppm(amacrine ~ marks + x)
  K <- k_cross_inhom(amacrine, "off", "on", fit, fit, rmax = 0.2345)
  Ks <- suppressWarnings(Kcross.inhom(amacrine, "off", "on", fit, fit, r = K$r))
  expect_spatstat(K, Ks, amacrine)
})

## ## k_cross_inhom with i == j counted every point with itself
test_that("cross K of a type with itself no longer pairs each point with itself", {
  hick <- split(lansing)$hickory
  d <- as.numeric(density(hick, sigma = 0.1, at = "points"))
  K <- k_cross_inhom(lansing, "hickory", "hickory", d, d, rmax = 0.2)
  ## It is the one-type estimate of the hickories, bit for bit, from r > 0
  ## on.  At r = 0 each follows its spatstat counterpart: Kinhom counts the
  ## coincident hickories there, Kcross.inhom does not.
  K1 <- k_inhom(hick, d, rmax = 0.2, renormalise = FALSE)
  expect_identical(K$trans[-1], K1$trans[-1])
  expect_identical(K$iso[-1], K1$iso[-1])
  expect_identical(K$iso[1], 0)
  expect_gt(K1$iso[1], 0)
  ## At r = 0.002 it was 33 times spatstat's value.  Most r of this grid
  ## tie pairs of the rounded coordinates, so spatstat is compared on a grid
  ## that ties none.
  Kr <- k_cross_inhom(lansing, "hickory", "hickory", d, d, rmax = 0.1234567)
  expect_spatstat(Kr, Kcross.inhom(lansing, "hickory", "hickory", d, d, r = Kr$r), lansing)
  ## With two different intensities the within-type sum still has no self-pairs.
  Kd <- k_cross_inhom(lansing, "hickory", "hickory", d, 2 * d, rmax = 0.1234567)
  expect_equal(Kd$trans, Kr$trans / 2, tolerance = 1e-14)
})

## ## tied pair distances were counted on either side of r
test_that("every pair whose distance ties r is counted at r", {
  ## redwood's coordinates are whole multiples of 0.001, so with r_m =
  ## m / 1000 a pair counts at r_m exactly when a^2 + b^2 <= m^2 for its
  ## separations a, b in thousandths: an integer count.  92 ordered pairs lie
  ## exactly at a distance of the grid (r = 0.02, 0.04, 0.06, 0.08, 0.1).
  K <- k_inhom(redwood, rep(1, 62), rmax = 0.1, correction = "none", raw = TRUE)
  a <- round(outer(redwood$x, redwood$x, "-") * 1000)
  b <- round(outer(redwood$y, redwood$y, "-") * 1000)
  q <- a^2 + b^2
  diag(q) <- Inf
  counts <- vapply(0:100, function(m) if (m == 0) 0 else as.double(sum(q <= m^2)), 0)
  expect_identical(sum(vapply(1:100, function(m) sum(q == m^2), 0)), 92)
  expect_identical(K$un, counts)
  ## At r = 0.02 all 18 ordered pairs at that distance count (spatstat's
  ## Kinhom counted about a ninth of them).
  expect_identical(K$un[21] - K$un[20], 18)
})

test_that("the sums equal the interpreted pair sums with d <= r (1 + 1e-9) at every r", {
  with_shift <- function(X) list(x = X$x - X$window$xrange[1], y = X$y - X$window$yrange[1],
                                 ew = diff(X$window$xrange), ns = diff(X$window$yrange))
  ## One pattern (redwood, ties included) and a window away from the origin.
  for (case in list(list(X = redwood, rmax = 0.2), list(X = betacells, rmax = 150))) {
    P <- with_shift(case$X)
    lam <- seq(0.5, 2, length.out = length(P$x))
    K <- k_inhom(case$X, lam, rmax = case$rmax, correction = c("translate", "isotropic"),
                 raw = TRUE)
    for (code in c(3L, 5L)) {
      want <- inclusive_K(P, lam, P, lam, case$rmax, code, P$ew, P$ns, cross = FALSE)
      expect_identical(K[[if (code == 3L) "trans" else "iso"]], want)
    }
  }
  ## The hickories of lansing with themselves (i == j; 272 ordered pairs at
  ## a distance of the grid), and the 544 bei trees of a 250 m square with a
  ## fitted intensity (62 ordered pairs at a grid distance).
  P <- with_shift(lansing)
  hick <- which(marks(lansing) == "hickory")
  lam_h <- 700 + 200 * P$x[hick]
  K <- k_cross_inhom(lansing, "hickory", "hickory", lam_h, lam_h, rmax = 0.05, raw = TRUE,
                     correction = c("translate", "isotropic"))
  a <- list(x = P$x[hick], y = P$y[hick])
  expect_identical(K$trans, inclusive_K(a, lam_h, a, lam_h, 0.05, 3L, P$ew, P$ns, FALSE))
  expect_identical(K$iso, inclusive_K(a, lam_h, a, lam_h, 0.05, 5L, P$ew, P$ns, FALSE))
  sq <- bei[owin(c(0, 250), c(0, 250))]
  fit <- spatstat.model::ppm(bei ~ elev + grad, data = bei.extra)
  lam_sq <- as.numeric(predict(fit, locations = sq))
  K <- k_inhom(sq, lam_sq, rmax = 20, raw = TRUE, correction = c("translate", "isotropic"))
  P <- with_shift(sq)
  expect_identical(K$trans, inclusive_K(P, lam_sq, P, lam_sq, 20, 3L, P$ew, P$ns, FALSE))
  expect_identical(K$iso, inclusive_K(P, lam_sq, P, lam_sq, 20, 5L, P$ew, P$ns, FALSE))
  ## Two types: every pair of an "on" and an "off" cell of amacrine.
  P <- with_shift(amacrine)
  on <- which(marks(amacrine) == "on"); off <- which(marks(amacrine) == "off")
  lam_on <- 1 + P$x[on]; lam_off <- 2 - P$y[off]
  K <- k_cross_inhom(amacrine, "on", "off", lam_on, lam_off, rmax = 0.2,
                     correction = c("translate", "isotropic"), raw = TRUE)
  a <- list(x = P$x[on], y = P$y[on]); b <- list(x = P$x[off], y = P$y[off])
  expect_identical(K$trans, inclusive_K(a, lam_on, b, lam_off, 0.2, 3L, P$ew, P$ns, TRUE))
  expect_identical(K$iso, inclusive_K(a, lam_on, b, lam_off, 0.2, 5L, P$ew, P$ns, TRUE))
  ## Dot and multi add the sums of disjoint parts (two-pattern sums and the
  ## one-pattern sum of the shared points): the same pairs, in another order
  ## of addition than one pass over them, hence a relative 1e-13.
  lam_dot <- 3 + P$x
  K <- k_dot_inhom(amacrine, "on", lam_on, lam_dot, rmax = 0.2, raw = TRUE,
                   correction = c("translate", "isotropic"))
  for (code in c(3L, 5L)) {
    want <- inclusive_multi(P, on, seq_along(P$x), lam_on, lam_dot, 0.2, code)
    got <- K[[if (code == 3L) "trans" else "iso"]]
    expect_equal(got, want, tolerance = 1e-13)
    expect_gt(sum(got > 0), 90)
  }
  I <- c(on[1:60], off[1:40]); J <- c(on[31:100], off[21:90])
  lamI <- 1 + P$x[I]; lamJ <- 2 + P$y[J]
  K <- k_multi_inhom(amacrine, I, J, lamI[order(I)], lamJ[order(J)], rmax = 0.2, raw = TRUE,
                     correction = "translate")
  expect_equal(K$trans, inclusive_multi(P, sort(I), sort(J), lamI[order(I)], lamJ[order(J)],
                                        0.2, 3L), tolerance = 1e-13)
})

test_that("pcf_inhom and pcf_cross_inhom agree with pcfinhom and pcfcross.inhom to their binned smoothing", {
  ## spatstat smooths the pair distances with density.default, which bins
  ## them linearly onto a grid of 512 points before the kernel: an error
  ## second order in grid step / bandwidth, below 0.5 % here at r >= h (our
  ## sums are exact kernel sums).  Compared at r >= h to 2 %.
  close_pcf <- function(g, gs, cols) {
    h <- attr(g, "bandwidth")
    for (col in cols) {
      b <- gs[[col]][-1]
      ok <- g$r >= h & b > 0
      expect_gt(sum(ok), 60)
      expect_lte(max(abs(g[[col]][ok] - b[ok]) / b[ok]), 0.02, label = col)
    }
  }
  g <- pcf_inhom(redwood, rmax = 0.2)
  expect_identical(names(g), c("r", "theo", "trans", "iso"))
  close_pcf(g, pcfinhom(redwood, r = c(0, g$r), bw = attr(g, "bandwidth") / sqrt(5)),
            c("trans", "iso"))
  fit <- spatstat.model::ppm(bei ~ elev + grad, data = bei.extra)
  g <- pcf_inhom(bei, fit, rmax = 30)
  gs <- suppressWarnings(pcfinhom(bei, fit, r = c(0, g$r), bw = attr(g, "bandwidth") / sqrt(5)))
  close_pcf(g, gs, c("trans", "iso"))
  g <- pcf_cross_inhom(amacrine, "on", "off", rmax = 0.2)
  gs <- pcfcross.inhom(amacrine, "on", "off", r = c(0, g$r),
                       bw = attr(g, "bandwidth") / sqrt(5))
  close_pcf(g, gs, c("trans", "iso"))
  ## The same type twice is the one-type estimate of that type.
  lam <- as.numeric(density(split(amacrine)$on, at = "points"))
  g <- pcf_cross_inhom(amacrine, "on", "on", lam, lam, rmax = 0.2, correction = "trans")
  expect_identical(g$trans, pcf_inhom(split(amacrine)$on, lam, rmax = 0.2,
                                      bandwidth = attr(g, "bandwidth"),
                                      renormalise = FALSE, correction = "trans")$trans)
})

test_that("envelope(fit, k_inhom, lambda = fit) re-estimates the intensity for every simulated pattern", {
  X <- redwood
  fit <- spatstat.model::ppm(X ~ x)
  set.seed(7)
  E <- envelope(fit, k_inhom, lambda = fit, rmax = 0.2, nsim = 4, savefuns = TRUE,
                savepatterns = TRUE, verbose = FALSE)
  expect_identical(E$obs, k_inhom(X, fit, rmax = 0.2)$iso)
  sims <- attr(E, "simpatterns")
  funs <- attr(E, "simfuns")
  for (k in 1:2) {
    Y <- sims[[k]]
    refitted <- k_inhom(Y, fit, rmax = 0.2)$iso
    expect_identical(funs[[paste0("sim", k)]], refitted)
    fixed <- k_inhom(Y, predict(fit, locations = Y), rmax = 0.2)$iso
    expect_false(identical(refitted, fixed))
  }
  ## A vector of intensities fits the data only: the message says so.
  expect_error(k_inhom(sims[[1]], fitted(fit), rmax = 0.2),
               "a vector of intensities fits one pattern only")
})
