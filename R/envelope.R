## Simulation envelopes spread over the workers of a `future` plan.
##
## The nsim simulations are cut into chunks of a fixed size that depends on
## nsim alone (or on `chunk_size`), never on the number of workers.  Each
## chunk is one element of future.apply::future_lapply() with
## future.seed = TRUE, so it draws from a random-number stream of its own,
## derived from the session's seed and the chunk's place; which worker runs
## it, and with which other chunks, changes nothing.  Each chunk is a
## spatstat envelope() of its own simulations with savefuns = TRUE, and
## spatstat's pool() combines them into one envelope, ranks and global
## deviations computed over all nsim simulated functions.


## The default chunk: at least 40 simulations, at most 24 chunks.  Each chunk
## is a whole spatstat envelope: it evaluates the function on the data once
## more, and for a fitted model sets up its simulation (rmhmodel, predict:
## for the Poisson model of bei 0.1 to 0.2 s, ten or more simulations'
## worth).
envelope_chunk_size <- function(nsim) {
  max(40L, as.integer(ceiling(nsim / 24)))
}

## The simulations 1..nsim in consecutive chunks of chunk_size; a last chunk
## of fewer than 3 joins the one before (an envelope needs nrank = 1 <
## nsim / 2).
envelope_chunks <- function(nsim, chunk_size) {
  starts <- seq(1L, nsim, by = chunk_size)
  ends <- pmin(nsim, starts + chunk_size - 1L)
  k <- length(starts)
  if (k > 1 && ends[k] - starts[k] + 1L < 3L) {
    ends[k - 1L] <- nsim
    starts <- starts[-k]
    ends <- ends[-k]
  }
  Map(seq.int, starts, ends)
}

## A fitted ppm is simulated as spatstat's envelope() simulates it: the
## same rmh() set-up (rmhmodel, start, control, fix.n, fix.marks as
## envelope.ppm takes them), here prepared once in the session, and the
## same recipe, so that a chunk draws the very patterns it drew from the
## model itself.  Only the set-up travels to the workers (for bei's Poisson
## model 0.14 MB against the fit's 26 MB, which took each worker 0.45 s to
## receive, one after the other), and no chunk repeats it.
envelope_model_recipe <- function(Y, start = NULL, control = NULL, nrep = 1e5,
                                  fix.n = FALSE, fix.marks = FALSE) {
  if (is.null(control))
    control <- stats::update(spatstat.random::default.rmhcontrol(Y), nrep = nrep)
  X <- spatstat.model::data.ppm(Y)
  pois <- spatstat.random::is.poisson(Y)
  csr <- spatstat.random::is.stationary(Y) && pois
  type <- if (csr) "csr" else "rmh"
  rmodel <- spatstat.random::rmhmodel(Y, verbose = FALSE)
  if (is.null(start)) start <- list(n.start = spatstat.geom::npoints(X))
  rstart <- spatstat.random::rmhstart(start)
  rcontr <- spatstat.random::rmhcontrol(control)
  if (fix.marks) {
    rcontr <- stats::update(rcontr, fixall = TRUE, p = 1, expand = 1)
    nst <- if (spatstat.geom::is.multitype(X)) table(spatstat.geom::marks(X))
           else spatstat.geom::npoints(X)
    rstart <- stats::update(rstart, n.start = nst)
    constraints <- "with fixed number of points of each type"
  } else if (fix.n) {
    rcontr <- stats::update(rcontr, p = 1, expand = 1)
    rstart <- stats::update(rstart, n.start = X$n)
    constraints <- "with fixed number of points"
  } else constraints <- ""
  envir <- new.env(parent = asNamespace("spatstat.random"))
  envir$rmhinfolist <- spatstat.random::rmh(rmodel, rstart, rcontr, preponly = TRUE,
                                            verbose = FALSE)
  list(data = X,
       recipe = spatstat.explore::simulrecipe(
         type = type, expr = expression(rmhEngine(rmhinfolist, verbose = FALSE)),
         envir = envir, csr = csr, pois = pois, constraints = constraints))
}

envelope_count <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value < 1 || value != floor(value))
    stop(sprintf("'%s' must be a positive whole number", arg), call. = FALSE)
  as.integer(value)
}

## The function a worker runs on one chunk, in an environment that holds
## only what the chunks share.
envelope_share <- function(Y_bytes, fun, simulate, simulate_objects, threads, nrank, global,
                           savefuns, savepatterns, Yname, progress, listed) {
  force(list(Y_bytes, fun, simulate, simulate_objects, threads, nrank, global, savefuns,
             savepatterns, Yname, progress, listed))
  Y <- NULL  # unserialized once per future, for all its chunks
  function(item, ...) {
    if (is.null(Y)) Y <<- unserialize(Y_bytes)
    if (!is.null(threads)) {
      old <- options(inhompp.threads = threads)
      on.exit(options(old), add = TRUE)
    }
    envir <- if (is.null(simulate_objects)) NULL
             else list2env(simulate_objects, parent = globalenv())
    E <- spatstat.explore::envelope(Y, fun, nsim = item$size,
                                    nrank = nrank, ...,
                                    simulate = if (listed) item$patterns else simulate,
                                    global = global, savefuns = savefuns,
                                    savepatterns = savepatterns, verbose = FALSE,
                                    Yname = Yname, envir.simul = envir)
    progress(amount = item$size)
    E
  }
}

envelope_inhom <- function(Y, fun, nsim = 99, ..., simulate = NULL, nrank = 1,
                           global = FALSE, chunk_size = NULL, savefuns = FALSE,
                           savepatterns = FALSE, Yname = NULL) {
  for (pkg in c("spatstat.explore", "future.apply", "progressr"))
    if (!requireNamespace(pkg, quietly = TRUE))
      stop(sprintf("envelope_inhom needs the package '%s'", pkg), call. = FALSE)
  if (is.null(Yname)) Yname <- paste(deparse(substitute(Y), width.cutoff = 60L)[1], collapse = "")
  if (missing(fun)) fun <- spatstat.explore::Kest
  nsim <- envelope_count(nsim, "nsim")
  nrank <- envelope_count(nrank, "nrank")
  chunk_size <- if (is.null(chunk_size)) envelope_chunk_size(nsim)
                else envelope_count(chunk_size, "chunk_size")
  if (chunk_size < 3)
    stop("'chunk_size' must be at least 3: spatstat's envelope needs more than two simulations",
         call. = FALSE)
  is_model <- !inherits(Y, "ppp")
  packages <- c("spatstat.explore", if (is_model) "spatstat.model")
  for (pkg in packages)
    if (!requireNamespace(pkg, quietly = TRUE))
      stop(sprintf("envelope_inhom needs the package '%s'", pkg), call. = FALSE)

  ## Patterns given as a list are handed out with their chunks; an
  ## expression is evaluated in the worker, with the objects it names.
  listed <- is.list(simulate) && !is.expression(simulate)
  if (listed && length(simulate) < nsim)
    stop(sprintf("'simulate' holds %d patterns, fewer than nsim = %d",
                 length(simulate), nsim), call. = FALSE)
  simulate_objects <- NULL
  if (is.expression(simulate)) {
    ## The globals of the calls in the expression (an expression vector
    ## itself shows none).
    found <- future::getGlobalsAndPackages(as.call(c(quote(list), as.list(simulate))),
                                           envir = parent.frame(), globals = TRUE)
    simulate_objects <- as.list(found$globals)
    packages <- unique(c(packages, found$packages))
  } else if (is.function(simulate) && identical(environment(simulate), globalenv())) {
    ## A worker has a global environment of its own: the objects that a
    ## function defined there names go with it.
    found <- future::getGlobalsAndPackages(body(simulate), envir = globalenv(), globals = TRUE)
    environment(simulate) <- list2env(as.list(found$globals), parent = globalenv())
    packages <- unique(c(packages, found$packages))
  }

  dots <- list(...)
  if (inherits(Y, "ppm") && is.null(simulate)) {
    ## envelope.ppm's own arguments for the simulation, which it does not
    ## pass on to fun.
    own <- intersect(names(dots), c("start", "control", "nrep", "fix.n", "fix.marks"))
    model <- do.call(envelope_model_recipe, c(list(Y), dots[own]))
    dots[own] <- NULL
    Y <- model$data
    simulate <- model$recipe
  }

  chunks <- envelope_chunks(nsim, chunk_size)
  ## One simulation's work is a whole estimate: a worker computes on one
  ## thread unless the session sets a count, so that workers do not
  ## outnumber the cores.
  threads <- getOption("inhompp.threads")
  if (is.null(threads) && future::nbrOfWorkers() > 1) threads <- 1L
  ## A single chunk is the envelope itself; chunks to be pooled keep their
  ## simulated functions, and are ranked again when pooled.
  single <- length(chunks) == 1L

  ## Every future carries the data and the function, and a fitted ppm only
  ## its data pattern and simulation recipe (above); another model is sent
  ## as its serialized bytes, so that the session serializes it once rather
  ## than once per future.  A chunk's patterns travel with that chunk alone.
  ## future_lapply() gives each worker one future of consecutive chunks:
  ## one future per chunk would balance uneven workers, but each future
  ## costs the session 0.1 to 0.3 s to send (bei, 4 workers: 8.6 s against
  ## 6.8 s).
  items <- lapply(chunks, function(idx)
    list(size = length(idx), patterns = if (listed) simulate[idx]))
  progress <- progressr::progressor(steps = nsim)
  share <- envelope_share(serialize(Y, NULL), fun, if (listed) NULL else simulate,
                          simulate_objects, threads, if (single) nrank else 1L,
                          global, if (single) savefuns else TRUE, savepatterns, Yname,
                          progress, listed)
  shares <- do.call(future.apply::future_lapply,
                    c(list(items, share), dots,
                      list(future.seed = TRUE, future.packages = packages)))
  if (single) return(shares[[1]])
  for (k in seq_along(shares)) {
    info <- attr(shares[[k]], "einfo")
    info$nrank <- nrank
    attr(shares[[k]], "einfo") <- info
  }
  do.call(spatstat.explore::pool,
          c(shares, list(savefuns = savefuns, savepatterns = savepatterns)))
}
