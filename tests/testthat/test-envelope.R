# envelope_inhom: the same envelope whatever the future plan, for the same
# seed, and the same values as spatstat's envelope over the same simulated
# patterns.

skip_if_not_installed("spatstat.explore")
skip_if_not_installed("future.apply")
skip_if_not_installed("progressr")

suppressPackageStartupMessages({
  library(spatstat.geom)
  library(spatstat.explore)
})

X <- unmark(spatstat.data::amacrine)[1:120]
columns <- function(E) {
  df <- as.data.frame(E)
  unclass(df)[names(df)]
}

test_that("the envelope is identical under a sequential and a two-worker plan", {
  lam <- npoints(X) / area(Window(X))
  pats <- withr::with_seed(8, lapply(1:9, function(i) rpoispp(lam, win = Window(X))))
  runs <- list(
    Lest = function() envelope_inhom(X, Lest, nsim = 14, nrank = 2, chunk_size = 4),
    listed = function() envelope_inhom(X, Lest, nsim = 9, chunk_size = 3, simulate = pats),
    k_inhom = function() envelope_inhom(X, k_inhom, nsim = 9, chunk_size = 3, global = TRUE,
                                        lambda = function(x, y) rep(lam, length(x)),
                                        rmax = 0.2)
  )
  seq_results <- withr::with_seed(7, {
    future::plan(future::sequential)
    lapply(runs, function(f) f())
  })
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  par_results <- withr::with_seed(7, lapply(runs, function(f) f()))
  for (name in names(runs)) {
    expect_s3_class(seq_results[[name]], "envelope")
    expect_identical(par_results[[name]], seq_results[[name]], info = name)
  }
  # The chunks draw different patterns: the envelope is not degenerate.
  E <- seq_results$Lest
  expect_true(any(E$hi > E$lo))
  expect_equal(attr(E, "einfo")$nsim, 14)
  expect_equal(attr(E, "einfo")$nrank, 2)
})

test_that("a simulation expression or function finds its objects on every worker", {
  lam <- npoints(X) / area(Window(X))
  W <- Window(X)
  sims <- list(expression = expression(rpoispp(lam, win = W)),
               "function" = function(P) rpoispp(lam, win = W))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (name in names(sims)) {
    E <- withr::with_seed(5, envelope_inhom(X, Lest, nsim = 6, chunk_size = 3,
                                            simulate = sims[[name]]))
    expect_s3_class(E, "envelope")
    expect_true(any(E$hi > E$lo), info = name)
  }
})

test_that("a function defined in the global environment finds its objects on every worker", {
  # fun (in a default argument), and a function among its arguments, name
  # objects of the global environment, which a worker's does not hold.
  lam <- npoints(X) / area(Window(X))
  defs <- list(env_test_rmax = 0.15, env_test_lam = lam,
               env_test_fun = function(X, ..., rmax = env_test_rmax) k_inhom(X, ..., rmax = rmax),
               env_test_lambda = function(x, y) rep(env_test_lam, length(x)))
  for (name in names(defs)) {
    value <- defs[[name]]
    if (is.function(value)) environment(value) <- globalenv()
    assign(name, value, envir = globalenv())
  }
  on.exit(rm(list = names(defs), envir = globalenv()), add = TRUE)
  run <- function() withr::with_seed(2, envelope_inhom(X, env_test_fun, nsim = 6, chunk_size = 3,
                                                       lambda = env_test_lambda,
                                                       correction = "translate"))
  future::plan(future::sequential)
  want <- run()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  got <- run()
  expect_identical(got, want)
  expect_identical(max(want$r), defs$env_test_rmax)
})

test_that("the values are spatstat's own for the same simulated patterns", {
  set.seed(3)
  pats <- lapply(1:13, function(i) rpoispp(npoints(X) / area(Window(X)), win = Window(X)))
  for (global in c(FALSE, TRUE)) {
    want <- envelope(X, Lest, nsim = 13, nrank = 2, simulate = pats, global = global,
                     use.theory = TRUE, verbose = FALSE)
    got <- envelope_inhom(X, Lest, nsim = 13, nrank = 2, simulate = pats, global = global,
                          use.theory = TRUE, chunk_size = 4)
    expect_identical(columns(got), columns(want), info = paste("global", global))
  }
  # One chunk: spatstat's envelope itself.
  want <- envelope(X, Lest, nsim = 13, simulate = pats, verbose = FALSE)
  got <- envelope_inhom(X, Lest, nsim = 13, simulate = pats)
  expect_identical(columns(got), columns(want))
})

test_that("a fitted model is simulated in every chunk", {
  skip_if_not_installed("spatstat.model")
  suppressPackageStartupMessages(library(spatstat.model))
  fit <- ppm(X ~ x)
  E <- withr::with_seed(1, envelope_inhom(fit, Kinhom, nsim = 8, chunk_size = 4))
  expect_s3_class(E, "envelope")
  expect_equal(attr(E, "einfo")$nsim, 8)
  expect_true(any(E$hi > E$lo))
})

test_that("a fitted model's recipe draws spatstat's own patterns for the same seed", {
  skip_if_not_installed("spatstat.model")
  suppressPackageStartupMessages(library(spatstat.model))
  fits <- list(inhomogeneous = ppm(X ~ x), Strauss = ppm(X ~ 1, Strauss(0.05)),
               stationary = ppm(X ~ 1))
  settings <- list(default = list(), fix.n = list(fix.n = TRUE), nrep = list(nrep = 500))
  for (model in names(fits)) {
    for (setting in names(settings)) {
      fit <- fits[[model]]
      args <- settings[[setting]]
      info <- paste(model, setting)
      want <- withr::with_seed(9, do.call(envelope, c(
        list(fit, Lest, nsim = 4, savepatterns = TRUE, verbose = FALSE, Yname = "fit"), args)))
      recipe <- do.call(inhompp:::envelope_model_recipe, c(list(fit), args))
      got <- withr::with_seed(9, envelope(recipe$data, Lest, nsim = 4, simulate = recipe$recipe,
                                          savepatterns = TRUE, verbose = FALSE, Yname = "fit"))
      expect_identical(attr(got, "simpatterns"), attr(want, "simpatterns"), info = info)
      expect_identical(columns(got), columns(want), info = info)
      # The same description of the simulations (csr, Poisson, constraints).
      drop_call <- function(E) attr(E, "einfo")[setdiff(names(attr(E, "einfo")), "call")]
      expect_identical(drop_call(got), drop_call(want), info = info)
    }
  }
  # The recipe is what travels: far smaller than the fit.
  B <- spatstat.data::bei
  fit <- ppm(B ~ elev + grad, data = spatstat.data::bei.extra)
  expect_lt(length(serialize(inhompp:::envelope_model_recipe(fit), NULL)),
            length(serialize(fit, NULL)) / 20)
})

test_that("the chunks depend on nsim and chunk_size alone, and bad counts stop", {
  expect_identical(inhompp:::envelope_chunks(10, 4), list(1:4, 5:10))
  expect_identical(inhompp:::envelope_chunks(11, 4), list(1:4, 5:8, 9:11))
  expect_identical(inhompp:::envelope_chunks(5, 10), list(1:5))
  expect_identical(lengths(inhompp:::envelope_chunks(999, inhompp:::envelope_chunk_size(999))),
                   c(rep(42L, 23), 33L))
  expect_error(envelope_inhom(X, Lest, nsim = 0), "'nsim' must be a positive whole number")
  expect_error(envelope_inhom(X, Lest, nsim = 2.5), "'nsim' must be a positive whole number")
  expect_error(envelope_inhom(X, Lest, nsim = 9, chunk_size = 2), "at least 3")
  expect_error(envelope_inhom(X, Lest, nsim = 9, simulate = list(X, X)),
               "'simulate' holds 2 patterns, fewer than nsim = 9")
})

test_that("the chunks' streams are future_lapply's, and the groups cover the chunks in order", {
  # The streams future_lapply(future.seed = TRUE) gives its elements, for a
  # session on the default generator and on L'Ecuyer-CMRG.
  future::plan(future::sequential)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    want <- withr::with_seed(11, .rng_kind = kind,
      future.apply::future_lapply(1:5, function(i) globalenv()$.Random.seed, future.seed = TRUE))
    got <- withr::with_seed(11, .rng_kind = kind, inhompp:::envelope_seeds(5))
    expect_identical(got, want, info = kind)
  }
  # Rounds of one group per worker, each round three quarters of the chunks
  # left.
  groups <- inhompp:::envelope_groups
  expect_identical(lengths(groups(24, 4)), c(5L, 5L, 5L, 5L, 1L, 1L, 1L, 1L))
  expect_identical(lengths(groups(24, 2)), c(9L, 9L, 3L, 3L))
  expect_identical(lengths(groups(24, 3)), c(6L, 6L, 6L, 2L, 2L, 2L))
  expect_identical(groups(5, 1), list(1:5))
  expect_identical(groups(3, 8), list(1L, 2L, 3L))
  expect_identical(groups(3, Inf), list(1L, 2L, 3L))
  for (n in c(1, 2, 7, 24, 25)) for (w in c(1, 2, 3, 4, 15))
    expect_identical(unlist(groups(n, w)), seq_len(n), info = paste(n, w))
})

test_that("progress is reported for every simulation", {
  future::plan(future::sequential)
  withr::local_options(progressr.enable = TRUE)  # off by default outside interactive sessions
  steps <- 0
  withCallingHandlers(
    envelope_inhom(X, Lest, nsim = 9, chunk_size = 3),
    progression = function(p) {
      if (identical(p$type, "update")) steps <<- steps + p$amount
    }
  )
  expect_equal(steps, 9)
})
