## The two-step cluster fits of bei: a table of estimates with the
## cluster-adjusted (model-based and model-free) and Poisson standard
## errors, and a figure of K-hat beside the fitted models' K.
##   Rscript demo/cluster_fit.R [figure.png]   (default man/figures/bei-cluster-K.png)
suppressMessages({ library(inhompp); library(spatstat.model) })
args <- commandArgs(TRUE)
out <- if (length(args)) args[1] else file.path("man", "figures", "bei-cluster-K.png")
fits <- list(Thomas = cluster_fit(bei ~ elev + grad, data = bei.extra, model = "Thomas"),
             LGCP = cluster_fit(bei ~ elev + grad, data = bei.extra, model = "LGCP"))
for (m in names(fits)) {
  fit <- fits[[m]]
  cat(sprintf("\n%s: %s\n", m, paste(sprintf("%s = %.4g", names(fit$clustpar), fit$clustpar),
                                      collapse = ", ")))
  s <- summary(fit)
  print(signif(s$coefficients[, 1:4], 4))
  cat("cluster parameters, SE due to estimating beta first:",
      paste(sprintf("%s %.3g", names(s$se_propagated), s$se_propagated), collapse = ", "), "\n")
}
png(out, width = 720, height = 480, res = 96)
fit <- fits$Thomas
r <- fit$r
plot(r, fit$Khat, type = "l", lwd = 2, xlab = "r (m)", ylab = "K(r)",
     main = "bei: K-hat at the fitted intensity and the fitted models' K")
lines(r, inhompp:::cf_model_K(fits$Thomas, r), col = "red", lwd = 2, lty = 2)
lines(r, inhompp:::cf_model_K(fits$LGCP, r), col = "blue", lwd = 2, lty = 4)
lines(r, pi * r^2, lty = 3)
legend("topleft", bty = "n", lwd = c(2, 2, 2, 1), lty = c(1, 2, 4, 3),
       col = c("black", "red", "blue", "black"),
       legend = c("K-hat (translation, lambda from ppm)", "Thomas, fitted",
                  "LGCP (exponential), fitted", "Poisson, pi r^2"))
invisible(dev.off())
cat("\nwrote", out, "\n")
