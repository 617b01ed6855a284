## Support sums over point pairs and grid cells, and correlation values at
## wrap-around distances.

## Values per item as a matrix with one row per item.
as_item_matrix <- function(z, items, arg, what) {
  if (is.data.frame(z)) z <- as.matrix(z)
  if (is.null(dim(z))) {
    if (!is.numeric(z) || length(z) != items)
      arg_error(arg, sprintf("must have one row per %s: %d values for %d %ss",
                             what, length(z), items, what))
    z <- matrix(z, ncol = 1L)
  }
  if (!is.numeric(z) || length(dim(z)) != 2L)
    arg_error(arg, "must be a numeric matrix")
  if (nrow(z) != items)
    arg_error(arg, sprintf("must have one row per %s: %d rows for %d %ss",
                           what, nrow(z), items, what))
  if (ncol(z) < 1L) arg_error(arg, "must have at least one column")
  if (!all(is.finite(z))) arg_error(arg, "must hold finite values only")
  z
}

same_length <- function(a, b, arg_a, arg_b) {
  if (length(a) != length(b))
    arg_error(arg_b, sprintf("must have the same length as `%s`", arg_a))
}

pair_cov_sum <- function(x, y, z, bw) {
  x <- check_coords(x, "x")
  y <- check_coords(y, "y")
  same_length(x, y, "x", "y")
  bw <- check_number(bw, "bw", nonnegative = TRUE)
  z <- as_item_matrix(z, length(x), "z", "point")
  p <- ncol(z)
  if (as.double(p) * p > .Machine$integer.max)
    arg_error("z", "has too many columns")
  res <- .C("kernelestimate",
            nopoints = length(x), z = as.double(t(z)), p = as.integer(p),
            pointsx = x, pointsy = y, bw = bw, asympcov = double(p * p),
            PACKAGE = "inhompp")
  m <- matrix(res$asympcov, p, p, byrow = TRUE)
  if (!is.null(colnames(z))) dimnames(m) <- list(colnames(z), colnames(z))
  m
}

## The grid: dim = c(dimx, dimy) cells of size cell = c(discrx, discry),
## lower-left corner at the origin, cells indexed c = j + k dimy (y fastest).
check_grid <- function(dim, cell) {
  if (!is.numeric(dim) || length(dim) != 2L || !all(is.finite(dim)) ||
      any(dim != round(dim)) || any(dim < 1))
    arg_error("dim", "must be two whole numbers of at least 1 (cells along x and y)")
  if (prod(dim) > .Machine$integer.max)
    arg_error("dim", "describes too many cells")
  if (!is.numeric(cell) || length(cell) != 2L || !all(is.finite(cell)) ||
      any(cell <= 0))
    arg_error("cell", "must be two positive finite numbers (cell width and height)")
  list(dimx = as.integer(dim[1]), dimy = as.integer(dim[2]),
       cells = as.integer(dim[1]) * as.integer(dim[2]),
       discrx = as.double(cell[1]), discry = as.double(cell[2]))
}

## `x` and `y` hold the rule points (the first n_rule entries) and the cell
## points (entry c for cell c) at once.
shared_points <- function(x, y, n_rule, G) {
  x <- check_coords(x, "x")
  y <- check_coords(y, "y")
  same_length(x, y, "x", "y")
  if (is.null(n_rule)) n_rule <- length(x)
  n_rule <- check_count(n_rule, "n_rule", min = 0)
  if (n_rule > length(x))
    arg_error("n_rule", sprintf("must not exceed the length of `x` (%d)", length(x)))
  if (length(x) < G)
    arg_error("x", sprintf("must hold a point for every grid cell: length %d for %d cells",
                           length(x), G))
  list(x = x, y = y, n = n_rule)
}

## One row per rule point, the columns named after those of `z`.
result_matrix <- function(inner, n, z) {
  m <- matrix(inner, n, ncol(z), byrow = TRUE)
  if (!is.null(colnames(z))) colnames(m) <- colnames(z)
  m
}

check_total <- function(n, k, arg) {
  if (as.double(n) * k > .Machine$integer.max)
    arg_error(arg, "gives a result too large")
}

grid_sum_vn22 <- function(z, x, y, dim, cell, R, n_rule = NULL) {
  g <- check_grid(dim, cell)
  pts <- shared_points(x, y, n_rule, g$cells)
  z <- as_item_matrix(z, g$cells, "z", "cell")
  R <- check_number(R, "R", nonnegative = TRUE)
  k <- ncol(z)
  check_total(pts$n, k, "z")
  res <- .C("Vn22",
            inner = double(pts$n * k), z = as.double(t(z)),
            srulex = pts$x, sruley = pts$y, dimz2 = as.integer(k),
            dimsrule2 = pts$n, dimx = g$dimx, dimy = g$dimy,
            discrx = g$discrx, discry = g$discry, R = R, PACKAGE = "inhompp")
  result_matrix(res$inner, pts$n, z)
}

## A vector of one value per grid cell, checked.
per_cell <- function(v, G, arg) {
  if (length(v) != G)
    arg_error(arg, sprintf("must hold one value per grid cell: length %d for %d cells",
                           length(v), G))
  v
}

grid_sum_gauss <- function(z, cell_x, cell_y, rule_x, rule_y, w, linpred,
                           dim, cell, R, omega) {
  g <- check_grid(dim, cell)
  G <- g$cells
  cell_x <- per_cell(check_coords(cell_x, "cell_x"), G, "cell_x")
  cell_y <- per_cell(check_coords(cell_y, "cell_y"), G, "cell_y")
  w <- per_cell(check_coords(w, "w"), G, "w")
  linpred <- per_cell(check_coords(linpred, "linpred"), G, "linpred")
  rule_x <- check_coords(rule_x, "rule_x")
  rule_y <- check_coords(rule_y, "rule_y")
  same_length(rule_x, rule_y, "rule_x", "rule_y")
  z <- as_item_matrix(z, G, "z", "cell")
  R <- check_number(R, "R", nonnegative = TRUE)
  omega <- check_number(omega, "omega", positive = TRUE)
  n <- length(rule_x)
  k <- ncol(z)
  check_total(n, k, "z")
  res <- .C("Ginner",
            inner = double(n * k), xy = as.double(rbind(cell_x, cell_y)),
            z = as.double(t(z)), crulex = rule_x, cruley = rule_y,
            w = w, linpred = linpred, dimz2 = as.integer(k), dimcrule2 = n,
            dimx = g$dimx, dimy = g$dimy, discrx = g$discrx, discry = g$discry,
            R = R, omega = omega, PACKAGE = "inhompp")
  result_matrix(res$inner, n, z)
}

grid_sum_lgcp <- function(z, x, y, dim, cell, R, alpha, sigma2, n_rule = NULL) {
  g <- check_grid(dim, cell)
  pts <- shared_points(x, y, n_rule, g$cells)
  z <- as_item_matrix(z, g$cells, "z", "cell")
  R <- check_number(R, "R", nonnegative = TRUE)
  alpha <- check_number(alpha, "alpha", positive = TRUE)
  sigma2 <- check_number(sigma2, "sigma2", nonnegative = TRUE)
  k <- ncol(z)
  check_total(pts$n, k, "z")
  res <- .C("Ginner2",
            inner = double(pts$n * k), z = as.double(t(z)),
            srulex = pts$x, sruley = pts$y, dimz2 = as.integer(k),
            dimsrule2 = pts$n, dimx = g$dimx, dimy = g$dimy,
            discrx = g$discrx, discry = g$discry, R = R,
            omega = alpha, kappa = sigma2, PACKAGE = "inhompp")
  result_matrix(res$inner, pts$n, z)
}

## Pair records: one row (s1, s2, P1, P2, a, b) per pair, separations s along
## two axes of periods P, both wrapped separations divided by max(a, b).
torus_corr <- function(records, bt, model = "exponential") {
  if (is.data.frame(records)) records <- as.matrix(records)
  if (is.null(dim(records))) {
    if (!is.numeric(records) || length(records) %% 6L != 0L)
      arg_error("records", "must be a matrix with six columns (s1, s2, P1, P2, a, b)")
    records <- matrix(records, ncol = 6L, byrow = TRUE)
  }
  if (!is.numeric(records) || length(dim(records)) != 2L || ncol(records) != 6L)
    arg_error("records", "must be a matrix with six columns (s1, s2, P1, P2, a, b)")
  if (!all(is.finite(records))) arg_error("records", "must hold finite values only")
  if (any(pmax(records[, 5], records[, 6]) <= 0))
    arg_error("records", "must have a positive larger scale (a or b) in every row")
  bt <- check_number(bt, "bt", positive = TRUE)
  codes <- c(exponential = 0L, gaussian = 1L)
  if (!is.character(model) || length(model) != 1L || !(model %in% names(codes)))
    arg_error("model", "must be \"exponential\" or \"gaussian\"")
  n <- nrow(records)
  res <- .C("corr", corr = double(n), IJ = as.double(t(records)), bt = bt,
            dim = as.integer(n), corrno = codes[[model]], PACKAGE = "inhompp")
  res$corr
}
