## Edge corrections: one table that every estimator reads.
##
## One row per correction:
##   name        the name a user gives (aliases map onto it)
##   code        the library's `correctype` for a rectangle window (corner
##               shifted to the origin), NA where the rectangle routines
##               have none
##   wcode       the correction code of the window routines (Kpoly, Kmask
##               and their cross forms: 0 none, 1 translation, 2 isotropic,
##               3 border), which serve polygon and mask windows, and
##               rectangles for the corrections without a rectangle code;
##               NA for the fixed windows
##   window      "any" (any window of the pattern: a rectangle through
##               `code` when it has one, else through `wcode`) or "fixed"
##               (the library's own window; the points are taken in its
##               coordinates)
##   divide_area TRUE when the library's sums are sums of weights that are
##               not reciprocal areas, so that the estimate divides them by
##               the window's area
##   estimate    how the sums become the estimate: "sum" (divided by the
##               area where divide_area), "border" (divided by the sum of
##               1 / lambda over the centres farther than r from the
##               boundary), "bord.modif" (divided by the area of the window
##               eroded by r)
##   column      the column of the result, named as spatstat names it
##   preference  rank of the column to plot (1 first), as spatstat prefers
##   description the column's description (%s: the function's name)
##
## A correction joins by a new row (and, for a new kind of window, a new
## value of `window` that the pattern checks know).
correction_table <- data.frame(
  name = c("none", "border", "bord.modif", "translate", "isotropic", "spruce", "whale",
           "weed"),
  code = c(2L, NA, NA, 3L, 5L, 1L, 4L, 0L),
  wcode = c(0L, 3L, 3L, 1L, 2L, NA, NA, NA),
  window = c("any", "any", "any", "any", "any", "fixed", "fixed", "fixed"),
  divide_area = c(TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE),
  estimate = c("sum", "border", "bord.modif", "sum", "sum", "sum", "sum", "sum"),
  column = c("un", "border", "bord.modif", "trans", "iso", "spruce", "whale", "weed"),
  preference = c(5L, 4L, 3L, 2L, 1L, 6L, 7L, 8L),
  description = c(
    "uncorrected estimate of %s",
    "border-corrected estimate of %s",
    "modified border-corrected estimate of %s",
    "translation-corrected estimate of %s",
    "Ripley isotropic correction estimate of %s",
    "translation-corrected estimate of %s in the fixed 56 x 38 window",
    "translation-corrected estimate of %s in the fixed 31-rectangle window",
    "translation-corrected estimate of %s in the fixed 45-rectangle window"),
  stringsAsFactors = FALSE)

correction_aliases <- c(
  none = "none", un = "none",
  border = "border", bord.modif = "bord.modif",
  translate = "translate", translation = "translate", trans = "translate",
  isotropic = "isotropic", iso = "isotropic", Ripley = "isotropic", ripley = "isotropic",
  spruce = "spruce", whale = "whale", weed = "weed")

## The corrections of the pair correlation functions (no border forms).
pcf_corrections <- c("none", "translate", "isotropic", "spruce", "whale", "weed")

## "best": the correction spatstat calls best for the window, isotropic,
## except translation for a mask; "all": every correction that takes the
## pattern's own window, as spatstat's "all" (its K-functions give "un",
## "border", "bord.modif", "trans", "iso"; the isotropic one for a mask
## too, which inhompp computes for the union of the pixels).
correction_best <- function(wtype) {
  if (identical(wtype, "mask")) "translate" else "isotropic"
}

correction_all <- function(wtype) {
  correction_table$name[correction_table$window == "any"]
}

## spatstat's choice when `correction` is not given, for a window that is
## not a rectangle (rectangles keep the estimators' own defaults, so that
## no rectangle result changes): Kinhom's border, modified border,
## isotropic and translation corrections, only the two border ones from
## `nlarge` points on (`nlarge` NULL: no such rule, as in Kcross.inhom,
## Kdot.inhom and Kmulti.inhom, whose default has no modified border).
default_corrections <- function(wtype, n, nlarge = NULL, modified = TRUE) {
  if (!is.null(nlarge) && n >= nlarge) return(c("border", "bord.modif"))
  c("border", if (modified) "bord.modif", "isotropic", "translate")
}

## The rows of `correction_table` for the names given, in table order
## (which is the column order of the result).  `allowed` limits the
## corrections an estimator offers; `wtype` is the type of the pattern's
## window ("rectangle", "polygonal", "mask").
resolve_corrections <- function(correction, wtype = "rectangle",
                                allowed = correction_table$name) {
  if (!is.character(correction) || length(correction) < 1L || anyNA(correction))
    arg_error("correction", "must be one or more names of edge corrections")
  names_given <- correction
  out <- character(0)
  for (nm in names_given) {
    if (identical(nm, "best")) {
      out <- c(out, correction_best(wtype))
    } else if (identical(nm, "all")) {
      out <- c(out, intersect(correction_all(wtype), allowed))
    } else if (nm %in% names(correction_aliases)) {
      out <- c(out, correction_aliases[[nm]])
    } else {
      arg_error("correction", sprintf(
        "has an unknown name \"%s\": use %s, \"best\" or \"all\"", nm,
        paste0("\"", allowed, "\"", collapse = ", ")))
    }
  }
  out <- unique(out)
  rows <- correction_table[correction_table$name %in% out, , drop = FALSE]
  not_here <- setdiff(rows$name, allowed)
  if (length(not_here))
    arg_error("correction", sprintf("\"%s\" is not available for this estimator", not_here[1]))
  rownames(rows) <- NULL
  rows
}

## How the sums of a row are formed for the pattern P: "rect" (the
## rectangle routines with `code`) or "window" (the window routines with
## `wcode`).
correction_route <- function(row, P) {
  if (!is.na(row$code) && (P$wtype == "rectangle" || row$window == "fixed")) "rect"
  else "window"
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
  if (is.na(code) || (P$wtype != "rectangle" && code %in% c(2L, 3L, 5L))) return(Inf)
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
## inside it (polygon and mask windows are checked with the pattern).
check_pattern_for <- function(P, rows, arg) {
  if (P$wtype == "rectangle" && any(rows$window == "any")) check_inside(P, arg)
}

area_divisor <- function(row, P) {
  if (isTRUE(row$divide_area)) P$area else 1
}
