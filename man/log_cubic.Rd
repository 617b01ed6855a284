\name{log_cubic}
\alias{log_cubic}
\alias{print.inhompp_log_cubic}
\title{Log-Cubic Intensity in the North-South Coordinate}
\description{
  The intensity \eqn{\lambda(x, y) = \exp(b_0 + b_1 y + b_2 y^2 + b_3 y^3)},
  for the \code{lambda} arguments of the estimators.
}
\usage{
log_cubic(coef)
\method{print}{inhompp_log_cubic}(x, ...)
}
\arguments{
  \item{coef}{the four coefficients \eqn{b_0, \ldots, b_3}.}
  \item{x}{a \code{log_cubic} object.}
  \item{...}{ignored.}
}
\details{
  When the window's lower edge is at \eqn{y = 0} the coefficients are
  passed to the compiled routine, which evaluates the model itself;
  otherwise the model is evaluated in R at the points' own \eqn{y}, in the
  same order of operations, and passed per point.  Both give the same
  doubles.
}
\value{An object of class \code{"inhompp_log_cubic"}.}
\examples{
set.seed(5)
pts <- list(x = runif(100, 0, 10), y = runif(100, 0, 10))
K <- k_inhom(pts, log_cubic(c(0, 0.05, 0, 0)), rmax = 2, window = c(10, 10))
}
\keyword{spatial}
