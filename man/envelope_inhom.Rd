\name{envelope_inhom}
\alias{envelope_inhom}
\title{Simulation envelopes computed by the workers of a future plan}
\description{
  Computes spatstat's simulation envelope of a summary function, the
  simulations spread over the workers of the current \code{future} plan
  (several cores, several machines, a batch scheduler).  The result is a
  spatstat \code{envelope} object, the same for the same seed whatever the
  plan and its number of workers.
}
\usage{
envelope_inhom(Y, fun, nsim = 99, ..., simulate = NULL, nrank = 1,
               global = FALSE, chunk_size = NULL, savefuns = FALSE,
               savepatterns = FALSE, Yname = NULL)
}
\arguments{
  \item{Y}{a point pattern (\code{ppp}) or a fitted model (\code{ppm},
    \code{kppm}, ...), as for spatstat's \code{envelope}.}
  \item{fun}{the summary function: \code{\link{k_inhom}},
    \code{\link{l_inhom}}, spatstat's \code{Kinhom}, \code{Lest}, ...
    (default \code{Kest}).}
  \item{nsim}{the number of simulations.}
  \item{\dots}{arguments of \code{fun} (for example \code{lambda},
    \code{rmax}) and of spatstat's \code{envelope} (\code{alternative},
    \code{use.theory}, \code{ginterval}, ...).}
  \item{simulate}{as for \code{envelope}: \code{NULL} (complete spatial
    randomness for a pattern, the model for a fitted model), an expression,
    a function, or a list of at least \code{nsim} patterns (the chunks take
    their patterns in order).}
  \item{nrank}{the rank of the envelope's critical values, over all
    \code{nsim} simulations.}
  \item{global}{\code{TRUE} for simultaneous (global) envelopes.}
  \item{chunk_size}{simulations per chunk, at least 3.  The default,
    \code{max(40, ceiling(nsim / 24))}, depends on \code{nsim} alone.}
  \item{savefuns, savepatterns}{keep the simulated functions or patterns in
    the result, as for \code{envelope}.}
  \item{Yname}{the name of the data in the result (default: the expression
    given as \code{Y}).}
}
\details{
  The simulations are cut into consecutive chunks of \code{chunk_size}
  (a last chunk of fewer than 3 joins the one before).  Each chunk is one
  element of \code{future.apply::future_lapply} with \code{future.seed =
  TRUE}: it draws from a random-number stream of its own, derived from the
  session's seed and the chunk's place, so which worker runs it changes
  nothing.  Each chunk is spatstat's \code{envelope} of its simulations
  (\code{savefuns = TRUE}), and spatstat's \code{pool} combines the chunks
  into one envelope, its ranks or global deviations taken over all
  \code{nsim} simulated functions.  With the same seed, \code{chunk_size}
  and arguments the result is identical under \code{plan(sequential)},
  \code{plan(multisession)} and a cluster plan.  It is not the envelope
  that \code{envelope} itself draws for that seed (that one takes all
  simulations from the session's single stream); for the same simulated
  patterns (a list in \code{simulate}) the values are \code{envelope}'s.

  Every chunk is a whole spatstat envelope: it evaluates \code{fun} on the
  data once more and, for a fitted model, sets up the model's simulation
  (for the Poisson model of \code{bei} 0.1 to 0.2 s, as long as ten or
  more simulations), hence chunks of at least 40 simulations by default; a
  smaller
  \code{chunk_size} spreads a small \code{nsim} over more workers.  A global envelope without a
  theoretical function (\code{use.theory = FALSE}) estimates the mean from
  a second set of simulations in every chunk, as \code{envelope} does.

  Under a plan with more than one worker, each worker computes the
  package's estimators on one thread (\code{options(inhompp.threads = 1)}),
  unless the session sets \code{inhompp.threads}: the simulations already
  keep the cores busy.

  Progress is reported through \code{progressr}: wrap the call in
  \code{progressr::with_progress()}, or call
  \code{progressr::handlers(global = TRUE)} once.  Outside interactive
  sessions progressr reports nothing unless
  \code{options(progressr.enable = TRUE)}.
}
\value{
  A spatstat \code{envelope} object.
}
\examples{
\dontrun{
library(spatstat)
library(future)
plan(multisession)                     # all cores of this machine
fit <- ppm(bei ~ elev + grad, data = bei.extra)
lam <- predict(fit)                    # an intensity image for every pattern
set.seed(1)
progressr::with_progress(
  E <- envelope_inhom(fit, l_inhom, nsim = 199, lambda = lam, rmax = 100)
)
plot(E, . - r ~ r)

plan(cluster, workers = c("host1", "host2"))   # two machines
}
}
\seealso{\code{\link{k_inhom}}, spatstat's \code{envelope} and \code{pool}.}
