\name{grid_sum}
\alias{grid_sum_vn22}
\alias{grid_sum_gauss}
\alias{grid_sum_lgcp}
\title{Sums over Grid Cells near Rule Points}
\description{
  For each rule point, sums of the cells' value vectors over the cells of a
  regular grid that overlap the square of half-width \code{R} around it.
  \code{grid_sum_vn22} counts the cells whose point lies within distance
  \code{R}, unweighted; \code{grid_sum_gauss} weights every cell of the
  square by \eqn{w_c \phi_\omega(c - u) \exp(\eta_c)}, \eqn{\phi_\omega}
  the isotropic Gaussian density with standard deviation \eqn{\omega};
  \code{grid_sum_lgcp} weights by \eqn{g(c - u) - 1}, \eqn{g} the pair
  correlation \eqn{\exp(\sigma^2 e^{-d/\alpha})} of a log-Gaussian Cox
  process.
}
\usage{
grid_sum_vn22(z, x, y, dim, cell, R, n_rule = NULL)
grid_sum_gauss(z, cell_x, cell_y, rule_x, rule_y, w, linpred,
               dim, cell, R, omega)
grid_sum_lgcp(z, x, y, dim, cell, R, alpha, sigma2, n_rule = NULL)
}
\arguments{
  \item{z}{the cells' values: a matrix with one row per cell, in cell order
    (a vector for one value per cell).}
  \item{x, y}{points used both as rule points (the first \code{n_rule}) and
    as cell points (entry \eqn{c} for cell \eqn{c}); at least as many as
    there are cells.}
  \item{n_rule}{the number of rule points (default: all of \code{x}).}
  \item{dim}{\code{c(dimx, dimy)}, the numbers of cells along x and y.  The
    grid's lower-left corner is the origin; cell \eqn{(k, j)} has index
    \eqn{c = j + k \, dimy}.}
  \item{cell}{\code{c(width, height)} of a cell.}
  \item{R}{the half-width of the search square (and, for
    \code{grid_sum_vn22}, the distance cut-off).}
  \item{cell_x, cell_y}{the cell points, one per cell.}
  \item{rule_x, rule_y}{the rule points.}
  \item{w, linpred}{the weight and linear predictor of each cell.}
  \item{omega}{standard deviation of the Gaussian kernel.}
  \item{alpha, sigma2}{scale and variance of the exponential covariance.}
}
\section{What it is for}{
  These are the inner sums of the clustering term of the covariance of the
  regression coefficients of a cluster or Cox process model,
  \eqn{B = \int\int z(u) z(v)^T \lambda(u) \lambda(v) (g(u - v) - 1)
  \, du \, dv}{B = int int z(u) z(v)' lambda(u) lambda(v) (g(u - v) - 1) du dv},
  evaluated on a grid: with each cell's values \eqn{f_c = z(c) \lambda(c)
  |c|}, \eqn{B \approx \sum_k f_k^T \sum_{l \textrm{ near } k} f_l (g(c_k -
  c_l) - 1)}{B ~ sum_k f_k' sum_(l near k) f_l (g(c_k - c_l) - 1)}.
  \code{grid_sum_gauss} gives the inner sum for the Thomas process, where
  \eqn{g - 1 = \phi_{\sqrt 2 \sigma} / \kappa}{g - 1 = phi(sqrt(2) sigma) / kappa};
  \code{grid_sum_lgcp} for the log-Gaussian Cox process with exponential
  covariance; \code{grid_sum_vn22} the unweighted sum within \code{R}, the
  Poisson term \eqn{\int\int_{|u - v| \le R} z(u) z(v)^T \lambda(u)
  \lambda(v) \, du \, dv}{int int_(|u - v| <= R) z(u) z(v)' lambda(u) lambda(v) du dv}
  of the model-free estimate of \eqn{B}.  \code{\link{cluster_fit}} uses them
  in \code{vcov(fit)} and \code{vcov(fit, type = "model-free")}.
}
\value{A matrix with one row per rule point and one column per column of
  \code{z}.}
\examples{
cx <- c(0.5, 0.5, 1.5, 1.5, 2.5, 2.5)
cy <- c(0.5, 1.5, 0.5, 1.5, 0.5, 1.5)
grid_sum_vn22(c(1, 10, 100, 1000, 1e4, 1e5), cx, cy, dim = c(3, 2),
              cell = c(1, 1), R = 1, n_rule = 1)
}
\keyword{spatial}
