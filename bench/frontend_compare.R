## The R front end against spatstat on spatstat's data sets: for each
## function and convention, the largest relative difference to spatstat's
## estimate at the r where spatstat's value is positive and no pair distance
## lies within 1e-8 (relative) of r, and the time per call of both (inhompp
## on one thread).  Both times include resolving the intensity (kernel
## estimate or refitted model), which both do the same way.
##
##   R_LIBS=build/rlib Rscript bench/frontend_compare.R [output.md]
##
## Writes a markdown table (default bench/frontend-vs-spatstat.md).

suppressPackageStartupMessages({
  library(inhompp)
  library(spatstat.data)
  library(spatstat.geom)
  library(spatstat.explore)
  library(spatstat.model)
})
options(inhompp.threads = 1)
args <- commandArgs(trailingOnly = TRUE)
out_file <- if (length(args)) args[1] else file.path("bench", "frontend-vs-spatstat.md")

tied_r <- function(X, r) {
  d <- closepairs(X, max(r) * 1.01, what = "ijd", twice = FALSE)$d
  vapply(r, function(v) any(abs(d - v) <= 1e-8 * v), TRUE)
}

# Seconds per call: repeated until 2 s have passed (at most 20 calls).
per_call <- function(f) {
  f()
  n <- 0L
  t0 <- proc.time()[["elapsed"]]
  repeat {
    f()
    n <- n + 1L
    el <- proc.time()[["elapsed"]] - t0
    if (el > 2 || n >= 20L) break
  }
  el / n
}

rows <- list()
compare <- function(fun, convention, data, X, ours, theirs, cols, pcf = FALSE, at_ties = FALSE) {
  a <- ours()
  b <- suppressWarnings(theirs())
  worst <- 0
  n_r <- 0
  for (col in cols) {
    if (pcf) {
      bv <- b[[col]][-1]
      ok <- a$r >= attr(a, "bandwidth") & bv > 0
    } else {
      bv <- b[[col]]
      ok <- (tied_r(X, a$r) == at_ties) & is.finite(bv) & bv > 0
    }
    worst <- max(worst, abs(a[[col]][ok] - bv[ok]) / bv[ok])
    n_r <- max(n_r, sum(ok))
  }
  t_ours <- per_call(ours)
  t_theirs <- per_call(function() suppressWarnings(theirs()))
  rows[[length(rows) + 1L]] <<- data.frame(
    `function` = fun, convention = convention, data = data,
    columns = paste(cols, collapse = ", "), `r compared` = n_r,
    `max rel. diff` = sprintf("%.1e", worst),
    `inhompp s` = sprintf("%.4f", t_ours), `spatstat s` = sprintf("%.4f", t_theirs),
    `spatstat / inhompp` = sprintf("%.1f", t_theirs / t_ours),
    check.names = FALSE)
  cat(fun, convention, data, sprintf("%.1e", worst), t_ours, t_theirs, "\n")
}

both <- c("trans", "iso")
rr <- function(rmax) (0:100) * (rmax / 100)

compare("k_inhom", "lambda omitted (leave-one-out kernel estimate), renormalised", "redwood",
        redwood, function() k_inhom(redwood, rmax = 0.23),
        function() Kinhom(redwood, r = rr(0.23), correction = c("iso", "trans")), both)
compare("k_inhom", "lambda omitted, window not at the origin", "betacells",
        betacells, function() k_inhom(betacells, rmax = 123.4, sigma = 60),
        function() Kinhom(betacells, r = rr(123.4), sigma = 60, correction = c("iso", "trans")),
        both)
fit <- ppm(bei ~ elev + grad, data = bei.extra)
compare("k_inhom", "lambda fitted ppm (refitted, leave-one-out)", "bei",
        bei, function() k_inhom(bei, fit, rmax = 51.23),
        function() Kinhom(bei, fit, r = rr(51.23), correction = c("iso", "trans")), both)
lam_bei <- fitted(fit, dataonly = TRUE)
compare("k_inhom", "lambda a vector", "bei", bei,
        function() k_inhom(bei, lam_bei, rmax = 51.23),
        function() Kinhom(bei, lam_bei, r = rr(51.23), correction = c("iso", "trans")), both)
kf <- kppm(redwood ~ x, "Thomas")
compare("k_inhom", "lambda fitted kppm", "redwood", redwood,
        function() k_inhom(redwood, kf, rmax = 0.23),
        function() Kinhom(redwood, kf, r = rr(0.23), correction = c("iso", "trans")), both)
n_tied <- sum(tied_r(redwood, rr(0.1)))
compare("k_inhom", sprintf("ties: r = m / 1000, %d of the 101 r tie pairs (compared at the others)", n_tied),
        "redwood", redwood, function() k_inhom(redwood, rmax = 0.1),
        function() Kinhom(redwood, r = rr(0.1), correction = c("iso", "trans")), both)
compare("k_inhom", sprintf("ties: the same, compared at the %d tied r (spatstat misses tied pairs)", n_tied),
        "redwood", redwood, function() k_inhom(redwood, rmax = 0.1),
        function() Kinhom(redwood, r = rr(0.1), correction = c("iso", "trans")), both,
        at_ties = TRUE)
compare("k_inhom", "renormalise, normpower = 2, sigma, leaveoneout = FALSE", "redwood", redwood,
        function() k_inhom(redwood, rmax = 0.23, normpower = 2, sigma = 0.08, leaveoneout = FALSE),
        function() Kinhom(redwood, r = rr(0.23), normpower = 2, sigma = 0.08, leaveoneout = FALSE,
                          correction = c("iso", "trans")), both)
compare("k_inhom", "several corrections (\"all\": un, trans, iso; un not compared: see note)", "betacells",
        betacells, function() k_inhom(betacells, rmax = 123.4, sigma = 60, correction = "all"),
        function() Kinhom(betacells, r = rr(123.4), sigma = 60,
                          correction = c("iso", "trans")), both)
compare("l_inhom", "lambda omitted", "redwood", redwood,
        function() l_inhom(redwood, rmax = 0.23),
        function() Linhom(redwood, r = rr(0.23), correction = c("iso", "trans")), both)
rl <- 0.1234567
compare("k_cross_inhom", "i != j, lambda omitted", "lansing", lansing,
        function() k_cross_inhom(lansing, "hickory", "maple", rmax = rl),
        function() Kcross.inhom(lansing, "hickory", "maple", r = rr(rl)), both)
d <- density(split(lansing)$hickory, sigma = 0.1, at = "points")
compare("k_cross_inhom", "i = j (no self-pairs), lambda a vector", "lansing", lansing,
        function() k_cross_inhom(lansing, "hickory", "hickory", d, d, rmax = rl),
        function() Kcross.inhom(lansing, "hickory", "hickory", d, d, r = rr(rl)), both)
compare("k_cross_inhom", "i != j, lambda omitted", "amacrine", amacrine,
        function() k_cross_inhom(amacrine, rmax = 0.2345),
        function() Kcross.inhom(amacrine, r = rr(0.2345)), both)
bt <- betacells
marks(bt) <- marks(betacells)$type
compare("k_cross_inhom", "window not at the origin", "betacells", bt,
        function() k_cross_inhom(bt, "off", "on", rmax = 123.4, sigma = 80),
        function() Kcross.inhom(bt, "off", "on", r = rr(123.4), sigma = 80), both)
afit <- ppm(amacrine ~ marks + x)
compare("k_cross_inhom", "lambdaI, lambdaJ a fitted multitype ppm", "amacrine", amacrine,
        function() k_cross_inhom(amacrine, "off", "on", afit, afit, rmax = 0.2345),
        function() Kcross.inhom(amacrine, "off", "on", afit, afit, r = rr(0.2345)), both)
compare("k_dot_inhom", "lambda omitted", "lansing", lansing,
        function() k_dot_inhom(lansing, "hickory", rmax = rl),
        function() Kdot.inhom(lansing, "hickory", r = rr(rl)), both)
compare("k_dot_inhom", "lambda omitted", "amacrine", amacrine,
        function() k_dot_inhom(amacrine, "on", rmax = 0.2345),
        function() Kdot.inhom(amacrine, "on", r = rr(0.2345)), both)
I <- marks(lansing) %in% c("hickory", "maple")
J <- marks(lansing) %in% c("maple", "redoak")
compare("k_multi_inhom", "I and J overlapping, lambda omitted", "lansing", lansing,
        function() k_multi_inhom(lansing, I, J, rmax = rl, sigma = 0.12),
        function() Kmulti.inhom(lansing, I, J, r = rr(rl), sigma = 0.12), both)
g_r <- function(rmax) c(0, (1:100) * (rmax / 100))
compare("pcf_inhom", "lambda omitted, at r >= bandwidth", "redwood", redwood,
        function() pcf_inhom(redwood, rmax = 0.2),
        function() pcfinhom(redwood, r = g_r(0.2), bw = 0.15 / sqrt(62) / sqrt(5)),
        both, pcf = TRUE)
compare("pcf_inhom", "lambda fitted ppm, at r >= bandwidth", "bei", bei,
        function() pcf_inhom(bei, fit, rmax = 30),
        function() pcfinhom(bei, fit, r = g_r(30), bw = 0.15 / sqrt(3604 / 5e5) / sqrt(5)),
        both, pcf = TRUE)
compare("pcf_cross_inhom", "lambda omitted, at r >= bandwidth", "amacrine", amacrine,
        function() pcf_cross_inhom(amacrine, "on", "off", rmax = 0.2),
        function() pcfcross.inhom(amacrine, "on", "off", r = g_r(0.2),
                                  bw = 0.15 / sqrt(294 / area(amacrine)) / sqrt(5)),
        both, pcf = TRUE)

tab <- do.call(rbind, rows)
md <- c(
  "# The R front end against spatstat",
  "",
  sprintf("`bench/frontend_compare.R`, spatstat.explore %s, spatstat.model %s, R %s, %s; inhompp on one thread (`options(inhompp.threads = 1)`).",
          packageVersion("spatstat.explore"), packageVersion("spatstat.model"),
          getRversion(), format(Sys.time(), "%Y-%m-%d")),
  "",
  "\"max rel. diff\": the largest relative difference to spatstat over the columns",
  "named, at the r where spatstat's value is positive and no pair distance lies",
  "within 1e-8 (relative) of r (except in the row of the tied r; a tied pair lands on either side of r in",
  "spatstat; inhompp counts d <= r (1 + 1e-9)); the grids of lansing use",
  "rmax = 0.1234567, since its coordinates are rounded to 0.001 and almost every",
  "r of a round grid ties a pair.  For the pair correlation, at r >= the",
  "bandwidth: spatstat bins the distances for density.default (2 % is the",
  "tolerance of the tests).  Times are seconds per call, each including the",
  "intensity (kernel estimate, or refitting the model and its leave-one-out",
  "fitted values), done the same way by both; medians are not taken (a call",
  "is repeated for 2 s).  spatstat's uncorrected column (`un`) divides by",
  "sum(1 / lambda) instead of |W| and is not compared.",
  "",
  paste("|", paste(names(tab), collapse = " | "), "|"),
  paste("|", paste(rep("---", ncol(tab)), collapse = " | "), "|"),
  apply(tab, 1, function(row) paste("|", paste(row, collapse = " | "), "|")))
writeLines(md, out_file)
cat("written to", out_file, "\n")
