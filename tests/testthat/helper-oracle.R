# The interpreted oracle of the test suites: the double nearest a decimal
# literal, the fixed windows of the translation corrections written out from
# their definitions, the edge weights, and the K sums formed by plain loops
# over the pairs in the order that fixes the rounding (bin outer, centre
# ascending, neighbours from the highest index down).  The suites compare the
# compiled routines and the R front end with these, bit for bit.

# The double nearest a decimal string: an exact integer divided by an exact
# power of ten, one correctly rounded division (as a C++ compiler reads the
# literal), whatever rounding R's own parser does.
num <- function(s) {
  vapply(s, function(v) {
    sgn <- if (startsWith(v, "-")) -1 else 1
    parts <- strsplit(sub("^-", "", v), ".", fixed = TRUE)[[1]]
    frac <- if (length(parts) > 1) parts[2] else ""
    sgn * (as.numeric(paste0(parts[1], frac)) / 10^nchar(frac))
  }, 0, USE.NAMES = FALSE)
}

# Rectangles from text, one per line, as a matrix whose columns are xmin,
# ymin, xmax, ymax.
frames <- function(text) {
  v <- num(scan(text = text, what = "", quiet = TRUE))
  matrix(v, ncol = 4, byrow = TRUE)
}

# 31 overlapping rectangles; each is overlapped only with its own translate.
whale_frames <- frames("
0.0 -0.0004551905 0.01462204 0.0003115462
0.0 -0.0003407614 0.03942419 0.000987542
0.0 -0.0008386734 0.03374314 0.0003202328
0.0 -0.000324685 0.02651161 0.0006353672
0.0 -0.0004688558 0.01817779 0.0003383692
0.0 -0.0003140789 0.0007019696 0.0003140789
0.0 -0.0003972983 0.005373567 0.0003161298
0.0 -0.0003186418 0.008111414 0.0003226524
0.0 -0.0003834979 0.008183349 0.0003249686
0.0 -0.0003140789 0.005892508 0.0003496286
0.0 -0.0003140789 0.006082297 0.0003140789
0.0 -0.0003140789 0.00614134 0.000344745
0.0 -0.0003640065 0.00598367 0.0003285977
0.0 -0.0003183022 0.00873438 0.0003608674
0.0 -0.000314079 0.002717756 0.0003140789
0.0 -0.0003914846 0.0131783 0.0003212217
0.0 -0.0003686647 0.01406609 0.0004161915
0.0 -0.0004520547 0.01409101 0.0003271478
0.0 -0.0003774098 0.02184279 0.0004844827
0.0 -0.0005014945 0.01856769 0.0003291226
0.0 -0.0003869667 0.00929209 0.0003233476
0.0 -0.0003383306 0.02659544 0.0006318366
0.0 -0.0003229789 0.01524427 0.0004081764
0.0 -0.0007093381 0.02643268 0.0003386341
0.0 -0.0003163379 0.005684322 0.0003356001
0.0 -0.0003209379 0.0266492 0.0005785641
0.0 -0.000314412 0.01751101 0.0004037908
0.0 -0.0003640529 0.008693457 0.0003210513
0.0 -0.0004215428 0.01506726 0.0003171339
0.0 -0.0003213139 0.01487412 0.0003813101
0.0 -0.0003162161 0.005000514 0.0003439008
")

# Nine blocks of five 30 x 20 rectangles, each block a cross; overlaps are
# taken within a block only.
weed_frames <- frames("
0.0 39.0 30.0 59.0
60.0 77.0 90.0 97.0
119.0 39.0 149.0 59.0
60.0 0.0 90.0 20.0
60.0 39.0 90.0 59.0
300.0 38.5 330.0 58.5
359.0 77.5 389.0 97.5
418.0 38.5 448.0 58.5
359.0 0.0 389.0 20.0
359.0 38.5 389.0 58.5
597.5 38.5 627.5 58.5
657.5 77.5 687.5 97.5
716.5 38.5 746.5 58.5
657.5 0.0 687.5 20.0
657.5 38.5 687.5 58.5
0.0 236.0 30.0 256.0
59.0 275.0 89.0 295.0
118.5 236.0 148.5 256.0
59.0 197.0 89.0 217.0
59.0 236.0 89.0 256.0
299.0 235.5 329.0 255.5
358.0 274.5 388.0 294.5
416.0 235.5 446.0 255.5
358.0 197.0 388.0 217.0
358.0 235.5 388.0 255.5
598.0 234.0 628.0 254.0
658.5 272.0 688.5 292.0
718.0 234.0 748.0 254.0
658.5 195.0 688.5 215.0
658.5 234.0 688.5 254.0
0.0 433.0 30.0 453.0
58.5 472.0 88.5 492.0
118.0 433.0 148.0 453.0
58.5 394.0 88.5 414.0
58.5 433.0 88.5 453.0
298.0 433.0 328.0 453.0
358.0 473.0 388.0 493.0
416.0 433.0 446.0 453.0
358.0 394.0 388.0 414.0
358.0 433.0 388.0 453.0
597.0 432.0 627.0 452.0
656.0 471.0 686.0 491.0
715.0 432.0 745.0 452.0
656.0 393.0 686.0 413.0
656.0 432.0 686.0 452.0
")

## ---- exact constants ------------------------------------------------------

k_pi <- num("3.141592653589793")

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
  for (k in 1:31) area <- area + overlap(whale_frames[k, ], whale_frames[k, ], h1, h2)
  translation(area)
}

weight_weed <- function(x1, y1, x2, y2) {
  h1 <- x2 - x1
  h2 <- y2 - y1
  area <- 0
  for (b in 0:8) for (i in 1:5) for (j in 1:5) {
    area <- area + overlap(weed_frames[5 * b + i, ], weed_frames[5 * b + j, ], h1, h2)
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


## ---- the front end's counting rule ---------------------------------------------

# The front end counts a pair at r_m = m rmax / 100 when d <= r_m (1 + 1e-9);
# a pair at distance 0 counts from r_1 on (the value at r = 0 is 0).  The
# bin of a pair is then m - 1 for the smallest such m, and pairs beyond
# r_100 (1 + 1e-9) are not filed.
inclusive_eps <- 1e-9
inclusive_bins <- function(centre, nb, d, rmax) {
  thresholds <- (0:100) * (rmax / 100) * (1 + inclusive_eps)
  m <- findInterval(d, thresholds, left.open = TRUE)  # how many thresholds lie below d
  m[is.na(d)] <- 101
  keep <- strictly(m <= 100)
  list(centre = centre[keep], nb = nb[keep], bin = pmax(m[keep], 1) - 1)
}

# K sums (101 values) of the pairs (x in I, y in J, x != y) of one pattern,
# or of a point of a and a point of b (cross = TRUE: every pair), under the
# inclusive rule, in the library's order of addition.
inclusive_K <- function(a, lam_a, b, lam_b, rmax, code, ew, ns, cross) {
  ni <- length(a$x); nj <- length(b$x)
  I <- rep(seq_len(ni), each = nj)
  J <- rep(seq_len(nj), times = ni)
  if (!cross) { keep <- I != J; I <- I[keep]; J <- J[keep] }
  pairs <- inclusive_bins(I, J, pair_distance(a$x[I], a$y[I], b$x[J], b$y[J]), rmax)
  w <- edge_weight(a$x[pairs$centre], a$y[pairs$centre], b$x[pairs$nb], b$y[pairs$nb],
                   code, ew, ns)
  cumulate_K(bin_sums(pairs, w, lam_a, lam_b))
}

# The same for the pairs (x in I, y in J, x != y) of one pattern P (shifted
# coordinates x, y and sides ew, ns), lamI and lamJ in the order of I and J.
inclusive_multi <- function(P, I, J, lamI, lamJ, rmax, code) {
  ci <- rep(seq_along(I), each = length(J))
  cj <- rep(seq_along(J), times = length(I))
  keep <- I[ci] != J[cj]
  ci <- ci[keep]; cj <- cj[keep]
  d <- pair_distance(P$x[I[ci]], P$y[I[ci]], P$x[J[cj]], P$y[J[cj]])
  pairs <- inclusive_bins(ci, cj, d, rmax)
  w <- edge_weight(P$x[I[pairs$centre]], P$y[I[pairs$centre]], P$x[J[pairs$nb]],
                   P$y[J[pairs$nb]], code, P$ew, P$ns)
  cumulate_K(bin_sums(pairs, w, lamI, lamJ))
}

## ---- the one-pattern K sums over a pair matrix ------------------------------------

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
  w[ij] <- edge_weight(x[i], y[i], x[j], y[j], code, ew, ns)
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

## ---- pair correlation sums ------------------------------------------------------

two_pi <- 2 * pi  # the double nearest 2 pi: pi is the double nearest pi

# Kernels.

kernel_values <- function(r, d, bw, adaptive, type) {
  t <- r - d
  h <- if (adaptive == 0) bw else mn(bw, r)
  inside <- h > abs(t)
  if (type == 2) {
    q <- t / h
    ifelse(inside, (0.75 / h) * (1 - q * q), 0)
  } else {
    ifelse(inside, 1 / (h + h), 0)
  }
}


# The candidate pairs of every centre, in the order the table presents them:
# centre ascending, bin ascending, neighbour index descending.  Only pairs
# with a quotient in [0, 200) have a bin.  Weights are computed once per
# ordered pair, for the pairs that some r_l can select.
pcf_candidates <- function(xi, yi, xj, yj, cross, max_t, bw, code, ew, ns) {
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
  w[near] <- edge_weight(xi[p$I[near]], yi[p$I[near]], xj[p$J[near]], yj[p$J[near]],
                         code, ew, ns)
  p$w <- w
  p
}

pcf_term <- function(e, kv, r, lambda_neighbour, lambda_centre) {
  (e * kv) / (((r * two_pi) * lambda_neighbour) * lambda_centre)
}

pcf_reference <- function(p, lami, lamj, bw, adaptive, type) {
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

## ---- support sums and correlation values -----------------------------------------
# Pairs u < v with u outer; rule points ascending, box cells with the x-index
# outer and the y-index inner, components ascending; sums built with
# acc <- acc + term, never sum(), which may accumulate in long double.

ref_kernelestimate <- function(x, y, z, p, bw, acc) {
  n <- length(x)
  bw2 <- bw * bw
  if (n >= 2 && p >= 1) {
    for (u in 0:(n - 2)) for (v in (u + 1):(n - 1)) {
      d <- (x[u + 1] - x[v + 1]) * (x[u + 1] - x[v + 1]) +
        (y[u + 1] - y[v + 1]) * (y[u + 1] - y[v + 1])
      if (!is.na(d) && d <= bw2) {
        for (i in 0:(p - 1)) for (j in 0:(p - 1)) {
          e <- i * p + j + 1
          acc[e] <- (z[u * p + i + 1] * z[v * p + j + 1]) + acc[e]
        }
      }
    }
  }
  acc
}

ref_innerkernel <- function(dx, dy, omega) {
  omega2 <- omega * omega
  exponent <- ((dx * dx + dy * dy) * -0.5) / omega2
  exp(exponent) / (omega2 * (2 * pi))   # 2 * pi is the double 6.283185307179586
}

ref_glgcp <- function(dx, dy, alpha, sigma2) {
  exp(sigma2 * exp(-sqrt(dx * dx + dy * dy) / alpha))
}

# The box of one axis as (first, last), or NULL when it is empty.
ref_axis <- function(centre, R, width, cells) {
  lo <- floor((centre - R) / width)
  hi <- floor((centre + R) / width)
  if (!(lo > 0)) lo <- 0
  if (hi > cells - 1) hi <- cells - 1
  if (hi < lo) NULL else c(lo, hi)
}

# term(i, c) returns the dimz2 terms of cell c (0-based) for rule point i, or
# NULL when the cell does not count.
ref_grid <- function(n, dimz2, rx, ry, dimx, dimy, discrx, discry, R, term) {
  inner <- double(n * dimz2)
  for (i in seq_len(n)) {
    kb <- ref_axis(rx[i], R, discrx, dimx)
    jb <- ref_axis(ry[i], R, discry, dimy)
    if (is.null(kb) || is.null(jb)) next
    for (k in kb[1]:kb[2]) for (j in jb[1]:jb[2]) {
      cell <- j + k * dimy
      t <- term(i, cell)
      if (is.null(t)) next
      for (l in seq_len(dimz2)) {
        e <- (i - 1) * dimz2 + l
        inner[e] <- inner[e] + t[l]
      }
    }
  }
  inner
}

ref_vn22 <- function(z, sx, sy, dimz2, n, dimx, dimy, discrx, discry, R) {
  R2 <- R * R
  ref_grid(n, dimz2, sx, sy, dimx, dimy, discrx, discry, R, function(i, cell) {
    dx <- sx[i] - sx[cell + 1]
    dy <- sy[i] - sy[cell + 1]
    if (dx * dx + dy * dy <= R2) z[cell * dimz2 + seq_len(dimz2)] else NULL
  })
}

ref_ginner <- function(xy, z, cx, cy, w, linpred, dimz2, n, dimx, dimy, discrx,
                       discry, R, omega) {
  ref_grid(n, dimz2, cx, cy, dimx, dimy, discrx, discry, R, function(i, cell) {
    kern <- ref_innerkernel(xy[2 * cell + 1] - cx[i], xy[2 * cell + 2] - cy[i], omega)
    zc <- z[cell * dimz2 + seq_len(dimz2)]
    ((w[cell + 1] * zc) * kern) * exp(linpred[cell + 1])
  })
}

ref_ginner2 <- function(z, sx, sy, dimz2, n, dimx, dimy, discrx, discry, R, omega,
                        kappa) {
  ref_grid(n, dimz2, sx, sy, dimx, dimy, discrx, discry, R, function(i, cell) {
    g <- ref_glgcp(sx[cell + 1] - sx[i], sy[cell + 1] - sy[i], omega, kappa)
    (g - 1.0) * z[cell * dimz2 + seq_len(dimz2)]
  })
}

# min and max that return the second argument unless the strict test holds.
smaller <- function(a, b) if (isTRUE(a < b)) a else b
larger <- function(a, b) if (isTRUE(a > b)) a else b

ref_corr <- function(IJ, bt, dim, corrno) {
  out <- double(dim)
  for (i in seq_len(dim)) {
    r <- IJ[(i - 1) * 6 + 1:6]
    m1 <- smaller(r[1], r[3] - r[1])
    M <- larger(r[5], r[6])
    m2 <- smaller(r[2], r[4] - r[2])
    d1 <- m1 / M
    d2 <- m2 / M
    d <- sqrt(d1 * d1 + d2 * d2)
    out[i] <- if (corrno == 1) exp(-((d / bt) * (d / bt))) else exp((-d) / bt)
  }
  out
}

