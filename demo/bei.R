## The inhomogeneous K-function of the Barro Colorado Island trees (`bei`):
## 3604 trees of one species in a 1000 m x 500 m plot, with an intensity
## log-linear in terrain elevation and slope, translation edge correction.
## Run with `make demo`; writes bei-K.png into the working directory (or the
## path given as the first argument).

suppressPackageStartupMessages({
  library(inhompp)
  library(spatstat.data)
  library(spatstat.geom)
  library(spatstat.model)
})

args <- commandArgs(trailingOnly = TRUE)
png_file <- if (length(args) >= 1) args[1] else "bei-K.png"

bei <- spatstat.data::bei
bei.extra <- spatstat.data::bei.extra

## Intensity: log lambda(u) = b0 + b1 elev(u) + b2 grad(u), fitted by
## maximum pseudo-likelihood; one value per tree is passed to the library.
fit <- ppm(bei ~ elev + grad, data = bei.extra)
lambda <- as.numeric(fitted(fit, dataonly = TRUE))

win <- Window(bei)
side_ew <- diff(win$xrange)
side_ns <- diff(win$yrange)
rmax <- 100

## Ktrans: correction code 3 (translation in the sideEW x sideNS rectangle),
## parametric 0 (one intensity value per point).  The sum of
## 1 / (|W intersected with W + h| lambda_i lambda_j) over ordered pairs is
## already the translation-corrected estimate; no further scaling is needed.
res <- .C("Ktrans",
          n = length(bei$x), x = bei$x - win$xrange[1], y = bei$y - win$yrange[1],
          par = lambda, max_t = rmax, K = double(101),
          correctype = 3L, sideEW = side_ew, sideNS = side_ns, parametric = 0L,
          PACKAGE = "inhompp")
r <- seq(0, rmax, length.out = 101)
K <- res$K

cat(sprintf("bei: %d trees, window %g x %g m, intensity ~ elev + grad\n",
            length(bei$x), side_ew, side_ns))
cat("coefficients:", paste(sprintf("%s = %.4g", names(coef(fit)), coef(fit)),
                           collapse = ", "), "\n\n")
show <- r %in% c(5, 10, 25, 50, 75, 100)
tab <- data.frame(r = r[show], K_inhom = K[show], pi_r2 = pi * r[show]^2)
tab$ratio <- tab$K_inhom / tab$pi_r2
print(format(tab, digits = 6), row.names = FALSE)

png(png_file, width = 720, height = 540, res = 110)
plot(r, K, type = "l", lwd = 2, col = "black",
     xlab = "r (metres)", ylab = expression(K[inhom](r)),
     main = "bei: inhomogeneous K-function, translation correction")
lines(r, pi * r^2, lty = 2, col = "red", lwd = 2)
legend("topleft", c(expression(hat(K)[inhom](r)), expression(pi * r^2 ~ "(Poisson)")),
       lty = c(1, 2), col = c("black", "red"), lwd = 2, bty = "n")
invisible(dev.off())
cat("\nplot written to", png_file, "\n")
