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

#' Free the overlap structures kept for polygon windows
#'
#' The translation correction in a polygon window builds a structure of the
#' window's overlap areas; the last two built (at most 512 MB in all) are
#' kept, so that later calls in the same window with the same distances
#' skip the build.  This frees them now.
release_window_structures <- function() {
  .C("inhompp_release_structures", PACKAGE = "inhompp")
  invisible(NULL)
}
