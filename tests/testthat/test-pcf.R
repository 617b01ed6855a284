# Pair correlation functions (gtrans, gtrans_cross) through .C, compared
# with identical() to the interpreted sums of helper-oracle.R
# (pcf_candidates, pcf_reference): every candidate pair of a centre taken
# bin by bin upwards and, within a bin, from the highest neighbour index
# down; kept when its distance lies strictly within the bandwidth of r_l;
# its term (weight * kernel) / (((r * 2 pi) * lambda_neighbour) *
# lambda_centre) added to element l in that order, centre by centre.

## ---- calls through .C ----------------------------------------------------------

call_gtrans <- function(x, y, par, max_t, bw, code, ew, ns, parametric, adaptive, type,
                        out = double(100)) {
  .C("gtrans", as.integer(length(x)), as.double(x), as.double(y), as.double(par),
     as.double(max_t), g = as.double(out), as.double(bw), as.integer(code), as.double(ew),
     as.double(ns), as.integer(parametric), as.integer(adaptive), as.integer(type),
     PACKAGE = "inhompp")$g
}

call_cross <- function(xi, yi, xj, yj, pari, parj, max_t, bw, code, ew, ns, parametric,
                       adaptive, type) {
  .C("gtrans_cross", as.integer(length(xi)), as.double(xi), as.double(yi),
     as.integer(length(xj)), as.double(xj), as.double(yj), as.double(pari),
     as.double(parj), as.double(max_t), g = double(100), as.double(bw), as.integer(code),
     as.double(ew), as.double(ns), as.integer(parametric), as.integer(adaptive),
     as.integer(type), PACKAGE = "inhompp")$g
}

## ---- fixtures ------------------------------------------------------------------

# Patterns in [0, 50] x [0, 30] with bin width 0.12 and bandwidth 0.6 (about
# five bins).  No selected pair is 12.6 or more apart, so every weighted
# shift overlaps: each weed rectangle (30 x 20) its own translate, the
# 56 x 38 and 50 x 30 rectangles themselves.  For the whale window (code 4)
# the same patterns are scaled by 1e-4: selected shifts stay below 0.00126,
# inside the 0.0394 x 0.00133 rectangle 1.
make_fixture <- function(code) {
  set.seed(20240 + code)
  s <- if (code == 4) 1e-4 else 1
  n <- 160
  x <- runif(n, 0, 50)
  y <- runif(n, 0, 30)
  x[n] <- x[7]  # coincident points
  y[n] <- y[7]
  ni <- 80
  nj <- 90
  xi <- runif(ni, 0, 50)
  yi <- runif(ni, 0, 30)
  xj <- c(xi[c(3, 11, 40)], runif(nj - 3, 0, 50))  # three coincident cross pairs
  yj <- c(yi[c(3, 11, 40)], runif(nj - 3, 0, 30))
  list(scale = s, max_t = 12 * s, bw = 0.6 * s, ew = 50 * s, ns = 30 * s,
       x = x * s, y = y * s, lam = runif(n, 0.05, 2),
       xi = xi * s, yi = yi * s, xj = xj * s, yj = yj * s,
       lami = runif(ni, 0.05, 2), lamj = runif(nj, 0.05, 2))
}

## ---- tests ---------------------------------------------------------------------

test_that("gtrans and gtrans_cross equal the interpreted sums bit for bit", {
  for (code in 0:5) {
    f <- make_fixture(code)
    one <- pcf_candidates(f$x, f$y, f$x, f$y, FALSE, f$max_t, f$bw, code, f$ew, f$ns)
    two <- pcf_candidates(f$xi, f$yi, f$xj, f$yj, TRUE, f$max_t, f$bw, code, f$ew, f$ns)
    for (type in 1:2) for (adaptive in 0:1) {
      info <- sprintf("code %d, kernel %d, adaptive %d", code, type, adaptive)
      g <- call_gtrans(f$x, f$y, f$lam, f$max_t, f$bw, code, f$ew, f$ns, 0, adaptive, type)
      expect_identical(g, pcf_reference(one, f$lam, f$lam, f$bw, adaptive, type), info = info)
      expect_gt(sum(g != 0), 90)
      gc <- call_cross(f$xi, f$yi, f$xj, f$yj, f$lami, f$lamj, f$max_t, f$bw, code, f$ew,
                       f$ns, 0, adaptive, type)
      expect_identical(gc, pcf_reference(two, f$lami, f$lamj, f$bw, adaptive, type), info = info)
      expect_gt(sum(gc != 0), 80)
    }
  }
})

test_that("parametric intensities, and kernel and correction codes outside the named ones", {
  # Codes 6 and -3 are the weed window, kernel codes 0 and 7 the uniform one.
  f <- make_fixture(0)
  par <- c(-1.5, 0.02, -1e-3, 2e-5)
  one <- pcf_candidates(f$x, f$y, f$x, f$y, FALSE, f$max_t, f$bw, 0, f$ew, f$ns)
  two <- pcf_candidates(f$xi, f$yi, f$xj, f$yj, TRUE, f$max_t, f$bw, 0, f$ew, f$ns)
  lam <- intensity(f$y, par, 1)
  g <- call_gtrans(f$x, f$y, par, f$max_t, f$bw, 6, f$ew, f$ns, 1, 1, 0)
  expect_identical(g, pcf_reference(one, lam, lam, f$bw, 1, 1))
  parj <- c(0.5, -0.01, 2e-4, -3e-6)
  gc <- call_cross(f$xi, f$yi, f$xj, f$yj, par, parj, f$max_t, f$bw, -3, f$ew, f$ns, -1, 0,
                   7)
  expect_identical(gc, pcf_reference(two, intensity(f$yi, par, 1), intensity(f$yj, parj, 1),
                                 f$bw, 0, 1))
})

test_that("a max_t too small for the bandwidth is an R error, and the session goes on", {
  printed <- capture.output(
    msg <- tryCatch(call_gtrans(c(0, 0.5), c(0, 0), c(1, 1), 1, 1.01, 2, 10, 10, 0, 0, 1,
                                out = rep(-1, 100)),
                    error = conditionMessage))
  expect_identical(msg, "max_ext_t too small")
  expect_identical(printed, character(0))

  # Bandwidth 1 with max_t 1 passes the check: at r_1 = 0.01 the pair at 0.5
  # gets the uniform value 1/2 once from each centre.
  term <- pcf_term(1, 0.5, 1 * 0.01, 1, 1)
  expect_identical(call_gtrans(c(0, 0.5), c(0, 0), c(1, 1), 1, 1, 2, 10, 10, 0, 0, 1)[1],
                   (0 + term) + term)

  # Two points (0, 0) and (3, 4), bandwidth 2, max_t 100: elements 4 to 6
  # hold two terms 0.25 / (2 pi l) each, all others 0.
  g <- call_gtrans(c(0, 3), c(0, 4), c(1, 1), 100, 2, 2, 10, 10, 0, 0, 1)
  expected <- numeric(100)
  for (l in 4:6) {
    term <- pcf_term(1, 0.25, l * 1, 1, 1)
    expected[l] <- (0 + term) + term
  }
  expect_identical(g, expected)
  gc <- call_cross(0, 0, 3, 4, 1, 1, 100, 2, 2, 10, 10, 0, 0, 1)
  expect_identical(gc + gc, g)
})

test_that("a zero overlap inside the estimators is an R error without output", {
  # Coincident points in a window of width 0 (code 3); with the adaptive
  # kernel they add 0, but their weight is still computed.
  printed <- capture.output(
    msg <- tryCatch(call_gtrans(c(1, 1), c(1, 1), c(1, 1), 100, 2.5, 3, 0, 10, 0, 1, 1),
                    error = conditionMessage))
  expect_identical(msg, paste("area of overlap is 0 h1: 0.000000 h2: 0.000000",
                              "p1: 1.000000 1.000000 p2 1.000000 1.000000"))
  expect_identical(printed, character(0))
  # Weed window (code 0): shift (0, 150) overlaps no rectangle of its block.
  printed <- capture.output(
    msg <- tryCatch(call_cross(0, 0, 0, 150, 1, 1, 100, 150, 0, 0, 0, 0, 0, 1),
                    error = conditionMessage))
  expect_identical(msg, "area of overlap is 0")
  expect_identical(printed, character(0))
})

test_that("the 45-rectangle window at shifts where different rectangles of a block overlap", {
  # The fixtures above keep every weighted shift below 12.6, where a weed
  # rectangle overlaps only its own translate.  Here the points lie in the
  # rectangles of blocks 0 and 8, more than 500 apart (beyond the 200 bins of
  # max_t 100): every filed pair joins two points of one block, so its shift
  # carries a point of one rectangle onto another and the overlap is never 0,
  # and shifts beyond the 30-wide gaps bring in the terms between rectangles.
  set.seed(4546)
  in_blocks <- function(n) {
    r <- sample(c(1:5, 41:45), n, replace = TRUE)
    list(x = runif(n, weed_frames[r, 1], weed_frames[r, 3]),
         y = runif(n, weed_frames[r, 2], weed_frames[r, 4]))
  }
  a <- in_blocks(120)
  pi_ <- in_blocks(70)
  pj <- in_blocks(80)
  max_t <- 100
  bw <- 3
  lam <- runif(120, 0.05, 2)
  lami <- runif(70, 0.05, 2)
  lamj <- runif(80, 0.05, 2)
  one <- pcf_candidates(a$x, a$y, a$x, a$y, FALSE, max_t, bw, 0, 0, 0)
  two <- pcf_candidates(pi_$x, pi_$y, pj$x, pj$y, TRUE, max_t, bw, 0, 0, 0)
  between <- function(p, xi, yi, xj, yj) {
    near <- p$d < max_t + bw
    h1 <- xj[p$J[near]] - xi[p$I[near]]
    h2 <- yj[p$J[near]] - yi[p$I[near]]
    area <- numeric(length(h1))
    for (g in c(0, 8)) for (i in 1:5) for (j in setdiff(1:5, i)) {
      area <- area + overlap(weed_frames[5 * g + i, ], weed_frames[5 * g + j, ], h1, h2)
    }
    sum(area > 0)
  }
  expect_gt(between(one, a$x, a$y, a$x, a$y), 500)
  expect_gt(between(two, pi_$x, pi_$y, pj$x, pj$y), 200)
  for (type in 1:2) for (adaptive in 0:1) {
    info <- sprintf("kernel %d, adaptive %d", type, adaptive)
    g <- call_gtrans(a$x, a$y, lam, max_t, bw, 0, 0, 0, 0, adaptive, type)
    expect_identical(g, pcf_reference(one, lam, lam, bw, adaptive, type), info = info)
    expect_gt(sum(g != 0), 90)
    gc <- call_cross(pi_$x, pi_$y, pj$x, pj$y, lami, lamj, max_t, bw, 0, 0, 0, 0,
                     adaptive, type)
    expect_identical(gc, pcf_reference(two, lami, lamj, bw, adaptive, type), info = info)
    expect_gt(sum(gc != 0), 90)
  }
})
