## cluster_fit + vcov (model-based, grid refined to 1 %) against kppm
## (method "mincon", translation K, renormalise = FALSE) + vcov.kppm on bei,
## Thomas and LGCP, in one run.  Medians of `reps` runs (one for spatstat's
## LGCP covariance, which takes about 9 s).
##   Rscript bench/cluster_bench.R [threads] [reps]
suppressMessages({ library(inhompp); library(spatstat.model) })
args <- commandArgs(TRUE)
threads <- if (length(args) >= 1) as.integer(args[1]) else 4L
reps <- if (length(args) >= 2) as.integer(args[2]) else 3L
options(inhompp.threads = threads)
sa <- list(correction = "translate", renormalise = FALSE)
el <- function(expr) { t0 <- proc.time()[["elapsed"]]; force(expr); proc.time()[["elapsed"]] - t0 }
med <- function(f, n) median(vapply(seq_len(n), function(i) f(), 0))
rows <- list()
for (m in c("Thomas", "LGCP")) {
  ours_fit <- function() el(fit <<- cluster_fit(bei ~ elev + grad, data = bei.extra, model = m))
  ours_vcov <- function() { fit$cache <- new.env(); el(V <<- vcov(fit)) }
  theirs_fit <- function() el(k <<- kppm(bei ~ elev + grad, data = bei.extra, clusters = m,
                                         method = "mincon", statargs = sa))
  theirs_vcov <- function() el(Vk <<- vcov(k))
  a <- med(ours_fit, reps); b <- med(ours_vcov, reps)
  c1 <- med(theirs_fit, reps); d <- med(theirs_vcov, if (m == "LGCP") 1 else reps)
  rows[[m]] <- data.frame(model = m, inhompp_fit = a, inhompp_vcov = b,
                          inhompp_total = a + b, kppm_fit = c1, vcov_kppm = d,
                          spatstat_total = c1 + d, speedup = (c1 + d) / (a + b),
                          grid = attr(V, "spacing"),
                          se_rel_diff = max(abs(sqrt(diag(V)) / sqrt(diag(Vk)) - 1)),
                          par_rel_diff = max(abs(fit$clustpar / k$clustpar - 1)))
}
out <- do.call(rbind, rows)
cat(sprintf("bei, %d compiled threads, medians of %d runs; %s\n", threads, reps,
            paste(R.version$version.string, "spatstat.model", packageVersion("spatstat.model"))))
print(format(out, digits = 3), row.names = FALSE)
