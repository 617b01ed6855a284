\name{k_cross_inhom}
\alias{k_cross_inhom}
\title{Inhomogeneous Cross K-function}
\description{
  Estimates the inhomogeneous cross K-function between the points of types
  \code{i} and \code{j} of a multitype pattern (or between two patterns
  \code{X} and \code{Y} in one rectangle) at the 101 distances
  \eqn{0, r_{max}/100, \ldots, r_{max}}, as spatstat's
  \code{Kcross.inhom}.
}
\usage{
k_cross_inhom(X, i, j, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
              rmax = NULL, correction = c("isotropic", "translate"),
              sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
              raw = FALSE, Y = NULL, window = NULL)
}
\arguments{
  \item{X}{a multitype \code{ppp} (factor marks, none missing); or, with
    \code{Y}, the first pattern in any form of \code{\link{k_inhom}}.}
  \item{i, j}{the two types (default: the first two mark levels).  They
    may be the same type.}
  \item{lambdaI, lambdaJ}{the intensities of type \code{i} at its points
    and of type \code{j} at its points, in any form of
    \code{\link{k_inhom}}; both given or both omitted.  Omitted, each is
    the leave-one-out kernel estimate of its own type; a fitted model is
    refitted to the whole pattern \code{X} (when \code{update = TRUE}) and
    taken at the type's points.}
  \item{...}{further arguments of \code{density.ppp} when the intensities
    are omitted.}
  \item{r, rmax, correction, sigma, varcov, update, leaveoneout, raw,
    window}{as in \code{\link{k_inhom}} (any window; the corrections
    include \code{"border"} and \code{"bord.modif"}); the default
    \code{rmax} follows spatstat's rule with the number of points of type
    \code{j}.  Without \code{correction}, a polygon or mask window gets
    spatstat's default, the border, isotropic and translation corrections.}
  \item{Y}{a second pattern in the window of \code{X} (plain coordinates
    take that window): then \code{i} and
    \code{j} are not used and every pair of a point of \code{X} and a point
    of \code{Y} counts, also at distance 0.}
}
\details{
  \deqn{\hat K_{ij}(r) = \sum_{u \in X_i} \sum_{v \in X_j, v \ne u}
    \frac{e(u, v)}{\lambda_i(u) \lambda_j(v)} 1\{d_{uv} \le r\}}{K_ij(r)
    = sum over u of type i and v != u of type j with d_uv <= r of e(u, v)
    / (lambdaI(u) lambdaJ(v))}
  with the weights, the counting of ties and the scaling of
  \code{\link{k_inhom}} (no renormalisation, as in spatstat).  When
  \code{i} and \code{j} are the same type the estimate is the one-type
  estimate of that type: a point is never paired with itself.  (At
  \eqn{r = 0} it is 0, as \code{Kcross.inhom}'s is, where
  \code{k_inhom} counts coincident points as \code{Kinhom} does.)  The border
  forms take the centres \eqn{u} of type \code{i}, with the denominator
  \eqn{\sum 1/\lambda_i(u)} over those farther from the boundary, as
  \code{Kcross.inhom} forms them.
}
\section{Differences from spatstat}{
  Ties are counted as in \code{\link{k_inhom}}; translation weights are
  exact overlap areas and a mask has the isotropic correction (see
  \code{\link{k_inhom}}); no \code{lambdaX} or \code{lambdaIJ};
  \code{Y} (two patterns) is an addition.
}
\value{As for \code{\link{k_inhom}}.}
\seealso{\code{\link{k_dot_inhom}}, \code{\link{k_multi_inhom}},
  \code{\link{pcf_cross_inhom}}}
\examples{
set.seed(2)
a <- list(x = runif(80, 0, 10), y = runif(80, 0, 10))
b <- list(x = runif(60, 0, 10), y = runif(60, 0, 10))
K <- k_cross_inhom(a, Y = b, lambdaI = rep(0.8, 80), lambdaJ = rep(0.6, 60),
                   rmax = 2, window = c(10, 10))
if (requireNamespace("spatstat.explore", quietly = TRUE)) {
  Kc <- k_cross_inhom(spatstat.data::lansing, "hickory", "maple", rmax = 0.2)
}
}
\keyword{spatial}
