# Cross K-function (Ktrans_cross) and K-function derivative (dKtrans_dbeta)
# through .C, compared with identical() to the interpreted sums of
# helper-oracle.R (ref_cross, ref_one_pattern, cumulate_dK).

## ---- fixtures ---------------------------------------------------------------

# Per correction code: the window the points are drawn in (also sideEW and
# sideNS) and a max_t that keeps every filed shift inside a rectangle's
# overlap with its translate, so that no filed pair has a zero overlap area.
# Code 9 is outside 1 to 5 and selects the same window as code 0.
settings <- list(
  list(code = 0L, x0 = 0, x1 = 150, y0 = 0, y1 = 100, max_t = 15),
  list(code = 1L, x0 = 0, x1 = 56, y0 = 0, y1 = 38, max_t = 8),
  list(code = 2L, x0 = 0, x1 = 100, y0 = 0, y1 = 60, max_t = 10),
  list(code = 3L, x0 = 0, x1 = 100, y0 = 0, y1 = 60, max_t = 12),
  list(code = 4L, x0 = 0, x1 = 0.03, y0 = -0.0004, y1 = 0.0004, max_t = 0.0012),
  list(code = 5L, x0 = 0, x1 = 100, y0 = 0, y1 = 60, max_t = 20),
  list(code = 9L, x0 = 0, x1 = 150, y0 = 0, y1 = 100, max_t = 15)
)

# Clusters of five points, each within a tenth of a bin width of its cluster
# centre: a centre then meets most of a cluster in one bin, so the bins hold
# several terms and their order of addition shows in the last bits.
pattern <- function(n, s) {
  spread <- s$max_t / 1000
  cx <- rep(runif(n / 5, s$x0 + spread, s$x1 - spread), each = 5)
  cy <- rep(runif(n / 5, s$y0 + spread, s$y1 - spread), each = 5)
  list(x = cx + runif(n, -spread, spread), y = cy + runif(n, -spread, spread))
}

# Log-cubic coefficients scaled to the window height, so the intensity varies
# by a few times across it.
cubic <- function(s, b0) {
  h <- s$y1 - s$y0
  c(b0, 1.5 / h, -0.8 / h^2, 0.3 / h^3)
}

call_cross <- function(a, b, pari, parj, max_t, code, ew, ns, parametric) {
  .C("Ktrans_cross", length(a$x), as.double(a$x), as.double(a$y),
     length(b$x), as.double(b$x), as.double(b$y), as.double(pari), as.double(parj),
     as.double(max_t), K = double(101), as.integer(code), as.double(ew), as.double(ns),
     as.integer(parametric), PACKAGE = "inhompp")$K
}

call_K <- function(a, par, max_t, code, ew, ns, parametric) {
  .C("Ktrans", length(a$x), as.double(a$x), as.double(a$y), as.double(par),
     as.double(max_t), K = double(101), as.integer(code), as.double(ew), as.double(ns),
     as.integer(parametric), PACKAGE = "inhompp")$K
}

call_dK <- function(a, par, max_t, code, ew, ns, parametric, Z) {
  .C("dKtrans_dbeta", length(a$x), as.double(a$x), as.double(a$y), as.double(par),
     as.double(max_t), D = double(101 * ncol(Z)), as.integer(code), as.double(ew),
     as.double(ns), as.integer(parametric), as.double(t(Z)), ncol(Z),
     PACKAGE = "inhompp")$D
}

## ---- tests --------------------------------------------------------------------

test_that("Ktrans_cross matches the pair loops for every correction and both intensity branches", {
  set.seed(20240611)
  for (s in settings) {
    a <- pattern(140, s)
    b <- pattern(170, s)
    for (parametric in c(0L, 1L)) {
      if (parametric == 0L) {
        pari <- runif(140, 0.5, 3); parj <- runif(170, 0.2, 2)
      } else {
        pari <- cubic(s, 0.3); parj <- cubic(s, -0.4) * c(1, -1, 1, 2)
      }
      ref <- ref_cross(a, b, pari, parj, s$max_t, s$code, s$x1, s$y1, parametric)
      got <- call_cross(a, b, pari, parj, s$max_t, s$code, s$x1, s$y1, parametric)
      info <- sprintf("code %d, parametric %d", s$code, parametric)
      expect_gt(ref$pairs, 300)
      if (s$code == 5L) expect_gt(ref$beyond, 20)
      expect_true(identical(got, ref$K), info = info)
    }
  }
})

test_that("dKtrans_dbeta matches the pair loops for every correction and p = 1 to 3", {
  set.seed(77031)
  for (s in settings[1:6]) {
    a <- pattern(220, s)
    for (parametric in c(0L, 1L)) {
      par <- if (parametric == 0L) runif(220, 0.5, 3) else cubic(s, 0.2)
      S <- ref_one_pattern(a, par, s$max_t, s$code, s$x1, s$y1, parametric)
      expect_gt(length(S$s), 300)
      if (s$code == 5L) expect_gt(S$beyond, 20)
      Zall <- cbind(runif(220, -1, 2), rnorm(220), rep(c(1, 0.25), 110))
      for (p in 1:3) {
        Z <- Zall[, seq_len(p), drop = FALSE]
        got <- call_dK(a, par, s$max_t, s$code, s$x1, s$y1, parametric, Z)
        info <- sprintf("code %d, parametric %d, p %d", s$code, parametric, p)
        expect_true(identical(got, cumulate_dK(S, Z)), info = info)
      }
    }
  }
})

test_that("dKtrans_dbeta is minus the derivative of Ktrans in a log-linear intensity", {
  # A finite difference carries truncation and rounding errors, so this check
  # of meaning compares with a relative tolerance; the exact values are
  # checked above.  The weight must not depend on the centre (codes 2, 3).
  set.seed(5150)
  n <- 200
  a <- list(x = runif(n, 0, 1000), y = runif(n, 0, 500))
  Z <- cbind(1, a$x / 1000, a$y / 500)
  beta <- c(-1, 0.8, -0.5)
  lambda <- function(b) exp(as.vector(Z %*% b))
  h <- 1e-5
  for (code in c(2L, 3L)) {
    d <- matrix(call_dK(a, lambda(beta), 60, code, 1000, 500, 0L, Z), ncol = 3, byrow = TRUE)
    for (q in 1:3) {
      e <- replace(numeric(3), q, h)
      fd <- (call_K(a, lambda(beta + e), 60, code, 1000, 500, 0L) -
             call_K(a, lambda(beta - e), 60, code, 1000, 500, 0L)) / (2 * h)
      expect_gt(sum(d[, q] != 0), 90)
      expect_true(all(abs(-fd - d[, q]) <= 1e-6 * abs(d[, q])),
                  info = sprintf("code %d, beta %d", code, q))
    }
  }
})

test_that("the 45-rectangle window at shifts where different rectangles of a block overlap", {
  # The settings above (max_t 15) never reach a shift at which two different
  # rectangles of a weed block overlap.  Here the points lie in the rectangles
  # of blocks 0 and 8, which are more than max_t = 190 apart: every filed pair
  # joins two points of one block, so its shift carries a point of one
  # rectangle onto another (the overlap is never 0), and shifts beyond the
  # 30-wide gaps bring in the terms between rectangles.
  set.seed(4545)
  in_blocks <- function(n) {
    r <- sample(c(1:5, 41:45), n, replace = TRUE)
    list(x = runif(n, weed_frames[r, 1], weed_frames[r, 3]), y = runif(n, weed_frames[r, 2], weed_frames[r, 4]))
  }
  a <- in_blocks(130)
  b <- in_blocks(150)
  max_t <- 190
  between <- function(p, q) {
    I <- rep(seq_along(p$x), each = length(q$x))
    J <- rep(seq_along(q$x), times = length(p$x))
    f <- filed(I, J, pair_distance(p$x[I], p$y[I], q$x[J], q$y[J]), max_t)
    h1 <- q$x[f$nb] - p$x[f$centre]
    h2 <- q$y[f$nb] - p$y[f$centre]
    area <- 0
    for (blk in c(0, 8)) for (i in 1:5) for (j in setdiff(1:5, i)) {
      area <- area + overlap(weed_frames[5 * blk + i, ], weed_frames[5 * blk + j, ], h1, h2)
    }
    sum(area > 0)
  }
  expect_gt(between(a, b), 1000)
  expect_gt(between(a, a), 1000)
  h <- 500
  for (parametric in c(0L, 1L)) {
    if (parametric == 0L) {
      pari <- runif(130, 0.5, 3); parj <- runif(150, 0.2, 2)
    } else {
      pari <- c(0.3, 1.5 / h, -0.8 / h^2, 0.3 / h^3); parj <- c(-0.4, -1 / h, 0.5 / h^2, 0.2 / h^3)
    }
    info <- sprintf("parametric %d", parametric)
    ref <- ref_cross(a, b, pari, parj, max_t, 0L, 0, 0, parametric)
    expect_true(identical(call_cross(a, b, pari, parj, max_t, 0L, 0, 0, parametric), ref$K),
                info = info)
    S <- ref_one_pattern(a, pari, max_t, 0L, 0, 0, parametric)
    Z <- cbind(runif(130, -1, 2), rnorm(130))
    expect_true(identical(call_dK(a, pari, max_t, 0L, 0, 0, parametric, Z), cumulate_dK(S, Z)),
                info = info)
  }
})
