#' inhompp: second-order analysis of inhomogeneous spatial point patterns
#'
#' The compiled routines are called through \code{.C}, for example
#' \code{.C("Ktrans", ..., PACKAGE = "inhompp")}.
#' @useDynLib inhompp, .registration = TRUE
"_PACKAGE"

## The compiled code keeps worker threads between calls, running its code:
## unloading the package ends them, then unloads the library.
.onUnload <- function(libpath) {
  .C("inhompp_stop_workers", PACKAGE = "inhompp")
  library.dynam.unload("inhompp", libpath)
}
