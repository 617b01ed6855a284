# The thread count (option inhompp.threads, else INHOMPP_THREADS, else a
# count chosen by each call's work, up to the cores) changes how the pair
# estimators share their work, never a bit of what they return.

local({
  set.seed(20)
  n <- 3000
  x <- runif(n, 0, 1000)
  y <- runif(n, 0, 500)
  x[1:50] <- x[51:100]          # coincident points
  y[1:50] <- y[51:100]
  lambda <- runif(n, 0.5, 2) * n / 5e5
  half <- n %/% 2
  ii <- seq_len(half)
  jj <- (half + 1):n
  z <- cbind(1, x / 1000, y / 500)

  calls <- list(
    Ktrans3 = function() .C("Ktrans", as.integer(n), x, y, lambda, 40, K = double(101),
                            3L, 1000, 500, 0L, PACKAGE = "inhompp")$K,
    Ktrans5 = function() .C("Ktrans", as.integer(n), x, y, lambda, 40, K = double(101),
                            5L, 1000, 500, 0L, PACKAGE = "inhompp")$K,
    Kcross = function() .C("Ktrans_cross", as.integer(half), x[ii], y[ii],
                           as.integer(n - half), x[jj], y[jj], lambda[ii], lambda[jj], 40,
                           K = double(101), 3L, 1000, 500, 0L, PACKAGE = "inhompp")$K,
    dK = function() .C("dKtrans_dbeta", as.integer(n), x, y, lambda, 40,
                       K = double(101 * 3), 3L, 1000, 500, 0L, as.double(t(z)), 3L,
                       PACKAGE = "inhompp")$K,
    g = function() .C("gtrans", as.integer(n), x, y, lambda, 40, g = double(100), 4,
                      3L, 1000, 500, 0L, 0L, 2L, PACKAGE = "inhompp")$g,
    gcross = function() .C("gtrans_cross", as.integer(half), x[ii], y[ii],
                           as.integer(n - half), x[jj], y[jj], lambda[ii], lambda[jj], 40,
                           g = double(100), 4, 5L, 1000, 500, 0L, 1L, 1L,
                           PACKAGE = "inhompp")$g,
    cov = function() .C("kernelestimate", as.integer(n), as.double(t(z)), 3L, x, y, 6,
                        a = double(9), PACKAGE = "inhompp")$a
  )

  with_threads <- function(value, f) {
    old <- options(inhompp.threads = value)
    on.exit(options(old))
    f()
  }

  test_that("every pair estimator gives the same bits at 1, 2, 7 threads and by default", {
    withr::local_envvar(INHOMPP_THREADS = NA)
    for (name in names(calls)) {
      one <- with_threads(1L, calls[[name]])
      expect_true(all(is.finite(one)), info = name)
      expect_true(any(one != 0), info = name)
      for (k in list(2L, 7L, NULL)) {
        expect_identical(with_threads(k, calls[[name]]), one,
                         info = paste(name, if (is.null(k)) "default" else k))
      }
    }
  })

  test_that("an unusable thread setting is passed over with one warning naming what is used", {
    withr::local_envvar(INHOMPP_THREADS = NA)
    want <- with_threads(1L, calls$Ktrans3)
    by_work <- "each call chooses its thread count by its work instead"
    shown <- list(list(0L, "= 0 "), list(-3, "= -3 "), list(NA_integer_, "= NA "),
                  list(NaN, "= NaN "), list("abc", '= "abc" '), list(2.5, "= 2.5 "),
                  list(1e9, "= 1000000000 "), list(-Inf, "= -Inf "), list(TRUE, "= TRUE "),
                  list(c(2, 3), "= a double vector of length 2 "))
    for (case in shown) {
      expect_warning(got <- with_threads(case[[1]], calls$Ktrans3),
                     paste0("inhompp.threads ", case[[2]], ".*not a whole number from 1 to 1024: ",
                            by_work), info = format(case[[1]]))
      expect_identical(got, want, info = format(case[[1]]))
    }
    # The same setting again: no second warning.
    expect_warning(with_threads("abc", calls$Ktrans3), "abc")
    expect_no_warning(with_threads("abc", function() { calls$Ktrans3(); calls$g() }))
    # A text of digits is a count.
    expect_no_warning(with_threads("3", calls$Ktrans3))

    for (env in c("0", "x", "2.5")) {
      withr::local_envvar(INHOMPP_THREADS = env)
      expect_warning(got <- with_threads(NULL, calls$g),
                     paste0('INHOMPP_THREADS = "', env, '" is not a whole number'), info = env)
      expect_identical(got, with_threads(1L, calls$g), info = env)
    }
    withr::local_envvar(INHOMPP_THREADS = "3")
    expect_warning(with_threads("four", calls$g), "INHOMPP_THREADS = 3 is used instead")
    withr::local_envvar(INHOMPP_THREADS = "")
    expect_no_warning(with_threads(NULL, calls$g))
  })

  test_that("a forked child computes after a multithreaded call", {
    skip_on_os("windows")
    one <- with_threads(1L, calls$Ktrans3)
    parent <- with_threads(4L, calls$Ktrans3)
    children <- parallel::mclapply(1:2, function(i) {
      list(default = calls$Ktrans3(), four = with_threads(4L, calls$Ktrans3))
    }, mc.cores = 2)
    expect_identical(parent, one)
    for (child in children) {
      expect_identical(child$default, one)
      expect_identical(child$four, one)
    }
  })

  test_that("the package unloads with workers kept and loads again", {
    skip_if_not(file.exists("/proc/self/status"))
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script), add = TRUE)
    writeLines(c(
      "options(inhompp.threads = 4L)",
      "x <- runif(3000, 0, 1000); y <- runif(3000, 0, 500); l <- rep(3000 / 5e5, 3000)",
      "k <- function() .C('Ktrans', 3000L, x, y, l, 40, K = double(101), 3L, 1000, 500, 0L,",
      "                   PACKAGE = 'inhompp')$K",
      "threads <- function() grep('^Threads:', readLines('/proc/self/status'), value = TRUE)",
      "before <- threads()",
      "loadNamespace('inhompp'); a <- k(); stopifnot(!identical(threads(), before))",
      "unloadNamespace('inhompp')  # the library too, its kept workers joined first",
      "stopifnot(!('inhompp' %in% names(getLoadedDLLs())), identical(threads(), before))",
      "loadNamespace('inhompp'); stopifnot(identical(k(), a))",
      "cat('done\\n')"), script)
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                   env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
    expect_identical(attr(out, "status"), NULL)
    expect_identical(tail(out, 1), "done")
  })
})
