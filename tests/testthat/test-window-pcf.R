## The pair correlation functions in polygon and mask windows (gpoly, gmask
## and their cross forms through pcf_inhom and pcf_cross_inhom).
##
## spatstat's pcfinhom and pcfcross.inhom smooth the pair distances with
## density.default, which bins them onto a grid before the kernel (a few
## parts in a thousand), so they cannot be met to 1e-8.  The exact
## comparisons are with an R oracle of spatstat's formula,
##   g(r) = c / (2 pi r |W|) * sum over pairs of k_h(r - d) e(i, j) / (lambda_i lambda_j),
## over spatstat's own close pairs (closepairs, crosspairs) with an exact
## Epanechnikov kernel sum and these edge weights:
##   isotropic    spatstat's edge.Ripley, which is exact for polygons (and,
##                for a mask, edge.Ripley of its pixel union as a polygon);
##   translation  |W| / overlap.owin of the window and its shift for a
##                polygon (spatstat's own weights there come from a 128 x 128
##                mask); for a mask |W| / the overlap of its pixel union,
##                summed pixel pair by pixel pair.
## pcfinhom and pcfcross.inhom themselves are met to their binning (2 %).
## The Epanechnikov kernel is continuous, so no r is tied; the patterns are
## nudged off the data sets' 0.1 grid, where circles pass through vertices
## and spatstat's polygon isotropic weight jumps (helper-windows.R).

## The oracle: pairs (i, j, d) with edge weights w and intensities at both
## points, evaluated at r; divided by the window's area and multiplied by c.
pcf_oracle <- function(d, w, lam_i, lam_j, r, h, area, factor = 1) {
  vapply(r, function(rr) {
    t <- rr - d
    k <- ifelse(abs(t) < h, (0.75 / h) * (1 - (t / h)^2), 0)
    sum(k * w / (lam_i * lam_j)) / (2 * pi * rr * area) * factor
  }, 0)
}

expect_pcf_agrees <- function(ours, want, label, tol = 1e-8) {
  ok <- want != 0
  expect_gt(sum(ok), 60, label = paste(label, "non-zero r"))
  expect_true(all(ours[!ok] == 0), label = paste(label, "zero where no pair"))
  expect_lt(max(abs(ours[ok] - want[ok]) / abs(want[ok])), tol, label = label)
}

## Within spatstat's binned smoothing, at r >= h (as the rectangle tests).
expect_near_spatstat <- function(ours, theirs, r, h, label) {
  ok <- r >= h & theirs > 0
  expect_gt(sum(ok), 40, label = paste(label, "compared r"))
  expect_lt(max(abs(ours[ok] - theirs[ok]) / theirs[ok]), 0.02, label = label)
}

iso_weights <- function(X, cp) spatstat.explore::edge.Ripley(X[cp$i], matrix(cp$d, ncol = 1))

slope_lam <- function(X) {
  W <- spatstat.geom::Frame(X)
  exp(0.3 * (X$x - mean(W$xrange)) / diff(W$xrange) -
        0.2 * (X$y - mean(W$yrange)) / diff(W$yrange))
}

holed_two_pieces <- function() {
  spatstat.geom::owin(poly = list(
    list(x = c(0, 10, 10, 6.3, 5, 4, 0), y = c(0, 0, 8, 8, 5.5, 8, 8)),
    list(x = c(2, 2, 3.5, 4.1), y = c(2, 4, 3.7, 2.2)),          # hole
    list(x = c(11, 14.5, 13), y = c(1, 2, 6.2))))                  # second piece
}

test_that("isotropic pcf_inhom in polygons is spatstat's formula with its exact weights", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.random")
  without_duplicate_warning({
    set.seed(12)
    cases <- list(
      list(X = spatstat.geom::unmark(nudged(spatstat.data::chorley)), rmax = 2, h = 0.4,
           label = "chorley"),
      list(X = spatstat.geom::unmark(nudged(spatstat.data::urkiola)), rmax = 12, h = 2,
           label = "urkiola"),
      list(X = spatstat.random::runifpoint(300, win = holed_two_pieces()), rmax = 1.5,
           h = 0.3, label = "hole and piece"))
    for (cs in cases) {
      X <- cs$X
      W <- spatstat.geom::Window(X)
      lam <- slope_lam(X) * X$n / spatstat.geom::area(W)
      g <- pcf_inhom(X, lam, rmax = cs$rmax, bandwidth = cs$h, correction = "isotropic")
      cp <- spatstat.geom::closepairs(X, cs$rmax + cs$h)
      factor <- spatstat.geom::area(W) / sum(1 / lam)
      want <- pcf_oracle(cp$d, iso_weights(X, cp), lam[cp$i], lam[cp$j], g$r, cs$h,
                         spatstat.geom::area(W), factor)
      expect_pcf_agrees(g$iso, want, cs$label)
      theirs <- spatstat.explore::pcfinhom(X, lam, r = c(0, g$r), bw = cs$h / sqrt(5),
                                           correction = "isotropic")
      expect_near_spatstat(g$iso, theirs$iso[-1], g$r, cs$h, paste(cs$label, "pcfinhom"))
    }
  })
})

test_that("pcf_cross_inhom in a polygon is pcfcross.inhom's formula (isotropic)", {
  skip_without_spatstat()
  without_duplicate_warning({
    X <- nudged(spatstat.data::chorley)
    W <- spatstat.geom::Window(X)
    lam <- slope_lam(X) * 20
    lar <- which(X$marks == "larynx"); lun <- which(X$marks == "lung")
    h <- 0.5
    g <- pcf_cross_inhom(X, "larynx", "lung", lam[lar], lam[lun], rmax = 2, bandwidth = h,
                         correction = "isotropic")
    A <- X[lar]; B <- X[lun]
    cp <- spatstat.geom::crosspairs(A, B, 2 + h)
    want <- pcf_oracle(cp$d, iso_weights(A, cp), lam[lar][cp$i], lam[lun][cp$j], g$r, h,
                       spatstat.geom::area(W))
    expect_pcf_agrees(g$iso, want, "chorley cross")
    theirs <- spatstat.explore::pcfcross.inhom(X, "larynx", "lung", lam[lar], lam[lun],
                                               r = c(0, g$r), bw = h / sqrt(5),
                                               correction = "isotropic")
    expect_near_spatstat(g$iso, theirs$iso[-1], g$r, h, "pcfcross.inhom")
    ## Two patterns given apart: the same sums.
    expect_identical(pcf_cross_inhom(A, Y = B, lambdaI = lam[lar], lambdaJ = lam[lun], rmax = 2,
                                     bandwidth = h, correction = "isotropic")$iso, g$iso)
  })
})

test_that("translation pcf in polygons weights each pair by its exact overlap area", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.random")
  overlap_weights <- function(W, dx, dy) {
    spatstat.geom::area(W) / vapply(seq_along(dx), function(k)
      spatstat.geom::overlap.owin(W, spatstat.geom::shift(W, c(dx[k], dy[k]))), 0)
  }
  without_duplicate_warning({
    ## chorley's larynx cases (58 points, a polygon of 131 vertices); each
    ## unordered pair's overlap once (overlap.owin takes 0.3 s a shift here).
    X <- spatstat.data::chorley
    L <- spatstat.geom::unmark(X[X$marks == "larynx"])
    W <- spatstat.geom::Window(L)
    lam <- slope_lam(L) * 0.5
    h <- 0.2
    g <- pcf_inhom(L, lam, rmax = 0.5, bandwidth = h, correction = "translate",
                   renormalise = FALSE)
    cp <- spatstat.geom::closepairs(L, 0.5 + h, twice = FALSE)
    w <- overlap_weights(W, cp$dx, cp$dy)
    want <- pcf_oracle(c(cp$d, cp$d), c(w, w), lam[c(cp$i, cp$j)], lam[c(cp$j, cp$i)], g$r, h,
                       spatstat.geom::area(W))
    expect_pcf_agrees(g$trans, want, "chorley larynx translation", 1e-6)
    ## Cross, in the holed polygon of two pieces.
    WH <- holed_two_pieces()
    set.seed(8)
    A <- spatstat.random::runifpoint(60, win = WH)
    B <- spatstat.random::runifpoint(50, win = WH)
    lamA <- slope_lam(A); lamB <- exp(-B$y / 10)
    g <- pcf_cross_inhom(A, Y = B, lambdaI = lamA, lambdaJ = lamB, rmax = 1.5, bandwidth = 0.4,
                         correction = "translate")
    cp <- spatstat.geom::crosspairs(A, B, 1.9)
    want <- pcf_oracle(cp$d, overlap_weights(WH, cp$dx, cp$dy), lamA[cp$i], lamB[cp$j], g$r,
                       0.4, spatstat.geom::area(WH))
    expect_pcf_agrees(g$trans, want, "hole and piece cross translation", 1e-6)
  })
})

test_that("in a mask the pcf takes the pixel union: exact overlaps and its polygon's isotropic weights", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.random")
  M <- spatstat.geom::as.mask(spatstat.geom::Window(spatstat.data::gorillas), dimyx = c(30, 40))
  P <- spatstat.geom::as.polygonal(M)
  set.seed(3)
  X <- spatstat.random::runifpoint(300, win = P)
  XM <- spatstat.geom::ppp(X$x, X$y, window = M)
  lam <- exp((X$x - mean(X$x)) / 3000) * 300 / spatstat.geom::area(P)
  rmax <- 190; h <- 40
  factor <- spatstat.geom::area(M) / sum(1 / lam)
  g <- pcf_inhom(XM, lam, rmax = rmax, bandwidth = h, correction = c("isotropic", "translate"))
  cp <- spatstat.geom::closepairs(X, rmax + h)
  ## Isotropic: the pixel union's polygon (its sides lie some 1e-13 relative
  ## from the mask's grid, hence 1e-7; see test-windows.R).
  want <- pcf_oracle(cp$d, iso_weights(X, cp), lam[cp$i], lam[cp$j], g$r, h,
                     spatstat.geom::area(P), factor)
  expect_pcf_agrees(g$iso, want, "mask isotropic", 1e-7)
  ## Translation: |M n (M + h)| of the pixel union, summed over the pixel
  ## pairs grouped by their offset (pixel areas of overlap of two squares).
  px <- which(M$m, arr.ind = TRUE)
  off <- table(paste(outer(px[, 2], px[, 2], "-"), outer(px[, 1], px[, 1], "-")))
  kk <- do.call(rbind, lapply(strsplit(names(off), " "), as.numeric))
  cnt <- as.vector(off)
  pixel_overlap <- function(hx, hy) {
    sum(cnt * pmax(M$xstep - abs(hx - kk[, 1] * M$xstep), 0) *
          pmax(M$ystep - abs(hy - kk[, 2] * M$ystep), 0))
  }
  area <- mapply(pixel_overlap, cp$dx, cp$dy)
  want <- pcf_oracle(cp$d, spatstat.geom::area(M) / area, lam[cp$i], lam[cp$j], g$r, h, spatstat.geom::area(M),
                     factor)
  expect_pcf_agrees(g$trans, want, "mask translation", 1e-10)
  theirs <- spatstat.explore::pcfinhom(XM, lam, r = c(0, g$r), bw = h / sqrt(5),
                                       correction = "translate")
  expect_near_spatstat(g$trans, theirs$trans[-1], g$r, h, "mask pcfinhom")
  ## Cross, isotropic, in the mask.
  a <- seq_len(300) %% 3 == 0
  gc <- pcf_cross_inhom(XM[a], Y = XM[!a], lambdaI = lam[a], lambdaJ = lam[!a], rmax = rmax,
                        bandwidth = h, correction = "isotropic")
  cpc <- spatstat.geom::crosspairs(X[a], X[!a], rmax + h)
  want <- pcf_oracle(cpc$d, iso_weights(X[a], cpc), lam[a][cpc$i], lam[!a][cpc$j], gc$r, h,
                     spatstat.geom::area(P))
  expect_pcf_agrees(gc$iso, want, "mask cross isotropic", 1e-7)
})

test_that("window pcf: the uncorrected sums, \"all\", \"best\", raw sums and every thread count", {
  skip_without_spatstat()
  withr::local_options(inhompp.fv = FALSE)
  without_duplicate_warning({
    X <- spatstat.geom::unmark(nudged(spatstat.data::chorley))
    W <- spatstat.geom::Window(X)
    lam <- slope_lam(X) * X$n / spatstat.geom::area(W)
    h <- 0.4
    g <- pcf_inhom(X, lam, rmax = 2, bandwidth = h, correction = "all", renormalise = FALSE)
    expect_identical(setdiff(names(g), c("r", "theo")), c("un", "trans", "iso"))
    cp <- spatstat.geom::closepairs(X, 2 + h)
    expect_pcf_agrees(g$un, pcf_oracle(cp$d, 1, lam[cp$i], lam[cp$j], g$r, h,
                                       spatstat.geom::area(W)), "chorley none", 1e-12)
    raw <- pcf_inhom(X, lam, rmax = 2, bandwidth = h, correction = "none", raw = TRUE)
    expect_identical(g$un, raw$un / spatstat.geom::area(W))
    expect_identical(setdiff(names(pcf_inhom(X, lam, rmax = 2, bandwidth = h,
                                             correction = "best")), c("r", "theo")), "iso")
    M <- spatstat.geom::as.mask(W, dimyx = c(40, 40))
    XM <- spatstat.geom::ppp(X$x, X$y, window = M)[spatstat.geom::inside.owin(X$x, X$y, M)]
    expect_identical(setdiff(names(pcf_inhom(XM, rmax = 2, bandwidth = h, sigma = 2,
                                             correction = "best")), c("r", "theo")), "trans")
    ## The same bits at every thread count.
    at <- function(k) {
      withr::local_options(inhompp.threads = k)
      list(pcf_inhom(X, lam, rmax = 2, bandwidth = h, correction = "all"),
           pcf_cross_inhom(X[1:400], Y = X[401:X$n], lambdaI = lam[1:400],
                           lambdaJ = lam[401:X$n], rmax = 2, bandwidth = h, correction = "all"),
           pcf_inhom(XM, rmax = 2, bandwidth = h, sigma = 2, correction = "all"))
    }
    one <- at(1L)
    for (k in c(2L, 5L)) expect_identical(at(k), one, info = paste(k, "threads"))
  })
})

test_that("window pcf: zero-overlap pairs, bad windows and rectangles stay as they were", {
  skip_without_spatstat()
  owin <- spatstat.geom::owin
  ppp <- spatstat.geom::ppp
  two <- owin(poly = list(list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)),
                          list(x = c(4, 5, 5, 4), y = c(0, 0, 1, 1))))
  X <- ppp(c(1, 0.3, 4, 4.5), c(0.5, 0.5, 0.5, 0.7), window = two)
  expect_error(pcf_inhom(X, rep(1, 4), rmax = 4, bandwidth = 0.5, correction = "translate"),
               "area of overlap is 0 h1: 3.000000 h2: 0.000000 p1: 1.000000 0.500000 p2 4.000000 0.500000",
               fixed = TRUE)
  ## The session goes on; the isotropic correction has no such stop.
  expect_gt(max(pcf_inhom(X, rep(1, 4), rmax = 4, bandwidth = 0.5,
                          correction = "isotropic")$iso), 0)
  ## Points outside the window, and a window of zero area.
  expect_error(pcf_inhom(ppp(c(0.5, 2), c(0.5, 0.5), window = two, check = FALSE), 1:2,
                         rmax = 1, bandwidth = 0.2),
               "`X` has points outside its window: point 2")
  expect_error(pcf_inhom(list(x = 1, y = 1), 1, rmax = 1, bandwidth = 0.2,
                         window = owin(mask = matrix(FALSE, 3, 3))),
               "`window` has zero area")
  ## One pixel: two ordered pairs with overlap 1 x 1 at distance 1.
  one <- owin(mask = matrix(TRUE, 1, 1), xrange = c(0, 2), yrange = c(0, 1))
  g <- pcf_inhom(ppp(c(0.5, 1.5), c(0.5, 0.5), window = one), c(1, 1), rmax = 2,
                 bandwidth = 0.5, correction = "translate", kernel = "uniform",
                 renormalise = FALSE, raw = TRUE)
  r <- (1:100) * 0.02
  expect_equal(g$trans, ifelse(abs(r - 1) < 0.5, 2 * 1 / (2 * pi * r), 0), tolerance = 1e-14)
  ## A rectangle keeps the rectangle routines: the raw sums are gtrans's
  ## with the corner moved to the origin.
  R <- spatstat.data::redwood
  lam <- rep(62, 62)
  raw <- pcf_inhom(R, lam, rmax = 0.2, bandwidth = 0.05, correction = "translate", raw = TRUE)
  direct <- .C("gtrans", 62L, as.double(R$x), as.double(R$y + 1), as.double(lam), 0.2,
               g = double(100), 0.05, 3L, 1, 1, 0L, 0L, 2L, PACKAGE = "inhompp")$g
  expect_identical(raw$trans, direct)
})
