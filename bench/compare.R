## inhompp against spatstat: run time and peak memory of the K-function,
## cross K-function and pair correlation estimators on the same data.
##
##   R_LIBS=<library holding inhompp> Rscript bench/compare.R [--quick] [options]
##
## Options:
##   --quick          n = 1e4 only (a smoke run of a couple of minutes)
##   --reps=K         repetitions per spatstat measurement, median reported
##                    (default 3; a measurement whose first run takes over 20 s
##                    runs once)
##   --reps-ours=K    rounds of inhompp runs, median reported (default 7, more
##                    for short runs: up to 41 rounds in about 15 s; once when
##                    the first round takes over 20 s)
##   --threads=1,2    thread counts for inhompp (R option inhompp.threads)
##   --timeout=S      wall-clock limit per measurement in seconds (default 900)
##   --no-million     leave out the n = 1e6 runs of inhompp
##   --million-threads=2  thread counts for the n = 1e6 runs (default: the
##                    largest of --threads; 1 thread there takes many minutes)
##   --max-gb=G       skip a run whose memory, extrapolated from a smaller run,
##                    would pass G GB (default 12; the machine is shared)
##   --out=FILE       where the markdown table goes (default
##                    bench/compare-results.md beside this script)
##   --no-windows     leave out the last part: polygon and mask windows
##                    (bench/windows.R --full, run as a child; its table is
##                    added below the rectangles')
##   --windows-only   that part alone
##
## Every measurement runs in a fresh Rscript child, so its peak resident set
## size (VmHWM) belongs to that computation alone: the child generates the
## points, loads its package, resets the peak counter, runs the estimator and
## reports VmHWM.  inhompp's thread counts share one child and take turns, a
## round of one run at each count after another, with the peak counter reset
## before every run: the machine's speed drifts over minutes, so runs
## interleaved this way compare thread counts under the same conditions.  The table shows the peak and, in brackets, the rise over
## the resident size just before the call.  Children run one at a time, under
## an address-space limit a little below the memory available when they
## start (and at most 4 GB above --max-gb), so a run that would exhaust the
## machine fails with R's "cannot allocate" instead.
##
## Data: n uniform points in [0, 1000] x [0, 500] (n = 1e6: [0, 3162] x
## [0, 1581], the density of n = 1e5), one intensity value per point, n / area
## (passed to spatstat as a numeric `lambda`, with renormalise = FALSE where
## the function has it).  The cross K-function splits the points into a first
## half (pattern i, spatstat mark "a") and a second half (pattern j, mark "b"),
## each with its own intensity ni / area and nj / area.
##
## Pair correlation: both sides use the Epanechnikov kernel.  Our `bandwidth`
## is the kernel's half-width h; spatstat's `bw` follows density.default,
## which scales every kernel so that `bw` is its standard deviation.  The
## Epanechnikov kernel of half-width h has variance h^2 / 5, so the same
## kernel is h = sqrt(5) * bw.  Here h = 2.5 at both max_t, bw = h /
## sqrt(5).
##
## What is compared: Ktrans code 3 with Kinhom(correction = "translate"),
## Ktrans code 5 with Kinhom(correction = "isotropic"), Ktrans_cross code 3
## with Kcross.inhom(correction = "translate"), gtrans code 3 (kerneltype 2,
## adaptive 0) with pcfinhom(correction = "translate").  Ours returns raw
## sums: the translation weights are 1 / |W intersected with W + h|, so the
## translate sums are already spatstat's estimates; the isotropic weights are
## not divided by the area, so that row compares Ktrans / area.  "max rel.
## diff" is the largest relative difference over the evaluation distances
## where spatstat's value is non-zero: rounding for the K-functions;
## spatstat's pcf goes through density.default's binned FFT smoothing, so
## there the two agree only to about 1e-3.
##
## Not part of `make check`: the full run takes about half an hour or more.

## ------------------------------------------------------------------------
## The child: one measurement.  This function's body is written to a file
## and run by a fresh Rscript, with the job in an .rds file.
child_main <- function(job_file) {
    job <- readRDS(job_file)
    mem_kb <- function() {
        s <- readLines("/proc/self/status")
        kb <- function(key) {
            line <- grep(paste0("^", key, ":"), s, value = TRUE)
            as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
        }
        c(hwm = kb("VmHWM"), rss = kb("VmRSS"))
    }
    res <- tryCatch({
        set.seed(job$seed)
        n <- job$n
        x <- runif(n, 0, job$side_ew)
        y <- runif(n, 0, job$side_ns)
        area <- job$side_ew * job$side_ns
        max_t <- job$max_t
        r <- seq(0, max_t, length.out = 101)
        ni <- n %/% 2L
        I <- seq_len(n) <= ni
        nj <- n - ni
        lam <- rep(n / area, n)
        lami <- rep(ni / area, ni)
        lamj <- rep(nj / area, nj)
        h <- 2.5
        if (job$impl == "inhompp") {
            suppressPackageStartupMessages(library(inhompp))
            n <- as.integer(n)
            ## The two halves made before the clock starts, as spatstat's
            ## marked pattern is.
            xi <- x[I]; yi <- y[I]; xj <- x[!I]; yj <- y[!I]
            run <- switch(job$est,
                K3 = , K5 = function()
                    .C("Ktrans", n, x, y, lam, max_t, K = double(101),
                       if (job$est == "K3") 3L else 5L, job$side_ew, job$side_ns, 0L,
                       PACKAGE = "inhompp")$K,
                Kcross = function()
                    .C("Ktrans_cross", as.integer(ni), xi, yi, as.integer(nj), xj, yj,
                       lami, lamj, max_t, K = double(101), 3L, job$side_ew, job$side_ns, 0L,
                       PACKAGE = "inhompp")$K,
                g = function()
                    .C("gtrans", n, x, y, lam, max_t, g = double(100), h, 3L,
                       job$side_ew, job$side_ns, 0L, 0L, 2L, PACKAGE = "inhompp")$g)
        } else {
            suppressPackageStartupMessages({
                library(spatstat.geom)
                library(spatstat.explore)
            })
            W <- owin(c(0, job$side_ew), c(0, job$side_ns))
            X <- ppp(x, y, window = W)
            if (job$est == "Kcross")
                marks(X) <- factor(ifelse(I, "a", "b"), levels = c("a", "b"))
            run <- switch(job$est,
                K3 = function() Kinhom(X, lambda = lam, r = r, correction = "translate",
                                       renormalise = FALSE)$trans,
                K5 = function() Kinhom(X, lambda = lam, r = r, correction = "isotropic",
                                       renormalise = FALSE)$iso,
                Kcross = function() Kcross.inhom(X, "a", "b", lambdaI = lami, lambdaJ = lamj,
                                                 r = r, correction = "translate")$trans,
                g = function() pcfinhom(X, lambda = lam, r = r, kernel = "epanechnikov",
                                        bw = h / sqrt(5), correction = "translate",
                                        renormalise = FALSE)$trans[-1])
        }
        invisible(gc())
        before <- mem_kb()
        ## Resetting the peak counter makes VmHWM the peak of the call alone.
        reset_peak <- function()
            tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                     error = function(e) FALSE, warning = function(w) FALSE)
        reset <- reset_peak()
        ## One entry per thread count (spatstat: one entry).
        counts <- if (job$impl == "inhompp") job$threads else NA
        times <- lapply(counts, function(t) numeric(0))
        hwm <- rep(0, length(counts))
        values <- vector("list", length(counts))
        rounds <- job$reps
        k <- 0L
        while (k < rounds) {
            k <- k + 1L
            round_time <- 0
            for (c in seq_along(counts)) {
                if (job$impl == "inhompp") options(inhompp.threads = counts[c])
                value <- NULL
                invisible(gc())
                if (length(counts) > 1) reset <- reset_peak() && reset
                t0 <- proc.time()[["elapsed"]]
                value <- run()
                took <- proc.time()[["elapsed"]] - t0
                times[[c]] <- c(times[[c]], took)
                round_time <- round_time + took
                hwm[c] <- max(hwm[c], mem_kb()[["hwm"]])
                if (is.null(value) || !length(value)) stop("no estimate returned")
                values[[c]] <- as.numeric(value)
            }
            if (k == 1 && round_time > 20) break
            ## Short runs are repeated more, up to 41 rounds in about 15 s:
            ## their times vary most from run to run, and a shared machine's
            ## slow spells last seconds, so the rounds span several of them.
            if (k == 1 && job$impl == "inhompp")
                rounds <- max(rounds, min(41L, as.integer(15 / max(round_time, 1e-3))))
        }
        lapply(seq_along(counts), function(c)
            list(times = times[[c]], hwm_kb = hwm[c], rss_before_kb = before[["rss"]],
                 reset = reset, value = values[[c]]))
    }, error = function(e) list(error = conditionMessage(e)))
    saveRDS(res, job$out)
}

## ------------------------------------------------------------------------
## The parent.
script_path <- function() {
    a <- grep("^--file=", commandArgs(FALSE), value = TRUE)
    if (length(a)) normalizePath(sub("^--file=", "", a[1])) else normalizePath("bench/compare.R")
}

main <- function() {
    args <- commandArgs(trailingOnly = TRUE)
    opt <- function(name, default) {
        a <- grep(paste0("^--", name, "="), args, value = TRUE)
        if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
    }
    quick <- "--quick" %in% args
    reps <- as.integer(opt("reps", "3"))
    reps_ours <- as.integer(opt("reps-ours", "7"))
    threads <- as.integer(strsplit(opt("threads", "1,2"), ",")[[1]])
    timeout_s <- as.numeric(opt("timeout", "900"))
    million <- !quick && !("--no-million" %in% args)
    max_bytes <- as.numeric(opt("max-gb", "12")) * 1024^3
    threads_m <- as.integer(strsplit(opt("million-threads", as.character(max(threads))), ",")[[1]])
    here <- dirname(script_path())
    out_md <- opt("out", file.path(here, "compare-results.md"))
    windows_only <- "--windows-only" %in% args
    windows <- windows_only || !("--no-windows" %in% args)

    pkg_dir <- tryCatch(find.package("inhompp"), error = function(e) "")
    if (!nzchar(pkg_dir))
        stop("inhompp is not installed in any library on R_LIBS / .libPaths(); install a copy, e.g.\n",
             "  R CMD INSTALL --no-docs -l /tmp/me/rlib <copy of the package>\n",
             "and run with R_LIBS=/tmp/me/rlib", call. = FALSE)
    lib_dir <- dirname(pkg_dir)
    has_spatstat <- all(vapply(c("spatstat.geom", "spatstat.explore"), requireNamespace,
                               logical(1), quietly = TRUE))
    if (!has_spatstat) message("spatstat.geom / spatstat.explore not found: inhompp runs only")

    work <- tempfile("inhompp-compare-")
    dir.create(work)
    on.exit(unlink(work, recursive = TRUE), add = TRUE)
    child_file <- file.path(work, "child.R")
    writeLines(c(paste("child_main <-", paste(deparse(child_main), collapse = "\n")),
                 "child_main(commandArgs(trailingOnly = TRUE)[1])"), child_file)

    mem_available <- function() {
        m <- readLines("/proc/meminfo")
        as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep("^MemAvailable:", m, value = TRUE))) * 1024
    }
    has_prlimit <- nzchar(Sys.which("prlimit"))
    has_timeout <- nzchar(Sys.which("timeout"))
    rscript <- file.path(R.home("bin"), "Rscript")
    job_no <- 0L

    ## Polygon and mask windows: bench/windows.R --full in a child, one
    ## thread; its markdown table, headed, or a line saying why there is none.
    window_table <- function() {
        if (!has_spatstat) return(character(0))
        cat("  windows: bench/windows.R --full ...\n")
        md_file <- file.path(work, "windows.md")
        log_file <- file.path(work, "windows-log.txt")
        env <- paste0("R_LIBS=", paste(c(lib_dir, .libPaths()), collapse = ":"))
        status <- system2(rscript, c("--vanilla", file.path(here, "windows.R"), "--full",
                                     paste0("--out=", md_file)),
                          env = env, stdout = log_file, stderr = log_file)
        body <- if (status == 0 && file.exists(md_file)) readLines(md_file) else
            sprintf("windows.R failed (status %d): %s", status,
                    paste(tail(readLines(log_file), 3), collapse = " "))
        c("", "## Polygon and mask windows", "",
          paste("`bench/windows.R --full`, one thread (and again at the default thread count):",
                "`k_inhom` against `Kinhom` with the same",
                "constant intensity and distances, renormalise = FALSE; the two take turns, one",
                "call each per round, up to five rounds (fewer once they have taken 20 s): medians",
                "of each side and the range of the rounds' ratios. spatstat's translation weights in a",
                "polygon come from a 128 x 128 mask's set covariance; ours are exact overlap areas,",
                "from a structure of the window's overlap areas that the first call in the window",
                "builds and the calls that follow reuse: that first call is timed apart."),
          "", body)
    }
    if (windows_only) {
        md <- c(sprintf("# inhompp against spatstat: windows of any shape (%s, %s, %d cores)",
                        format(Sys.time(), "%Y-%m-%d %H:%M"),
                        sub("^[^:]*: *", "", grep("^model name", readLines("/proc/cpuinfo"),
                                                  value = TRUE)[1]), parallel::detectCores()),
                window_table())
        cat("\n", md, sep = "\n")
        writeLines(md, out_md)
        cat("\nwritten to", out_md, "\n")
        return(invisible())
    }

    ## One measurement in a fresh child, for each thread count in `thr`
    ## (inhompp) or once (spatstat).  Returns a list of the child's results,
    ## one per thread count, each with `error` set if the child failed.
    measure <- function(impl, est, n, max_t, thr = 1L, nreps = reps) {
        job_no <<- job_no + 1L
        side <- if (n > 1e5) c(3162, 1581) else c(1000, 500)
        job <- list(impl = impl, est = est, n = n, max_t = max_t, threads = thr,
                    reps = nreps, seed = 1L, side_ew = side[1], side_ns = side[2],
                    out = file.path(work, sprintf("out%03d.rds", job_no)))
        job_file <- file.path(work, sprintf("job%03d.rds", job_no))
        saveRDS(job, job_file)
        cmd <- c(rscript, "--vanilla", child_file, job_file)
        if (has_timeout) cmd <- c("timeout", as.character(timeout_s), cmd)
        limit <- floor(max(min(mem_available() - 1024^3, max_bytes + 4 * 1024^3), 1024^3))
        if (has_prlimit) cmd <- c("prlimit", paste0("--as=", sprintf("%.0f", limit)), cmd)
        env <- paste0("R_LIBS=", paste(c(lib_dir, .libPaths()), collapse = ":"))
        log_file <- file.path(work, sprintf("log%03d.txt", job_no))
        cat(sprintf("  %-8s %-6s n=%-7g max_t=%-4g%s ...\n", impl, est, n, max_t,
                    if (impl == "inhompp") sprintf(" threads=%s", paste(thr, collapse = ","))
                    else ""))
        status <- system2(cmd[1], cmd[-1], env = env, stdout = log_file, stderr = log_file)
        count <- if (impl == "inhompp") length(thr) else 1L
        res <- if (file.exists(job$out)) readRDS(job$out) else {
            tail_log <- tryCatch(tail(readLines(log_file), 3), error = function(e) "")
            list(error = if (has_timeout && status == 124) sprintf("timed out (> %g s)", timeout_s)
                         else sprintf("child ended with status %d %s", status,
                                      paste(tail_log, collapse = " ")))
        }
        if (!is.null(res$error)) res <- rep(list(res), count)
        for (c in seq_len(count)) {
            r <- res[[c]]
            cat(sprintf("    %s", if (impl == "inhompp") sprintf("%d thr: ", thr[c]) else ""))
            if (!is.null(r$error)) cat("failed:", r$error, "\n")
            else cat(sprintf("%.3f s (median of %d), peak %.0f MB\n", median(r$times),
                             length(r$times), r$hwm_kb / 1024))
            res[[c]]$limit <- limit
        }
        res
    }

    ## Ordered pairs closer than `reach`, ignoring the window's edges: the
    ## quantity that spatstat's pair lists (and any per-pair storage) grow with.
    pairs_within <- function(n1, n2, reach, area) n1 * n2 * pi * reach^2 / area
    reach_of <- function(est, max_t) if (est == "g") max_t + 3 * 2.5 / sqrt(5) else max_t
    area_of <- function(n) if (n > 1e5) 3162 * 1581 else 1000 * 500
    pair_count <- function(est, n, max_t) {
        if (est == "Kcross") pairs_within(n %/% 2, n - n %/% 2, reach_of(est, max_t), area_of(n))
        else pairs_within(n, n - 1, reach_of(est, max_t), area_of(n))
    }
    ## Predicted rise in resident size at n from a measurement at n0 of the
    ## same estimator: spatstat's pair lists grow with the number of close
    ## pairs (an upper bound when part of its storage only grows with n);
    ## inhompp stores nothing per pair, so its storage grows with n.
    predict_rise <- function(prev, est, n0, n, max_t, per_pair = TRUE) {
        if (is.null(prev) || !is.null(prev$error)) return(NA_real_)
        rise <- max(prev$hwm_kb - prev$rss_before_kb, 0) * 1024
        if (per_pair) rise * pair_count(est, n, max_t) / pair_count(est, n0, max_t)
        else rise * n / n0
    }
    skip <- function(why) list(error = why, skipped = TRUE)
    too_big <- function(pred) {
        !is.na(pred) && pred > min(mem_available() - 2 * 1024^3, max_bytes)
    }

    ests <- c("K3", "K5", "Kcross", "g")
    max_ts <- c(25, 100)
    sizes <- if (quick) 1e4 else c(1e4, 1e5)
    results <- list()
    key <- function(impl, est, n, max_t, thr = 0L) paste(impl, est, n, max_t, thr)

    ## Does the installed build have the fast pair search for each entry point,
    ## or is it the literal pipeline (every pair filed as a list node, which
    ## would need ~20 GB at n = 1e5, max_t = 100)?  On this probe the literal
    ## pipeline spends 1.5 to 4.5 s in its n^2 / 2 distances; the cell search
    ## takes about a tenth of a second.
    fast_path <- c(K3 = TRUE, K5 = TRUE, Kcross = TRUE, g = TRUE)
    if (!quick) for (est in c("K3", "Kcross", "g")) {
        cat(sprintf("probe: %s, n = 2e4, max_t = 5, 1 thread\n", est))
        p <- measure("inhompp", est, 2e4, 5, 1L, 1L)[[1]]
        fast <- is.null(p$error) && p$times[1] <= 0.8
        fast_path[if (est == "K3") c("K3", "K5") else est] <- fast
        cat(if (fast) "  fast pair search present\n"
            else "  literal path: inhompp runs at n >= 1e5 are skipped\n")
    }

    for (n in sizes) for (max_t in max_ts) for (est in ests) {
        cat(sprintf("%s, n = %g, max_t = %g\n", est, n, max_t))
        if (has_spatstat) {
            pred <- if (n > 1e4) predict_rise(results[[key("spatstat", est, 1e4, max_t)]],
                                              est, 1e4, n, max_t) else NA
            results[[key("spatstat", est, n, max_t)]] <-
                if (too_big(pred)) {
                    cat(sprintf("  spatstat skipped: would need ~%.0f GB\n", pred / 1024^3))
                    skip(sprintf("skipped (needs ~%.0f GB)", pred / 1024^3))
                } else measure("spatstat", est, n, max_t)[[1]]
        }
        run_thr <- integer(0)
        for (thr in threads) {
            k <- key("inhompp", est, n, max_t, thr)
            if (n >= 1e5 && !fast_path[[est]]) { results[[k]] <- skip("skipped (literal path)"); next }
            pred <- if (n > 1e4) predict_rise(results[[key("inhompp", est, 1e4, max_t, thr)]],
                                              est, 1e4, n, max_t, per_pair = FALSE) else NA
            if (too_big(pred)) results[[k]] <- skip(sprintf("skipped (needs ~%.0f GB)", pred / 1024^3))
            else run_thr <- c(run_thr, thr)
        }
        if (length(run_thr)) {
            rs <- measure("inhompp", est, n, max_t, run_thr, reps_ours)
            for (c in seq_along(run_thr)) results[[key("inhompp", est, n, max_t, run_thr[c])]] <- rs[[c]]
        }
    }
    if (million) for (max_t in max_ts) for (est in ests) {
        cat(sprintf("%s, n = 1e6, max_t = %g\n", est, max_t))
        run_thr <- integer(0)
        for (thr in threads_m) {
            k <- key("inhompp", est, 1e6, max_t, thr)
            if (!fast_path[[est]]) { results[[k]] <- skip("skipped (literal path)"); next }
            ## 1e5 -> 1e6 at the same density: points and close pairs both x10.
            prev <- results[[key("inhompp", est, 1e5, max_t, thr)]]
            pred <- if (is.null(prev) || !is.null(prev$error)) NA
                    else 10 * max(prev$hwm_kb - prev$rss_before_kb, 0) * 1024
            if (too_big(pred)) results[[k]] <- skip(sprintf("skipped (needs ~%.0f GB)", pred / 1024^3))
            else run_thr <- c(run_thr, thr)
        }
        if (length(run_thr)) {
            rs <- measure("inhompp", est, 1e6, max_t, run_thr, reps_ours)
            for (c in seq_along(run_thr)) results[[key("inhompp", est, 1e6, max_t, run_thr[c])]] <- rs[[c]]
        }
    }

    ## ---- the table -------------------------------------------------------
    time_cell <- function(r) {
        if (is.null(r)) return("not run")
        if (!is.null(r$error)) return(r$error)
        sprintf("%.3f%s", median(r$times), if (length(r$times) == 1) "*" else "")
    }
    mem_cell <- function(r) {
        if (is.null(r) || !is.null(r$error)) return("")
        sprintf("%.0f (+%.0f)", r$hwm_kb / 1024, max(r$hwm_kb - r$rss_before_kb, 0) / 1024)
    }
    ratio_cell <- function(s, o) {
        if (is.null(s) || is.null(o) || !is.null(s$error) || !is.null(o$error)) return("")
        sprintf("%.3g", median(s$times) / median(o$times))
    }
    diff_cell <- function(est, s, o, n) {
        if (is.null(s) || is.null(o) || !is.null(s$error) || !is.null(o$error)) return("")
        ours <- o$value
        theirs <- s$value
        if (est == "K5") ours <- ours / area_of(n)
        if (length(ours) != length(theirs)) return("length differs")
        use <- is.finite(theirs) & theirs != 0
        if (!any(use)) return("")
        sprintf("%.1e", max(abs(ours[use] - theirs[use]) / abs(theirs[use])))
    }
    same_cell <- function(rs) {
        ok <- Filter(function(r) !is.null(r) && is.null(r$error), rs)
        if (length(ok) < 2) return("")
        v <- ok[[1]]$value
        if (all(vapply(ok[-1], function(r) identical(r$value, v), logical(1)))) "yes" else "NO"
    }
    label <- c(K3 = "K, translate", K5 = "K, isotropic", Kcross = "cross K, translate",
               g = "pcf, translate, Epanechnikov")
    thr_names <- paste0(threads, " thr")
    more_thr <- if (length(threads) > 1) thr_names[-1] else character(0)
    head_cols <- c("estimator", "n", "max_t", "spatstat s", paste("inhompp", thr_names, "s"),
                   paste("spatstat /", thr_names),
                   if (length(more_thr)) paste(thr_names[1], "/", more_thr),
                   "spatstat peak MB",
                   paste("inhompp", thr_names, "peak MB"), "max rel. diff",
                   if (length(threads) > 1) "threads bit-identical")
    rows <- character(0)
    all_n <- c(sizes, if (million) 1e6)
    for (n in all_n) for (max_t in max_ts) for (est in ests) {
        s <- results[[key("spatstat", est, n, max_t)]]
        os <- lapply(threads, function(t) results[[key("inhompp", est, n, max_t, t)]])
        if (is.null(s) && all(vapply(os, is.null, logical(1)))) next
        first_ok <- Filter(function(r) !is.null(r) && is.null(r$error), os)
        cells <- c(label[[est]], sub("e\\+0*", "e", format(n, scientific = TRUE)), format(max_t),
                   if (n > 1e5) "not run" else time_cell(s),
                   vapply(os, time_cell, ""),
                   vapply(os, function(o) ratio_cell(s, o), ""),
                   vapply(os[-1], function(o) ratio_cell(os[[1]], o), "")[seq_along(more_thr)],
                   mem_cell(s), vapply(os, mem_cell, ""),
                   if (length(first_ok)) diff_cell(est, s, first_ok[[1]], n) else "",
                   if (length(threads) > 1) same_cell(os))
        rows <- c(rows, paste("|", paste(cells, collapse = " | "), "|"))
    }
    cpu <- tryCatch(sub("^[^:]*: *", "", grep("^model name", readLines("/proc/cpuinfo"),
                                               value = TRUE)[1]), error = function(e) "?")
    head_rev <- tryCatch(system2("git", c("-C", dirname(here), "rev-parse", "--short", "HEAD"),
                                 stdout = TRUE, stderr = FALSE), error = function(e) "?",
                         warning = function(w) "?")
    md <- c(
        sprintf("# inhompp against spatstat%s", if (quick) " (quick run, n = 1e4 only)" else ""),
        "",
        sprintf("%s; %s, %d cores, %.0f GB; %s; spatstat.explore %s; inhompp %s from %s (tree at %s).",
                format(Sys.time(), "%Y-%m-%d %H:%M"), cpu, parallel::detectCores(),
                as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1",
                               grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE))) / 1024^2,
                R.version.string,
                if (has_spatstat) as.character(utils::packageVersion("spatstat.explore")) else "-",
                as.character(utils::packageVersion("inhompp", lib.loc = lib_dir)), lib_dir,
                paste(head_rev, collapse = "")),
        "",
        paste("Uniform points in [0, 1000] x [0, 500] (n = 1e6: [0, 3162] x [0, 1581]), one",
              "intensity value per point. Times are medians in seconds of", reps, "spatstat",
              "runs and of", reps_ours, "inhompp runs per thread count (up to 41 for short runs),",
              "the thread counts taking turns in one process (* one run: the first took over",
              "20 s). Peak MB is",
              "the peak resident set size of the process while it ran that computation,",
              "with its rise over the size just before the calls in brackets.",
              "spatstat / k thr is the speed-up of inhompp at k threads over spatstat,",
              "1 thr / k thr that over inhompp at 1 thread. pcf: half-width h = 2.5 on our side, bw = h / sqrt(5)",
              "for spatstat (density.default's bw is the kernel's standard deviation).",
              "The cross K-function splits the n points into two halves."),
        "",
        paste("|", paste(head_cols, collapse = " | "), "|"),
        paste("|", paste(rep("---", length(head_cols)), collapse = " | "), "|"),
        rows)
    ## Runs that needed several GB are named again below the table.
    big <- Filter(function(k) {
        r <- results[[k]]
        is.null(r$error) && (r$hwm_kb - r$rss_before_kb) * 1024 > 2 * 1024^3
    }, names(results))
    if (length(big)) {
        md <- c(md, "", "Runs that needed more than 2 GB:", "")
        for (k in big) {
            w <- strsplit(k, " ")[[1]]
            r <- results[[k]]
            md <- c(md, sprintf("- %s %s, n = %s, max_t = %s%s: peak %.1f GB, %.0f s",
                                w[1], label[[w[2]]], w[3], w[4],
                                if (w[1] == "inhompp") paste0(", ", w[5], " thr") else "",
                                r$hwm_kb / 1024^2, median(r$times)))
        }
    }
    if (windows) md <- c(md, window_table())
    cat("\n", md, sep = "\n")
    writeLines(md, out_md)
    cat("\nwritten to", out_md, "\n")
}

if (!interactive()) main()
