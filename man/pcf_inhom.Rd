\name{pcf_inhom}
\alias{pcf_inhom}
\alias{pcf_cross_inhom}
\title{Inhomogeneous Pair Correlation Functions}
\description{
  Kernel estimates of the inhomogeneous pair correlation function of one
  pattern, or the cross pair correlation of two types (or two patterns), at
  the 100 distances \eqn{r_{max}/100, 2 r_{max}/100, \ldots, r_{max}}, as
  spatstat's \code{pcfinhom} and \code{pcfcross.inhom}.
}
\usage{
pcf_inhom(X, lambda = NULL, ..., r = NULL, rmax = NULL, bandwidth = NULL,
          kernel = "epanechnikov", stoyan = 0.15,
          correction = c("translate", "isotropic"), renormalise = TRUE,
          normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
          varcov = NULL, adaptive = FALSE, raw = FALSE, window = NULL)
pcf_cross_inhom(X, i, j, lambdaI = NULL, lambdaJ = NULL, ..., r = NULL,
                rmax = NULL, bandwidth = NULL, kernel = "epanechnikov",
                stoyan = 0.15, correction = c("isotropic", "translate"),
                sigma = NULL, varcov = NULL, update = TRUE, leaveoneout = TRUE,
                adaptive = FALSE, raw = FALSE, Y = NULL, window = NULL)
}
\arguments{
  \item{X, lambda, ..., correction, renormalise, normpower, update,
    leaveoneout, sigma, varcov, raw, window}{as in \code{\link{k_inhom}}
    (any \code{ppp}: a rectangle anywhere, a polygon with several pieces
    and holes, a pixel mask), except that the corrections are
    \code{"translate"}, \code{"isotropic"}, \code{"none"} and the fixed
    windows (\code{"all"}: the first three; \code{"best"}: isotropic,
    translation in a mask).  The default corrections are the same in
    every window.}
  \item{i, j, lambdaI, lambdaJ, Y}{as in \code{\link{k_cross_inhom}}.}
  \item{r}{optional; must be \code{(1:100) * (rmax / 100)}.}
  \item{rmax}{the largest distance, by default as in \code{\link{k_inhom}}.
    For the translation corrections \code{rmax + bandwidth} must stay
    below the bound given there.}
  \item{bandwidth}{the half-width \eqn{h} of the kernel, positive and at
    most \code{rmax}.  The default is Stoyan's rule
    \eqn{stoyan/\sqrt{n/|W|}} with \eqn{n} the number of points of the
    whole pattern.  (spatstat's \code{bw} is the standard deviation,
    \eqn{h/\sqrt 5} for the Epanechnikov kernel.)}
  \item{kernel}{\code{"epanechnikov"} or \code{"uniform"}.}
  \item{stoyan}{the constant of Stoyan's rule.}
  \item{adaptive}{if \code{TRUE}, the half-width at distance \eqn{r} is
    \eqn{\min(h, r)}.}
}
\details{
  \deqn{\hat g(r) = c \sum_{i \ne j} \frac{k_h(r - d_{ij}) \, e(i, j)}
    {2 \pi r \lambda_i \lambda_j}}{g(r) = c sum over ordered pairs of
    k_h(r - d_ij) e(i, j) / (2 pi r lambda_i lambda_j)}
  with the edge weights, the intensities and the renormalisation factor
  \eqn{c} of \code{\link{k_inhom}}.  The cross version sums over the pairs
  of a point of type \code{i} and a point of type \code{j} (or of
  \code{X} and \code{Y}), without renormalisation; with \code{i} equal to
  \code{j} it is the one-type estimate of that type, and then
  \code{lambdaI} and \code{lambdaJ} must give the same values.  The
  attribute \code{"bandwidth"} holds \eqn{h}.

  Windows.  In a rectangle the sums are those of the library's rectangle
  routines (\code{gtrans}, \code{gtrans_cross}).  In a polygon or mask they
  come from the window routines (\code{gpoly}, \code{gmask} and their
  cross forms) with exact weights: translation
  \eqn{|W|/|W \cap (W + x_j - x_i)|} (the exact overlap of the polygon; for a mask that of the union of its
  pixels), isotropic \eqn{2\pi} over the angle of the circle through the
  neighbour that lies inside \eqn{W}, trimmed to \eqn{[1, 100]} as
  spatstat trims it, and 1 without correction.  A pair of points whose
  shift leaves no overlap area stops the translation estimate with a
  message naming the pair.
}
\section{Differences from spatstat}{
  The kernel sums are exact, where spatstat bins the distances for
  \code{density.default} (a relative difference of a few parts in a
  thousand); the bandwidth is given as the half-width; only the divisor
  \eqn{r}; no border correction.  In a polygon the translation weights
  are exact overlap areas, where spatstat looks them up in the set
  covariance of a 128 x 128 mask (off by up to about 1 \%); in a mask
  they are those of the pixel union, and the isotropic correction is
  available there too (spatstat has none for masks).
}
\value{
  An \code{fv} object (or data frame) with columns \code{r}, \code{theo}
  (1) and one column per correction (\code{un}, \code{trans}, \code{iso}).
}
\examples{
set.seed(4)
pts <- list(x = runif(300, 0, 10), y = runif(300, 0, 10))
g <- pcf_inhom(pts, rep(3, 300), rmax = 2, bandwidth = 0.3,
               window = c(10, 10))
}
\keyword{spatial}
