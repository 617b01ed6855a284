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
  (a last chunk of fewer than 3 joins the one before).  Each chunk draws
  from a random-number stream of its own, derived from the session's seed
  and the chunk's place (the streams that
  \code{future.apply::future_lapply} with \code{future.seed = TRUE} gives
  its elements), so which worker runs it changes nothing.  The chunks are
  grouped into futures by the number of workers, in rounds of one group
  per worker that each take half of the chunks left, down to groups of one
  chunk: a worker takes the next group when it is free, so a worker on a
  slower or busier CPU computes fewer chunks, and the workers end close
  together.  Each chunk is spatstat's \code{envelope} of its simulations
  (\code{savefuns = TRUE}), and spatstat's \code{pool} combines the chunks
  into one envelope, its ranks or global deviations taken over all
  \code{nsim} simulated functions.  With the same seed, \code{chunk_size}
  and arguments the result is identical under \code{plan(sequential)},
  \code{plan(multisession)} and a cluster plan.  It is not the envelope
  that \code{envelope} itself draws for that seed (that one takes all
  simulations from the session's single stream); for the same simulated
  patterns (a list in \code{simulate}) the values are \code{envelope}'s.

  The data, \code{fun} and its arguments (for a fitted model, its data
  pattern and the simulation set-up that \code{envelope} builds from it,
  rather than the whole fit) travel to a worker as one object with every
  future.  A function defined in the global environment (\code{fun}, a
  \code{simulate} function, a \code{lambda} function, ...) takes the
  objects it names with it.  Over a socket without \code{TCP_NODELAY} each
  future waits some 40 ms for the acknowledgement of that object; setting
  \code{options(socketOptions = "no-delay")} before \code{plan()} starts
  the workers removes the wait.

  Every chunk is a whole spatstat envelope: it evaluates \code{fun} on the
  data once more (for \code{bei}'s K about one simulation's work) and
  costs its worker the envelope's own set-up, hence chunks of at least 40
  simulations by default; a smaller \code{chunk_size} spreads a small
  \code{nsim} over more workers.
  A global envelope without a
  theoretical function (\code{use.theory = FALSE}) estimates the mean from
  a second set of simulations in every chunk, as \code{envelope} does.

  Under a plan with more than one worker, the workers share the cores of
  this machine (\code{future::availableCores()}): each computes the
  package's estimators on \code{floor(cores / workers)} threads, at least
  one, unless the session sets \code{inhompp.threads}.  The results are
  the same at any thread count.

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
