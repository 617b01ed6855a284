# Ktrans through .C, compared with identical() to the interpreted sums of
# helper-oracle.R (pair_bins, pair_rows, k_reference): bin k outer, centre i
# ascending, within a bin the neighbours j from the highest index down,
# each term edge(i, j) / lambda_j added to the centre's sum, the sum divided
# once by lambda_i and added to the running element; no neighbour table is
# used.

## ---- the call -------------------------------------------------------------------

ktrans <- function(x, y, par, max_t, code, ew = 0, ns = 0, parametric = 0L,
                   n = length(x), naok = FALSE) {
  out <- rep(-7.25, 105)  # elements 102..105 must come back as they went in
  res <- .C("Ktrans", as.integer(n), as.double(x), as.double(y), as.double(par),
            as.double(max_t), K = out, as.integer(code), as.double(ew), as.double(ns),
            as.integer(parametric), NAOK = naok, PACKAGE = "inhompp")
  expect_identical(res$K[102:105], rep(-7.25, 4))
  res$K[1:101]
}

## ---- random patterns, every code, both intensity branches ---------------------

set.seed(3101)
# Patterns in which most pairs are filed, so that a centre's bin lists hold
# several neighbours and their order shows in the sums; each with one
# coincident pair.
uniform <- function(n, xlim, ylim, extra_x = NULL, extra_y = NULL) {
  list(x = c(runif(n, xlim[1], xlim[2]), extra_x), y = c(runif(n, ylim[1], ylim[2]), extra_y))
}
in_rectangles <- function(n, rects) {
  r <- sample(nrow(rects), n, replace = TRUE)
  list(x = runif(n, rects[r, 1], rects[r, 3]), y = runif(n, rects[r, 2], rects[r, 4]))
}
big <- uniform(198, c(0, 1000), c(0, 500), c(400, 400), c(250, 250))
# Isotropic: also points near the corners, where radii pass the corner.
corner <- uniform(178, c(0, 1000), c(0, 500), c(runif(10, 0, 40), runif(10, 960, 1000), 300, 300),
                  c(runif(10, 0, 40), runif(10, 460, 500), 200, 200))
# Weed window: blocks 0 and 8, more than max_t apart, so only pairs of one
# block are filed, and those never have a zero overlap.
weedpts <- in_rectangles(200, weed_frames[c(1:5, 41:45), ])
weedpts$x[2] <- weedpts$x[1]
weedpts$y[2] <- weedpts$y[1]
spruce <- uniform(178, c(0, 56), c(0, 38), c(20, 20), c(10, 10))
whale <- uniform(178, c(0, 0.03), c(-0.0003, 0.0003), c(0.01, 0.01), c(0, 0))

weed_beta <- c(-1, 0.002, -3e-6, 2e-9)
big_beta <- c(-2, 0.003, -4e-6, 3e-9)
configs <- list(
  list(name = "weed", code = 0L, p = weedpts, max_t = 190, beta = weed_beta),
  list(name = "weed", code = 7L, p = weedpts, max_t = 190, beta = weed_beta),
  list(name = "weed", code = -1L, p = weedpts, max_t = 190, beta = weed_beta),
  list(name = "spruce", code = 1L, p = spruce, max_t = 70, beta = c(0.2, 0.05, -0.002, 1e-5)),
  list(name = "big", code = 2L, p = big, max_t = 600, beta = big_beta),
  list(name = "big", code = 3L, p = big, max_t = 1150, ew = 1000, ns = 500, beta = big_beta),
  list(name = "whale", code = 4L, p = whale, max_t = 0.031, beta = c(0.1, 200, -3e5, 1e9)),
  list(name = "corner", code = 5L, p = corner, max_t = 800, ew = 1000, ns = 500, beta = big_beta)
)

test_that("Ktrans is identical to the interpreted sums for every code and intensity branch", {
  weights <- list()
  for (cf in configs) {
    ew <- if (is.null(cf$ew)) 0 else cf$ew
    ns <- if (is.null(cf$ns)) 0 else cf$ns
    x <- cf$p$x
    y <- cf$p$y
    bin <- pair_bins(x, y, cf$max_t)
    rows <- pair_rows(bin)
    # Codes 0, 7 and -1 select one rule on one pattern: its weights once.
    key <- paste(cf$name, if (cf$code %in% 1:5) cf$code else "weed")
    if (is.null(weights[[key]])) weights[[key]] <- pair_weights(x, y, bin, cf$code, ew, ns)
    per_point <- runif(length(x), 0.5, 2)
    # Any non-zero flag selects the log-cubic model.
    cubic <- if (cf$code == 7L) -3L else 1L
    for (branch in list(list(par = per_point, parametric = 0L),
                        list(par = cf$beta, parametric = cubic))) {
      got <- ktrans(x, y, branch$par, cf$max_t, cf$code, ew, ns, branch$parametric)
      want <- k_reference(rows, weights[[key]], intensity(y, branch$par, branch$parametric))
      expect_identical(got, want, label = sprintf("code %d, parametric %d", cf$code,
                                                  branch$parametric))
    }
    # Most bin lists of a centre that hold anything hold several neighbours.
    expect_gt(sum(bin >= 0), 10000)
  }
})

test_that("without correction and with unit intensity the sums count ordered pairs", {
  x <- big$x
  y <- big$y
  got <- ktrans(x, y, rep(1, length(x)), 50, 2L)
  d <- sqrt(outer(x, x, "-")^2 + outer(y, y, "-")^2) / 0.5
  diag(d) <- Inf
  expect_identical(got, vapply(0:100, function(m) as.double(sum(d < m)), 0))
})

## ---- the fatal stop -----------------------------------------------------------------

test_that("a zero overlap area is an R error with the message line, and R goes on", {
  line <- "area of overlap is 0 h1: 10.000000 h2: 0.000000 p1: 0.000000 1.000000 p2 10.000000 1.000000"
  stopping <- function() ktrans(c(0, 10), c(1, 1), c(1, 1), 20, 3L, 10, 5)
  expect_error(.C("Ktrans", 2L, c(0, 10), c(1, 1), c(1, 1), 20, K = double(101), 3L, 10, 5, 0L,
                  PACKAGE = "inhompp"),
               line, fixed = TRUE)
  printed <- capture.output(err <- tryCatch(stopping(), error = function(e) e))
  expect_identical(printed, character(0))
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), line)  # no final newline
  expect_silent(tryCatch(stopping(), error = function(e) NULL))
  # The session goes on and the next call is exact.
  for (i in 1:3) expect_error(stopping(), line, fixed = TRUE)
  expect_identical(ktrans(c(1, 4), c(1, 3), c(1, 1), 10, 3L, 10, 5),
                   c(rep(0, 37), rep(1 / 21 + 1 / 21, 64)))
})

## ---- invalid max_t and coordinates ------------------------------------------------

test_that("zero, negative and non-number max_t file nothing but coincident pairs", {
  # Any filed pair of distinct points would stop the 10 x 10 translation.
  x <- c(1, 21, 3, 3)
  y <- c(1, 1, 4, 4)
  lam <- c(1, 1, 1, 1)
  zero <- rep(0, 101)
  expect_identical(ktrans(x, y, lam, 0, 3L, 10, 10), zero)
  expect_identical(ktrans(x, y, lam, NaN, 3L, 10, 10, naok = TRUE), zero)  # NAOK = TRUE: NaN
  # Negative width: distinct points have negative quotients; the coincident
  # pair's 0 / negative is -0.0, not below 0, so it is filed in bin 0.
  expect_identical(ktrans(x, y, lam, -50, 3L, 10, 10), c(0, rep(0.01 + 0.01, 100)))
  expect_identical(ktrans(x[1:3], y[1:3], lam[1:3], -50, 3L, 10, 10), zero)
  # Infinite max_t: every finite distance has quotient 0.
  expect_identical(ktrans(x, y, lam, Inf, 2L, naok = TRUE), c(0, rep(12, 100)))  # NAOK: Inf
})

test_that("pairs with non-number or infinite distances are never filed", {
  # NAOK = TRUE: the coordinates hold NaN and infinities.  Only (1, 1)-(4, 3)
  # has a finite distance (bin 36); every other pair would stop the 10 x 5
  # translation if it were filed.
  x <- c(1, NaN, 4, Inf, Inf, -Inf, 1e300)
  y <- c(1, 2, 3, 1, 5, 2, 1e300)
  expect_identical(ktrans(x, y, rep(1, 7), 10, 3L, 10, 5, naok = TRUE),
                   c(rep(0, 37), rep(1 / 21 + 1 / 21, 64)))
  expect_identical(ktrans(numeric(0), numeric(0), 1, 10, 3L, 10, 5), rep(0, 101))
  expect_identical(ktrans(5, 5, 1, 10, 3L, 10, 5), rep(0, 101))
})
