\name{k_cross_inhom}
\alias{k_cross_inhom}
\title{Inhomogeneous Cross K-function}
\description{
  Estimates the inhomogeneous cross K-function between two point patterns in
  one rectangle (or the points of types \code{i} and \code{j} of a marked
  pattern) at the 101 distances \eqn{0, r_{max}/100, \ldots, r_{max}}.
}
\usage{
k_cross_inhom(X, Y = NULL, lambdaI, lambdaJ, rmax = NULL,
              correction = "translate", i = NULL, j = NULL, raw = FALSE,
              window = NULL, r = NULL)
}
\arguments{
  \item{X}{the first pattern (its points are the centres), as in
    \code{\link{k_inhom}}; or, when \code{Y} is \code{NULL}, a \code{ppp}
    with factor marks.}
  \item{Y}{the second pattern, in the same window as \code{X}.}
  \item{lambdaI, lambdaJ}{the intensities of the two patterns at their own
    points, in any of the forms of \code{\link{k_inhom}}.}
  \item{rmax, correction, raw, window, r}{as in \code{\link{k_inhom}}.}
  \item{i, j}{the mark levels of the two types (default: the first two
    levels).}
}
\details{
  \deqn{\hat K_{ij}(r) = \sum_{u \in X} \sum_{v \in Y}
    \frac{e(u, v)}{\lambda_I(u) \lambda_J(v)} 1\{d_{uv} < r\}}{K_ij(r) =
    sum over u in X and v in Y with d_uv < r of e(u, v) /
    (lambdaI(u) lambdaJ(v))}
  with the weights and the scaling of \code{\link{k_inhom}}.  For the
  translation correction this equals spatstat's \code{Kcross.inhom(X, i, j,
  lambdaI, lambdaJ, correction = "translate")}.
}
\value{As for \code{\link{k_inhom}}.}
\examples{
set.seed(2)
a <- list(x = runif(80, 0, 10), y = runif(80, 0, 10))
b <- list(x = runif(60, 0, 10), y = runif(60, 0, 10))
K <- k_cross_inhom(a, b, rep(0.8, 80), rep(0.6, 60), rmax = 2,
                   window = c(10, 10))
}
\keyword{spatial}
