## The K-functions of the front end in windows of any shape: against
## spatstat's Kinhom, Kcross.inhom, Kdot.inhom and Kmulti.inhom where those
## are exact (isotropic, border, modified border in polygons), against an R
## sum of exact overlap areas for the translation correction, the choice of
## corrections, and the windows that stop a call.

## Intensities that vary across a window, one value per point.
slope_lambda <- function(X, a = 0.3, b = -0.2) {
  W <- spatstat.geom::Frame(X)
  exp(a * (X$x - mean(W$xrange)) / diff(W$xrange) + b * (X$y - mean(W$yrange)) / diff(W$yrange))
}

## The r values free of ties for centres I and neighbours J of X (indices).
untied_for <- function(X, r, I = seq_len(X$n), J = I) {
  d <- spatstat.geom::crossdist(X[I], X[J])
  untied(r, as.vector(d[d > 0]), spatstat.geom::bdist.points(X[I]))
}

## spatstat's border estimates come from differences of cumulative sums:
## where no pair is counted yet they are rounding noise (-3.6e-10 on
## betacells) where ours are 0.  Those r are compared as "no pair".
expect_columns_agree <- function(ours, theirs, ok, cols, label) {
  for (cc in cols) {
    none <- abs(theirs[[cc]]) <= 1e-12 * max(abs(theirs[[cc]]), na.rm = TRUE)
    expect_true(all(ours[[cc]][ok & none] == 0), label = paste(label, cc, "no pair"))
    expect_k_agrees(ours[[cc]], theirs[[cc]], ok & !none, paste(label, cc))
  }
}

exact_corrections <- c("border", "bord.modif", "isotropic")
exact_columns <- c("border", "bord.modif", "iso")

test_that("k_inhom agrees with Kinhom in polygon windows (isotropic, border, modified border)", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.model")
  without_duplicate_warning({
    ## chorley: lambda omitted (leave-one-out kernel estimate), renormalised
    ## with the polygon's area.
    X <- spatstat.geom::unmark(nudged(spatstat.data::chorley))
    r <- (0:100) * (2 / 100)
    ours <- k_inhom(X, sigma = 1.5, rmax = 2, correction = exact_corrections)
    theirs <- spatstat.explore::Kinhom(X, sigma = 1.5, r = r, correction = exact_corrections)
    expect_columns_agree(ours, theirs, untied_for(X, r), exact_columns, "chorley")
    ## gorillas: a fitted model, refitted and leave-one-out.
    withr::local_package("spatstat.model")  # the refit calls ppm()
    X <- spatstat.geom::unmark(nudged(spatstat.data::gorillas, 0.01 * sqrt(2)))
    fit <- spatstat.model::ppm(X, ~ I((x - 583000) / 1000) + I((y - 676000) / 1000))
    r <- (0:100) * (300 / 100)
    ours <- k_inhom(X, fit, rmax = 300, correction = exact_corrections)
    ## (spatstat's refit of this model warns "Reached 'updateData.default'"
    ## and about its labels; the values are those of the refitted model.)
    theirs <- suppressWarnings(
      spatstat.explore::Kinhom(X, fit, r = r, correction = exact_corrections))
    expect_columns_agree(ours, theirs, untied_for(X, r), exact_columns, "gorillas")
    ## urkiola: a vector, normpower 2; and not renormalised.
    X <- spatstat.geom::unmark(nudged(spatstat.data::urkiola))
    lam <- slope_lambda(X) * X$n / spatstat.geom::area(X)
    r <- (0:100) * (12 / 100)
    ok <- untied_for(X, r)
    for (np in 1:2) {
      ours <- k_inhom(X, lam, rmax = 12, correction = exact_corrections, normpower = np)
      theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = exact_corrections,
                                         normpower = np)
      expect_columns_agree(ours, theirs, ok, exact_columns, paste("urkiola normpower", np))
    }
    ## (With the border correction alone Kinhom takes another routine; see
    ## the help page.)
    ours <- l_inhom(X, lam, rmax = 12, correction = c("border", "isotropic"),
                    renormalise = FALSE)
    theirs <- spatstat.explore::Linhom(X, lam, r = r, correction = c("border", "isotropic"),
                                       renormalise = FALSE)
    expect_k_agrees(ours$border, theirs$border, ok, "urkiola L border")
  })
})

test_that("a polygon with a hole and a second piece gives Kinhom's isotropic and border K", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.random")
  W <- spatstat.geom::owin(poly = list(
    list(x = c(0, 10, 10, 6.3, 5, 4, 0), y = c(0, 0, 8, 8, 5.5, 8, 8)),
    list(x = c(2, 2, 3.5, 4.1), y = c(2, 4, 3.7, 2.2)),          # hole
    list(x = c(11, 14.5, 13), y = c(1, 2, 6.2))))                  # second piece
  set.seed(2)
  X <- spatstat.random::runifpoint(300, win = W)
  lam <- slope_lambda(X) * 300 / spatstat.geom::area(W)
  r <- (0:100) * (1.5 / 100)
  ours <- k_inhom(X, lam, rmax = 1.5, correction = exact_corrections)
  theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = exact_corrections)
  expect_columns_agree(ours, theirs, untied_for(X, r), exact_columns, "hole and piece")
})

test_that("cross, dot and multi-type K agree with Kcross.inhom, Kdot.inhom and Kmulti.inhom in polygons", {
  skip_without_spatstat()
  without_duplicate_warning({
    X <- nudged(spatstat.data::chorley)
    lam <- slope_lambda(X) * 20
    lar <- which(X$marks == "larynx"); lun <- which(X$marks == "lung")
    r <- (0:100) * (2 / 100)
    ours <- k_cross_inhom(X, "larynx", "lung", lam[lar], lam[lun], rmax = 2,
                          correction = exact_corrections)
    theirs <- spatstat.explore::Kcross.inhom(X, "larynx", "lung", lam[lar], lam[lun], r = r,
                                             correction = exact_corrections)
    expect_columns_agree(ours, theirs, untied_for(X, r, lar, lun), exact_columns, "chorley cross")
    ## Dot: the larynx cases against every point, with two intensities on the
    ## larynx cases (the type's and the whole pattern's).
    lamI <- lam[lar] / 3
    ours <- k_dot_inhom(X, "larynx", lamI, lam, rmax = 2, correction = exact_corrections)
    theirs <- spatstat.explore::Kdot.inhom(X, "larynx", lamI, lam, r = r,
                                           correction = exact_corrections)
    expect_columns_agree(ours, theirs, untied_for(X, r, lar, seq_len(X$n)), exact_columns,
                         "chorley dot")
    ## Multi: overlapping subsets.
    I <- X$x < 355; J <- X$y > 420
    ours <- k_multi_inhom(X, I, J, lam[I] * 2, lam[J], rmax = 2, correction = exact_corrections)
    theirs <- spatstat.explore::Kmulti.inhom(X, I, J, lam[I] * 2, lam[J], r = r,
                                             correction = exact_corrections)
    expect_columns_agree(ours, theirs, untied_for(X, r, which(I), which(J)), exact_columns,
                         "chorley multi")
    ## urkiola, kernel estimates of each type's intensity.
    U <- nudged(spatstat.data::urkiola)
    r <- (0:100) * (12 / 100)
    ours <- k_cross_inhom(U, "birch", "oak", rmax = 12, sigma = 20,
                          correction = exact_corrections)
    theirs <- spatstat.explore::Kcross.inhom(U, "birch", "oak", r = r, sigma = 20,
                                             correction = exact_corrections)
    expect_columns_agree(ours, theirs,
                         untied_for(U, r, which(U$marks == "birch"), which(U$marks == "oak")),
                         exact_columns, "urkiola cross")
  })
})

test_that("with only border corrections k_inhom counts a centre at r when it lies at least r from the boundary, as Kinhom does", {
  skip_without_spatstat()
  ## The two rules differ by up to 1.7 % (border) and 6 % (bord.modif) on
  ## chorley, so a mix-up of the two fails here.
  X <- spatstat.geom::unmark(nudged(spatstat.data::chorley))
  lam <- slope_lambda(X) * X$n / spatstat.geom::area(X)
  r <- (0:100) * (2 / 100)
  ok <- untied_for(X, r)
  for (cc in list("border", "bord.modif", c("border", "none"))) {
    ours <- k_inhom(X, lam, rmax = 2, correction = cc)
    theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = cc)
    cols <- intersect(c("border", "bord.modif", "un"), names(ours))
    expect_columns_agree(ours, theirs, ok, cols, paste("chorley", paste(cc, collapse = "+")))
  }
  mixed <- k_inhom(X, lam, rmax = 2, correction = c("border", "isotropic"))
  alone <- k_inhom(X, lam, rmax = 2, correction = "border")
  expect_gt(max(abs(mixed$border - alone$border)[ok] / alone$border[ok], na.rm = TRUE), 1e-3)
  ## The uncorrected estimate alone is divided by the sum of 1 / lambda, in a
  ## rectangle too (here a tenth of the area); beside another correction by
  ## the area.
  B <- spatstat.geom::unmark(spatstat.data::betacells)
  lamB <- exp(B$x / 1000)
  lamB <- lamB * 1.1e3 * B$n / (sum(lamB) * spatstat.geom::area(B))
  r <- (0:100) * 1.5
  ok <- untied_for(B, r)
  for (cc in list("none", c("none", "isotropic"))) {
    for (renorm in c(TRUE, FALSE)) {
      ours <- k_inhom(B, lamB, rmax = 150, correction = cc, renormalise = renorm)
      theirs <- spatstat.explore::Kinhom(B, lamB, r = r, correction = cc, renormalise = renorm)
      expect_columns_agree(ours, theirs, ok, "un", paste("betacells", paste(cc, collapse = "+")))
    }
  }
  X <- spatstat.geom::unmark(nudged(spatstat.data::urkiola))
  lam <- slope_lambda(X) * X$n / spatstat.geom::area(X)
  r <- (0:100) * (12 / 100)
  ours <- l_inhom(X, lam, rmax = 12, correction = "border", renormalise = FALSE)
  ## (Linhom warns about its own labels here.)
  theirs <- suppressWarnings(
    spatstat.explore::Linhom(X, lam, r = r, correction = "border", renormalise = FALSE))
  expect_k_agrees(ours$border, theirs$border, untied_for(X, r), "urkiola L border alone")
})

test_that("in a mask the isotropic and border K are those of the pixel union, as Kinhom gives them for its polygon", {
  skip_without_spatstat()
  skip_if_not_installed("spatstat.random")
  M <- spatstat.geom::as.mask(spatstat.geom::Window(spatstat.data::gorillas), dimyx = c(30, 40))
  P <- spatstat.geom::as.polygonal(M)
  set.seed(3)
  X <- spatstat.random::runifpoint(400, win = P)
  marks_ab <- factor(ifelse(seq_len(400) %% 3 == 0, "a", "b"))
  lam <- exp((X$x - mean(X$x)) / 3000) * 400 / spatstat.geom::area(P)
  ## (spatstat's polygon isotropic weight goes wrong for one pair of this
  ## pattern beyond r = 196; see test-windows.R.)
  rmax <- 190
  r <- (0:100) * (rmax / 100)
  XM <- spatstat.geom::ppp(X$x, X$y, window = M)
  ours <- k_inhom(XM, lam, rmax = rmax, correction = c("border", "isotropic"))
  theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = c("border", "isotropic"))
  expect_columns_agree(ours, theirs, untied_for(X, r), c("border", "iso"), "mask")
  ## The border corrections alone: Kinhom's other rule (see the next test).
  ## (bord.modif is left out: spatstat's eroded areas of the polygon and of
  ## the mask differ.)
  ours <- k_inhom(XM, lam, rmax = rmax, correction = "border")
  theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = "border")
  expect_columns_agree(ours, theirs, untied_for(X, r), "border", "mask alone")
  spatstat.geom::marks(X) <- marks_ab
  spatstat.geom::marks(XM) <- marks_ab
  a <- which(marks_ab == "a"); b <- which(marks_ab == "b")
  ours <- k_cross_inhom(XM, "a", "b", lam[a], lam[b], rmax = rmax, correction = "border")
  theirs <- spatstat.explore::Kcross.inhom(X, "a", "b", lam[a], lam[b], r = r,
                                           correction = "border")
  expect_k_agrees(ours$border, theirs$border, untied_for(X, r, a, b), "mask cross border")
  ## "best" for a mask is the translation correction, as in spatstat.
  expect_identical(names(k_inhom(XM, lam, rmax = rmax, correction = "best"))[3], "trans")
})

test_that("translation K in a polygon is the sum of exact overlap weights (overlap.owin)", {
  skip_without_spatstat()
  ## spatstat's own translation weights for a polygon come from a 128 x 128
  ## mask's covariance, nearest pixel, off by up to about 1 % from the exact
  ## overlap areas: its K is compared to that tolerance only, and ours to an
  ## R sum of 1 / overlap.owin at every r with the front end's rule
  ## d <= r (1 + 1e-9).
  X <- spatstat.data::chorley
  W <- spatstat.geom::Window(X)
  lar <- which(X$marks == "larynx")
  L <- X[lar]
  lam <- slope_lambda(L) * 0.5
  lamJ <- lam * exp(L$y / 500)
  rmax <- 0.7
  r <- (0:100) * (rmax / 100)
  ## Each unordered pair's overlap once (|W n (W + h)| = |W n (W - h)|).
  ## (r = 0 is left out: the front end's K is 0 there, while the
  ## duplicated points of chorley lie at distance 0.)
  d <- spatstat.geom::pairdist(L)
  close <- which(d <= rmax * (1 + 1e-9) & upper.tri(d), arr.ind = TRUE)
  area <- vapply(seq_len(nrow(close)), function(k) {
    i <- close[k, 1]; j <- close[k, 2]
    spatstat.geom::overlap.owin(W, spatstat.geom::shift(W, c(L$x[j] - L$x[i], L$y[j] - L$y[i])))
  }, 0)
  pairs <- rbind(close, close[, 2:1])
  area <- c(area, area)
  dd <- d[pairs]
  rsum <- function(li, lj) vapply(r, function(rr) {
    k <- dd <= rr * (1 + 1e-9)
    sum(1 / (area[k] * li[pairs[k, 1]] * lj[pairs[k, 2]]))
  }, 0)
  expect_gt(nrow(close), 15)
  ours <- k_inhom(L, lam, rmax = rmax, correction = "translate", renormalise = FALSE)
  want <- rsum(lam, lam)
  expect_lt(max(abs(ours$trans - want)[-1] / want[-1]), 1e-12)
  theirs <- spatstat.explore::Kinhom(L, lam, r = r, correction = "translate",
                                     renormalise = FALSE)
  ok <- theirs$trans > 0 & untied(r, d[upper.tri(d)], numeric(0))
  expect_lt(max(abs(ours$trans[ok] - theirs$trans[ok]) / theirs$trans[ok]), 0.015)
  ## Two intensities on the same points (the multi-type sum without the
  ## one-pattern routine): the same pairs, weights 1 / (lambdaI_i lambdaJ_j).
  ours <- k_multi_inhom(X, lar, lar, lam, lamJ, rmax = rmax, correction = "translate")
  want <- rsum(lam, lamJ)
  expect_lt(max(abs(ours$trans - want)[-1] / want[-1]), 1e-12)
})

test_that("border corrections in a rectangle anywhere agree with Kinhom and Kcross.inhom", {
  skip_without_spatstat()
  X <- spatstat.data::betacells
  spatstat.geom::marks(X) <- spatstat.geom::marks(X)$type
  lam <- slope_lambda(X) * X$n / spatstat.geom::area(X)
  rmax <- 150
  r <- (0:100) * (rmax / 100)
  both <- c("border", "bord.modif", "isotropic", "translate")
  ours <- k_inhom(X, lam, rmax = rmax, correction = both, renormalise = FALSE)
  ok <- untied_for(X, r)
  theirs <- spatstat.explore::Kinhom(X, lam, r = r, correction = both, renormalise = FALSE)
  expect_columns_agree(ours, theirs, ok, c("iso", "trans"), "betacells")
  ## In a rectangle Kinhom counts a centre at r only when it lies at least r
  ## from the boundary, whatever else is asked for.
  expect_columns_agree(ours, theirs, ok, c("border", "bord.modif"), "betacells")
  for (cc in list("border", "bord.modif")) {
    alone <- k_inhom(X, lam, rmax = rmax, correction = cc, renormalise = FALSE)
    expect_identical(alone[[cc]], ours[[cc]])
  }
  ## The rectangle corrections are those of the rectangle routines, whatever
  ## else is asked for.
  alone <- k_inhom(X, lam, rmax = rmax, correction = c("isotropic", "translate"),
                   renormalise = FALSE)
  expect_identical(ours$iso, alone$iso)
  expect_identical(ours$trans, alone$trans)
  on <- which(X$marks == "on"); off <- which(X$marks == "off")
  ours <- k_cross_inhom(X, "on", "off", lam[on], lam[off], rmax = rmax,
                        correction = c("border", "bord.modif"))
  theirs <- spatstat.explore::Kcross.inhom(X, "on", "off", lam[on], lam[off], r = r,
                                           correction = c("border", "bord.modif"))
  expect_columns_agree(ours, theirs, untied_for(X, r, on, off), c("border", "bord.modif"),
                       "betacells cross")
})

test_that("the corrections given, \"all\", \"best\" and the default are resolved and named as spatstat does", {
  skip_without_spatstat()
  withr::local_options(inhompp.fv = FALSE)
  X <- spatstat.geom::unmark(spatstat.data::chorley)
  lam <- rep(X$n / spatstat.geom::area(X), X$n)
  cols <- function(K) setdiff(names(K), c("r", "theo"))
  ## 1036 points: Kinhom's default from nlarge = 1000 points on.
  expect_identical(cols(k_inhom(X, lam, rmax = 1)), c("border", "bord.modif"))
  expect_identical(cols(k_inhom(X, lam, rmax = 1, nlarge = Inf)),
                   c("border", "bord.modif", "trans", "iso"))
  S <- X[1:300]
  expect_identical(cols(k_inhom(S, lam[1:300], rmax = 1)),
                   setdiff(names(spatstat.explore::Kinhom(S, lam[1:300], r = (0:100) / 100)),
                           c("r", "theo")))
  expect_identical(cols(k_inhom(X, lam, rmax = 1, correction = "all")),
                   c("un", "border", "bord.modif", "trans", "iso"))
  expect_identical(cols(k_inhom(X, lam, rmax = 1, correction = "best")), "iso")
  C <- spatstat.data::chorley
  expect_identical(cols(k_cross_inhom(C, "larynx", "lung", rmax = 1, sigma = 2)),
                   c("border", "trans", "iso"))
  expect_identical(cols(k_dot_inhom(C, "larynx", rmax = 1, sigma = 2, correction = "all")),
                   c("un", "border", "bord.modif", "trans", "iso"))
  ## The uncorrected estimate divides by the polygon's area (from r > 0:
  ## at r = 0 it counts coincident points, which the library's sums leave
  ## out; see below).
  K <- k_inhom(X, lam, rmax = 1, correction = "none", renormalise = FALSE)
  raw <- k_inhom(X, lam, rmax = 1, correction = "none", renormalise = FALSE, raw = TRUE)
  expect_identical(K$un[-1], raw$un[-1] / spatstat.geom::area(X))
})

test_that("the window must hold the points, have an area and be the pattern's own", {
  skip_without_spatstat()
  owin <- spatstat.geom::owin
  ppp <- spatstat.geom::ppp
  C <- spatstat.data::chorley
  W <- spatstat.geom::Window(C)
  pts <- data.frame(x = C$x, y = C$y)
  lam <- rep(1, C$n)
  two <- owin(poly = list(list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)),
                          list(x = c(4, 5, 5, 4), y = c(0, 0, 1, 1))))
  bad <- list(
    list(quote(k_inhom(ppp(c(350, 343), c(420, 452), window = W, check = FALSE), 1:2, rmax = 1)),
         "`X` has points outside its window: point 2 \\(x = 343, y = 452\\) lies outside it"),
    list(quote(k_inhom(rbind(pts, c(343, 452)), c(lam, 1), rmax = 1, window = W)),
         "`window` does not hold every point of `X`: point 1037 \\(x = 343, y = 452\\) lies outside it"),
    list(quote(k_inhom(list(x = c(1, 2), y = c(1, 2)), 1:2, rmax = 1,
                       window = owin(mask = matrix(FALSE, 3, 3)))),
         "`window` has zero area \\(a mask without pixels\\)"),
    list(quote(k_inhom(C, rmax = 1, window = spatstat.geom::Frame(C))),
         "`window` differs from the window of `X`"),
    list(quote(k_cross_inhom(C, Y = ppp(0.5, 0.5, window = two), rmax = 1)),
         "`Y` must lie in the same window as `X`"),
    list(quote(k_cross_inhom(C, Y = list(x = c(350, 343), y = c(420, 452)), rmax = 1,
                             lambdaI = lam, lambdaJ = 1:2)),
         "`Y` has points outside the window of `X`: point 2 \\(x = 343, y = 452\\) lies outside it"),
    list(quote(k_inhom_deriv(C, lam, C$x, rmax = 1)),
         "`X` has a polygonal window: the derivative sums are computed in rectangular windows only"),
    list(quote(pcf_inhom(spatstat.data::redwood, rep(60, 62), rmax = 0.1, correction = "border")),
         "\"border\" is not available for this estimator"),
    ## Two pieces 3 apart: the pair of facing boundary points has no overlap area.
    list(quote(k_inhom(ppp(c(1, 4), c(0.5, 0.5), window = two), 1:2, rmax = 4,
                       correction = "translate")),
         "area of overlap is 0"))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], label = deparse(b[[1]])[1])
  ## Plain coordinates with the pattern's own polygon: the pattern's estimate
  ## (the frame instead would weight every pair as if the window were the
  ## rectangle).
  expect_identical(k_inhom(pts, lam, rmax = 1, window = W, correction = "isotropic")$iso,
                   k_inhom(C, lam, rmax = 1, correction = "isotropic")$iso)
  ## Points on the boundary count as inside; one pixel is a sound window.
  sq <- owin(poly = list(x = c(0, 4, 4, 0), y = c(0, 0, 4, 4)))
  K <- k_inhom(ppp(c(2, 2), c(0, 1), window = sq), c(1, 1), rmax = 2,
               correction = c("isotropic", "border"), renormalise = FALSE, raw = TRUE)
  expect_identical(K$iso[101], 3)  # weight 2 from the boundary point, 1 from the inner one
  expect_identical(K$border[101], 0)  # the centres are within 1 of the boundary
  one <- owin(mask = matrix(TRUE, 1, 1), xrange = c(0, 2), yrange = c(0, 1))
  K <- k_inhom(ppp(c(0.5, 1.5), c(0.5, 0.5), window = one), c(1, 1), rmax = 1.5,
               correction = "translate", renormalise = FALSE)
  expect_identical(K$trans[101], 2)  # two ordered pairs, overlap 1 x 1
})

test_that("coincident points count at r = 0 where Kinhom counts them", {
  skip_without_spatstat()
  ## chorley (a polygon) has 330 points that repeat another's place; the
  ## rectangle pattern's coordinates are rounded to 0.1, some on its sides.
  set.seed(2)
  R <- without_duplicate_warning(spatstat.geom::ppp(
    round(runif(300, 0, 10), 1), round(runif(300, 0, 5), 1), c(0, 10), c(0, 5)))
  C <- spatstat.geom::unmark(spatstat.data::chorley)
  cases <- list(
    list(C, c("border", "bord.modif", "none")), list(C, "none"), list(C, "border"),
    list(C, c("translate", "isotropic", "none", "border")),
    list(R, c("border", "bord.modif", "none", "translate", "isotropic")), list(R, "border"))
  without_duplicate_warning(for (cs in cases) {
    X <- cs[[1]]; cc <- cs[[2]]
    lam <- slope_lambda(X) * X$n / spatstat.geom::area(X)
    for (renorm in c(FALSE, TRUE)) {
      ours <- k_inhom(X, lam, rmax = 1, correction = cc, renormalise = renorm)
      theirs <- spatstat.explore::Kinhom(X, lam, r = (0:100) / 100, correction = cc,
                                         renormalise = renorm)
      label <- paste(X$window$type, paste(cc, collapse = "+"), renorm)
      for (col in intersect(setdiff(names(ours), c("r", "theo")), names(theirs))) {
        if (theirs[[col]][1] == 0) {
          expect_identical(ours[[col]][1], 0, label = paste(label, col))
        } else {
          expect_lt(abs(ours[[col]][1] / theirs[[col]][1] - 1), 1e-10,
                    label = paste(label, col))
        }
      }
    }
  })
  ## In the polygon beside translation or isotropic (spatstat's histograms)
  ## every estimate stays 0 at r = 0; alone, the border forms count the
  ## pairs; in the rectangle every correction does.
  K <- without_duplicate_warning(k_inhom(C, rmax = 1, lambda = rep(1, C$n),
                                         correction = c("translate", "isotropic", "border")))
  expect_identical(c(K$trans[1], K$iso[1], K$border[1]), c(0, 0, 0))
  K <- without_duplicate_warning(k_inhom(C, rmax = 1, lambda = rep(1, C$n),
                                         correction = "border"))
  expect_gt(K$border[1], 0)
  L <- without_duplicate_warning(l_inhom(R, rep(6, R$n), rmax = 1, correction = "isotropic"))
  expect_gt(L$iso[1], 0)
})
