# Ktrans through .C, compared with identical() to an interpreted computation
# of the same sums written here: bin k outer, centre i ascending, within a
# bin the neighbours j from the highest index down, each term
# edge(i, j) / lambda_j added to the centre's sum, the sum divided once by
# lambda_i and added to the running element.  The intensity model and every
# edge correction are written out again below (the fixed windows in
# helper-windows.R); no neighbour table is used.

## ---- exact constants ----------------------------------------------------

# num(), frames(), whale_frames and weed_frames come from helper-windows.R.
k_pi <- num("3.141592653589793")

# The (unshifted, shifted) rectangle pairs of each window, in summation order.
whale_pairs <- list(A = whale_frames, B = whale_frames)
weed_index <- do.call(rbind, lapply(0:8, function(b) {
  ij <- expand.grid(j = 0:4, i = 0:4)  # j varies fastest: i outer, j inner
  cbind(a = 5 * b + ij$i + 1, b = 5 * b + ij$j + 1)
}))
weed_pairs <- list(A = weed_frames[weed_index[, "a"], ], B = weed_frames[weed_index[, "b"], ])

## ---- edge corrections -------------------------------------------------------
# Each rule is evaluated for a whole set of pairs at once: vectors p1 = (x1,
# y1), the centres, and p2 = (x2, y2), their neighbours.  Every element goes
# through the same operations in the same order as one pair alone would.

# The first argument only when the strict comparison holds, else the second
# (a comparison with a non-number selects the second).
pick_min <- function(a1, a2) {
  n <- max(length(a1), length(a2))
  a1 <- rep_len(a1, n)
  r <- rep_len(a2, n)
  k <- which(a1 < r)
  r[k] <- a1[k]
  r
}
pick_max <- function(a1, a2) {
  n <- max(length(a1), length(a2))
  a1 <- rep_len(a1, n)
  r <- rep_len(a2, n)
  k <- which(a1 > r)
  r[k] <- a1[k]
  r
}

# 1 / (area of A_t intersected with B_t shifted by p2 - p1, summed over the
# terms t in order).
translation <- function(pairs, x1, y1, x2, y2) {
  h1 <- x2 - x1
  h2 <- y2 - y1
  A <- pairs$A
  B <- pairs$B
  area <- 0
  for (t in seq_len(nrow(A))) {
    o1 <- pick_max(pick_min(A[t, 3], B[t, 3] + h1) - pick_max(A[t, 1], B[t, 1] + h1), 0)
    o2 <- pick_max(pick_min(A[t, 4], B[t, 4] + h2) - pick_max(A[t, 2], B[t, 2] + h2), 0)
    area <- area + o1 * o2
  }
  if (isTRUE(any(area == 0))) stop("the reference pattern has a pair with zero overlap")
  1 / area
}
one_rectangle <- function(ew, ns) {
  m <- matrix(c(0, 0, ew, ns), nrow = 1)
  list(A = m, B = m)
}

isotropic <- function(x1, y1, x2, y2, ew, ns) {
  d1 <- pick_min(x1, ew - x1)
  d2 <- pick_min(y1, ns - y1)
  d <- sqrt(d1 * d1 + d2 * d2)
  dx <- x1 - x2
  dy <- y1 - y2
  t1 <- sqrt(dx * dx + dy * dy)
  w <- numeric(length(t1))
  near <- which(t1 <= d)  # a tie goes to the first formula
  far <- setdiff(seq_along(t1), near)
  if (length(near)) {
    a1 <- numeric(length(near))
    a2 <- numeric(length(near))
    u <- which(!(d1[near] >= t1[near]))
    a1[u] <- acos(d1[near][u] / t1[near][u])
    u <- which(!(d2[near] >= t1[near]))
    a2[u] <- acos(d2[near][u] / t1[near][u])
    w[near] <- 1 / (1 - (a1 + a2) / k_pi)
  }
  if (length(far)) {
    a1 <- acos(d1[far] / t1[far])
    a2 <- acos(d2[far] / t1[far])
    w[far] <- 1 / (0.75 - 0.5 * (a1 + a2) / k_pi)
  }
  w
}

edge_weight <- function(code, x1, y1, x2, y2, ew, ns) {
  if (code == 1) return(translation(one_rectangle(56, 38), x1, y1, x2, y2))
  if (code == 2) return(rep(1, length(x1)))
  if (code == 3) return(translation(one_rectangle(ew, ns), x1, y1, x2, y2))
  if (code == 4) return(translation(whale_pairs, x1, y1, x2, y2))
  if (code == 5) return(isotropic(x1, y1, x2, y2, ew, ns))
  translation(weed_pairs, x1, y1, x2, y2)  # 0 and every other code
}

## ---- intensity and the K sums --------------------------------------------------

intensity <- function(y, par, parametric) {
  if (parametric == 0) return(par[seq_along(y)])
  lam <- numeric(length(y))
  for (i in seq_along(y)) {
    v <- y[i]
    lam[i] <- exp(((par[1] + par[2] * v) + par[3] * (v * v)) + par[4] * v^3)
  }
  lam
}

# The pair pass: bin of every pair, the integer part of d / width when
# 0 <= d / width < 100, else -1; never a point with itself.
pair_bins <- function(x, y, max_t) {
  width <- max_t / 100
  dx <- outer(x, x, "-")
  dy <- outer(y, y, "-")
  q <- sqrt(dx * dx + dy * dy) / width
  bin <- matrix(-1, length(x), length(x))
  ok <- !is.na(q) & q >= 0 & q < 100
  bin[ok] <- floor(q[ok])
  diag(bin) <- -1
  bin
}

# Edge weight of every ordered pair that has a bin, centre i first.  The
# weights do not depend on the intensity, so one matrix serves every branch.
pair_weights <- function(x, y, bin, code, ew, ns) {
  ij <- which(bin >= 0, arr.ind = TRUE)
  i <- ij[, 1]
  j <- ij[, 2]
  w <- matrix(NA_real_, length(x), length(x))
  w[ij] <- edge_weight(code, x[i], y[i], x[j], y[j], ew, ns)
  w
}

# Row i, bin k: the neighbours from the highest index down.
pair_rows <- function(bin) {
  lapply(seq_len(nrow(bin)), function(i) {
    js <- rev(which(bin[i, ] >= 0))
    split(js, factor(bin[i, js], levels = 0:99))
  })
}

k_reference <- function(rows, w, lam) {
  n <- length(rows)
  K <- numeric(101)
  for (k in 0:99) {
    acc <- 0 + K[k + 1]
    for (i in seq_len(n)) {
      s <- 0
      for (j in rows[[i]][[k + 1]]) s <- s + w[i, j] / lam[j]
      acc <- acc + s / lam[i]
    }
    K[k + 2] <- acc
  }
  K
}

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
