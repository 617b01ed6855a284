## Windows of any shape: run times of k_inhom against spatstat's Kinhom on
## the same patterns in polygon and mask windows, one thread.
##
##   R_LIBS=<library holding inhompp> Rscript bench/windows.R [--full] [--out=FILE]
##
## (bench/compare.R runs this script as its last part, with --full, and adds
## its table to its own.)
##
## Cases: clmfires (8488 points, 2325 vertices, rmax 20) with translation,
## isotropic and border; chorley (1036 points, 131 vertices, rmax 2); a mask
## of 256 x 256 unit pixels (a disc with a square hole) with 10^5 uniform
## points, rmax 4.  spatstat's isotropic correction on the whole of clmfires
## takes about half a minute, so without --full the isotropic case runs on
## the first 2000 points of clmfires (the ratio is the figure to read);
## --full runs all 8488.  Translation always runs on all of clmfires.
##
## inhompp runs on one thread, and again at the default thread count (the
## call's own choice by its work, as a user gets it).  A polygon's
## translation weights come from a structure of the window's overlap areas
## that is kept for the calls that follow in the same window with the same
## distances (release_window_structures() frees it): the first call in the
## window, which builds it, is timed apart, and the median is that of the
## calls that follow.
## Both sides are called as a user calls them, with the same constant
## intensity (a numeric lambda, no renormalisation) and the same 101
## distances: k_inhom(X, lambda, r, correction, renormalise = FALSE) and
## Kinhom(X, lambda, r = r, correction, renormalise = FALSE).  The two take
## turns, one call each per round, up to five rounds (fewer once they have
## taken 20 s); times are the medians of each side, in seconds, and "the
## rounds' ratios" the range of spatstat / inhompp over the rounds.  The
## default thread count's times are the median of up to five runs (one run
## when the first takes over 10 s).  spatstat's translation weights in a polygon come from a 128 x
## 128 mask's set covariance (approximate); inhompp's are exact overlap
## areas.  "max rel. diff" is the largest relative difference of the two
## estimates over the distances r > 0 where spatstat's is positive and no
## pair distance or boundary distance ties r (|d - r| <= 1e-9 r: the
## coordinates of clmfires and chorley are rounded, so many pairs lie at
## exactly such an r, and the two computed values fall on either side of
## each other in their last bits).  What remains: spatstat's translation
## weights (a mask's covariance), its boundary distances in a mask (read off
## a distance map of the pixels; ours are exact for the union of the
## pixels), and on chorley one isotropic weight: for the centre 465 and
## r = 1.3 exactly, spatstat's edge.Ripley gives 1 (1.307579 at
## 1.3 +- 1e-9), ours 1.307579; 200 000 points on that circle put 76.48 %
## of it inside the window (a weight of 1.3076).

suppressPackageStartupMessages({
  library(spatstat.geom); library(spatstat.explore); library(spatstat.data)
  library(inhompp)
})
options(inhompp.threads = 1)
args <- commandArgs(trailingOnly = TRUE)
full <- "--full" %in% args
out <- sub("^--out=", "", grep("^--out=", args, value = TRUE))

timed <- function(f) {
  t <- numeric(0)
  repeat {
    t <- c(t, system.time(value <- f())[["elapsed"]])
    if (length(t) >= 5 || sum(t) > 10) break
  }
  list(time = median(t), value = value)
}

## Ours and spatstat's taking turns, one call each per round, up to five
## rounds (fewer once the rounds have taken 20 s): the medians of each side
## and the range of the rounds' own ratios, so that a drift of the machine's
## speed moves both sides of a ratio alike.
turns <- function(f, g) {
  a <- b <- numeric(0)
  repeat {
    a <- c(a, system.time(va <- f())[["elapsed"]])
    b <- c(b, system.time(vb <- g())[["elapsed"]])
    if (length(a) >= 5 || sum(a) + sum(b) > 20) break
  }
  list(ours = list(time = median(a), value = va), theirs = list(time = median(b), value = vb),
       ratios = range(b / a))
}

estimate <- function(K, corr) {
  name <- c(translate = "trans", isotropic = "iso", border = "border")[[corr]]
  as.data.frame(K)[[name]]
}

## The r of the grid that some pair distance or boundary distance ties, and
## r = 0 (where ours is 0 by definition and spatstat's border sums leave
## rounding noise).
tied <- function(X, r) {
  d <- sort(c(closepairs(X, max(r) * (1 + 1e-9), what = "all")$d, bdist.points(X)))
  vapply(r, function(rk) {
    lo <- findInterval(rk * (1 - 1e-9), d, left.open = TRUE)
    hi <- findInterval(rk * (1 + 1e-9), d)
    rk == 0 || hi > lo
  }, logical(1))
}

run_case <- function(case, X, rmax, corrections) {
  W <- Window(X)
  lam <- rep(npoints(X) / area(W), npoints(X))
  r <- seq(0, rmax, length.out = 101)
  ties <- tied(X, r)
  do.call(rbind, lapply(corrections, function(corr) {
    ## The first call in the window (a polygon's overlap structure built),
    ## then the calls that follow (the structure kept; other corrections
    ## keep nothing).
    release_window_structures()
    first <- system.time(
      k_inhom(X, lambda = lam, r = r, correction = corr, renormalise = FALSE))[["elapsed"]]
    call_ours <- function()
      k_inhom(X, lambda = lam, r = r, correction = corr, renormalise = FALSE)
    call_theirs <- function()
      Kinhom(X, lambda = lam, r = r, correction = corr, renormalise = FALSE)
    if (W$type == "mask" && corr == "isotropic") {
      ours <- timed(call_ours)
      theirs <- NULL
      ratios <- c(NA, NA)
    } else {
      both <- turns(call_ours, call_theirs)
      ours <- both$ours
      theirs <- both$theirs
      ratios <- both$ratios
    }
    ## The same call at the default thread count (what a user gets).
    options(inhompp.threads = NULL)
    ours_default <- timed(call_ours)
    options(inhompp.threads = 1)
    diff <- NA
    if (!is.null(theirs)) {
      a <- estimate(ours$value, corr); b <- estimate(theirs$value, corr)
      keep <- is.finite(b) & b > 0 & !ties
      diff <- max(abs(a[keep] - b[keep]) / b[keep])
    }
    s <- if (is.null(theirs)) NA else theirs$time
    data.frame(case = case, correction = corr, inhompp_s = signif(ours$time, 3),
               spatstat_s = signif(s, 3), ratio = signif(s / ours$time, 3),
               round_ratios = if (is.na(ratios[1])) NA else
                 paste(format(signif(ratios, 3)), collapse = " to "),
               inhompp_first_s = signif(first, 3), first_ratio = signif(s / first, 3),
               inhompp_default_s = signif(ours_default$time, 3),
               default_ratio = signif(s / ours_default$time, 3),
               max_rel_diff = signif(diff, 2))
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
if (length(out)) {
  cells <- function(v) ifelse(is.na(v), "-", format(v))
  md <- c(paste("| case | correction | inhompp s | spatstat s | spatstat / inhompp |",
                "the rounds' ratios | inhompp s, first call in the window | spatstat / that |",
                "inhompp s, default threads | spatstat / that | max rel. diff |"),
          "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
          sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", res$case,
                  res$correction, cells(res$inhompp_s), cells(res$spatstat_s),
                  cells(res$ratio), cells(res$round_ratios), cells(res$inhompp_first_s),
                  cells(res$first_ratio), cells(res$inhompp_default_s),
                  cells(res$default_ratio), cells(res$max_rel_diff)))
  writeLines(md, out)
}
