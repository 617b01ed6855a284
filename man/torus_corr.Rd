\name{torus_corr}
\alias{torus_corr}
\title{Correlation Values at Wrap-Around Distances}
\description{
  Exponential \eqn{\exp(-d/b)} or Gaussian \eqn{\exp(-(d/b)^2)} correlation
  at the wrap-around distance of each pair record: along each axis the
  separation \eqn{s} becomes \eqn{\min(s, P - s)} for its period \eqn{P},
  and both are divided by the larger of the two scales.
}
\usage{
torus_corr(records, bt, model = "exponential")
}
\arguments{
  \item{records}{a matrix with six columns \code{(s1, s2, P1, P2, a, b)}, one
    row per pair, or a vector of such records.  The larger scale must be
    positive.}
  \item{bt}{the range parameter \eqn{b}, positive.}
  \item{model}{\code{"exponential"} or \code{"gaussian"}.}
}
\value{A numeric vector with one value per record.}
\examples{
torus_corr(rbind(c(3, 4, 100, 100, 1, 1), c(97, 0, 100, 100, 1, 1)), bt = 10)
}
\keyword{spatial}
