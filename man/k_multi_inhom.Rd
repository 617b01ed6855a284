\name{k_multi_inhom}
\alias{k_multi_inhom}
\title{Inhomogeneous Multi-type K-function of Two Subsets}
\description{
  Estimates the inhomogeneous K-function from the points of a subset
  \code{I} to the points of a subset \code{J} of one pattern, as
  spatstat's \code{Kmulti.inhom}; the subsets may overlap.
}
\usage{
k_multi_inhom(X, I, J, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
              rmax = NULL, correction = c("isotropic", "translate"),
              sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
              raw = FALSE, window = NULL)
}
\arguments{
  \item{X}{a point pattern, in any form of \code{\link{k_inhom}}.}
  \item{I, J}{the subsets: logical vectors with one value per point, or
    point numbers.}
  \item{lambdaI, lambdaJ}{the intensities of the points of \code{I} and of
    \code{J} at those points, in the order of the pattern; both given or
    both omitted (then the leave-one-out kernel estimates of each subset).}
  \item{...}{further arguments of \code{density.ppp} when the intensities
    are omitted.}
  \item{r, rmax, correction, sigma, varcov, update, leaveoneout, raw,
    window}{as in \code{\link{k_cross_inhom}}: any window, the border
    forms included.}
}
\details{
  The sum over pairs \eqn{u \in I}, \eqn{v \in J}, \eqn{v \ne u} of
  \eqn{e(u, v)/(\lambda_I(u)\lambda_J(v))}, with the weights, ties and
  scaling of \code{\link{k_inhom}}.  With \eqn{A = I \setminus J},
  \eqn{B = I \cap J} and \eqn{C = J \setminus I} it is formed from the
  library's exact sums over disjoint parts: two-pattern sums from \eqn{A}
  to \eqn{J} and from \eqn{B} to \eqn{C}, and the one-pattern sum over
  pairs of \eqn{B} (no point paired with itself; with two intensities on
  \eqn{B} in a polygon or mask, or for the border forms, two-pattern sums
  between groups of \eqn{B} whose points lie more than \code{rmax} apart
  within each group).  The border forms take the centres in \eqn{I}.
}
\section{Differences from spatstat}{
  Ties are counted as in \code{\link{k_inhom}}; the windows and weights
  are those of \code{\link{k_cross_inhom}}; no \code{lambdaIJ} or
  \code{lambdaX}; the parts are added, so the last bits
  can differ from a single sum over the pairs.
}
\value{As for \code{\link{k_inhom}}.}
\seealso{\code{\link{k_cross_inhom}}, \code{\link{k_dot_inhom}}}
\examples{
if (requireNamespace("spatstat.explore", quietly = TRUE)) {
  X <- spatstat.data::lansing
  I <- X$marks \%in\% c("hickory", "maple")
  J <- X$marks \%in\% c("maple", "redoak")
  K <- k_multi_inhom(X, I, J, rmax = 0.1)
}
}
\keyword{spatial}
