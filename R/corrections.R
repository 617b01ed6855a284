## Edge corrections: one table that every estimator reads.
##
## One row per correction:
##   name        the name a user gives (aliases map onto it)
##   code        the library's `correctype`, NA while the library has none
##   window      what the pattern's window must be: "rectangle" (the
##               points lie in the rectangle of the pattern, corner shifted
##               to the origin) or "fixed" (the library's own window; the
##               points are taken in its coordinates)
##   divide_area TRUE when the library's sums are sums of weights that are
##               not reciprocal areas, so that the estimate divides them by
##               the window's area
##   column      the column of the result, named as spatstat names it
##   preference  rank of the column to plot (1 first), as spatstat prefers
##   description the column's description (%s: the function's name)
##
## A correction joins by a new row (and, for a new kind of window, a new
## value of `window` that the pattern checks know).  "border" has no
## library code yet: naming it gives a message that says so.
correction_table <- data.frame(
  name = c("none", "border", "translate", "isotropic", "spruce", "whale", "weed"),
  code = c(2L, NA, 3L, 5L, 1L, 4L, 0L),
  window = c("rectangle", "rectangle", "rectangle", "rectangle", "fixed", "fixed", "fixed"),
  divide_area = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE),
  column = c("un", "border", "trans", "iso", "spruce", "whale", "weed"),
  preference = c(5L, 3L, 2L, 1L, 6L, 7L, 8L),
  description = c(
    "uncorrected estimate of %s",
    "border-corrected estimate of %s",
    "translation-corrected estimate of %s",
    "Ripley isotropic correction estimate of %s",
    "translation-corrected estimate of %s in the fixed 56 x 38 window",
    "translation-corrected estimate of %s in the fixed 31-rectangle window",
    "translation-corrected estimate of %s in the fixed 45-rectangle window"),
  stringsAsFactors = FALSE)

correction_aliases <- c(
  none = "none", un = "none",
  border = "border",
  translate = "translate", translation = "translate", trans = "translate",
  isotropic = "isotropic", iso = "isotropic", Ripley = "isotropic", ripley = "isotropic",
  spruce = "spruce", whale = "whale", weed = "weed")

## "best": the correction spatstat calls best for the window (isotropic for
## a rectangle); "all": every correction the window allows.
correction_best <- function(window) {
  switch(window, rectangle = "isotropic", "translate")
}

correction_all <- function(window) {
  rows <- correction_table[correction_table$window == window & !is.na(correction_table$code), ]
  rows$name
}

## The rows of `correction_table` for the names given, in table order
## (which is the column order of the result).  `allowed` limits the
## corrections an estimator offers.
resolve_corrections <- function(correction, window = "rectangle",
                                allowed = correction_table$name) {
  if (!is.character(correction) || length(correction) < 1L || anyNA(correction))
    arg_error("correction", "must be one or more names of edge corrections")
  names_given <- correction
  out <- character(0)
  for (nm in names_given) {
    if (identical(nm, "best")) {
      out <- c(out, correction_best(window))
    } else if (identical(nm, "all")) {
      out <- c(out, intersect(correction_all(window), allowed))
    } else if (nm %in% names(correction_aliases)) {
      out <- c(out, correction_aliases[[nm]])
    } else {
      arg_error("correction", sprintf(
        "has an unknown name \"%s\": use %s, \"best\" or \"all\"", nm,
        paste0("\"", intersect(correction_table$name[!is.na(correction_table$code)], allowed),
               "\"", collapse = ", ")))
    }
  }
  out <- unique(out)
  rows <- correction_table[correction_table$name %in% out, , drop = FALSE]
  missing_code <- rows$name[is.na(rows$code)]
  if (length(missing_code))
    arg_error("correction", sprintf("\"%s\" is not available in inhompp", missing_code[1]))
  not_here <- setdiff(rows$name, allowed)
  if (length(not_here))
    arg_error("correction", sprintf("\"%s\" is not available for this estimator", not_here[1]))
  rownames(rows) <- NULL
  rows
}

## The column to plot: spatstat's preferred one among those computed.
preferred_column <- function(rows) {
  rows$column[which.min(rows$preference)]
}

## The translation corrections stop on a pair with no overlap area.  A pair
## closer than `bound` along both axes always has one: the shorter side of
## the host's rectangle (code 3), the 38 high fixed rectangle (code 1), the
## 20 high rectangles of the 45-rectangle window (code 0), and the rectangle
## of the 31-rectangle window whose smaller side is the largest (code 4,
## rectangle 1: 0.03942419 wide, 0.000987542 + 0.0003407614 high).
overlap_bound <- function(code, P) {
  switch(as.character(code),
         "3" = min(P$sideEW, P$sideNS),
         "1" = 38,
         "0" = 20,
         "4" = 0.000987542 + 0.0003407614,
         Inf)
}

check_reach <- function(reach, rows, P, what) {
  for (code in rows$code) {
    bound <- overlap_bound(code, P)
    if (!(reach < bound))
      arg_error(what$arg, sprintf(
        "is too large for this translation correction: %s must stay below %g, beyond which a pair of points can have no overlap area",
        what$expr, bound))
  }
}

## spatstat's default: a quarter of the shorter side, or the distance within
## which a Poisson pattern of n_rule points would have about 1000 pairs if
## that is smaller; and a quarter of the translation corrections' bound.
default_rmax <- function(rows, P, n_rule) {
  bound <- min(vapply(rows$code, overlap_bound, 0, P = P))
  rlarge <- if (n_rule > 0) sqrt(1000 / (pi * n_rule / P$area)) else Inf
  min(0.25 * min(P$sideEW, P$sideNS, bound), rlarge)
}

## Window checks: corrections in the pattern's rectangle need every point
## inside it.
check_pattern_for <- function(P, rows, arg) {
  if (any(rows$window == "rectangle")) check_inside(P, arg)
}

area_divisor <- function(row, P) {
  if (isTRUE(row$divide_area)) P$area else 1
}
