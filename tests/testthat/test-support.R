# Support sums (kernelestimate, Vn22, Ginner, Ginner2) and correlation values
# (corr) through .C, compared with identical() to the plain R loops of
# helper-oracle.R (ref_kernelestimate, ref_vn22, ref_ginner, ref_ginner2,
# ref_corr), which follow the summation and expression orders of the
# routines.

## ---- calls through .C -------------------------------------------------------

call_vn22 <- function(z, sx, sy, dimz2, n, dimx, dimy, discrx, discry, R, naok = FALSE) {
  .C("Vn22", inner = double(max(n * dimz2, 0)), as.double(z), as.double(sx),
     as.double(sy), as.integer(dimz2), as.integer(n), as.integer(dimx),
     as.integer(dimy), as.double(discrx), as.double(discry), as.double(R),
     NAOK = naok, PACKAGE = "inhompp")$inner
}

call_ginner <- function(xy, z, cx, cy, w, linpred, dimz2, n, dimx, dimy, discrx,
                        discry, R, omega, naok = FALSE) {
  .C("Ginner", inner = double(max(n * dimz2, 0)), as.double(xy), as.double(z),
     as.double(cx), as.double(cy), as.double(w), as.double(linpred),
     as.integer(dimz2), as.integer(n), as.integer(dimx), as.integer(dimy),
     as.double(discrx), as.double(discry), as.double(R), as.double(omega),
     NAOK = naok, PACKAGE = "inhompp")$inner
}

call_ginner2 <- function(z, sx, sy, dimz2, n, dimx, dimy, discrx, discry, R, omega,
                         kappa, naok = FALSE) {
  .C("Ginner2", inner = double(max(n * dimz2, 0)), as.double(z), as.double(sx),
     as.double(sy), as.integer(dimz2), as.integer(n), as.integer(dimx),
     as.integer(dimy), as.double(discrx), as.double(discry), as.double(R),
     as.double(omega), as.double(kappa), NAOK = naok, PACKAGE = "inhompp")$inner
}

# A random grid with its cell points, cell values and rule points.  Rule and
# cell points share sx/sy (length max(n, G)); `lattice` puts every coordinate
# on multiples of 1/8 so that distances tie exactly with R.
random_grid <- function(dimx, dimy, discrx, discry, dimz2, n, lattice = FALSE) {
  G <- dimx * dimy
  len <- max(n, G)
  span_x <- dimx * discrx
  span_y <- dimy * discry
  coord <- function(k, span) {
    v <- runif(k, -0.15 * span, 1.15 * span)
    if (lattice) round(v * 8) / 8 else v
  }
  list(G = G, sx = coord(len, span_x), sy = coord(len, span_y),
       cx = coord(n, span_x), cy = coord(n, span_y),
       xy = as.vector(rbind(coord(G, span_x), coord(G, span_y))),
       z = rnorm(G * dimz2), w = runif(G, 0, 2), linpred = rnorm(G, 0, 0.5))
}

grid_cases <- list(
  list(dimx = 5L, dimy = 4L, discrx = 0.5, discry = 0.75, dimz2 = 3L, n = 30L, R = 0.8,
       lattice = FALSE),
  list(dimx = 7L, dimy = 3L, discrx = 0.25, discry = 0.25, dimz2 = 2L, n = 12L, R = 0.5,
       lattice = TRUE),
  list(dimx = 3L, dimy = 6L, discrx = 1.1, discry = 0.4, dimz2 = 1L, n = 25L, R = 1.7,
       lattice = FALSE),
  list(dimx = 1L, dimy = 5L, discrx = 2, discry = 0.3, dimz2 = 4L, n = 8L, R = 0,
       lattice = TRUE)
)

## ---- kernelestimate -----------------------------------------------------------

test_that("kernelestimate adds the close-pair sum to the accumulator as plain loops do", {
  set.seed(11)
  for (case in list(list(n = 40L, p = 3L, bw = 1, lattice = TRUE),
                    list(n = 60L, p = 2L, bw = -0.9, lattice = FALSE),
                    list(n = 25L, p = 1L, bw = 0, lattice = TRUE))) {
    x <- runif(case$n, 0, 5)
    y <- runif(case$n, 0, 4)
    if (case$lattice) { x <- round(x * 2) / 2; y <- round(y * 2) / 2 }  # ties at bw
    z <- rnorm(case$n * case$p)
    acc <- rnorm(case$p * case$p)
    got <- .C("kernelestimate", as.integer(case$n), z, as.integer(case$p), x, y,
              as.double(case$bw), acc = acc, PACKAGE = "inhompp")$acc
    want <- ref_kernelestimate(x, y, z, case$p, case$bw, acc)
    expect_identical(got, want)
    expect_false(identical(got, acc))
  }
})

## ---- grid-neighbourhood integrals -------------------------------------------

test_that("Vn22, Ginner and Ginner2 match plain loops over each rule point's box", {
  set.seed(22)
  for (case in grid_cases) {
    g <- with(case, random_grid(dimx, dimy, discrx, discry, dimz2, n, lattice))
    args <- case[c("dimz2", "n", "dimx", "dimy", "discrx", "discry", "R")]
    omega <- 0.6
    kappa <- 0.8
    v <- do.call(call_vn22, c(list(g$z, g$sx, g$sy), args))
    expect_identical(v, do.call(ref_vn22, c(list(g$z, g$sx, g$sy), args)))
    gi <- do.call(call_ginner, c(list(g$xy, g$z, g$cx, g$cy, g$w, g$linpred), args,
                                 omega = omega))
    expect_identical(gi, do.call(ref_ginner, c(list(g$xy, g$z, g$cx, g$cy, g$w, g$linpred),
                                               args, omega = omega)))
    g2 <- do.call(call_ginner2, c(list(g$z, g$sx, g$sy), args, omega = omega, kappa = kappa))
    expect_identical(g2, do.call(ref_ginner2, c(list(g$z, g$sx, g$sy), args,
                                                omega = omega, kappa = kappa)))
    expect_true(any(v != 0) && any(gi != 0) && any(g2 != 0))
  }
})

test_that("a rule point's row depends only on that rule point", {
  set.seed(33)
  dimx <- 6L; dimy <- 4L; discrx <- 0.5; discry <- 0.5; dimz2 <- 2L; R <- 0.7
  G <- dimx * dimy
  # Ginner: its rule points have vectors of their own.
  n <- 15L
  g <- random_grid(dimx, dimy, discrx, discry, dimz2, n)
  perm <- sample.int(n)
  base <- call_ginner(g$xy, g$z, g$cx, g$cy, g$w, g$linpred, dimz2, n, dimx, dimy,
                      discrx, discry, R, 0.5)
  moved <- call_ginner(g$xy, g$z, g$cx[perm], g$cy[perm], g$w, g$linpred, dimz2, n,
                       dimx, dimy, discrx, discry, R, 0.5)
  expect_identical(matrix(moved, nrow = dimz2), matrix(base, nrow = dimz2)[, perm])
  # Vn22 and Ginner2: rule points share their vectors with the cell points,
  # so only rule points past the G cells are permuted.
  n <- G + 10L
  g <- random_grid(dimx, dimy, discrx, discry, dimz2, n)
  perm <- c(seq_len(G), G + sample.int(10L))
  for (f in list(function(sx, sy) call_vn22(g$z, sx, sy, dimz2, n, dimx, dimy, discrx,
                                            discry, R),
                 function(sx, sy) call_ginner2(g$z, sx, sy, dimz2, n, dimx, dimy, discrx,
                                               discry, R, 0.5, 0.9))) {
    base <- f(g$sx, g$sy)
    moved <- f(g$sx[perm], g$sy[perm])
    expect_identical(matrix(moved, nrow = dimz2), matrix(base, nrow = dimz2)[, perm])
  }
})

test_that("non-finite and far-away grid inputs give the documented rows (NAOK = TRUE)", {
  # 4 x 3 unit grid, every cell point at the rule point (1.5, 0.5), cell c
  # valued 2^c: a row is the sum of 2^c over the cells its box visits.
  z <- 2^(0:11)
  row <- function(x = 1.5, y = 0.5, R = 1, discrx = 1, discry = 1) {
    call_vn22(z, rep(x, 12), rep(y, 12), 1L, 1L, 4L, 3L, discrx, discry, R, naok = TRUE)
  }
  expect_identical(row(), 1 + 2 + 8 + 16 + 64 + 128)   # k 0-2, j 0-1
  expect_identical(row(R = NaN), 0)
  expect_identical(row(R = NA), 0)
  expect_identical(row(R = Inf), 4095)
  expect_identical(row(R = -Inf), 0)
  expect_identical(row(x = NaN), 0)
  expect_identical(row(y = Inf), 0)
  expect_identical(row(x = 1e300), 0)
  expect_identical(row(x = -1e300), 0)
  expect_identical(row(discrx = 0), 0)                  # 0.5 / 0 is Inf: beyond the grid
  expect_identical(row(x = 0.5, discrx = 0), 1 + 2 + 8 + 16 + 64 + 128 + 512 + 1024)
  expect_identical(row(discrx = -1), 0)
  expect_identical(row(discry = NaN), 0)
  # Ginner with a NaN rule point: an empty box, so zeros rather than NaN.
  expect_identical(call_ginner(rep(c(1.5, 0.5), 12), rep(1, 12), NaN, 0.5, rep(1, 12),
                               rep(0, 12), 1L, 1L, 4L, 3L, 1, 1, 1, 0.5, naok = TRUE), 0)
})

## ---- corr -------------------------------------------------------------------

test_that("corr matches plain loops and writes only its dim elements", {
  set.seed(44)
  dim <- 50L
  IJ <- as.vector(rbind(runif(dim, -10, 110), runif(dim, -10, 110),
                        100, sample(c(50, 100, 120), dim, TRUE),
                        runif(dim, 0.5, 3), runif(dim, 0.5, 3)))
  IJ[1:12] <- c(3, 4, 100, 100, 1, 1, 97, 0, 100, 100, 1, 1)
  for (corrno in c(0L, 1L, 2L, -1L)) for (bt in c(10, 0.7)) {
    got <- .C("corr", out = rep(-1, dim + 3L), IJ, bt, dim, corrno,
              PACKAGE = "inhompp")$out
    expect_identical(got[seq_len(dim)], ref_corr(IJ, bt, dim, corrno))
    expect_identical(got[dim + 1:3], rep(-1, 3))
  }
  first <- .C("corr", out = double(2), IJ[1:12], 10, 2L, 1L, PACKAGE = "inhompp")$out
  expect_identical(first, c(exp(-0.25), exp(-((3 / 10) * (3 / 10)))))
})
