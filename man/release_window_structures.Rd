\name{release_window_structures}
\alias{release_window_structures}
\title{Free the overlap structures kept for polygon windows}
\description{
  The translation correction in a polygon window (\code{\link{k_inhom}},
  \code{\link{pcf_inhom}} and their cross forms) builds a structure of the
  window's overlap areas for the call's distances.  The last two built are
  kept, at most 512 MB in all, so that later calls in the same window with
  the same distances and about as many pairs skip the build; their results
  are the same either way.  This function frees the kept structures now.
}
\usage{
release_window_structures()
}
\value{
  \code{NULL}, invisibly.
}
\examples{
release_window_structures()
}
