\name{k_inhom_deriv}
\alias{k_inhom_deriv}
\title{Derivative Sums of the Inhomogeneous K-function}
\description{
  For a log-linear intensity \eqn{\lambda(u) = \exp(\sum_q \beta_q
  z_q(u))}, computes at the 101 distances of \code{\link{k_inhom}} the sums
  \deqn{D_q(r) = 2 \sum_{i \ne j} z_q(x_i)
    \frac{e(i, j)}{\lambda_i \lambda_j} 1\{d_{ij} \le r\},}{D_q(r) = 2 sum
    over ordered pairs with d_ij <= r of z_q(x_i) e(i, j) / (lambda_i
    lambda_j),}
  which equal \eqn{-\partial \hat K(r) / \partial \beta_q} when the edge
  weight does not depend on which point is the centre.  Pairs count at
  \eqn{r} when \eqn{d \le r (1 + 10^{-9})}, as in \code{\link{k_inhom}}.
}
\usage{
k_inhom_deriv(X, lambda, covariates, rmax = NULL,
              correction = "translate", raw = FALSE, window = NULL,
              r = NULL)
}
\arguments{
  \item{X, lambda, rmax, raw, window, r}{as in \code{\link{k_inhom}};
    \code{lambda} is required, and the window must be a rectangle.}
  \item{correction}{one correction: \code{"translate"},
    \code{"isotropic"}, \code{"none"} or a fixed window.}
  \item{covariates}{a numeric matrix (or data frame, or a vector for one
    covariate) with one row per point and one column per parameter.}
}
\section{What it is for}{
  In the two-step fit of a cluster process (\code{\link{cluster_fit}}),
  the cluster parameters \eqn{\psi} minimise
  \eqn{D(\psi, \beta) = \int (\hat K_\beta(r)^q - K_\psi(r)^q)^2 dr},
  and \eqn{\hat K} depends on the regression coefficients \eqn{\beta}
  through \eqn{\lambda}.  These sums give \eqn{\partial \hat K / \partial
  \beta = -D(r)}, hence the sensitivity \eqn{J = d\hat\psi / d\beta =
  -(\partial_\psi G)^{-1} \partial_\beta G}{J = -(dG/dpsi)^(-1) dG/dbeta}
  with \eqn{G = \partial D / \partial \psi}{G = dD/dpsi}, and the part
  \eqn{J \, Var(\hat\beta) J^T} of the variance of \eqn{\hat\psi}
  that estimating \eqn{\beta} first contributes
  (\code{\link{cluster_sensitivity}}).
}
\section{Differences from spatstat}{
  spatstat has no counterpart.  \code{lambda} is required (there is no
  kernel estimate), only one correction is taken, and nothing is
  renormalised.
}
\value{
  An \code{fv} object (or data frame) with column \code{r} and one column
  \code{d.<name>} per covariate, scaled as \code{\link{k_inhom}}.
}
\examples{
set.seed(3)
pts <- list(x = runif(100, 0, 10), y = runif(100, 0, 10))
Z <- cbind(one = 1, x = pts$x)
lam <- exp(0.1 * pts$x)
D <- k_inhom_deriv(pts, lam, Z, rmax = 2, window = c(10, 10))
}
\keyword{spatial}
