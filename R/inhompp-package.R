#' inhompp: second-order analysis of inhomogeneous spatial point patterns
#'
#' The compiled routines are called through \code{.C}, for example
#' \code{.C("Ktrans", ..., PACKAGE = "inhompp")}.
#' @useDynLib inhompp, .registration = TRUE
"_PACKAGE"
