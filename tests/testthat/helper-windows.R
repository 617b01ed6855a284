## Helpers of the window suites (test-windows.R, test-window-frontend.R):
## the package's internal functions, the r values free of ties, patterns
## moved off the data sets' grid, and the comparison with spatstat.

wk <- function(name) get(name, envir = asNamespace("inhompp"))

skip_without_spatstat <- function() {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.explore")
  skip_if_not_installed("spatstat.data")
}

## The r values of the grid at which no pair distance and no boundary
## distance lies within a relative 1e-9 (there d < r here and d <= r in
## spatstat, and the border rule compares distances with r), r = 0 left out.
untied <- function(r, d, b) {
  vapply(seq_along(r), function(k) {
    rr <- r[k]
    k > 1 && !any(abs(d - rr) <= 1e-9 * rr) && !any(abs(b - rr) <= 1e-9 * rr)
  }, TRUE)
}

## The points of a pattern moved by a small odd amount (kept if still in the
## window).  The data sets' points and vertices share a 0.1 grid, so many
## circles pass exactly through vertices; spatstat's polygon isotropic code
## gives weight 1 to some of them just below such a radius (chorley points
## 36 and 893: circle of radius 1 - 1e-14, 0.94 from the boundary), while
## the share it computes jumps at that radius.  Off the grid the two agree.
nudged <- function(X, by = 1e-4 * sqrt(2)) {
  Y <- X
  Y$x <- X$x + by
  Y$y <- X$y + by / 3
  Y[spatstat.geom::inside.owin(Y$x, Y$y, spatstat.geom::Window(X))]
}

## The data sets hold duplicated points, which spatstat warns about.
without_duplicate_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("duplicated points", conditionMessage(w))) invokeRestart("muffleWarning")
  })
}

expect_k_agrees <- function(ours, theirs, ok, label) {
  ok <- ok & theirs != 0  # no pair yet
  rel <- abs(ours[ok] - theirs[ok]) / abs(theirs[ok])
  expect_true(sum(ok) >= 20, label = paste(label, "enough untied r"))
  expect_lt(max(rel), 1e-8, label = label)
}

