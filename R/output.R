## Results: an fv object when spatstat.explore is installed (and the option
## inhompp.fv is not FALSE), otherwise a data frame with the same columns and
## the descriptions in the attribute "description".

use_fv <- function() {
  isTRUE(getOption("inhompp.fv", TRUE)) &&
    requireNamespace("spatstat.explore", quietly = TRUE)
}

estimate_column <- function(code) {
  switch(as.character(code), "2" = "un", "5" = "iso", "trans")
}

estimate_label <- function(code) {
  switch(as.character(code), "2" = "un", "5" = "iso", "trans")
}

estimate_description <- function(code, raw) {
  what <- switch(as.character(code),
    "3" = "translation-corrected estimate of %s",
    "5" = "isotropic-corrected estimate of %s",
    "2" = "uncorrected estimate of %s",
    "1" = "translation-corrected estimate of %s (fixed 56 x 38 window)",
    "4" = "translation-corrected estimate of %s (fixed 31-rectangle window)",
    "0" = "translation-corrected estimate of %s (fixed 45-rectangle window)")
  if (raw) what <- paste(what, "(raw library sum, not divided by the area)")
  what
}

## Statement of the scaling, kept with the result.
normalisation_text <- function(code, raw, kind) {
  weight <- switch(as.character(code),
    "2" = "e = 1", "5" = "e = isotropic weight",
    "e = 1 / overlap area of the window and its translate")
  sum_text <- if (kind == "pcf")
    "sum over ordered pairs of kernel(r - d) e / (2 pi r lambda_i lambda_j)"
  else "sum over ordered pairs with d < r of e / (lambda_i lambda_j)"
  div <- if (!raw && code %in% c(2L, 5L)) ", divided by the window area" else ""
  paste0(sum_text, ", ", weight, div)
}

make_result <- function(df, valu, fname, ylab, labl, desc, rmax, P, normalisation) {
  if (use_fv()) {
    res <- spatstat.explore::fv(df, argu = "r", ylab = ylab, valu = valu,
                                fmla = . ~ r, alim = c(0, rmax), labl = labl,
                                desc = desc, fname = fname)
    if (!is.null(P$units)) spatstat.geom::unitname(res) <- P$units
    attr(res, "normalisation") <- normalisation
    return(res)
  }
  attr(df, "description") <- stats::setNames(
    vapply(desc, function(d) gsub("%s", paste(fname, collapse = "_"), d, fixed = TRUE), ""), names(df))
  attr(df, "normalisation") <- normalisation
  df
}

## The result of an estimator: columns r, the Poisson value `theo` and the
## estimate, with labels and descriptions stating the correction and the
## scaling; `kind` is "K" or "pcf".
estimate_result <- function(r, est, theo, code, raw, rmax, P, fname, ylab, kind) {
  col <- estimate_column(code)
  df <- data.frame(r = r, theo = theo)
  df[[col]] <- est
  norm <- normalisation_text(code, raw, kind)
  make_result(df, valu = col, fname = fname, ylab = ylab,
              labl = c("r", "{%s[%s]^{pois}}(r)",
                       sprintf("{hat(%%s)[%%s]^{%s}}(r)", estimate_label(code))),
              desc = c("distance argument r", "theoretical Poisson %s",
                       paste0(estimate_description(code, raw), ": ", norm)),
              rmax = rmax, P = P, normalisation = norm)
}
