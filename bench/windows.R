## Windows of any shape: run times of the polygon and mask K sums against
## spatstat's Kinhom on the same patterns, one thread.
##
##   R_LIBS=<library holding inhompp> Rscript bench/windows.R [--full]
##
## Cases: clmfires (8488 points, 2325 vertices, rmax 20) with translation,
## isotropic and border; chorley (1036 points, 131 vertices, rmax 2); a mask
## of 256 x 256 unit pixels (a disc with a square hole) with 10^5 uniform
## points, rmax 4.  spatstat's isotropic correction on the whole of clmfires
## takes about half a minute, so without --full the isotropic case runs on
## the first 2000 points of clmfires (the ratio is the figure to read);
## --full runs all 8488.  Translation always runs on all of clmfires.
##
## Times are the median of up to five runs (one run when the first takes
## over 10 s), in seconds, with the same constant intensity for both.
## spatstat's translation weights in a polygon come from a 128 x 128 mask's
## set covariance (approximate); inhompp's are exact overlap areas.

suppressPackageStartupMessages({
  library(spatstat.geom); library(spatstat.explore); library(spatstat.data)
  library(inhompp)
})
options(inhompp.threads = 1)
full <- "--full" %in% commandArgs(trailingOnly = TRUE)
sums <- get("window_k_sums", envir = asNamespace("inhompp"))

timed <- function(f) {
  t <- numeric(0)
  repeat {
    t <- c(t, system.time(f())[["elapsed"]])
    if (length(t) >= 5 || sum(t) > 10) break
  }
  median(t)
}

row <- function(case, correction, ours, theirs) {
  data.frame(case = case, correction = correction, inhompp_s = signif(ours, 3),
             spatstat_s = signif(theirs, 3), ratio = signif(theirs / ours, 3))
}

run_case <- function(case, X, rmax, corrections) {
  W <- Window(X)
  lam <- rep(npoints(X) / area(W), npoints(X))
  r <- seq(0, rmax, length.out = 101)
  do.call(rbind, lapply(corrections, function(corr) {
    ours <- timed(function() sums(X$x, X$y, lam, W, rmax, corr))
    theirs <- if (W$type == "mask" && corr == "isotropic") NA else
      timed(function() Kinhom(X, lambda = lam, r = r, correction = corr, renormalise = FALSE))
    row(case, corr, ours, theirs)
  }))
}

clm <- clmfires
clm_part <- if (full) clm else clm[1:2000]
part <- if (full) "clmfires" else "clmfires[1:2000]"
res <- rbind(
  run_case("clmfires", clm, 20, c("border", "translate")),
  run_case(part, clm_part, 20, "isotropic"),
  run_case("chorley", unmark(chorley), 2, c("translate", "isotropic", "border")))

## The mask: a disc of radius 120 with a 60 x 60 square hole, unit pixels.
xy <- expand.grid(x = 0:255 + 0.5, y = 0:255 + 0.5)
inside <- (xy$x - 128)^2 + (xy$y - 128)^2 < 120^2 &
  !(abs(xy$x - 128) < 30 & abs(xy$y - 128) < 30)
M <- owin(c(0, 256), c(0, 256), mask = matrix(inside, 256, 256, byrow = TRUE))
set.seed(1)
P <- runifpoint(1e5, win = M)
res <- rbind(res, run_case("mask 256^2, 1e5 points", P, 4, c("translate", "isotropic", "border")))

print(res, row.names = FALSE)
