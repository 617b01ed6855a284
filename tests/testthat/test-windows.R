## Windows of any shape through the compiled polygon and mask routines:
## isotropic and border K against spatstat's Kinhom and Kcross.inhom (exact
## there for polygons), translation weights against spatstat's overlap.owin
## and against pixel-pair counts, and the windows and pairs that stop a call.

## The helpers (untied r, nudged patterns, the comparison) are in
## helper-windows.R.

check_one_pattern <- function(X, rmax, label) {
  W <- spatstat.geom::Window(X)
  lam <- exp(0.3 * (X$x - mean(X$x)) / diff(W$xrange) - 0.2 * (X$y - mean(X$y)) / diff(W$yrange))
  r <- (0:100) * (rmax / 100)
  K <- spatstat.explore::Kinhom(X, lambda = lam, r = r, renormalise = FALSE,
                                correction = c("isotropic", "border", "bord.modif"))
  PW <- if (W$type == "mask") spatstat.geom::as.polygonal(W) else W
  iso <- wk("window_k_sums")(X$x, X$y, lam, W, rmax, "isotropic")
  bor <- wk("window_k_sums")(X$x, X$y, lam, W, rmax, "border")
  d <- spatstat.geom::pairdist(X)
  b <- spatstat.geom::bdist.points(spatstat.geom::ppp(X$x, X$y, window = PW))
  ok <- untied(r, d[upper.tri(d)], b)
  expect_k_agrees(iso$K / spatstat.geom::area(W), K$iso, ok, paste(label, "isotropic"))
  expect_k_agrees(wk("window_border_estimate")(bor, W, r), K$border, ok, paste(label, "border"))
  ## The modified border numerator is the border one; spatstat divides it by
  ## its eroded areas, as the layer does.
  expect_k_agrees(wk("window_border_estimate")(bor, W, r, "bord.modif"), K$bord.modif, ok,
                  paste(label, "bord.modif"))
}

test_that("isotropic and border K agree with Kinhom in polygon windows", {
  skip_without_spatstat()
  chorley <- spatstat.data::chorley
  gorillas <- spatstat.data::gorillas
  urkiola <- spatstat.data::urkiola
  without_duplicate_warning({
    check_one_pattern(spatstat.geom::unmark(nudged(chorley)), 2, "chorley")
    check_one_pattern(spatstat.geom::unmark(nudged(gorillas, 0.01 * sqrt(2))), 300, "gorillas")
    check_one_pattern(spatstat.geom::unmark(nudged(urkiola)), 12, "urkiola")
  })
})

test_that("isotropic and border K of a mask are those of its pixel union", {
  skip_without_spatstat()
  ## spatstat has no isotropic correction for masks and rasterises their
  ## boundary distances; its polygon of the pixel union is the exact window.
  M <- spatstat.geom::as.mask(spatstat.geom::Window(spatstat.data::gorillas), dimyx = c(30, 40))
  P <- spatstat.geom::as.polygonal(M)
  set.seed(3)
  X <- spatstat.random::runifpoint(400, win = P)
  lam <- exp((X$x - mean(X$x)) / 3000)
  rmax <- 400
  r <- (0:100) * (rmax / 100)
  K <- spatstat.explore::Kinhom(X, lambda = lam, r = r, renormalise = FALSE,
                                correction = c("isotropic", "border"))
  iso <- wk("window_k_sums")(X$x, X$y, lam, M, rmax, "isotropic")
  iso_poly <- wk("window_k_sums")(X$x, X$y, lam, P, rmax, "isotropic")
  bor <- wk("window_k_sums")(X$x, X$y, lam, M, rmax, "border")
  d <- spatstat.geom::pairdist(X)
  ok <- untied(r, d[upper.tri(d)], spatstat.geom::bdist.points(X))
  expect_k_agrees(wk("window_border_estimate")(bor, P, r), K$border, ok, "mask border")
  ## The mask's pixel sides lie some 1e-13 relative from spatstat's polygon
  ## of them (its own roundings of the grid): boundary distances and weights
  ## agree to about 1e-8 relative.
  expect_equal(wk("window_boundary_distance")(M, X$x, X$y), spatstat.geom::bdist.points(X),
               tolerance = 1e-9)
  expect_equal(iso$K, iso_poly$K, tolerance = 1e-7)
  ## Against Kinhom up to r = 196; beyond, spatstat's polygon routine gives
  ## one pair of this pattern the weight 1.6639 where the share of its
  ## circle inside the window, sampled at 2e5 angles, gives 1.42855.
  early <- ok & r <= 196
  expect_k_agrees(iso$K / spatstat.geom::area(P), K$iso, early, "mask isotropic")
  i <- 158; j <- 271
  th <- (0:199999 + 0.5) / 2e5 * 2 * pi
  share <- mean(spatstat.geom::inside.owin(X$x[i] + d[i, j] * cos(th),
                                           X$y[i] + d[i, j] * sin(th), P))
  ours <- wk("window_k_sums")(X$x[i], X$y[i], 1, M, rmax, "isotropic", X$x[j], X$y[j], 1)$K[101]
  theirs <- spatstat.explore::edge.Ripley(X[i], matrix(d[i, j]))
  expect_lt(abs(ours - 1 / share), 2e-4)
  expect_gt(abs(theirs - 1 / share), 0.2)
})

test_that("cross K agrees with Kcross.inhom (isotropic, border)", {
  skip_without_spatstat()
  X <- nudged(spatstat.data::urkiola)
  W <- spatstat.geom::Window(X)
  sp <- split(X)
  A <- sp[[1]]; B <- sp[[2]]
  lamA <- exp(A$x / 200); lamB <- exp(-B$y / 300)
  rmax <- 12
  r <- (0:100) * (rmax / 100)
  K <- spatstat.explore::Kcross.inhom(X, levels(spatstat.geom::marks(X))[1],
                                      levels(spatstat.geom::marks(X))[2],
                                      lambdaI = lamA, lambdaJ = lamB, r = r,
                                      correction = c("isotropic", "border"))
  iso <- wk("window_k_sums")(A$x, A$y, lamA, W, rmax, "isotropic", B$x, B$y, lamB)
  bor <- wk("window_k_sums")(A$x, A$y, lamA, W, rmax, "border", B$x, B$y, lamB)
  d <- spatstat.geom::crossdist(A, B)
  ok <- untied(r, as.vector(d), spatstat.geom::bdist.points(A))
  expect_k_agrees(iso$K / spatstat.geom::area(W), K$iso, ok, "cross isotropic")
  expect_k_agrees(wk("window_border_estimate")(bor, W, r), K$border, ok, "cross border")
})

test_that("polygon overlap areas agree with overlap.owin for holes and several pieces", {
  skip_without_spatstat()
  owin <- spatstat.geom::owin
  W <- owin(poly = list(
    list(x = c(0, 10, 10, 6.3, 5, 4, 0), y = c(0, 0, 8, 8, 5.5, 8, 8)),
    list(x = c(2, 2, 3.5, 4.1), y = c(2, 4, 3.7, 2.2)),          # hole
    list(x = c(11, 14.5, 13), y = c(1, 2, 6.2))))                  # second piece
  set.seed(9)
  h <- rbind(cbind(runif(250, -6, 6), runif(250, -6, 6)),
             as.matrix(expand.grid(c(-4, -1, 0, 1, 4), c(-2, 0, 2))))  # shifts along edges
  ours <- wk("window_overlap")(W, h[, 1], h[, 2])
  theirs <- vapply(seq_len(nrow(h)), function(k) {
    spatstat.geom::overlap.owin(W, spatstat.geom::shift(W, h[k, ]))
  }, 0)
  expect_lt(max(abs(ours - theirs) / pmax(theirs, 1)), 1e-6)
  expect_equal(ours[h[, 1] == 0 & h[, 2] == 0], spatstat.geom::area(W), tolerance = 1e-14)
})

test_that("mask overlap areas are the pixel-pair overlaps of the pixel union", {
  skip_without_spatstat()
  M <- spatstat.geom::as.mask(spatstat.data::letterR, dimyx = c(14, 11))
  m <- M$m
  px <- which(m, arr.ind = TRUE)   # row = y index, col = x index
  x0 <- M$xcol[1] - M$xstep / 2; y0 <- M$yrow[1] - M$ystep / 2
  lo_x <- x0 + (px[, 2] - 1) * M$xstep; lo_y <- y0 + (px[, 1] - 1) * M$ystep
  brute <- function(hx, hy) {
    ox <- pmax(outer(lo_x, lo_x + hx, pmin) + M$xstep - outer(lo_x, lo_x + hx, pmax), 0)
    oy <- pmax(outer(lo_y, lo_y + hy, pmin) + M$ystep - outer(lo_y, lo_y + hy, pmax), 0)
    sum(ox * oy)
  }
  set.seed(5)
  h <- rbind(cbind(runif(150, -2, 2), runif(150, -2, 2)), c(0, 0), c(M$xstep, 0),
             c(3 * M$xstep, -2 * M$ystep))
  ours <- wk("window_overlap")(M, h[, 1], h[, 2])
  want <- vapply(seq_len(nrow(h)), function(k) brute(h[k, 1], h[k, 2]), 0)
  expect_lt(max(abs(ours - want) / pmax(want, 1e-3)), 1e-12)
})

test_that("translation K of a polygon uses the exact overlap of each pair", {
  skip_without_spatstat()
  X <- nudged(spatstat.data::gorillas, 0.01 * sqrt(2))
  X <- spatstat.geom::unmark(X)[1:150]
  W <- spatstat.geom::Window(X)
  lam <- rep(1e-5, spatstat.geom::npoints(X))
  rmax <- 600
  tr <- wk("window_k_sums")(X$x, X$y, lam, W, rmax, "translate")
  cp <- spatstat.geom::closepairs(X, rmax, what = "all")
  keep <- cp$d < rmax * (1 - 1e-9)
  area <- wk("window_overlap")(W, cp$dx[keep], cp$dy[keep])
  ## A few pairs against overlap.owin directly; all pairs summed in R.
  some <- which(keep)[1:20]
  direct <- vapply(some, function(k) spatstat.geom::overlap.owin(
    W, spatstat.geom::shift(W, c(cp$dx[k], cp$dy[k]))), 0)
  expect_lt(max(abs(area[1:20] - direct) / direct), 1e-6)
  expect_equal(tr$K[101], sum(1 / area) / (1e-5)^2, tolerance = 1e-12)
})

test_that("a polygon's kept overlap structure changes no result", {
  skip_without_spatstat()
  X <- spatstat.geom::unmark(spatstat.data::chorley)
  lam <- rep(spatstat.geom::npoints(X) / spatstat.geom::area(spatstat.geom::Window(X)),
             spatstat.geom::npoints(X))
  k <- function(P, l, rmax = 2) {
    k_inhom(P, lambda = l, r = seq(0, rmax, length.out = 101), correction = "translate")$trans
  }
  release_window_structures()
  first <- k(X, lam)
  wider <- k(X, lam, 3)  # another reach: another structure
  again <- k(X, lam)  # the kept structure
  ## Another pattern in the same window shares it; built afresh, the same.
  Y <- X[-(1:7)]
  other <- k(Y, lam[-(1:7)])
  release_window_structures()
  expect_identical(k(X, lam), first)
  expect_identical(again, first)
  release_window_structures()
  expect_identical(k(Y, lam[-(1:7)]), other)
  expect_gt(max(abs(other - first)), 0)
  release_window_structures()
  expect_identical(k(X, lam, 3), wider)
})

test_that("bad windows and pairs without overlap stop with clear errors", {
  skip_without_spatstat()
  owin <- spatstat.geom::owin
  two <- owin(poly = list(list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)),
                          list(x = c(4, 5, 5, 4), y = c(0, 0, 1, 1))))
  expect_error(wk("window_k_sums")(c(0.5, 3.5), c(0.5, 0.5), c(1, 1), two, 5, "translate"),
               "area of overlap is 0 h1: 3.000000 h2: 0.000000 p1: 0.500000 0.500000 p2 3.500000 0.500000",
               fixed = TRUE)
  ## The session goes on, and the other corrections have no such stop.
  expect_equal(wk("window_k_sums")(c(0.5, 3.5), c(0.5, 0.5), c(1, 1), two, 5, "none")$K[101], 2)
  bowtie <- two
  bowtie$bdry <- list(list(x = c(0, 2, 2, 0), y = c(0, 2, 0, 2)))
  expect_error(wk("window_k_sums")(1, 1, 1, bowtie, 1, "isotropic"), "no positive area")
  crossing <- two
  crossing$bdry <- list(list(x = c(0, 4, 4, 0), y = c(0, 0, 4, 4)),
                        list(x = c(3, 3, 5, 5), y = c(1, 2, 2, 1)))
  expect_error(wk("window_overlap")(crossing, 0, 0), "crosses itself")
  expect_error(wk("window_k_sums")(1, 1, 1, two, 1, "bogus"), "unknown correction")
  ## One pixel: sound values.
  one <- spatstat.geom::owin(mask = matrix(TRUE, 1, 1), xrange = c(0, 2), yrange = c(0, 1))
  expect_equal(wk("window_overlap")(one, c(0, 0.5, 2), c(0, 0.25, 0)), c(2, 1.5 * 0.75, 0))
  K <- wk("window_k_sums")(c(0.5, 1.5), c(0.5, 0.5), c(1, 1), one, 1.5, "translate")$K
  expect_equal(K[101], 2 / (1 * 1))
  ## Points on the boundary: distance 0, half a circle inside.
  sq <- spatstat.geom::owin(c(0, 4), c(0, 4))
  expect_equal(wk("window_boundary_distance")(sq, c(2, 0), c(0, 0)), c(0, 0))
  iso <- wk("window_k_sums")(c(2, 2), c(0, 1), c(1, 1), sq, 2, "isotropic")$K
  expect_equal(iso[101], 2 + 1)  # weight 2 from the boundary point, 1 from the inner one
})

test_that("the window must hold the points", {
  skip_without_spatstat()
  W <- spatstat.data::chorley$window
  X <- spatstat.data::chorley
  expect_true(wk("check_window_points")(W, X$x, X$y))
  ## (343, 452) lies in chorley's frame but outside its window.
  expect_error(wk("check_window_points")(W, c(X$x[1], 343), c(X$y[1], 452)),
               "does not hold every point: 1 outside, the first \\(343, 452\\)")
  sq <- spatstat.geom::owin(c(0, 4), c(0, 4))
  expect_true(wk("check_window_points")(sq, c(0, 4, 2), c(2, 4, 0)))  # on the boundary
  expect_error(wk("check_window_points")(sq, NA, 1), "1 outside")
  ## A piece with a hole and a second piece: points clear of the boundary
  ## as spatstat's inside.owin has them; every vertex and edge midpoint held
  ## (outer boundaries and the hole's); the hole, the gap and a NaN not.
  W2 <- spatstat.geom::owin(poly = list(
    list(x = c(0, 6, 6, 0), y = c(0, 0, 5, 5)),
    list(x = c(2, 2, 4, 4), y = c(1.5, 3.5, 3.5, 1.5)),
    list(x = c(7, 9, 8), y = c(0, 0, 4.5))))
  set.seed(11)
  x <- runif(4000, -1, 10); y <- runif(4000, -1, 6)
  clear <- wk("window_boundary_distance")(W2, x, y) > 1e-6
  expect_identical(wk("window_holds")(W2, x[clear], y[clear]),
                   spatstat.geom::inside.owin(x[clear], y[clear], W2))
  for (b in W2$bdry) {
    nxt <- c(seq_along(b$x)[-1], 1)
    expect_true(all(wk("window_holds")(W2, c(b$x, (b$x + b$x[nxt]) / 2),
                                       c(b$y, (b$y + b$y[nxt]) / 2))))
  }
  expect_identical(wk("window_holds")(W2, c(3, 6.5, NaN, 8, Inf), c(2.5, 2, 1, 4.6, 1)),
                   c(FALSE, FALSE, FALSE, FALSE, FALSE))
})

test_that("k_inhom agrees with Kinhom in drawn windows with holes and several pieces", {
  skip_without_spatstat()
  ## Star-shaped pieces at random angles, some with a hole cut out and some
  ## with a second piece beside them: the whole front end (the window's
  ## rings and their orientation, the points inside, the corrections'
  ## divisors) against spatstat, exact for polygons with these corrections.
  star <- function(cx, cy, r0, k) {
    th <- sort(stats::runif(k, 0, 2 * pi))
    rr <- r0 * stats::runif(k, 0.4, 1)
    list(x = cx + rr * cos(th), y = cy + rr * sin(th))
  }
  set.seed(20261226)
  holes <- pieces <- 0
  for (w in 1:8) {
    W <- spatstat.geom::owin(poly = star(0, 0, 1, sample(5:30, 1)))
    if (w %% 2 == 0) {
      H <- spatstat.geom::owin(poly = star(stats::runif(1, -0.1, 0.1), stats::runif(1, -0.1, 0.1),
                                           0.25, sample(3:8, 1)))
      W <- spatstat.geom::setminus.owin(W, H)
      ## A hole runs clockwise: its signed area is negative.
      signed <- function(b) sum(b$x * c(b$y[-1], b$y[1]) - c(b$x[-1], b$x[1]) * b$y) / 2
      holes <- holes + any(vapply(W$bdry, signed, 0) < 0)
    }
    if (w %% 3 != 0) {
      W <- spatstat.geom::union.owin(W, spatstat.geom::owin(poly = star(2.2, stats::runif(1, -1, 1),
                                                                        0.5, sample(3:10, 1))))
      pieces <- pieces + (length(W$bdry) > 1)
    }
    X <- spatstat.random::rpoispp(200 / spatstat.geom::area(W), win = W)
    lam <- exp(0.4 * X$x - 0.3 * X$y)
    r <- (0:100) * (0.3 / 100)
    cors <- c("isotropic", "border", "bord.modif", "none")
    ours <- k_inhom(X, lambda = lam, r = r, correction = cors, renormalise = FALSE)
    theirs <- spatstat.explore::Kinhom(X, lambda = lam, r = r, correction = cors,
                                       renormalise = FALSE)
    d <- spatstat.geom::pairdist(X)
    ok <- untied(r, d[upper.tri(d)], spatstat.geom::bdist.points(X))
    for (col in c("iso", "border", "bord.modif")) {
      expect_k_agrees(ours[[col]], theirs[[col]], ok, paste("drawn window", w, col))
    }
    ## spatstat leaves the uncorrected estimate out here: the pair sum over
    ## the window's area, from the pair distances.
    wij <- outer(1 / lam, 1 / lam)
    diag(wij) <- 0
    un <- vapply(r, function(v) sum(wij[d <= v]), 0) / spatstat.geom::area(W)
    expect_k_agrees(ours$un, un, ok, paste("drawn window", w, "un"))
  }
  expect_gte(holes, 3)
  expect_gte(pieces, 4)
})
