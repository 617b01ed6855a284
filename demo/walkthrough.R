## A walkthrough of the R front end on spatstat's example patterns: the
## README's examples, an intensity model for the bei trees, their
## inhomogeneous K-function and pair correlation function, a cross
## K-function between two tree types of the lansing woods, a simulation
## envelope of the fitted model, and the K-function of the larynx cancer
## cases of Chorley-Ribble in their polygonal study region beside
## spatstat's.  Writes PNG files into the directory given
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

## 6. A polygon window: the 58 larynx cancer cases of Chorley-Ribble in
## their study region (a polygon of 131 vertices).  Their intensity is taken
## proportional to that of the 978 lung cancer cases, which stand for the
## population at risk: the lung cases' kernel estimate (sigma 1.5 km) times
## 58 / 978, looked up at the larynx cases.  Border, isotropic and
## translation corrections, renormalised, ours beside Kinhom's.
chorley <- spatstat.data::chorley
larynx <- chorley[chorley$marks == "larynx"]
lung <- chorley[chorley$marks == "lung"]
lam_lar <- safelookup(density(lung, sigma = 1.5) * (npoints(larynx) / npoints(lung)), larynx,
                      warn = FALSE)
cors <- c("border", "isotropic", "translate")
Kl <- k_inhom(larynx, lam_lar, rmax = 2, correction = cors)
Ks <- Kinhom(larynx, lam_lar, r = Kl$r, correction = cors)
fig("chorley-K.png")
plot(Kl$r, Kl$theo, type = "l", lty = 2, col = "grey40",
     ylim = c(0, max(Kl$iso, Kl$trans, Kl$border, Ks$trans, na.rm = TRUE)),
     xlab = "r (km)", ylab = expression(K[inhom](r)),
     main = "chorley larynx cases: K in the polygon window\ninhompp (lines) and spatstat's Kinhom (points)")
cols <- c(iso = "black", trans = "red", border = "blue")
for (cc in names(cols)) {
  lines(Kl$r, Kl[[cc]], col = cols[[cc]], lwd = 2)
  every <- seq(1, length(Kl$r), by = 4)
  points(Ks$r[every], Ks[[cc]][every], col = cols[[cc]], pch = 1)
}
legend("topleft", bty = "n", lwd = c(2, 2, 2, 1), lty = c(1, 1, 1, 2), pch = c(1, 1, 1, NA),
       col = c(cols, "grey40"), legend = c("isotropic", "translation", "border", "pi r^2"))
invisible(dev.off())
## The coordinates are rounded to 0.1 km, so many pair distances tie an r
## of the grid (0.02 km apart): there Kinhom counts a tied pair or not by
## the last bits of its distance, we count it.  Compared at the other r.
dl <- pairdist(larynx); dl <- dl[upper.tri(dl)]
bl <- bdist.points(larynx)
untied <- vapply(Kl$r, function(r) r > 0 && !any(abs(dl - r) <= 1e-9 * r) &&
                   !any(abs(bl - r) <= 1e-9 * r), TRUE)
rel <- function(cc) {
  ok <- untied & Ks[[cc]] > 0
  max(abs(Kl[[cc]][ok] - Ks[[cc]][ok]) / Ks[[cc]][ok])
}
at <- Kl$r %in% c(0.5, 1, 2)
print(data.frame(r = Kl$r[at], K_iso = Kl$iso[at], K_trans = Kl$trans[at],
                 K_border = Kl$border[at], pi_r2 = Kl$theo[at]))
cat(sprintf(paste0(
  "chorley larynx (polygon window): chorley-K.png shows our K (lines) beside Kinhom's ",
  "(points) for the isotropic, translation and border corrections, and pi r^2.\n",
  "Largest relative difference to Kinhom at the %d r of the grid where no distance ties r: ",
  "isotropic %.1e, border %.1e (both exact in spatstat), translation %.1e (spatstat's ",
  "translation weights come from a 128 x 128 mask, ours are exact overlap areas).\n",
  "K / (pi r^2), isotropic, at r = 0.5, 1, 2 km: %s: the larynx cases lie closer together ",
  "at short range than the lung cases' pattern explains.\n"),
  sum(untied), rel("iso"), rel("border"), rel("trans"),
  paste(sprintf("%.2f", Kl$iso[at] / Kl$theo[at]), collapse = ", ")))

show <- K$r %in% c(10, 25, 50, 100)
print(data.frame(r = K$r[show], K_iso = K$iso[show], K_trans = K$trans[show],
                 pi_r2 = K$theo[show], env_lo = E$lo[show], env_hi = E$hi[show]))
cat("figures written to", fig_dir, "\n")
