## Results: an fv object when spatstat.explore is installed (and the option
## inhompp.fv is not FALSE), otherwise a data frame with the same columns and
## the descriptions in the attribute "description".

use_fv <- function() {
  isTRUE(getOption("inhompp.fv", TRUE)) &&
    requireNamespace("spatstat.explore", quietly = TRUE)
}

## Statement of the scaling of one correction's column, kept with the result.
normalisation_text <- function(row, raw, kind, factor) {
  weight <- switch(row$name,
    none = "e = 1", isotropic = "e = isotropic weight",
    border = , bord.modif = paste(
      "e = 1 for the centres i whose boundary distance b_i exceeds the grid distance below r",
      "and the pairs with d <= b_i, else 0"),
    "e = 1 / overlap area of the window and its translate")
  sum_text <- if (kind == "pcf")
    "sum over ordered pairs of kernel(r - d) e / (2 pi r lambda_i lambda_j)"
  else "sum over ordered pairs with d <= r (1 + 1e-9) of e / (lambda_i lambda_j)"
  div <- if (raw) "" else switch(row$estimate,
    border = ", divided by the sum of 1 / lambda_i over those centres",
    bord.modif = ", divided by the area of the window eroded by r",
    if (row$divide_area) ", divided by the window area" else "")
  ren <- if (!raw && factor != 1)
    sprintf(", multiplied by the renormalisation factor %.10g", factor) else ""
  raw_text <- if (raw) " (the library's raw sum)" else ""
  paste0(sum_text, ", ", weight, div, ren, raw_text)
}

make_result <- function(df, valu, fname, ylab, labl, desc, rmax, P, normalisation,
                        max_t = rmax) {
  if (use_fv()) {
    res <- spatstat.explore::fv(df, argu = "r", ylab = ylab, valu = valu,
                                fmla = . ~ r, alim = c(0, rmax), labl = labl,
                                desc = desc, fname = fname)
    if (!is.null(P$units)) spatstat.geom::unitname(res) <- P$units
  } else {
    res <- df
    attr(res, "description") <- stats::setNames(
      vapply(desc, function(d) gsub("%s", paste(fname, collapse = "_"), d, fixed = TRUE), ""),
      names(df))
  }
  attr(res, "normalisation") <- normalisation
  attr(res, "max_t") <- max_t
  res
}

## The result of an estimator: columns r, the Poisson value `theo` and one
## estimate per correction (the rows of correction_table in `rows`, the
## columns of the matrix `est`), with labels and descriptions stating the
## correction and the scaling; `kind` is "K", "L" or "pcf".
estimate_result <- function(r, est, theo, rows, raw, rmax, P, fname, ylab, kind,
                            max_t, factor) {
  est <- as.matrix(est)
  df <- data.frame(r = r, theo = theo)
  for (k in seq_len(nrow(rows))) df[[rows$column[k]]] <- est[, k]
  norm <- vapply(seq_len(nrow(rows)), function(k)
    normalisation_text(rows[k, ], raw, if (kind == "pcf") "pcf" else "K", factor), "")
  if (kind == "L") norm <- paste0("square root of (", norm, ") / pi")
  names(norm) <- rows$column
  desc <- paste0(rows$description, if (raw) " (raw library sum)" else "")
  make_result(df, valu = preferred_column(rows), fname = fname, ylab = ylab,
              labl = c("r", "{%s[%s]^{pois}}(r)",
                       sprintf("{hat(%%s)[%%s]^{%s}}(r)", rows$column)),
              desc = c("distance argument r", "theoretical Poisson %s", desc),
              rmax = rmax, P = P, normalisation = norm, max_t = max_t)
}
