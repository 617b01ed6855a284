# The thread count (option inhompp.threads, else INHOMPP_THREADS, else the
# cores) changes how the pair estimators share their work, never a bit of
# what they return.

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

  test_that("every pair estimator gives the same bits at 1, 2 and 7 threads", {
    for (name in names(calls)) {
      one <- with_threads(1L, calls[[name]])
      expect_true(all(is.finite(one)), info = name)
      expect_true(any(one != 0), info = name)
      for (k in c(2L, 7L)) {
        expect_identical(with_threads(k, calls[[name]]), one, info = paste(name, k))
      }
    }
  })

  test_that("an unusable thread option falls back to the environment or the cores", {
    want <- with_threads(1L, calls$Ktrans3)
    for (value in list(0L, -3, NA_integer_, NaN, "four", 1e9, NULL)) {
      expect_identical(with_threads(value, calls$Ktrans3), want, info = format(value))
    }
    old <- Sys.getenv("INHOMPP_THREADS", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("INHOMPP_THREADS") else Sys.setenv(INHOMPP_THREADS = old))
    for (env in c("3", "0", "x", "")) {
      Sys.setenv(INHOMPP_THREADS = env)
      expect_identical(with_threads(NULL, calls$g), with_threads(1L, calls$g), info = env)
    }
  })
})
