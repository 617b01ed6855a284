\name{cluster_fit}
\alias{cluster_fit}
\alias{cluster_sensitivity}
\alias{print.inhompp_cluster}
\alias{summary.inhompp_cluster}
\alias{print.summary.inhompp_cluster}
\alias{coef.inhompp_cluster}
\alias{vcov.inhompp_cluster}
\alias{confint.inhompp_cluster}
\alias{plot.inhompp_cluster}
\alias{simulate.inhompp_cluster}
\alias{logLik.inhompp_cluster}
\title{Two-Step Fits of Inhomogeneous Cluster and Cox Processes}
\description{
  Fits an inhomogeneous Thomas process or a log-Gaussian Cox process (LGCP)
  with exponential covariance, intensity \eqn{\lambda_\beta(u) =
  \exp(z(u)^T\beta)}, in two steps: \eqn{\beta} by spatstat.model's
  \code{ppm} (the Poisson score, Berman--Turner quadrature), then the
  cluster parameters \eqn{\psi} by minimum contrast between the
  translation-corrected inhomogeneous K-function at \eqn{\lambda_{\hat\beta}}
  (\code{Ktrans}) and the model's K.  Standard errors of \eqn{\beta} account
  for the clustering.
}
\usage{
cluster_fit(formula, data = NULL, model = c("Thomas", "LGCP"), q = 1/4,
            rmin = 0, rmax = NULL, ...)
\method{vcov}{inhompp_cluster}(object, type = c("model", "model-free", "bootstrap"),
     spacing = NULL, R = NULL, nsim = 99, ...)
\method{summary}{inhompp_cluster}(object, boot = NULL, ...)
\method{confint}{inhompp_cluster}(object, parm, level = 0.95, type = "model", ...)
\method{plot}{inhompp_cluster}(x, ..., main = NULL)
\method{simulate}{inhompp_cluster}(object, nsim = 1, seed = NULL, ...)
cluster_sensitivity(object)
}
\arguments{
  \item{formula}{\code{pattern ~ covariates}: a \code{ppp} in a rectangle,
    at least 10 points, and the intensity's covariates as for \code{ppm}.}
  \item{data}{a list of covariates (images, functions, numbers).}
  \item{model}{\code{"Thomas"} or \code{"LGCP"}.}
  \item{q}{the power of the contrast.}
  \item{rmin, rmax}{the distances of the contrast; \code{rmax} defaults to
    spatstat's rule (a quarter of the shorter side of a rectangle) and must
    lie below the window's shorter side.}
  \item{...}{for \code{cluster_fit}, further arguments of \code{ppm}
    (the quadrature, say); for \code{vcov} with \code{type = "bootstrap"}
    nothing.}
  \item{object, x}{a \code{cluster_fit} result.}
  \item{type}{the covariance: \code{"model"}, \code{"model-free"} or
    \code{"bootstrap"}.}
  \item{spacing}{a fixed grid spacing for the grid sums instead of the
    refinement rule.}
  \item{R}{the range of the model-free covariance.}
  \item{nsim}{the number of bootstrap refits, or of simulated patterns.}
  \item{boot}{for \code{summary}: a bootstrap covariance from \code{vcov},
    or a number of refits to run, so that the share of Var(\eqn{\hat\psi})
    due to estimating \eqn{\beta} first can be given.}
  \item{parm, level}{the parameters and level of Wald intervals.}
  \item{main}{the plot's title.}
  \item{seed}{passed to \code{set.seed} first.}
}
\details{
  \strong{The contrast.} \eqn{\hat\psi} minimises the mean over
  \eqn{r_m = m\,r_{max}/100} in \eqn{[r_{min}, r_{max}]} of
  \eqn{(\hat K(r_m)^q - K_\psi(r_m)^q)^2} (spatstat's \code{kppm(method =
  "mincon")} with \code{statargs = list(correction = "translate",
  renormalise = FALSE)} takes the mean over its own 513 distances).
  Thomas: \eqn{K_\psi(r) = \pi r^2 + (1 - e^{-r^2/(4\sigma^2)})/\kappa},
  parameters \code{kappa} and \code{scale} (\eqn{\sigma}).  LGCP:
  \eqn{g(r) = \exp(s^2 e^{-r/\alpha})}, \eqn{K_\psi(r) = 2\pi\int_0^r t
  g(t)\,dt} (eight-point Gauss--Legendre on each step of the r grid),
  parameters \code{var} and \code{scale}.  The optimiser is Nelder--Mead on
  the log parameters, restarted from its result until the contrast stops
  falling; it starts from moment values (the excess \eqn{E} of \eqn{\hat K}
  over \eqn{\pi r^2} at \eqn{r_{max}} and the distance \eqn{r_{1/2}} where
  half of it is reached: Thomas \eqn{\kappa = 1/E}, \eqn{\sigma =
  r_{1/2}/(2\sqrt{\log 2})}; LGCP \eqn{\alpha = r_{1/2}/1.678}, \eqn{s^2 =
  \log(1 + E/(2\pi\alpha^2))}).  A failure to converge is a warning with
  the optimiser's message.

  \strong{Model-based covariance} (\code{type = "model"}, the default, also
  used by \code{print}): \eqn{S^{-1} + S^{-1} B S^{-1}} with the Poisson
  information \eqn{S = \sum_k z_k z_k^T \lambda_k w_k} on ppm's quadrature
  and \eqn{B = \int\int z(u) z(v)^T \lambda(u)\lambda(v)(g(u - v) - 1)\,du\,dv}
  summed on a regular grid: each cell \eqn{c} carries \eqn{F_c = \int_c
  z\lambda\,du}, and row \eqn{c} of a grid sum adds \eqn{F_l} times
  \eqn{g - 1} over the cells \eqn{l} near \eqn{c}: \code{Ginner} with
  \eqn{\omega = \sqrt2\sigma} divided by \eqn{\kappa} for Thomas (there
  \eqn{g - 1 = \phi(\cdot; 2\sigma^2)/\kappa}), \code{Ginner2} for the LGCP.
  The search square reaches \eqn{4\omega} (Thomas) or the distance beyond
  which \eqn{g - 1} holds 0.1 \% of its mass (LGCP).  The grid spacing starts
  at \eqn{\sigma/2} (Thomas) or \eqn{\alpha/3} (LGCP) and is halved, at most
  four times and to at most \eqn{10^6} cells (else a warning), until two
  successive grids give covariances that differ by under 1 \% (largest
  \eqn{|V_1 - V_2|_{ij}/\sqrt{V_{ii}V_{jj}}}); the finer one is returned,
  its spacing in attribute \code{"spacing"}, the last difference in
  \code{"moved"}.  The cells' \eqn{F_c} are integrated exactly over the
  rectangles of the covariates' pixels (the first image in \code{data}; a
  mask otherwise), so the grids do not alias with those pixels.

  \strong{Model-free covariance} (\code{type = "model-free"}):
  \eqn{\hat B_R = \sum_{x \ne y, |x - y| \le R} z(x) z(y)^T - \int\int_{|u -
  v| \le R} z(u) z(v)^T \lambda(u)\lambda(v)\,du\,dv}, the first term from
  the pair sums of \code{kernelestimate}, the second from \code{Vn22} on grids
  refined as above from \eqn{\min(h_0, R/8)}, the moves measured against
  the model-based standard errors (near an indefinite \eqn{\hat B_R} the
  sandwich's own shrink towards 0).  \code{R} defaults to the distance where the fitted
  \eqn{g - 1} falls to 1 \% of its value at 0.  When the sandwich is not
  positive definite (small patterns, or clustering that varies with the
  covariates, as in \code{bei}) a warning is given and the model-based
  covariance returned, with attribute \code{"fallback"} set; \code{summary}
  then shows no model-free standard errors.  The grid's disc
  \eqn{|u - v| \le R} mixes the cells within two successive lattice
  distances so that its area is \eqn{\pi R^2} exactly.

  \strong{Bootstrap} (\code{type = "bootstrap"}): \code{nsim} patterns
  simulated from the fitted model (\code{rThomas} with \code{mu} the image
  of \eqn{\lambda/\kappa}, \code{rLGCP} with \code{mu} the image of
  \eqn{\log\lambda - s^2/2}), both steps refitted, and the covariance of the
  refits, for all parameters.  The refits run through
  \code{future.apply::future_lapply} with \code{future.seed = TRUE}: any
  \code{future} plan gives the same numbers after the same
  \code{set.seed}.  Progress is reported through \code{progressr} (wrap the
  call in \code{progressr::with_progress} to see it).  Refits that fail are
  left out with a warning; the refits are in attribute \code{"estimates"}.

  \strong{Sensitivity} (\code{cluster_sensitivity}, in \code{summary}):
  \eqn{J = d\hat\psi/d\beta = -(\partial G/\partial\psi)^{-1}\partial
  G/\partial\beta}, \eqn{G = \partial D/\partial\psi}, with
  \eqn{\partial\hat K/\partial\beta} minus the derivative sums of
  \code{dKtrans_dbeta} (the translation weight is symmetric in the pair)
  and \eqn{\partial G/\partial\psi} by central differences.
  \eqn{J\,\mathrm{Var}(\hat\beta)J^T} is the part of
  \eqn{\mathrm{Var}(\hat\psi)} due to estimating \eqn{\beta} first;
  \code{summary} gives its standard errors and, with \code{boot}, its share
  of the bootstrap variance.

  \code{logLik} is not defined: \eqn{\hat\psi} comes from a contrast, not a
  likelihood, and the method says so in an error.
}
\value{
  \code{cluster_fit}: an object of class \code{"inhompp_cluster"} with,
  among others, \code{coef} (ppm's coefficients), \code{clustpar} (the
  cluster parameters), \code{ppm}, \code{r} and \code{Khat} (the 101
  K estimates), \code{q}, \code{rmin}, \code{rmax}.  \code{coef} gives
  both sets of parameters; \code{vcov} a matrix; \code{simulate} a list of
  \code{ppp}.
}
\examples{
if (requireNamespace("spatstat.model", quietly = TRUE)) {
  library(spatstat.model)
  fit <- cluster_fit(bei ~ elev + grad, data = bei.extra, model = "Thomas")
  fit
  vcov(fit, spacing = 10)
  confint(fit, spacing = 10)
  cluster_sensitivity(fit)
}
}
