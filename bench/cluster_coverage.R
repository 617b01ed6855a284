## Coverage of the 95 % intervals of the regression coefficients from the
## model-based and the model-free covariances of cluster_fit, on 200
## patterns of an inhomogeneous Thomas process with known parameters:
## intensity exp(b0 + b1 elev + b2 grad) over bei's window and covariates,
## about 1500 points, kappa = 2e-4 (100 parents), sigma = 15.
##   Rscript bench/cluster_coverage.R [nsim] [workers]
## The patterns are fitted on `workers` R processes (future multisession),
## one compiled thread each; the random numbers are the same for any number
## of workers.  Both covariances use their default grids (refined to 1 %)
## and the model-free one its default range.
suppressMessages({
  library(inhompp); library(spatstat.model); library(future.apply)
})
args <- commandArgs(TRUE)
nsim <- if (length(args) >= 1) as.integer(args[1]) else 200L
workers <- if (length(args) >= 2) as.integer(args[2]) else 4L

po <- ppm(bei ~ elev + grad, data = bei.extra)
beta <- coef(po)
beta[1] <- beta[1] + log(1500 / bei$n)
kappa <- 2e-4; sigma <- 15
lam <- predict(po, type = "trend") * (1500 / bei$n)

plan(multisession, workers = workers)
t0 <- Sys.time()
set.seed(2026)
res <- future_lapply(seq_len(nsim), function(i) {
  options(inhompp.threads = 1)
  X <- rThomas(kappa, scale = sigma, mu = lam / kappa, win = Window(bei))
  out <- c(n = X$n, rep(NA, 12))
  fit <- tryCatch(cluster_fit(X ~ elev + grad, data = bei.extra), error = function(e) NULL)
  if (is.null(fit)) return(out)
  Vm <- vcov(fit)
  fb <- FALSE
  Vf <- withCallingHandlers(vcov(fit, type = "model-free"),
                            warning = function(w) { fb <<- TRUE; invokeRestart("muffleWarning") })
  c(n = X$n, fit$coef, sqrt(diag(Vm)), sqrt(diag(Vf)), fallback = fb,
    fit$clustpar)
}, future.seed = TRUE, future.packages = c("inhompp", "spatstat.model"))
est <- do.call(rbind, res)
colnames(est) <- c("n", paste0("b", 0:2), paste0("se_m", 0:2), paste0("se_f", 0:2),
                   "fallback", "kappa", "scale")
ok <- stats::complete.cases(est)
e <- est[ok, , drop = FALSE]
cover <- function(se) {
  b <- e[, paste0("b", 0:2), drop = FALSE]
  s <- e[, paste0(se, 0:2), drop = FALSE]
  colMeans(abs(sweep(b, 2, beta)) <= qnorm(0.975) * s)
}
cat(sprintf("%d patterns fitted of %d, %.0f points on average, %.1f min on %d workers\n",
            nrow(e), nsim, mean(e[, "n"]),
            as.numeric(difftime(Sys.time(), t0, units = "mins")), workers))
cat(sprintf("model-free covariance indefinite (model-based used) in %d patterns\n",
            sum(e[, "fallback"])))
tab <- rbind(`true` = beta,
             `mean estimate` = colMeans(e[, paste0("b", 0:2)]),
             `sd of estimates` = apply(e[, paste0("b", 0:2)], 2, sd),
             `mean SE, model-based` = colMeans(e[, paste0("se_m", 0:2)]),
             `mean SE, model-free` = colMeans(e[, paste0("se_f", 0:2)]),
             `coverage, model-based` = cover("se_m"),
             `coverage, model-free` = cover("se_f"))
print(round(tab, 4))
cat(sprintf("kappa: true %g, mean %.3g; sigma: true %g, mean %.3g\n",
            kappa, mean(e[, "kappa"]), sigma, mean(e[, "scale"])))
nf <- e[e[, "fallback"] == 0, , drop = FALSE]
if (nrow(nf)) {
  b <- nf[, paste0("b", 0:2), drop = FALSE]; s <- nf[, paste0("se_f", 0:2), drop = FALSE]
  cat("coverage, model-free, patterns where it is positive definite:",
      round(colMeans(abs(sweep(b, 2, beta)) <= qnorm(0.975) * s), 3), "\n")
}
