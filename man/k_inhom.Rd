\name{k_inhom}
\alias{k_inhom}
\alias{l_inhom}
\title{Inhomogeneous K-function and L-function}
\description{
  Estimates the inhomogeneous K-function of a point pattern in a rectangle,
  with translation, isotropic or no edge correction, at the 101 distances
  \eqn{0, r_{max}/100, \ldots, r_{max}}; \code{l_inhom} gives
  \eqn{L(r) = \sqrt{K(r)/\pi}}.
}
\usage{
k_inhom(X, lambda, rmax = NULL, correction = "translate", raw = FALSE,
        window = NULL, r = NULL)
l_inhom(X, lambda, rmax = NULL, correction = "translate",
        window = NULL, r = NULL)
}
\arguments{
  \item{X}{a spatstat \code{ppp} with a rectangular window, or a list, data
    frame or two-column matrix with coordinates \code{x} and \code{y}
    (then \code{window} is required).}
  \item{lambda}{the intensity at the points: a numeric vector with one
    positive value per point, a \code{function(x, y)}, a spatstat
    \code{im}, a fitted \code{ppm} or \code{kppm} (evaluated with
    \code{predict(lambda, locations = X)}), or \code{\link{log_cubic}}
    coefficients.}
  \item{rmax}{the largest distance, positive.  The default is a quarter of
    the shorter window side (or of the bound below).  For the translation
    corrections it must be smaller than the shorter side of the window
    (\code{"translate"}), than 38 (\code{"spruce"}), 20 (\code{"weed"}) or
    0.0013283034 (\code{"whale"}): farther apart, a pair could have no
    overlap area and no weight.}
  \item{correction}{\code{"translate"} (also \code{"best"}),
    \code{"isotropic"}, \code{"none"}, or one of the fixed windows
    \code{"spruce"} (the rectangle 56 x 38), \code{"whale"} (31
    rectangles) and \code{"weed"} (45 rectangles in nine crosses).}
  \item{raw}{if \code{TRUE}, the library's sums unchanged (see Details).}
  \item{window}{for plain coordinates: the side lengths \code{c(a, b)} of a
    rectangle at the origin, \code{c(xmin, xmax, ymin, ymax)}, or a
    rectangular \code{owin}.}
  \item{r}{optional; accepted so that \code{envelope} can call the
    function.  It must be \code{(0:100) * (rmax / 100)}.}
}
\details{
  The estimate at distance \eqn{r} is
  \deqn{\hat K(r) = \sum_{i \ne j} \frac{e(i, j)}{\lambda_i \lambda_j}
        1\{d_{ij} < r\}}{K(r) = sum over ordered pairs i != j with
        d_ij < r of e(i, j) / (lambda_i lambda_j)}
  where, for the translation corrections, \eqn{e(i, j) = 1/|W \cap (W +
  x_j - x_i)|} is the reciprocal of the overlap area of the window and its
  translate (for the fixed windows, of the sum of overlap areas of their
  rectangles).  This equals spatstat's \code{Kinhom(X, lambda, correction =
  "translate", renormalise = FALSE)}.  For \code{"isotropic"}
  \eqn{e(i, j)} is the reciprocal of the fraction of the circle about
  \eqn{x_i} through \eqn{x_j} inside the window (the two nearer sides are
  used) and for \code{"none"} it is 1; these sums are divided by the window
  area \eqn{|W|}.  \code{raw = TRUE} skips that division and returns the
  library's sums.

  A pair counts at \eqn{r = m \, r_{max}/100} when its distance in bin
  widths \eqn{d / (r_{max}/100)} is below \eqn{m}.

  A window whose lower-left corner is not the origin is handled by shifting
  the points; intensities are evaluated at the original coordinates.  The
  points must lie in the window for \code{"translate"} and
  \code{"isotropic"}.
}
\value{
  With spatstat.explore installed, an \code{fv} object with columns
  \code{r}, \code{theo} (\eqn{\pi r^2}, or \eqn{r} for L) and the estimate,
  named \code{trans}, \code{iso} or \code{un}; otherwise a data frame with
  the same columns and an attribute \code{"description"}.  The attribute
  \code{"normalisation"} states the scaling.
}
\seealso{\code{\link{k_cross_inhom}}, \code{\link{pcf_inhom}},
  \code{\link{k_inhom_deriv}}}
\examples{
set.seed(1)
pts <- list(x = runif(200, 0, 10), y = runif(200, 0, 5))
lam <- 4 * exp(0.1 * pts$x) / mean(exp(0.1 * pts$x))
K <- k_inhom(pts, lam, rmax = 1.5, window = c(10, 5))
head(as.data.frame(K))
if (requireNamespace("spatstat.explore", quietly = TRUE)) plot(K)
}
\keyword{spatial}
