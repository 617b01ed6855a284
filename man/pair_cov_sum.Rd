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
\value{A \eqn{p \times p}{p x p} matrix (not symmetrised).}
\examples{
pair_cov_sum(c(0, 3, 10), c(0, 4, 0), rbind(c(1, 2), c(3, 5), c(7, 11)), bw = 5)
}
\keyword{spatial}
