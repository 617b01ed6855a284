## Simulation envelopes spread over the workers of a `future` plan.
##
## The nsim simulations are cut into chunks of a fixed size that depends on
## nsim alone (or on `chunk_size`), never on the number of workers.  Each
## chunk draws from a random-number stream of its own, derived from the
## session's seed and the chunk's place (the streams that
## future.apply::future_lapply() with future.seed = TRUE gives its
## elements); which worker runs it, and with which other chunks, changes
## nothing.  The chunks are grouped into futures by the number of workers
## (see envelope_groups), so that a slow worker holds up the end less.
## Each chunk is a spatstat envelope() of its own simulations with
## savefuns = TRUE, and spatstat's pool() combines them into one envelope,
## ranks and global deviations computed over all nsim simulated functions.


## The default chunk: at least 40 simulations, at most 24 chunks.  Each chunk
## is a whole spatstat envelope: it evaluates the function on the data once
## more and pays the envelope's own set-up.  The chunks fix the streams, so
## another default would change the envelope that a seed gives.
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

## The random-number streams of n chunks, as future_lapply(future.seed =
## TRUE) derives them for n elements: the session's generator switched to
## L'Ecuyer-CMRG (which draws its seed from the session's generator), one
## stream after another, the first substream of each; the session's
## generator then moves on by one draw.  An envelope computed before the
## chunks had their own streams keeps its numbers.
envelope_seeds <- function(n) {
  env <- globalenv()
  old <- env$.Random.seed
  lecuyer <- function(seed) is.integer(seed) && length(seed) == 7L && seed[1] %% 10000L == 407L
  if (lecuyer(old)) {
    seed <- old
  } else {
    RNGkind("L'Ecuyer-CMRG")
    seed <- env$.Random.seed
    if (is.null(old)) rm(".Random.seed", envir = env) else assign(".Random.seed", old, envir = env)
  }
  sample.int(n = 1L, size = 1L, replace = FALSE)
  seeds <- vector("list", n)
  for (k in seq_len(n)) {
    seeds[[k]] <- parallel::nextRNGSubStream(seed)
    seed <- parallel::nextRNGStream(seed)
  }
  seeds
}

## The chunks 1..n grouped into futures for `workers` workers, in rounds
## of `workers` groups, each round taking three quarters of the chunks left
## (at least one chunk a group): 24 chunks on 4 workers in groups of 5, 5,
## 5, 5, 1, 1, 1, 1; on 2 workers 9, 9, 3, 3.  Each worker takes the next
## group when it is free, so a worker on a slower CPU (shared virtual CPUs
## here differ by half from one another, minute after minute) computes
## fewer chunks.  Each future costs its worker 0.1 to 0.15 s between chunks
## (sending, the future's own set-up and result): one chunk per future
## would cost a worker 6 of them for 999 simulations on 4 workers, and one
## future per worker leaves the end to the slowest.  One worker: one future;
## more workers than chunks (a batch scheduler's plan counts them as
## infinitely many): one chunk a future.
envelope_groups <- function(n, workers) {
  if (workers <= 1L || n <= 1L) return(list(seq_len(n)))
  workers <- min(workers, n)
  groups <- list()
  first <- 1L
  while (first <= n) {
    size <- max(1L, as.integer(ceiling(3 * (n - first + 1L) / (4 * workers))))
    for (g in seq_len(workers)) {
      if (first > n) break
      last <- min(n, first + size - 1L)
      groups[[length(groups) + 1L]] <- first:last
      first <- last + 1L
    }
  }
  groups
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

## A function defined in the global environment looks its objects up there,
## but a worker has a global environment of its own: such a function gets an
## environment that holds the objects it names (in its body and its default
## arguments, and those of the global functions it names, which get the
## same environment), with the global environment as parent.  Returns the
## function and the packages its globals come from.
with_own_globals <- function(f) {
  if (!is.function(f) || !identical(environment(f), globalenv()))
    return(list(f = f, packages = character(0)))
  ## A call of f: its globals are f and, found recursively, f's own.
  holder <- new.env(parent = globalenv())
  holder$.envelope_f <- f
  found <- future::getGlobalsAndPackages(quote(.envelope_f()), envir = holder, globals = TRUE)
  objects <- as.list(found$globals)
  objects$.envelope_f <- NULL
  own <- list2env(objects, parent = globalenv())
  for (name in names(objects)) {
    g <- objects[[name]]
    if (is.function(g) && identical(environment(g), globalenv())) {
      environment(g) <- own
      assign(name, g, envir = own)
    }
  }
  environment(f) <- own
  list(f = f, packages = found$packages)
}

## The function a worker runs on one chunk.  Everything the chunks share
## travels as one serialized object, unserialized again for every chunk, so
## that no chunk sees what another one did with it (the grouping of chunks
## into futures depends on the plan).  One object also means one transfer
## per future: a plan's socket sends each global of a future as a call of
## its own, and without TCP_NODELAY every call of more than a few kB waits
## some 40 ms for the delayed acknowledgement (bei's fit: 6 such globals,
## 0.25 s per future, the last of 4 workers starting 0.76 s after the
## first).
envelope_share <- function(shared_bytes, progress) {
  force(shared_bytes)
  force(progress)
  one_chunk <- function(item) {
    s <- unserialize(shared_bytes)
    if (!is.null(s$threads)) {
      old <- options(inhompp.threads = s$threads)
      on.exit(options(old), add = TRUE)
    }
    envir <- if (is.null(s$simulate_objects)) NULL
             else list2env(s$simulate_objects, parent = globalenv())
    simulate <- if (s$listed) item$patterns else s$simulate
    run <- function(...)
      spatstat.explore::envelope(s$Y, s$fun, nsim = item$size, nrank = s$nrank, ...,
                                 simulate = simulate, global = s$global,
                                 savefuns = s$savefuns, savepatterns = s$savepatterns,
                                 verbose = FALSE, Yname = s$Yname, envir.simul = envir)
    assign(".Random.seed", item$seed, envir = globalenv())
    E <- do.call(run, s$dots)
    progress(amount = item$size)
    E
  }
  function(group) lapply(group, one_chunk)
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
  } else if (is.function(simulate)) {
    carried <- with_own_globals(simulate)
    simulate <- carried$f
    packages <- unique(c(packages, carried$packages))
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
  ## Unless the session sets a count, the workers share this machine's
  ## cores: floor(cores / workers) threads each, at least one, so that their
  ## threads do not outnumber the cores (bei, 4 workers on 15 cores: 3
  ## threads each took 4.4 to 4.6 s for 999 simulations, one each 5.4 to
  ## 5.7 s).  The bits are those of any count.
  threads <- getOption("inhompp.threads")
  workers <- future::nbrOfWorkers()
  if (is.null(threads) && workers > 1)
    threads <- max(1L, as.integer(floor(future::availableCores() / workers)))
  ## A single chunk is the envelope itself; chunks to be pooled keep their
  ## simulated functions, and are ranked again when pooled.
  single <- length(chunks) == 1L

  ## The function and the functions among its arguments find their
  ## objects on the workers (future_lapply() is asked not to look for them:
  ## it would send each as a global of its own).
  carried <- with_own_globals(fun)
  fun <- carried$f
  packages <- unique(c(packages, carried$packages))
  for (k in seq_along(dots)) {
    if (!is.function(dots[[k]])) next
    carried <- with_own_globals(dots[[k]])
    dots[k] <- list(carried$f)
    packages <- unique(c(packages, carried$packages))
  }

  ## Every future carries the data, the function and its arguments, and a
  ## fitted ppm only its data pattern and simulation recipe (above), all
  ## serialized once by the session; a chunk's listed patterns travel with
  ## that chunk alone.
  seeds <- envelope_seeds(length(chunks))
  items <- Map(function(idx, seed)
    list(size = length(idx), seed = seed, patterns = if (listed) simulate[idx]), chunks, seeds)
  shared <- list(Y = Y, fun = fun, dots = dots, simulate = if (listed) NULL else simulate,
                 simulate_objects = simulate_objects, listed = listed, threads = threads,
                 nrank = if (single) nrank else 1L, global = global,
                 savefuns = if (single) savefuns else TRUE, savepatterns = savepatterns,
                 Yname = Yname)
  progress <- progressr::progressor(steps = nsim)
  share <- envelope_share(serialize(shared, NULL), progress)
  groups <- lapply(envelope_groups(length(items), future::nbrOfWorkers()),
                   function(g) items[g])
  ## One future per group; each chunk sets its own stream, so the futures'
  ## own streams (the first chunk's) are never drawn from.
  shares <- future.apply::future_lapply(groups, share,
                                        future.seed = lapply(groups, function(g) g[[1]]$seed),
                                        future.scheduling = Inf, future.globals = FALSE,
                                        future.packages = packages)
  shares <- do.call(c, shares)
  if (single) return(shares[[1]])
  for (k in seq_along(shares)) {
    info <- attr(shares[[k]], "einfo")
    info$nrank <- nrank
    attr(shares[[k]], "einfo") <- info
  }
  do.call(spatstat.explore::pool,
          c(shares, list(savefuns = savefuns, savepatterns = savepatterns)))
}
