\name{pcf_inhom}
\alias{pcf_inhom}
\alias{pcf_cross_inhom}
\title{Inhomogeneous Pair Correlation Functions}
\description{
  Kernel estimates of the inhomogeneous pair correlation function of one
  pattern, or the cross pair correlation of two, at the 100 distances
  \eqn{r_{max}/100, 2 r_{max}/100, \ldots, r_{max}}.
}
\usage{
pcf_inhom(X, lambda, rmax = NULL, bandwidth = NULL,
          kernel = "epanechnikov", correction = "translate",
          adaptive = FALSE, raw = FALSE, window = NULL, r = NULL)
pcf_cross_inhom(X, Y = NULL, lambdaI, lambdaJ, rmax = NULL,
                bandwidth = NULL, kernel = "epanechnikov",
                correction = "translate", i = NULL, j = NULL,
                adaptive = FALSE, raw = FALSE, window = NULL, r = NULL)
}
\arguments{
  \item{X, Y, lambda, lambdaI, lambdaJ, i, j, correction, raw, window}{as in
    \code{\link{k_inhom}} and \code{\link{k_cross_inhom}}.}
  \item{rmax}{the largest distance.  For the translation corrections
    \code{rmax + bandwidth} must stay below the bound given in
    \code{\link{k_inhom}}.}
  \item{bandwidth}{the half-width \eqn{h} of the kernel, positive and at
    most \code{rmax}.  The default is Stoyan's rule
    \eqn{0.15/\sqrt{n/|W|}}.  (spatstat's \code{bw} is the standard
    deviation, \eqn{h/\sqrt 5} for the Epanechnikov kernel.)}
  \item{kernel}{\code{"epanechnikov"} or \code{"uniform"}.}
  \item{adaptive}{if \code{TRUE}, the half-width at distance \eqn{r} is
    \eqn{\min(h, r)}.}
  \item{r}{optional; must be \code{(1:100) * (rmax / 100)}.}
}
\details{
  \deqn{\hat g(r) = \sum_{i \ne j} \frac{k_h(r - d_{ij}) \, e(i, j)}
    {2 \pi r \lambda_i \lambda_j}}{g(r) = sum over ordered pairs of
    k_h(r - d_ij) e(i, j) / (2 pi r lambda_i lambda_j)}
  with the edge weights of \code{\link{k_inhom}}; sums with the isotropic or
  no correction are divided by the window area unless \code{raw = TRUE}.
  The cross version sums over the pairs of a point of \code{X} and a point
  of \code{Y}.
}
\value{
  An \code{fv} object (or data frame) with columns \code{r}, \code{theo}
  (1) and the estimate (\code{trans}, \code{iso} or \code{un}).
}
\examples{
set.seed(4)
pts <- list(x = runif(300, 0, 10), y = runif(300, 0, 10))
g <- pcf_inhom(pts, rep(3, 300), rmax = 2, bandwidth = 0.3,
               window = c(10, 10))
}
\keyword{spatial}
