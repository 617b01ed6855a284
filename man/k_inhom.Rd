\name{k_inhom}
\alias{k_inhom}
\alias{l_inhom}
\title{Inhomogeneous K-function and L-function}
\description{
  Estimates the inhomogeneous K-function of a point pattern in a window of
  any shape (a rectangle anywhere, a polygon with several pieces and
  holes, a pixel mask) at the 101 distances \eqn{0, r_{max}/100, \ldots, r_{max}}, with one
  column per edge correction; \code{l_inhom} gives
  \eqn{L(r) = \sqrt{K(r)/\pi}}.  The arguments and the results are those
  of spatstat's \code{Kinhom} and \code{Linhom}.
}
\usage{
k_inhom(X, lambda = NULL, ..., r = NULL, rmax = NULL,
        correction = c("isotropic", "translate"), renormalise = TRUE,
        normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
        varcov = NULL, raw = FALSE, window = NULL, nlarge = 1000)
l_inhom(X, lambda = NULL, ..., r = NULL, rmax = NULL,
        correction = c("isotropic", "translate"), renormalise = TRUE,
        normpower = 1, update = TRUE, leaveoneout = TRUE, sigma = NULL,
        varcov = NULL, window = NULL, nlarge = 1000)
}
\arguments{
  \item{X}{a spatstat \code{ppp} (any window), or a list, data frame or
    two-column matrix with coordinates \code{x} and \code{y} (then
    \code{window} is required).  The window must hold every point
    (boundary included) and have a positive area; otherwise the call stops
    with a message naming the argument and the first point outside.}
  \item{lambda}{the intensity at the points.  Omitted (\code{NULL}), it is
    estimated by kernel smoothing of \code{X}:
    \code{density(X, sigma, ..., varcov = varcov, at = "points",
    leaveoneout = leaveoneout)}.  Otherwise a numeric vector with one
    positive value per point, a \code{function(x, y)}, a spatstat
    \code{im}, a fitted \code{ppm}, \code{kppm}, \code{dppm} or
    \code{slrm}, or \code{\link{log_cubic}} coefficients.}
  \item{...}{further arguments of \code{density.ppp} (for example
    \code{adjust}, \code{diggle}) when \code{lambda} is omitted.}
  \item{r}{optional; accepted so that \code{envelope} can call the
    function.  It must be \code{(0:100) * (rmax / 100)}.}
  \item{rmax}{the largest distance, positive.  The default is spatstat's:
    a quarter of the shorter side of the window's frame, or
    \eqn{\sqrt{1000/(\pi n/|W|)}} if that is smaller.  For the translation
    corrections in a rectangle it must be smaller than the shorter side of
    the window (\code{"translate"}; in a polygon or mask a pair whose
    overlap area is 0 stops the call with a message naming it), than
    38 (\code{"spruce"}), 20 (\code{"weed"}) or 0.0013283034
    (\code{"whale"}): farther apart, a pair could have no overlap area.}
  \item{correction}{one or more of \code{"translate"} (or
    \code{"translation"}, \code{"trans"}), \code{"isotropic"} (or
    \code{"iso"}, \code{"Ripley"}), \code{"border"}, \code{"bord.modif"},
    \code{"none"}, \code{"best"} (the isotropic correction; translation
    in a mask, as in spatstat), \code{"all"} (none, border, bord.modif,
    translate and isotropic, in any window), or the fixed windows \code{"spruce"} (the rectangle 56 x 38),
    \code{"whale"} (31 rectangles) and \code{"weed"} (45 rectangles in
    nine crosses).  Not given: \code{c("isotropic", "translate")} in a
    rectangle; in a polygon or mask spatstat's choice, the border,
    modified border, isotropic and translation corrections, only the two
    border ones from \code{nlarge} points on.}
  \item{renormalise}{if \code{TRUE} (spatstat's default), the estimate is
    multiplied by \eqn{(|W| / \sum_i 1/\lambda_i)^{normpower}}.}
  \item{normpower}{1 or 2, the power of the renormalisation.}
  \item{update}{for a fitted model: if \code{TRUE}, the model is refitted
    to \code{X} first (so that \code{envelope} re-estimates the intensity
    for every simulated pattern).}
  \item{leaveoneout}{for a kernel estimate or a fitted model: the
    intensity at each point leaves that point out.}
  \item{sigma, varcov}{bandwidth of the kernel estimate, passed to
    \code{density.ppp}.}
  \item{raw}{if \code{TRUE}, the library's sums unchanged (see Details).}
  \item{window}{for plain coordinates: the side lengths \code{c(a, b)} of a
    rectangle at the origin, \code{c(xmin, xmax, ymin, ymax)}, or an
    \code{owin} of any type.  With a \code{ppp}, omit it (a window that
    differs from the pattern's own is refused).}
  \item{nlarge}{from this number of points on, a polygon or mask window
    without a \code{correction} given gets the border corrections only, as
    in spatstat; \code{Inf} for no such rule.  Rectangles keep their
    default at any size.}
}
\details{
  The estimate at distance \eqn{r} is
  \deqn{\hat K(r) = c \sum_{i \ne j} \frac{e(i, j)}{\lambda_i \lambda_j}
        1\{d_{ij} \le r\}}{K(r) = c sum over ordered pairs i != j with
        d_ij <= r of e(i, j) / (lambda_i lambda_j)}
  where, for the translation corrections, \eqn{e(i, j) = 1/|W \cap (W +
  x_j - x_i)|} is the reciprocal of the overlap area of the window and its
  translate (for the fixed windows, of the sum of overlap areas of their
  rectangles); for \code{"isotropic"} \eqn{e(i, j)} is the reciprocal of
  the fraction of the circle about \eqn{x_i} through \eqn{x_j} inside the
  window (the two nearer sides are used) divided by \eqn{|W|}, and for
  \code{"none"} it is \eqn{1/|W|}.  \eqn{c} is the renormalisation factor,
  1 when \code{renormalise = FALSE}.  \eqn{|W|} is the window's area (a
  polygon's, or that of a mask's pixels).

  Windows.  A rectangle takes the library's rectangle routines for the
  translation, isotropic and uncorrected estimates (the window's corner
  is moved to the origin); the border forms, and every correction in a
  polygon or mask, take the window routines (\code{Kpoly}, \code{Kmask}
  and their cross forms).  There the translation weight is the exact
  overlap area of the window and its translate (for a mask, of the union
  of its pixels), the isotropic weight the exact share of the circle
  inside the window, trimmed to at most 100 as in spatstat, and the
  boundary distances are exact.  In a polygon the translation weights come
  from a structure of the window's overlap areas built for the call's
  distances and number of pairs; the last two such structures are kept
  (at most 512 MB in all), so that a later call in the same window with
  the same distances and about as many pairs (a simulation envelope, a
  repeated call) skips the build, with the same results.
  \code{\link{release_window_structures}} frees them.

  Border corrections, as \code{Kinhom} forms them: with \eqn{b_i} the
  distance from \eqn{x_i} to the boundary, \code{"border"} is
  \deqn{\hat K(r) = c \frac{\sum_{i: b_i \ge r} \sum_{j \ne i}
        1\{d_{ij} \le r\} / (\lambda_i \lambda_j)}
        {\sum_{i: b_i \ge r} 1/\lambda_i}}{K(r) = c (sum over centres
        with b_i >= r of the pairs with d_ij <= r of 1 / (lambda_i
        lambda_j)) / (sum over those centres of 1 / lambda_i)}
  in a rectangle, and in any window when only border corrections (and
  \code{"none"}) are asked for.  In a polygon or mask beside the
  isotropic or translation correction \code{Kinhom} uses its weighted
  histograms instead, and so does this function: a centre counts from
  the bin that holds its \eqn{b_i} on (\eqn{b_i > r^-}, \eqn{r^-} the
  grid distance below \eqn{r}) with its pairs at \eqn{d_{ij} \le
  \min(r, b_i)}; the two differ by up to about 2\% (6\% for
  \code{"bord.modif"}) on \code{chorley}.  \code{"bord.modif"} divides the
  same pair sum by the area of the window eroded by \eqn{r} (spatstat's
  \code{eroded.areas}, which rasterises a polygon).  Asked for alone (or
  with border corrections only), \code{"none"} divides its pair sum by
  \eqn{\sum 1/\lambda_i} instead of \eqn{|W|}, as \code{Kinhom} does.

  Ties: a pair counts at \eqn{r} when \eqn{d \le r (1 + 10^{-9})}.  Field
  coordinates are rounded, so many pairs lie at exactly a distance of the
  grid, and the computed distance and \eqn{r} fall on either side of each
  other in their last bits; the allowance counts every such pair, while
  pairs that do not tie are far more than \eqn{10^{-9} r} away from the
  grid.  The library's sums are formed up to \code{max_t = rmax * (1 +
  1e-9)}, whose bins end at \eqn{r_m (1 + 10^{-9})}; the r grid is
  reported unchanged.  \code{raw = TRUE} returns those sums without
  division by the area or renormalisation; the attribute \code{"max_t"}
  gives the \code{max_t} they were formed for.

  Coincident points (distance 0) count at \eqn{r = 0} where \code{Kinhom}
  counts them: in a rectangle under every correction, and in a polygon or
  mask when only border corrections and \code{"none"} are asked for (under
  the border forms for a centre off the boundary, which also makes the
  border denominator at \eqn{r = 0}).  In a polygon or mask beside the
  translation or isotropic correction every estimate is 0 at \eqn{r = 0},
  as \code{Kinhom}'s are there.  The library's sums (\code{raw = TRUE})
  start at the first bin and are 0 at \eqn{r = 0}.

  Intensities are evaluated at the original coordinates, kernel estimates
  and fitted models in the pattern's own window.
}
\section{Differences from spatstat}{
  \itemize{
    \item The value at \eqn{r} counts every pair at distance \eqn{r}
      (\eqn{d \le r(1 + 10^{-9})}); \code{Kinhom} counts a tied pair or not
      depending on the last bits of its distance.
    \item In a rectangle the default is \code{c("isotropic",
      "translate")} at any number of points (spatstat's default adds the
      border forms, and keeps only those from 1000 points on); polygons
      and masks follow spatstat.
    \item Translation weights are exact overlap areas; for a polygon
      \code{Kinhom} looks them up in the covariance of a 128 x 128 mask
      (off by up to about 1\% on \code{chorley}), for a mask it
      interpolates to the nearest pixel shift.
    \item A mask gets the isotropic correction (exact for the union of its
      pixels; \code{Kinhom} has none) and takes it in \code{"all"}.
    \item \code{"all"} includes \code{"none"}; \code{Kinhom} drops it in
      polygon windows.  No \code{NA} beyond half the window's diameter.
    \item \code{r} is always the 101 distances up to \code{rmax}.
    \item The isotropic weight uses the two nearer sides of the rectangle,
      spatstat's weight while \eqn{r} is at most half the shorter side.
    \item No \code{lambda2}, \code{reciplambda} or \code{ratio}.
  }
}
\value{
  With spatstat.explore installed, an \code{fv} object with columns
  \code{r}, \code{theo} (\eqn{\pi r^2}, or \eqn{r} for L) and one column
  per correction, named as spatstat names them (\code{un}, \code{border},
  \code{bord.modif}, \code{trans}, \code{iso}; \code{spruce},
  \code{whale}, \code{weed} for the fixed windows), spatstat's preferred
  one (\code{iso}, else \code{trans}, \code{bord.modif}, \code{border})
  being the one plotted; otherwise a data frame with the same columns and an
  attribute \code{"description"}.  The attribute \code{"normalisation"}
  states the scaling of each column.
}
\seealso{\code{\link{k_cross_inhom}}, \code{\link{k_dot_inhom}},
  \code{\link{k_multi_inhom}}, \code{\link{pcf_inhom}},
  \code{\link{k_inhom_deriv}}}
\examples{
set.seed(1)
pts <- list(x = runif(200, 0, 10), y = runif(200, 0, 5))
lam <- 4 * exp(0.1 * pts$x) / mean(exp(0.1 * pts$x))
K <- k_inhom(pts, lam, rmax = 1.5, window = c(10, 5))
head(as.data.frame(K))
if (requireNamespace("spatstat.explore", quietly = TRUE)) {
  plot(K)
  X <- spatstat.data::redwood
  L <- l_inhom(X, sigma = 0.1)   # lambda by leave-one-out kernel smoothing
  ## A polygon window: the larynx cancer cases of Chorley-Ribble.
  C <- spatstat.data::chorley
  Kc <- k_inhom(C[C$marks == "larynx"], sigma = 2, rmax = 1,
                correction = c("border", "isotropic", "translate"))
}
}
\keyword{spatial}
