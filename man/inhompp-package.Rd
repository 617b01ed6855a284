\name{inhompp-package}
\alias{inhompp-package}
\alias{inhompp}
\docType{package}
\title{Second-Order Analysis of Inhomogeneous Spatial Point Patterns}
\description{
  Inhomogeneous K-functions of one and two point patterns, the derivative
  sums of the K-function in the parameters of a log-linear intensity,
  inhomogeneous pair correlation functions, covariance support sums over
  point pairs and grid cells, and correlation values at wrap-around
  distances.  The results are reproducible to the last bit.
}
\details{
  The estimators \code{\link{k_inhom}}, \code{\link{l_inhom}},
  \code{\link{k_cross_inhom}}, \code{\link{k_dot_inhom}},
  \code{\link{k_multi_inhom}}, \code{\link{pcf_inhom}} and
  \code{\link{pcf_cross_inhom}} take the arguments of spatstat's
  \code{Kinhom}, \code{Linhom}, \code{Kcross.inhom}, \code{Kdot.inhom},
  \code{Kmulti.inhom}, \code{pcfinhom} and \code{pcfcross.inhom} where
  they mean the same thing, and give the same numbers under the same
  conventions: the intensity estimated by leave-one-out kernel smoothing
  when omitted, a fitted model refitted to the pattern, renormalisation,
  several corrections in one result.  Each help page says in a section
  "Differences from spatstat" where a convention differs on purpose.
  \code{\link{k_inhom_deriv}} gives derivative sums in the parameters of
  a log-linear intensity.  The K-functions take a spatstat \code{ppp} in
  any window (a rectangle anywhere, a polygon with several pieces and
  holes, a pixel mask), or plain coordinates with a \code{window}, with
  the translation, isotropic, border, modified border and uncorrected
  estimates; the pair correlation functions and the derivative sums take
  rectangles.  The window must hold every point.  Every
  argument is checked in R before the compiled routine is called.  With
  spatstat.explore installed they return \code{fv} objects that work with
  \code{plot} and \code{envelope}; otherwise data frames.

  The support sums are \code{\link{pair_cov_sum}} and
  \code{\link{grid_sum_vn22}}, \code{\link{grid_sum_gauss}},
  \code{\link{grid_sum_lgcp}}; \code{\link{torus_corr}} evaluates
  correlation functions.

  The compiled routines can also be called directly, for example
  \code{.C("Ktrans", ..., PACKAGE = "inhompp")}; they return raw sums and
  check nothing.  The option \code{inhompp.fv = FALSE} makes the estimators
  return data frames even when spatstat.explore is installed.
}
\section{Threads and interrupts}{
  The pair estimators and \code{\link{pair_cov_sum}} share their work among
  threads: as many as the option \code{inhompp.threads} says (for example
  \code{options(inhompp.threads = 2)}), else the environment variable
  \code{INHOMPP_THREADS}, else a count chosen by the call's expected work
  (its points, the pairs expected within its reach, the correction's cost),
  up to the cores the process may use: small patterns run on one thread,
  since starting a thread costs more than it would save; 1 runs no worker
  thread.  A setting that is not a whole number from 1 to 1024 is passed
  over with one warning naming what is used instead.  The thread count
  never changes a result: every sum is formed in the same order at any
  count.  \code{\link{envelope_inhom}} spreads the simulations of an
  envelope over the workers of a \code{future} plan instead.  A long call can be interrupted from R (for
  example with Ctrl-C); it then ends with the error "interrupted by the
  user" after releasing its working storage.
}
\section{Memory}{
  The large working arrays of a call (256 kB and more) are kept after it
  for the calls that follow, at most 12 blocks and 256 MB in all, which
  spares repeated calls (as in \code{envelope}) the cost of fresh memory.
  They are marked free for the system, which takes their pages back
  whenever it is short of memory; until then they count in the R process's
  resident size.
}
\keyword{package}
\keyword{spatial}
