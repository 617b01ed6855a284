# Cross K-function (Ktrans_cross) and K-function derivative (dKtrans_dbeta)
# through .C, compared with identical() to an interpreted computation of the
# same sums: plain loops over the pairs in the order that fixes the rounding
# (bin outer, centre ascending, neighbours from the highest index down), with
# the edge corrections written out again here from their definitions.

## ---- exact constants ------------------------------------------------------

# num() and the fixed windows whale_frames, weed_frames: helper-windows.R.
k_pi <- num("3.141592653589793")

whale <- whale_frames
weed <- weed_frames

## ---- point-pair core ------------------------------------------------------

# min and max return the second argument unless the strict comparison holds
# (a NaN comparison counts as false).
strictly <- function(cmp) { cmp[is.na(cmp)] <- FALSE; cmp }
pick <- function(a1, a2, take_first) {
  n <- max(length(a1), length(a2))
  a1 <- rep_len(a1, n)
  out <- rep_len(a2, n)
  sel <- strictly(take_first(a1, out))
  out[sel] <- a1[sel]
  out
}
mn <- function(a1, a2) pick(a1, a2, `<`)
mx <- function(a1, a2) pick(a1, a2, `>`)

pair_distance <- function(x1, y1, x2, y2) {
  dx <- x1 - x2
  dy <- y1 - y2
  sqrt(dx * dx + dy * dy)
}

intensity <- function(y, par, parametric) {
  if (parametric == 0) return(par)
  exp(((par[1] + par[2] * y) + par[3] * (y * y)) + par[4] * y^3)
}

## ---- edge corrections (vectorised over pairs, centre first) ---------------

# Area of rectangle a intersected with rectangle b shifted by (h1, h2).
overlap <- function(a, b, h1, h2) {
  o1 <- mx(mn(a[3], b[3] + h1) - mx(a[1], b[1] + h1), 0)
  o2 <- mx(mn(a[4], b[4] + h2) - mx(a[2], b[2] + h2), 0)
  o1 * o2
}

translation <- function(area) {
  stopifnot(all(area != 0))  # a fixture with a zero overlap would stop the call
  1 / area
}

weight_rectangle <- function(x1, y1, x2, y2, ew, ns) {
  win <- c(0, 0, ew, ns)
  translation(0 + overlap(win, win, x2 - x1, y2 - y1))
}

weight_whale <- function(x1, y1, x2, y2) {
  h1 <- x2 - x1
  h2 <- y2 - y1
  area <- 0
  for (k in 1:31) area <- area + overlap(whale[k, ], whale[k, ], h1, h2)
  translation(area)
}

weight_weed <- function(x1, y1, x2, y2) {
  h1 <- x2 - x1
  h2 <- y2 - y1
  area <- 0
  for (b in 0:8) for (i in 1:5) for (j in 1:5) {
    area <- area + overlap(weed[5 * b + i, ], weed[5 * b + j, ], h1, h2)
  }
  translation(area)
}

weight_isotropic <- function(x1, y1, x2, y2, ew, ns) {
  d1 <- mn(x1, ew - x1)
  d2 <- mn(y1, ns - y1)
  d <- sqrt(d1 * d1 + d2 * d2)
  t1 <- pair_distance(x1, y1, x2, y2)
  arc <- function(dd, r) {  # 0 when the side is out of reach
    out <- numeric(length(dd))
    take <- !strictly(dd >= r)
    out[take] <- acos(dd[take] / r[take])
    out
  }
  w <- numeric(length(x1))
  inner <- strictly(t1 <= d)
  a1 <- arc(d1[inner], t1[inner])
  a2 <- arc(d2[inner], t1[inner])
  w[inner] <- 1 / (1 - (a1 + a2) / k_pi)
  o <- !inner
  a1 <- acos(d1[o] / t1[o])
  a2 <- acos(d2[o] / t1[o])
  w[o] <- 1 / (0.75 - 0.5 * (a1 + a2) / k_pi)
  w
}

# Pairs whose isotropic weight comes from the branch beyond the corner
# distance: the fixtures must reach it.
beyond_corner <- function(x1, y1, x2, y2, ew, ns) {
  d1 <- mn(x1, ew - x1)
  d2 <- mn(y1, ns - y1)
  sum(!strictly(pair_distance(x1, y1, x2, y2) <= sqrt(d1 * d1 + d2 * d2)))
}

edge_weight <- function(x1, y1, x2, y2, code, ew, ns) {
  switch(as.character(code),
    "1" = weight_rectangle(x1, y1, x2, y2, 56, 38),
    "2" = rep(1, length(x1)),
    "3" = weight_rectangle(x1, y1, x2, y2, ew, ns),
    "4" = weight_whale(x1, y1, x2, y2),
    "5" = weight_isotropic(x1, y1, x2, y2, ew, ns),
    weight_weed(x1, y1, x2, y2))
}

## ---- the sums ---------------------------------------------------------------

# The filed pairs (centre, neighbour, bin) among candidate pairs, with the
# distance taken in the given point order.
filed <- function(centre, nb, d, max_t) {
  q <- d / (max_t / 100)
  keep <- strictly(q >= 0 & q < 100)
  list(centre = centre[keep], nb = nb[keep], bin = floor(q[keep]))
}

# The per-point bin sums S(i, k) = (sum over the neighbours, highest index
# first, of weight / lambda_neighbour) / lambda_centre, one per (bin, centre)
# that has neighbours, in the order bin, centre ascending.
bin_sums <- function(pairs, weight, lam_centre, lam_nb) {
  o <- order(pairs$bin, pairs$centre, -pairs$nb)
  out_k <- out_i <- integer(length(o)); out_s <- numeric(length(o))
  g <- 0L; s <- 0; cur_k <- -1; cur_i <- -1
  for (t in o) {
    k <- pairs$bin[t]; i <- pairs$centre[t]
    if (k != cur_k || i != cur_i) {
      if (g > 0L) out_s[g] <- s / lam_centre[cur_i]
      g <- g + 1L; out_k[g] <- k; out_i[g] <- i
      s <- 0; cur_k <- k; cur_i <- i
    }
    s <- s + weight[t] / lam_nb[pairs$nb[t]]
  }
  if (g > 0L) out_s[g] <- s / lam_centre[cur_i]
  keep <- seq_len(g)
  list(bin = out_k[keep], centre = out_i[keep], s = out_s[keep])
}

# K values 0..100: each starts from the previous one, then the bin's S(i, k)
# are added centre by centre.  (A centre without neighbours adds 0.)
cumulate_K <- function(S) {
  K <- numeric(101)
  for (k in 0:99) {
    K[k + 2] <- K[k + 2] + K[k + 1]
    for (g in which(S$bin == k)) K[k + 2] <- K[k + 2] + S$s[g]
  }
  K
}

# Derivative values, 101 rows of p, row-major: S(i, k) * z[i, q] is added to
# the running value, and every row from 1 on is doubled at the end.
cumulate_dK <- function(S, Z) {
  p <- ncol(Z)
  v <- matrix(0, 101, p)
  for (k in 0:99) {
    for (q in 1:p) v[k + 2, q] <- v[k + 2, q] + v[k + 1, q]
    for (g in which(S$bin == k)) {
      for (q in 1:p) v[k + 2, q] <- S$s[g] * Z[S$centre[g], q] + v[k + 2, q]
    }
  }
  for (m in 2:101) for (q in 1:p) v[m, q] <- v[m, q] + v[m, q]
  as.vector(t(v))
}

ref_cross <- function(a, b, pari, parj, max_t, code, ew, ns, parametric) {
  ni <- length(a$x); nj <- length(b$x)
  I <- rep(seq_len(ni), each = nj)
  J <- rep(seq_len(nj), times = ni)
  pairs <- filed(I, J, pair_distance(a$x[I], a$y[I], b$x[J], b$y[J]), max_t)
  w <- edge_weight(a$x[pairs$centre], a$y[pairs$centre], b$x[pairs$nb], b$y[pairs$nb],
                   code, ew, ns)
  S <- bin_sums(pairs, w, intensity(a$y, pari, parametric), intensity(b$y, parj, parametric))
  list(K = cumulate_K(S), pairs = length(w),
       beyond = beyond_corner(a$x[pairs$centre], a$y[pairs$centre], b$x[pairs$nb],
                              b$y[pairs$nb], ew, ns))
}

# S(i, k) of the one-pattern estimators: every pair i < j under both points.
ref_one_pattern <- function(a, par, max_t, code, ew, ns, parametric) {
  n <- length(a$x)
  I <- rep(seq_len(n), each = n)
  J <- rep(seq_len(n), times = n)
  lower <- I < J
  d <- pair_distance(a$x[I[lower]], a$y[I[lower]], a$x[J[lower]], a$y[J[lower]])
  up <- filed(I[lower], J[lower], d, max_t)
  pairs <- list(centre = c(up$centre, up$nb), nb = c(up$nb, up$centre), bin = c(up$bin, up$bin))
  w <- edge_weight(a$x[pairs$centre], a$y[pairs$centre], a$x[pairs$nb], a$y[pairs$nb],
                   code, ew, ns)
  lam <- intensity(a$y, par, parametric)
  S <- bin_sums(pairs, w, lam, lam)
  S$beyond <- beyond_corner(a$x[pairs$centre], a$y[pairs$centre], a$x[pairs$nb],
                            a$y[pairs$nb], ew, ns)
  S
}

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
    list(x = runif(n, weed[r, 1], weed[r, 3]), y = runif(n, weed[r, 2], weed[r, 4]))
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
      area <- area + overlap(weed[5 * blk + i, ], weed[5 * blk + j, ], h1, h2)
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
