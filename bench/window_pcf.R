## Windows of any shape: run times of the pair correlation function in
## polygon and mask windows against spatstat's pcfinhom on the same
## patterns, one thread.
##
##   R_LIBS=<library holding inhompp> Rscript bench/window_pcf.R
##
## Cases: chorley (1036 points, 131 vertices, rmax 2, half-width 0.3) with
## translation and isotropic; the mask of bench/windows.R (256 x 256 unit
## pixels, a disc with a square hole) with 10^5 uniform points, rmax 4,
## half-width 1, with translation (spatstat has no isotropic correction for
## masks).  Columns: the compiled sums alone (gpoly, gmask), pcf_inhom as a
## whole (the checks of the points against the window included), and
## pcfinhom with bw = half-width / sqrt(5) (the same Epanechnikov kernel).
## Times are the median of up to five runs (one run when the first takes
## over 10 s), in seconds, with the same constant intensity for all.
## spatstat's translation weights in a polygon come from a 128 x 128 mask's
## set covariance (approximate); inhompp's are exact overlap areas.

suppressPackageStartupMessages({
  library(spatstat.geom); library(spatstat.explore); library(spatstat.data)
  library(inhompp)
})
options(inhompp.threads = 1)
ns <- asNamespace("inhompp")
pcf_call <- get("window_pcf_call", envir = ns)
wargs <- get("window_arguments", envir = ns)
wcode <- get("window_correction_code", envir = ns)

timed <- function(f) {
  t <- numeric(0)
  repeat {
    t <- c(t, system.time(f())[["elapsed"]])
    if (length(t) >= 5 || sum(t) > 10) break
  }
  median(t)
}

run_case <- function(case, X, rmax, h, corrections) {
  W <- Window(X)
  lam <- rep(npoints(X) / area(W), npoints(X))
  a <- wargs(W)
  do.call(rbind, lapply(corrections, function(corr) {
    sums <- timed(function() pcf_call(a, wcode(corr), rmax, h, 0L, 2L, X$x, X$y, lam))
    front <- timed(function() pcf_inhom(X, lam, rmax = rmax, bandwidth = h, correction = corr,
                                        renormalise = FALSE))
    theirs <- if (W$type == "mask" && corr == "isotropic") NA else
      timed(function() pcfinhom(X, lambda = lam, r = (0:100) * (rmax / 100), bw = h / sqrt(5),
                                correction = corr, renormalise = FALSE))
    data.frame(case = case, correction = corr, sums_s = signif(sums, 3),
               pcf_inhom_s = signif(front, 3), pcfinhom_s = signif(theirs, 3),
               ratio = signif(theirs / front, 3))
  }))
}

res <- suppressWarnings(
  run_case("chorley", unmark(chorley), 2, 0.3, c("translate", "isotropic")))

xy <- expand.grid(x = 0:255 + 0.5, y = 0:255 + 0.5)
inside <- (xy$x - 128)^2 + (xy$y - 128)^2 < 120^2 &
  !(abs(xy$x - 128) < 30 & abs(xy$y - 128) < 30)
M <- owin(c(0, 256), c(0, 256), mask = matrix(inside, 256, 256, byrow = TRUE))
set.seed(1)
P <- runifpoint(1e5, win = M)
res <- rbind(res, run_case("mask 256^2, 1e5 points", P, 4, 1, c("translate", "isotropic")))

print(res, row.names = FALSE)
