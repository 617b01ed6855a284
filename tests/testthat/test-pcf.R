# Pair correlation functions (gtrans, gtrans_cross) through .C, compared
# with identical() to an interpreted computation written here from the
# definitions: every candidate pair of a centre taken bin by bin upwards
# and, within a bin, from the highest neighbour index down; kept when its
# distance lies strictly within the bandwidth of r_l; its term
# (weight * kernel) / (((r * 2 pi) * lambda_neighbour) * lambda_centre)
# added to element l in that order, centre by centre.  The kernels and the
# edge corrections are written out again below, independently of the C++.

## ---- constants and the C comparisons -------------------------------------

two_pi <- 2 * pi  # the double nearest 2 pi: pi is the double nearest pi

# num() and the fixed windows whale_frames, weed_frames: helper-windows.R.

# The first argument only when the strict comparison holds, else the second.
cmin <- function(a1, a2) ifelse(a1 < a2, a1, a2)
cmax <- function(a1, a2) ifelse(a1 > a2, a1, a2)

## ---- windows ----------------------------------------------------------------

# One rectangle per row: xmin, ymin, xmax, ymax.
as_frames <- function(v) matrix(v, ncol = 4, byrow = TRUE)

## ---- edge weights of ordered pairs (centre first) ----------------------------

overlap_term <- function(a, b, h1, h2) {
  o1 <- cmax(cmin(a[3], b[3] + h1) - cmax(a[1], b[1] + h1), 0)
  o2 <- cmax(cmin(a[4], b[4] + h2) - cmax(a[2], b[2] + h2), 0)
  o1 * o2
}

# Groups of `size` rectangles: every ordered pair within a group, i outer.
translation <- function(frames, size, h1, h2) {
  area <- numeric(length(h1))
  for (g in seq_len(nrow(frames) / size)) {
    rows <- (g - 1) * size + seq_len(size)
    for (i in rows) for (j in rows) {
      area <- area + overlap_term(frames[i, ], frames[j, ], h1, h2)
    }
  }
  # The fixtures keep every weighted pair away from the fatal stop.
  stopifnot(all(area != 0))
  1 / area
}

isotropic <- function(x1, y1, x2, y2, ew, ns) {
  d1 <- cmin(x1, ew - x1)
  d2 <- cmin(y1, ns - y1)
  d <- sqrt(d1 * d1 + d2 * d2)
  dx <- x1 - x2
  dy <- y1 - y2
  t1 <- sqrt(dx * dx + dy * dy)
  arc <- function(di, use) {
    a <- numeric(length(di))
    a[use] <- acos(di[use] / t1[use])
    a
  }
  near <- t1 <= d
  a1 <- arc(d1, !near | !(d1 >= t1))
  a2 <- arc(d2, !near | !(d2 >= t1))
  ifelse(near, 1 / (1 - (a1 + a2) / pi), 1 / (0.75 - 0.5 * (a1 + a2) / pi))
}

edge_weights <- function(x1, y1, x2, y2, code, ew, ns) {
  h1 <- x2 - x1
  h2 <- y2 - y1
  one <- function(w, h) as_frames(c(0, 0, w, h))
  if (code == 1) return(translation(one(56, 38), 1, h1, h2))
  if (code == 2) return(rep(1, length(h1)))
  if (code == 3) return(translation(one(ew, ns), 1, h1, h2))
  if (code == 4) return(translation(whale_frames, 1, h1, h2))
  if (code == 5) return(isotropic(x1, y1, x2, y2, ew, ns))
  translation(weed_frames, 5, h1, h2)
}

## ---- kernels -------------------------------------------------------------------

kernel_values <- function(r, d, bw, adaptive, type) {
  t <- r - d
  h <- if (adaptive == 0) bw else cmin(bw, r)
  inside <- h > abs(t)
  if (type == 2) {
    q <- t / h
    ifelse(inside, (0.75 / h) * (1 - q * q), 0)
  } else {
    ifelse(inside, 1 / (h + h), 0)
  }
}

## ---- the reference sums --------------------------------------------------------

# The candidate pairs of every centre, in the order the table presents them:
# centre ascending, bin ascending, neighbour index descending.  Only pairs
# with a quotient in [0, 200) have a bin.  Weights are computed once per
# ordered pair, for the pairs that some r_l can select.
candidates <- function(xi, yi, xj, yj, cross, max_t, bw, code, ew, ns) {
  disc <- max_t / 100
  I <- rep(seq_along(xi), each = length(xj))
  J <- rep(seq_along(xj), times = length(xi))
  if (!cross) {
    keep <- I != J
    I <- I[keep]
    J <- J[keep]
  }
  dx <- xi[I] - xj[J]
  dy <- yi[I] - yj[J]
  d <- sqrt(dx * dx + dy * dy)
  q <- d / disc
  keep <- q >= 0 & q < 200
  o <- order(I[keep], floor(q[keep]), -J[keep])
  p <- list(I = I[keep][o], J = J[keep][o], d = d[keep][o], bin = floor(q[keep])[o],
            disc = disc)
  w <- rep(NA_real_, length(p$d))
  near <- p$d < max_t + bw
  w[near] <- edge_weights(xi[p$I[near]], yi[p$I[near]], xj[p$J[near]], yj[p$J[near]],
                          code, ew, ns)
  p$w <- w
  p
}

pcf_term <- function(e, kv, r, lambda_neighbour, lambda_centre) {
  (e * kv) / (((r * two_pi) * lambda_neighbour) * lambda_centre)
}

reference <- function(p, lami, lamj, bw, adaptive, type) {
  s <- trunc(bw / p$disc)
  out <- numeric(100)
  for (l in 1:100) {
    r <- l * p$disc
    lower <- max(l - 1 - s, 0)
    upper <- min(l + s, 199)
    sel <- which(p$bin >= lower & p$bin <= upper & bw > abs(r - p$d))
    kv <- kernel_values(r, p$d[sel], bw, adaptive, type)
    e <- p$w[sel]
    stopifnot(!anyNA(e))
    term <- pcf_term(e, kv, r, lamj[p$J[sel]], lami[p$I[sel]])
    acc <- 0
    for (v in term) acc <- acc + v
    out[l] <- acc
  }
  out
}

intensity <- function(y, par, parametric) {
  if (parametric == 0) return(par)
  exp(((par[1] + par[2] * y) + par[3] * (y * y)) + par[4] * y^3)
}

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
    one <- candidates(f$x, f$y, f$x, f$y, FALSE, f$max_t, f$bw, code, f$ew, f$ns)
    two <- candidates(f$xi, f$yi, f$xj, f$yj, TRUE, f$max_t, f$bw, code, f$ew, f$ns)
    for (type in 1:2) for (adaptive in 0:1) {
      info <- sprintf("code %d, kernel %d, adaptive %d", code, type, adaptive)
      g <- call_gtrans(f$x, f$y, f$lam, f$max_t, f$bw, code, f$ew, f$ns, 0, adaptive, type)
      expect_identical(g, reference(one, f$lam, f$lam, f$bw, adaptive, type), info = info)
      expect_gt(sum(g != 0), 90)
      gc <- call_cross(f$xi, f$yi, f$xj, f$yj, f$lami, f$lamj, f$max_t, f$bw, code, f$ew,
                       f$ns, 0, adaptive, type)
      expect_identical(gc, reference(two, f$lami, f$lamj, f$bw, adaptive, type), info = info)
      expect_gt(sum(gc != 0), 80)
    }
  }
})

test_that("parametric intensities, and kernel and correction codes outside the named ones", {
  # Codes 6 and -3 are the weed window, kernel codes 0 and 7 the uniform one.
  f <- make_fixture(0)
  par <- c(-1.5, 0.02, -1e-3, 2e-5)
  one <- candidates(f$x, f$y, f$x, f$y, FALSE, f$max_t, f$bw, 0, f$ew, f$ns)
  two <- candidates(f$xi, f$yi, f$xj, f$yj, TRUE, f$max_t, f$bw, 0, f$ew, f$ns)
  lam <- intensity(f$y, par, 1)
  g <- call_gtrans(f$x, f$y, par, f$max_t, f$bw, 6, f$ew, f$ns, 1, 1, 0)
  expect_identical(g, reference(one, lam, lam, f$bw, 1, 1))
  parj <- c(0.5, -0.01, 2e-4, -3e-6)
  gc <- call_cross(f$xi, f$yi, f$xj, f$yj, par, parj, f$max_t, f$bw, -3, f$ew, f$ns, -1, 0,
                   7)
  expect_identical(gc, reference(two, intensity(f$yi, par, 1), intensity(f$yj, parj, 1),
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
  one <- candidates(a$x, a$y, a$x, a$y, FALSE, max_t, bw, 0, 0, 0)
  two <- candidates(pi_$x, pi_$y, pj$x, pj$y, TRUE, max_t, bw, 0, 0, 0)
  between <- function(p, xi, yi, xj, yj) {
    near <- p$d < max_t + bw
    h1 <- xj[p$J[near]] - xi[p$I[near]]
    h2 <- yj[p$J[near]] - yi[p$I[near]]
    area <- numeric(length(h1))
    for (g in c(0, 8)) for (i in 1:5) for (j in setdiff(1:5, i)) {
      area <- area + overlap_term(weed_frames[5 * g + i, ], weed_frames[5 * g + j, ], h1, h2)
    }
    sum(area > 0)
  }
  expect_gt(between(one, a$x, a$y, a$x, a$y), 500)
  expect_gt(between(two, pi_$x, pi_$y, pj$x, pj$y), 200)
  for (type in 1:2) for (adaptive in 0:1) {
    info <- sprintf("kernel %d, adaptive %d", type, adaptive)
    g <- call_gtrans(a$x, a$y, lam, max_t, bw, 0, 0, 0, 0, adaptive, type)
    expect_identical(g, reference(one, lam, lam, bw, adaptive, type), info = info)
    expect_gt(sum(g != 0), 90)
    gc <- call_cross(pi_$x, pi_$y, pj$x, pj$y, lami, lamj, max_t, bw, 0, 0, 0, 0,
                     adaptive, type)
    expect_identical(gc, reference(two, lami, lamj, bw, adaptive, type), info = info)
    expect_gt(sum(gc != 0), 90)
  }
})
