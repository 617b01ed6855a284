## A walkthrough of the R front end on spatstat's example patterns: the
## README's examples, an intensity model for the bei trees, their
## inhomogeneous K-function and pair correlation function, a cross
## K-function between two tree types of the lansing woods, and a simulation
## envelope of the fitted model.  Writes PNG files into the directory given
## as the first argument (default man/figures).  Run from the top of the
## source tree (make demo), where README.md is.

suppressPackageStartupMessages({
  library(inhompp)
  library(spatstat.data)
  library(spatstat.geom)
  library(spatstat.explore)
  library(spatstat.model)
})

args <- commandArgs(trailingOnly = TRUE)
fig_dir <- if (length(args) >= 1) args[1] else file.path("man", "figures")
dir.create(fig_dir, showWarnings = FALSE, recursive = TRUE)
fig <- function(name) {
  png(file.path(fig_dir, name), width = 760, height = 560, res = 110)
}

## 0. The README's R examples, run as they stand (their plots go to a null
## device).
readme_blocks <- function(path) {
  lines <- readLines(path)
  starts <- which(lines == "```r")
  ends <- which(lines == "```")
  lapply(starts, function(s) lines[(s + 1):(min(ends[ends > s]) - 1)])
}
if (file.exists("README.md")) {
  pdf(NULL)
  for (code in readme_blocks("README.md")) {
    cat("README example:", code[1], "...\n")
    eval(parse(text = code), envir = new.env(parent = globalenv()))
  }
  invisible(dev.off())
}

## 1. The intensity of the bei trees: log-linear in elevation and slope.
bei <- spatstat.data::bei
bei.extra <- spatstat.data::bei.extra
fit <- ppm(bei ~ elev + grad, data = bei.extra)
print(coef(fit))

## 2. Inhomogeneous K-function.  lambda = fit: the model is refitted to the
## pattern and its leave-one-out fitted values at the trees are used, as
## spatstat's Kinhom does; renormalised (spatstat's default); translation
## and isotropic corrections, one column each.
K <- k_inhom(bei, lambda = fit, rmax = 100)
print(attr(K, "normalisation"))
fig("bei-K.png")
plot(K, main = "bei: inhomogeneous K-function", legendpos = "topleft")
invisible(dev.off())

## 3. Pair correlation function, Epanechnikov kernel of half-width 5 m.
g <- pcf_inhom(bei, lambda = fit, rmax = 100, bandwidth = 5,
               kernel = "epanechnikov")
fig("bei-pcf.png")
plot(g, main = "bei: inhomogeneous pair correlation function",
     ylim = c(0, max(g$trans[-(1:5)], 3)))
invisible(dev.off())

## 4. Cross K-function between hickories and maples in Lansing Woods.  The
## intensities: each type's leave-one-out kernel estimate with sigma = 0.1
## (spatstat's default leaveoneout = TRUE).  Without leaving each tree out,
## its own kernel inflates the intensity at it and K(0.1) / (pi r^2) drops
## from 0.785 to 0.712 (isotropic correction): the choice changes how
## strongly the types look apart, so it is printed with the result.
lansing <- spatstat.data::lansing
Kc <- k_cross_inhom(lansing, "hickory", "maple", sigma = 0.1, rmax = 0.2)
Kc_in <- k_cross_inhom(lansing, "hickory", "maple", sigma = 0.1, leaveoneout = FALSE,
                       rmax = 0.2)
at <- which(Kc$r == 0.1)
cat(sprintf("lansing, hickory to maple, K(0.1) / (pi r^2), isotropic: %.3f leave-one-out (used), %.3f with each tree in\n",
            Kc$iso[at] / Kc$theo[at], Kc_in$iso[at] / Kc_in$theo[at]))
fig("lansing-Kcross.png")
plot(Kc, main = "lansing: cross K-function, hickory to maple",
     legendpos = "topleft")
invisible(dev.off())

## 5. Envelope of the inhomogeneous K-function under the fitted Poisson
## model: 19 patterns simulated from the fit; for each, lambda = fit is
## refitted to the simulated pattern (update = TRUE), so the band is that of
## the estimator with an estimated intensity, around the mean of the
## simulations (the fitted model's K, pi r^2 up to the estimation).
set.seed(42)
E <- envelope(fit, k_inhom, lambda = fit, rmax = 100, nsim = 19, verbose = FALSE)
## Left: K with the band; right: the band about the simulations' mean
## (K - mean), where the observed K is far above the top of the scale.
png(file.path(fig_dir, "bei-envelope.png"), width = 1100, height = 520, res = 110)
par(mfrow = c(1, 2))
plot(E, main = "bei: K and the envelope of 19\nsimulations of the fitted model",
     legendpos = "topleft")
band <- max(abs(c(E$hi, E$lo) - E$mmean))
plot(E, . - mmean ~ r, ylim = c(-1.5, 1.5) * band, legend = FALSE,
     main = "the band about the fitted model's K\n(observed K - mean: above the scale)")
invisible(dev.off())

show <- K$r %in% c(10, 25, 50, 100)
print(data.frame(r = K$r[show], K_iso = K$iso[show], K_trans = K$trans[show],
                 pi_r2 = K$theo[show], env_lo = E$lo[show], env_hi = E$hi[show]))
cat("figures written to", fig_dir, "\n")
