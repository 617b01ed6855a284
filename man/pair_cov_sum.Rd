\name{pair_cov_sum}
\alias{pair_cov_sum}
\title{Covariate Outer Products over Close Pairs}
\description{
  The sum, over the unordered pairs of points \eqn{u < v} at distance at
  most \code{bw}, of \eqn{z_u z_v^T}: row index from the lower-numbered
  point, column index from the higher.
}
\usage{
pair_cov_sum(x, y, z, bw)
}
\arguments{
  \item{x, y}{coordinates of the points.}
  \item{z}{a numeric matrix with one row per point (a vector for one
    covariate).}
  \item{bw}{the interaction distance, not negative.}
}
\section{What it is for}{
  The pair term of the model-free estimate of the clustering part of the
  covariance of a cluster process's regression coefficients,
  \eqn{\hat B_R = \sum_{x \ne y, |x - y| \le R} z(x) z(y)^T - \int\int_{|u -
  v| \le R} z(u) z(v)^T \lambda(u) \lambda(v) \, du \, dv}{B_R = sum over
  pairs x != y within R of z(x) z(y)' - int int_(|u - v| <= R) z(u) z(v)'
  lambda(u) lambda(v) du dv}: the ordered-pair sum is this matrix plus its
  transpose.  Its expectation is the double integral with \eqn{\lambda
  \lambda g}, so the difference needs no model for \eqn{g}.
  \code{vcov(fit, type = "model-free")} of \code{\link{cluster_fit}} uses it
  (the Poisson term is \code{\link{grid_sum_vn22}}).
}
\value{A \eqn{p \times p}{p x p} matrix (not symmetrised).}
\examples{
pair_cov_sum(c(0, 3, 10), c(0, 4, 0), rbind(c(1, 2), c(3, 5), c(7, 11)), bw = 5)
}
\keyword{spatial}
