## The isotropic K at long range: Ktrans with correction code 5 against
## spatstat's Kinhom(correction = "isotropic") on n uniform points in
## [0, 1000] x [0, 500], max_t 100, one intensity value per point (n / area),
## inhompp on one thread; and, given two libraries, two builds of inhompp
## (before and after a change) on the very same points, with a check that
## their 101 values have the same bits.
##
##   Rscript bench/isotropic.R [--n=3e4,1e5] [--reps=3] [--reps-ours=5]
##       [--rounds=1] [--lib=DIR | --lib-before=DIR --lib-after=DIR]
##       [--no-spatstat]
##
## Every measurement runs in a fresh Rscript child (so that two builds of
## the package never share a session); the children run one after another,
## per n, in rounds: spatstat, then before, after (or the one library), and
## again in the next round (--rounds of each, taking turns, so that a drift
## of the machine's speed falls on all of them alike).  Times are medians of
## all the repetitions (spatstat: --reps, inhompp: --reps-ours in each
## round), elapsed seconds; with more than one round, the range of the
## rounds' medians follows, and for spatstat / inhompp the range of the
## rounds' own ratios (each from the children of one round).

child <- function(job_file) {
    job <- readRDS(job_file)
    set.seed(job$seed)
    x <- runif(job$n, 0, 1000)
    y <- runif(job$n, 0, 500)
    area <- 1000 * 500
    lam <- rep(job$n / area, job$n)
    r <- seq(0, 100, length.out = 101)
    if (job$impl == "spatstat") {
        suppressPackageStartupMessages({
            library(spatstat.geom)
            library(spatstat.explore)
        })
        X <- ppp(x, y, window = owin(c(0, 1000), c(0, 500)))
        run <- function() Kinhom(X, lambda = lam, r = r, correction = "isotropic",
                                 renormalise = FALSE)$iso
    } else {
        suppressPackageStartupMessages(library(inhompp, lib.loc = job$lib))
        options(inhompp.threads = 1L)
        n <- as.integer(job$n)
        run <- function() .C("Ktrans", n, x, y, lam, 100, K = double(101), 5L, 1000, 500, 0L,
                             PACKAGE = "inhompp")$K / area
    }
    times <- numeric(0)
    for (k in seq_len(job$reps)) {
        invisible(gc())
        t0 <- proc.time()[["elapsed"]]
        value <- run()
        times <- c(times, proc.time()[["elapsed"]] - t0)
    }
    saveRDS(list(times = times, value = value), job$out)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2 && args[1] == "--child") {
    child(args[2])
    quit(save = "no")
}
opt <- function(name, default) {
    a <- grep(paste0("^--", name, "="), args, value = TRUE)
    if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
ns <- as.numeric(strsplit(opt("n", "3e4,1e5"), ",")[[1]])
reps <- as.integer(opt("reps", "3"))
reps_ours <- as.integer(opt("reps-ours", "5"))
rounds <- as.integer(opt("rounds", "1"))
libs <- if (nzchar(opt("lib-before", ""))) {
    c(before = opt("lib-before", ""), after = opt("lib-after", ""))
} else {
    c(inhompp = opt("lib", .libPaths()[1]))
}
with_spatstat <- !("--no-spatstat" %in% args)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))

measure <- function(impl, n, lib, reps) {
    job <- list(impl = impl, n = n, lib = lib, reps = reps, seed = 20240611,
                out = tempfile(fileext = ".rds"))
    job_file <- tempfile(fileext = ".rds")
    saveRDS(job, job_file)
    status <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--child", job_file))
    if (status != 0) stop("child ", impl, " failed")
    readRDS(job$out)
}

rows <- list()
for (n in ns) {
    theirs <- list()
    ours <- list()
    for (round in seq_len(rounds)) {
        if (with_spatstat) theirs[[round]] <- measure("spatstat", n, "", reps)
        for (k in names(libs)) ours[[k]][[round]] <- measure("inhompp", n, libs[[k]], reps_ours)
    }
    s <- if (with_spatstat) {
        list(times = unlist(lapply(theirs, `[[`, "times")), value = theirs[[1]]$value)
    } else NULL
    row <- data.frame(n = format(n, scientific = TRUE),
                      spatstat_s = if (is.null(s)) NA else round(median(s$times), 3))
    for (k in names(libs)) {
        times <- unlist(lapply(ours[[k]], `[[`, "times"))
        row[[paste0(k, "_s")]] <- round(median(times), 3)
        if (rounds > 1) {
            per_round <- vapply(ours[[k]], function(o) median(o$times), 0)
            row[[paste0(k, "_rounds")]] <- paste(format(round(range(per_round), 3), nsmall = 3),
                                                 collapse = "-")
        }
        if (!is.null(s)) {
            row[[paste0("spatstat/", k)]] <- round(median(s$times) / median(times), 2)
            if (rounds > 1) {
                ratios <- vapply(seq_len(rounds), function(i) {
                    median(theirs[[i]]$times) / median(ours[[k]][[i]]$times)
                }, 0)
                row[[paste0("spatstat/", k, "_rounds")]] <-
                    paste(format(round(range(ratios), 2), nsmall = 2), collapse = "-")
            }
        }
    }
    values <- unlist(lapply(ours, function(o) lapply(o, `[[`, "value")), recursive = FALSE)
    last <- values[[length(values)]]
    if (length(libs) == 2) row$same_bits <- all(vapply(values, identical, TRUE, last))
    if (!is.null(s)) {
        nz <- s$value != 0
        row$max_rel_diff <- signif(max(abs(last[nz] - s$value[nz]) / abs(s$value[nz])), 2)
    }
    rows[[length(rows) + 1]] <- row
    print(row, row.names = FALSE)
}
out <- do.call(rbind, rows)
cat("\n| ", paste(names(out), collapse = " | "), " |\n", sep = "")
cat("|", paste(rep(" --- |", ncol(out)), collapse = ""), "\n", sep = "")
for (i in seq_len(nrow(out))) cat("| ", paste(format(out[i, ]), collapse = " | "), " |\n", sep = "")
