## The default thread count against one thread and against spatstat, and
## envelopes over future workers against spatstat's envelope.
##
##   R_LIBS=<library holding inhompp> Rscript bench/scaling.R [--quick] [--out=FILE]
##
## 1. Per-call time of k_inhom (translation correction, one intensity value
##    per point) at the default thread count (inhompp.threads unset: chosen
##    by the call's work), at one thread, and spatstat's Kinhom(correction =
##    "translate", renormalise = FALSE) on the same points and distances:
##    uniform points at density 0.2 in a 2:1 rectangle (area n / 0.2),
##    rmax 25, n = 300, 3000, 3e4, 3e5; and the amacrine pattern (294 points,
##    rmax 0.25).  Each call is repeated to fill at least 0.2 s per
##    measurement; the three take turns for 5 rounds (3 with --quick; three
##    times as many up to 3000 points) and the medians per call are
##    reported, so that a shared machine's slow spells hit all three alike.
## 2. A 999-simulation envelope of K under the Poisson model fitted to bei
##    (log-linear in elevation and slope), k_inhom with the fitted intensity
##    image, rmax 100: spatstat's envelope() (sequential, default threads),
##    and envelope_inhom() under plan(sequential) and plan(multisession) with
##    1, 2 and 4 workers (workers started and warmed up before the clock).
##    Several workers compute on one thread each (envelope_inhom's default);
##    one worker at the default thread count and at one thread, so that the
##    speed-up of the workers shows both against the default and against
##    the same one-thread calls.
##    Also the 199-simulation envelope of amacrine's K (k_inhom against
##    Kinhom, spatstat's envelope) at the default and at one thread.
##
## Not part of `make check`: a few minutes.

suppressPackageStartupMessages({
  library(inhompp)
  library(spatstat.geom)
  library(spatstat.random)
  library(spatstat.explore)
  library(spatstat.model)
  library(future)
})

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
out_arg <- grep("^--out=", args, value = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
here <- if (is.na(script)) "bench" else dirname(normalizePath(script))
out_md <- if (length(out_arg)) sub("^--out=", "", out_arg) else file.path(here, "scaling-results.md")
rounds <- if (quick) 3 else 5

load_line <- function() paste(readLines("/proc/loadavg"), collapse = " ")
lines <- c("# Default thread count and envelopes over workers", "",
           sprintf("%s; %s; %d cores; load average at start: %s", format(Sys.time(), "%Y-%m-%d %H:%M"),
                   sub("^[^:]*: *", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                   parallel::detectCores(), load_line()), "")

## Per-call seconds of f, repeated to fill 0.2 s.
per_call <- function(f) {
  f()
  reps <- 1L
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t >= 0.2) return(t / reps)
    reps <- reps * max(2L, as.integer(ceiling(0.25 / max(t, 1e-4))))
  }
}

with_threads <- function(k, f) function() {
  old <- options(inhompp.threads = k)
  on.exit(options(old))
  f()
}

## ---- 1. per-call times --------------------------------------------------
cases <- list()
for (n in c(300, 3000, 3e4, 3e5)) {
  ns <- sqrt(n / 0.2 / 2)
  cases[[length(cases) + 1]] <- list(name = sprintf("uniform, n = %g", n), n = n,
                                     win = owin(c(0, 2 * ns), c(0, ns)), rmax = 25)
}
cases[[length(cases) + 1]] <- list(name = "amacrine", X = unmark(spatstat.data::amacrine),
                                   rmax = 0.25)
rows <- character(0)
Sys.unsetenv("INHOMPP_THREADS")
for (cs in cases) {
  set.seed(1)
  X <- if (!is.null(cs$X)) cs$X else runifpoint(cs$n, win = cs$win)
  lam <- rep(npoints(X) / area(Window(X)), npoints(X))
  r <- seq(0, cs$rmax, length.out = 101)
  ours <- function() k_inhom(X, lambda = lam, rmax = cs$rmax, correction = "translate")
  theirs <- function() Kinhom(X, lambda = lam, r = r, correction = "translate", renormalise = FALSE)
  runs <- list(default = with_threads(NULL, ours), one = with_threads(1L, ours), spatstat = theirs)
  if (npoints(X) > 1e5 && quick) runs$spatstat <- NULL
  times <- lapply(runs, function(f) numeric(0))
  ## Short calls vary most on a shared machine: three times the rounds.
  case_rounds <- if (npoints(X) <= 3000) 3 * rounds else rounds
  for (k in seq_len(case_rounds)) for (nm in names(runs)) times[[nm]] <- c(times[[nm]], per_call(runs[[nm]]))
  med <- vapply(times, median, 0)
  same <- identical(with_threads(NULL, ours)()$trans, with_threads(1L, ours)()$trans)
  cat(sprintf("%-20s default %.3g ms, 1 thread %.3g ms, spatstat %s ms\n", cs$name,
              1e3 * med[["default"]], 1e3 * med[["one"]],
              if (is.null(runs$spatstat)) "-" else sprintf("%.3g", 1e3 * med[["spatstat"]])))
  rows <- c(rows, sprintf("| %s | %d | %g | %.3g | %.3g | %s | %.2f | %s | %s |", cs$name,
                          npoints(X), cs$rmax, 1e3 * med[["default"]], 1e3 * med[["one"]],
                          if (is.null(runs$spatstat)) "-" else sprintf("%.3g", 1e3 * med[["spatstat"]]),
                          med[["default"]] / med[["one"]],
                          if (is.null(runs$spatstat)) "-" else sprintf("%.2f", med[["spatstat"]] / med[["default"]]),
                          if (same) "yes" else "NO"))
}
lines <- c(lines, "## Per-call time of k_inhom (translate): default thread count, one thread, spatstat's Kinhom", "",
           sprintf("Medians of %d rounds (%d up to 3000 points), ms per call; uniform points at density 0.2 in a 2:1 rectangle.", rounds, 3 * rounds), "",
           "| pattern | n | rmax | default ms | 1 thread ms | Kinhom ms | default / 1 thread | Kinhom / default | same bits |",
           "| --- | --- | --- | --- | --- | --- | --- | --- | --- |", rows, "")

## ---- 2. envelopes ---------------------------------------------------------
nsim <- 999
fit <- ppm(bei ~ elev + grad, data = bei.extra)
lam_im <- predict(fit)
env_time <- function(expr_fun) {
  set.seed(42)
  t <- system.time(E <- expr_fun())[["elapsed"]]
  list(t = t, E = E)
}
ours_env <- function() envelope_inhom(fit, k_inhom, nsim = nsim, lambda = lam_im, rmax = 100)
res <- list()
plan(sequential)
res[["spatstat envelope(), sequential"]] <- env_time(function()
  envelope(fit, k_inhom, nsim = nsim, lambda = lam_im, rmax = 100, verbose = FALSE))
res[["envelope_inhom, plan(sequential)"]] <- env_time(ours_env)
one_worker <- "envelope_inhom, plan(multisession, workers = 1)"
one_thread <- paste(one_worker, "one thread", sep = ", ")
for (w in c(1, 1, 2, 4)) {
  plan(multisession, workers = w)
  invisible(future.apply::future_lapply(seq_len(w), function(i) {
    suppressPackageStartupMessages({ library(spatstat.model); library(inhompp) }); i }))
  name <- sprintf("envelope_inhom, plan(multisession, workers = %d)", w)
  if (name %in% names(res)) {
    name <- one_thread
    res[[name]] <- with_threads(1L, function() env_time(ours_env))()
  } else {
    res[[name]] <- env_time(ours_env)
  }
}
plan(sequential)
same <- vapply(res[-1], function(r) identical(r$E, res[[2]]$E), logical(1))
env_rows <- vapply(names(res), function(nm)
  sprintf("| %s | %.2f | %s | %s | %s |", nm, res[[nm]]$t,
          if (grepl("multisession", nm)) sprintf("%.2f", res[[one_worker]]$t / res[[nm]]$t) else "",
          if (grepl("multisession", nm)) sprintf("%.2f", res[[one_thread]]$t / res[[nm]]$t) else "",
          if (nm %in% names(same)) (if (same[[nm]]) "yes" else "NO") else ""), "")
for (nm in names(res)) cat(sprintf("%-50s %.2f s\n", nm, res[[nm]]$t))

X <- unmark(spatstat.data::amacrine)
lam_a <- function(x, y) rep(npoints(X) / area(Window(X)), length(x))
am <- list()
am[["envelope(amacrine, k_inhom), default threads"]] <- env_time(function()
  with_threads(NULL, function() envelope(X, k_inhom, nsim = 199, lambda = lam_a, rmax = 0.25,
                                         correction = "translate", renormalise = FALSE,
                                         verbose = FALSE))())
am[["envelope(amacrine, k_inhom), one thread"]] <- env_time(function()
  with_threads(1L, function() envelope(X, k_inhom, nsim = 199, lambda = lam_a, rmax = 0.25,
                                       correction = "translate", renormalise = FALSE,
                                       verbose = FALSE))())
am[["envelope(amacrine, Kinhom)"]] <- env_time(function()
  envelope(X, Kinhom, nsim = 199, lambda = lam_a, r = seq(0, 0.25, length.out = 101),
           correction = "translate", renormalise = FALSE, verbose = FALSE))
for (nm in names(am)) cat(sprintf("%-50s %.2f s\n", nm, am[[nm]]$t))

lines <- c(lines, sprintf("## Envelopes of %d simulations (bei) and 199 (amacrine)", nsim), "",
           "bei: Poisson model log-linear in elevation and slope, k_inhom with the fitted intensity image, rmax 100.",
           "Several workers compute on one thread each; one worker at the default thread count and at one thread.",
           "Speed-up against one multisession worker at the default threads and at one thread; same = identical() to the plan(sequential) result.", "",
           "| run | s | speed-up (default) | speed-up (one thread) | same |", "| --- | --- | --- | --- | --- |", env_rows, "",
           "amacrine (spatstat's envelope, sequential): k_inhom against Kinhom (translate), rmax 0.25.", "",
           "| run | s |", "| --- | --- |",
           vapply(names(am), function(nm) sprintf("| %s | %.2f |", nm, am[[nm]]$t), ""), "",
           sprintf("Load average at the end: %s", load_line()))
writeLines(lines, out_md)
cat("\n", lines, sep = "\n")
cat("\nwritten to", out_md, "\n")
