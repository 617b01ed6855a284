## A walkthrough of the R front end on spatstat's example patterns:
## an intensity model for the bei trees, their inhomogeneous K-function and
## pair correlation function, a cross K-function between two tree types of the
## lansing woods, and a simulation envelope.  Writes PNG files into the
## directory given as the first argument (default man/figures).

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

## 1. The intensity of the bei trees: log-linear in elevation and slope.
bei <- spatstat.data::bei
bei.extra <- spatstat.data::bei.extra
fit <- ppm(bei ~ elev + grad, data = bei.extra)
print(coef(fit))

## 2. Inhomogeneous K-function, translation correction.  The estimate is
## the sum of 1 / (|W n (W + h)| lambda_i lambda_j) over ordered pairs,
## spatstat's Kinhom(..., renormalise = FALSE).
K <- k_inhom(bei, lambda = fit, rmax = 100, correction = "translate")
print(attr(K, "normalisation"))
fig("bei-K.png")
plot(K, main = "bei: inhomogeneous K-function (translation correction)",
     legendpos = "topleft")
invisible(dev.off())

## 3. Pair correlation function, Epanechnikov kernel of half-width 5 m.
g <- pcf_inhom(bei, lambda = fit, rmax = 100, bandwidth = 5,
               kernel = "epanechnikov")
fig("bei-pcf.png")
plot(g, main = "bei: inhomogeneous pair correlation function",
     ylim = c(0, max(g$trans[-(1:5)], 3)))
invisible(dev.off())

## 4. Cross K-function between hickories and maples in Lansing Woods, each
## type with its own kernel-smoothed intensity.
lansing <- spatstat.data::lansing
hick <- split(lansing)$hickory
maple <- split(lansing)$maple
lam_h <- density(hick, sigma = 0.1, at = "points", leaveoneout = FALSE)
lam_m <- density(maple, sigma = 0.1, at = "points", leaveoneout = FALSE)
Kc <- k_cross_inhom(lansing, i = "hickory", j = "maple",
                    lambdaI = as.numeric(lam_h), lambdaJ = as.numeric(lam_m),
                    rmax = 0.2)
fig("lansing-Kcross.png")
plot(Kc, main = "lansing: cross K-function, hickory to maple",
     legendpos = "topleft")
invisible(dev.off())

## 5. Envelope of the inhomogeneous L-function under the fitted Poisson
## model: 19 patterns simulated from the fit, each with the fitted
## intensity at its own points.
set.seed(42)
E <- envelope(fit, l_inhom, lambda = fit, rmax = 100, nsim = 19,
              verbose = FALSE)
fig("bei-envelope.png")
plot(E, . - r ~ r, main = "bei: L(r) - r with 19 simulations of the fitted model",
     legendpos = "topleft")
invisible(dev.off())

show <- K$r %in% c(10, 25, 50, 100)
print(data.frame(r = K$r[show], K_inhom = K$trans[show], pi_r2 = K$theo[show],
                 L_minus_r = E$obs[show] - K$r[show],
                 env_lo = E$lo[show] - K$r[show], env_hi = E$hi[show] - K$r[show]))
cat("figures written to", fig_dir, "\n")
