\name{k_dot_inhom}
\alias{k_dot_inhom}
\title{Inhomogeneous Dot K-function}
\description{
  Estimates the inhomogeneous K-function from the points of type \code{i}
  to all other points of a multitype pattern, as spatstat's
  \code{Kdot.inhom}, at the 101 distances \eqn{0, r_{max}/100, \ldots,
  r_{max}}.
}
\usage{
k_dot_inhom(X, i, lambdaI = NULL, lambdadot = NULL, ..., r = NULL,
            rmax = NULL, correction = c("isotropic", "translate"),
            sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
            raw = FALSE)
}
\arguments{
  \item{X}{a multitype \code{ppp}.}
  \item{i}{the type (default: the first mark level).}
  \item{lambdaI}{the intensity of type \code{i} at its points.}
  \item{lambdadot}{the intensity of all points at every point of \code{X}.
    Both given or both omitted; omitted, leave-one-out kernel estimates of
    the points of type \code{i} and of all points.}
  \item{...}{further arguments of \code{density.ppp} when the intensities
    are omitted.}
  \item{r, rmax, correction, sigma, varcov, update, leaveoneout, raw}{as
    in \code{\link{k_cross_inhom}}: any window, the border forms
    included.}
}
\details{
  \deqn{\hat K_{i\bullet}(r) = \sum_{u \in X_i} \sum_{v \in X, v \ne u}
    \frac{e(u, v)}{\lambda_i(u) \lambda(v)} 1\{d_{uv} \le r\}}{K_i.(r) =
    sum over u of type i and v != u with d_uv <= r of e(u, v) /
    (lambdaI(u) lambdadot(v))}
  with the weights, ties and scaling of \code{\link{k_inhom}}.  It is
  formed from the library's exact sums: the two-pattern sum from type
  \code{i} to the other types, plus the sum over pairs of two points of
  type \code{i}, which the one-pattern derivative routine gives with the
  covariate \eqn{\lambda(u)/\lambda_i(u)} at the centre (in a polygon or
  mask, and for the border forms, the window routines' two-pattern sums
  between groups of type-\code{i} points that lie more than \code{rmax}
  apart within each group); no point is paired with itself.
}
\section{Differences from spatstat}{
  Ties are counted as in \code{\link{k_inhom}}; the windows and weights
  are those of \code{\link{k_cross_inhom}}; no
  \code{lambdaIdot} or \code{lambdaX}; the two parts are added, so the
  last bits can differ from a single sum over the pairs.
}
\value{As for \code{\link{k_inhom}}.}
\seealso{\code{\link{k_cross_inhom}}, \code{\link{k_multi_inhom}}}
\examples{
if (requireNamespace("spatstat.explore", quietly = TRUE)) {
  K <- k_dot_inhom(spatstat.data::amacrine, "on", rmax = 0.2)
}
}
\keyword{spatial}
