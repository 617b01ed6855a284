## The default thread count against one thread and against spatstat, and
## envelopes over future workers against spatstat's envelope.
##
##   R_LIBS=<library holding inhompp> Rscript bench/scaling.R [--quick]
##       [--envelope-only] [--env-rounds=K] [--out=FILE]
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
##    --envelope-only leaves this part out.
## 2. A 999-simulation envelope of K under the Poisson model fitted to bei
##    (log-linear in elevation and slope), k_inhom with the fitted intensity
##    image, rmax 100: spatstat's envelope() (sequential, default threads),
##    and envelope_inhom() under plan(sequential) and plan(multisession) with
##    1, 2 and 4 workers (workers started, and warmed up by a small
##    envelope_inhom that gives each one chunk, before the clock; future
##    computes a one-worker plan in the session itself).  Several workers
##    share the cores, floor(cores / workers) threads each (envelope_inhom's
##    default); one worker at the default thread count and at one thread,
##    so that the speed-up of
##    the workers shows both against the default and against the same
##    one-thread calls.  The runs take turns for 3 rounds (--env-rounds=K;
##    1 with --quick); medians and ranges, every result checked identical()
##    to the first plan(sequential) one.
## 3. (Not with --quick.)  The machine itself: k = 1, 2, 4 independent
##    Rscript processes started together, each computing one of 4 workers'
##    share (6 chunks of 42 simulations) on one thread; their summed
##    throughput against one process alone, and the bound k t_alone / max t
##    that k workers could reach on these CPUs at that moment.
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
envelope_only <- "--envelope-only" %in% args
env_rounds_arg <- grep("^--env-rounds=", args, value = TRUE)
out_arg <- grep("^--out=", args, value = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
here <- if (is.na(script)) "bench" else dirname(normalizePath(script))
out_md <- if (length(out_arg)) sub("^--out=", "", out_arg) else file.path(here, "scaling-results.md")
rounds <- if (quick) 3 else 5
env_rounds <- if (length(env_rounds_arg)) {
  as.integer(sub("^--env-rounds=", "", env_rounds_arg))
} else if (quick) 1L else 3L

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

if (!envelope_only) {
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
}

## ---- 2. envelopes ---------------------------------------------------------
nsim <- 999
fit <- ppm(bei ~ elev + grad, data = bei.extra)
lam_im <- predict(fit)
ours_env <- function() envelope_inhom(fit, k_inhom, nsim = nsim, lambda = lam_im, rmax = 100)
## Every worker computes a chunk of a small envelope first, as a session's
## earlier call would have had it do; the one-worker runs compute in the
## session itself (future runs plan(multisession, workers = 1) there), which
## earlier runs have warmed up.
warm_up <- function(w) invisible(envelope_inhom(fit, k_inhom, nsim = 3 * w, chunk_size = 3,
                                                lambda = lam_im, rmax = 100))
one_worker <- "envelope_inhom, plan(multisession, workers = 1)"
one_thread <- paste(one_worker, "one thread", sep = ", ")
env_runs <- list(
  list(name = "spatstat envelope(), sequential", workers = 0, threads = NULL,
       f = function() envelope(fit, k_inhom, nsim = nsim, lambda = lam_im, rmax = 100,
                               verbose = FALSE)),
  list(name = "envelope_inhom, plan(sequential)", workers = 0, threads = NULL, f = ours_env),
  list(name = one_worker, workers = 1, threads = NULL, f = ours_env),
  list(name = one_thread, workers = 1, threads = 1L, f = ours_env),
  list(name = "envelope_inhom, plan(multisession, workers = 2)", workers = 2, threads = NULL, f = ours_env),
  list(name = "envelope_inhom, plan(multisession, workers = 4)", workers = 4, threads = NULL, f = ours_env))
times <- list()
same <- list()
loads <- character(0)
reference <- NULL
for (round in seq_len(env_rounds)) {
  loads <- c(loads, load_line())
  for (run in env_runs) {
    if (run$workers == 0) plan(sequential) else plan(multisession, workers = run$workers)
    f <- with_threads(run$threads, function() {
      if (run$workers > 0) warm_up(run$workers)
      set.seed(42)
      t <- system.time(E <- run$f())[["elapsed"]]
      list(t = t, E = E)
    })
    r <- f()
    times[[run$name]] <- c(times[[run$name]], r$t)
    if (run$name != env_runs[[1]]$name) {
      if (is.null(reference)) reference <- r$E
      same[[run$name]] <- c(same[[run$name]], identical(r$E, reference))
    }
    cat(sprintf("round %d: %-55s %.2f s\n", round, run$name, r$t))
  }
}
plan(sequential)
loads <- c(loads, load_line())
spread <- function(v, digits = 2) {
  fmt <- paste0("%.", digits, "f")
  if (length(v) == 1) return(sprintf(fmt, v))
  sprintf(paste0(fmt, " (", fmt, " to ", fmt, ")"), median(v), min(v), max(v))
}
env_rows <- vapply(names(times), function(nm) {
  par <- grepl("multisession", nm)
  sprintf("| %s | %s | %s | %s | %s |", nm, spread(times[[nm]]),
          if (par) spread(times[[one_worker]] / times[[nm]]) else "",
          if (par) spread(times[[one_thread]] / times[[nm]]) else "",
          if (nm %in% names(same)) (if (all(same[[nm]])) "yes" else "NO") else "")
}, "")

## ---- 3. the machine: k independent processes of one worker's share ---------
## k Rscript processes started together, each computing the same 6 chunks of
## 42 simulations (a quarter of the 999, as one of 4 workers does) on one
## thread after a chunk of warm-up; the gain is the sum over the processes
## of the time one process alone takes divided by its own time, and the
## bound k t_alone / max t the most that k workers with perfectly shared work
## could gain on these CPUs at that moment.
proc_rows <- character(0)
if (!quick) {
  dir <- tempfile("scaling-procs")
  dir.create(dir)
  recipe <- inhompp:::envelope_model_recipe(fit)
  saveRDS(list(recipe = recipe, lam = lam_im), file.path(dir, "share.rds"))
  child <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages({ library(inhompp); library(spatstat.explore) })",
    "a <- commandArgs(trailingOnly = TRUE)",
    "s <- readRDS(a[1]); options(inhompp.threads = 1L)",
    "chunk <- function() envelope(s$recipe$data, k_inhom, nsim = 42, simulate = s$recipe$recipe,",
    "                             lambda = s$lam, rmax = 100, savefuns = TRUE, verbose = FALSE)",
    "set.seed(1); invisible(chunk())",
    "file.create(a[2]); while (!file.exists(a[3])) Sys.sleep(0.005)",
    "set.seed(2); t <- system.time(for (i in 1:6) chunk())",
    "writeLines(sprintf('%.4f %.4f', t[['elapsed']], t[['user.self']] + t[['sys.self']]), a[4])"),
    child)
  run_procs <- function(k, tag) {
    go <- file.path(dir, paste0(tag, "-go"))
    ready <- file.path(dir, sprintf("%s-ready-%d", tag, seq_len(k)))
    out <- file.path(dir, sprintf("%s-out-%d", tag, seq_len(k)))
    for (i in seq_len(k))
      system2(file.path(R.home("bin"), "Rscript"),
              c(child, file.path(dir, "share.rds"), ready[i], go, out[i]), wait = FALSE)
    while (!all(file.exists(ready))) Sys.sleep(0.01)
    file.create(go)
    while (!all(file.exists(out))) Sys.sleep(0.02)
    Sys.sleep(0.05)
    m <- do.call(rbind, lapply(out, function(f) scan(f, quiet = TRUE)))
    list(wall = m[, 1], cpu = m[, 2])
  }
  procs <- list()
  for (round in seq_len(env_rounds)) {
    alone <- run_procs(1, sprintf("r%d-k1", round))
    for (k in c(1, 2, 4)) {
      r <- if (k == 1) alone else run_procs(k, sprintf("r%d-k%d", round, k))
      procs[[as.character(k)]] <- rbind(procs[[as.character(k)]],
        c(wall = median(r$wall), cpu = median(r$cpu), gain = sum(alone$wall / r$wall),
          bound = k * alone$wall / max(r$wall)))
      cat(sprintf("round %d: %d processes: median %.2f s wall, %.2f s CPU each; gain %.2f, bound %.2f\n",
                  round, k, median(r$wall), median(r$cpu), sum(alone$wall / r$wall),
                  k * alone$wall / max(r$wall)))
    }
  }
  unlink(dir, recursive = TRUE)
  proc_rows <- vapply(names(procs), function(k) {
    m <- procs[[k]]
    sprintf("| %s | %s | %s | %s | %s |", k, spread(m[, "wall"]), spread(m[, "cpu"]),
            spread(m[, "gain"]), spread(m[, "bound"]))
  }, "")
}

X <- unmark(spatstat.data::amacrine)
lam_a <- function(x, y) rep(npoints(X) / area(Window(X)), length(x))
env_time <- function(expr_fun) {
  set.seed(42)
  t <- system.time(E <- expr_fun())[["elapsed"]]
  list(t = t, E = E)
}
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
           "Several workers share the cores, floor(cores / workers) threads each (envelope_inhom's default); one worker (in the session itself) at the default thread count and at one thread.",
           "Workers started, and warmed up by a small envelope_inhom (one chunk each), before the clock.",
           sprintf("%d rounds, every run once per round: median (range) of the seconds and of the per-round speed-ups against one worker at the default threads and at one thread; same = identical() to the first plan(sequential) result in every round.", env_rounds), "",
           "| run | s | speed-up (default) | speed-up (one thread) | same |", "| --- | --- | --- | --- | --- |", env_rows, "",
           sprintf("Load average before each round and at the end: %s.", paste(sub(" [0-9]+/.*$", "", loads), collapse = "; ")), "")
if (length(proc_rows))
  lines <- c(lines, "k independent Rscript processes started together, each computing the same 6 chunks of 42 simulations on one thread (one of 4 workers' share); gain = sum of t_alone / t over the k processes; bound = k t_alone / max t, the most k workers could gain.", "",
             "| processes | wall s each | CPU s each | gain | bound |", "| --- | --- | --- | --- | --- |", proc_rows, "")
lines <- c(lines,
           "amacrine (spatstat's envelope, sequential): k_inhom against Kinhom (translate), rmax 0.25.", "",
           "| run | s |", "| --- | --- |",
           vapply(names(am), function(nm) sprintf("| %s | %.2f |", nm, am[[nm]]$t), ""), "",
           sprintf("Load average at the end: %s", load_line()))
if (envelope_only && file.exists(out_md)) {
  ## Keep the per-call table of the earlier run, under its own header line.
  earlier <- readLines(out_md)
  cut_at <- grep("^(## Envelopes of|Envelopes below:)", earlier)[1]
  per_call_part <- grep("^## Per-call", earlier)[1]
  if (!is.na(cut_at) && !is.na(per_call_part) && per_call_part < cut_at)
    lines <- c(earlier[seq_len(cut_at - 1L)],
               paste("Envelopes below: another run (--envelope-only),", lines[3]),
               "", lines[-(1:4)])
}
writeLines(lines, out_md)
cat("\n", lines, sep = "\n")
cat("\nwritten to", out_md, "\n")
