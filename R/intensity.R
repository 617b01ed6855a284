## The intensity at the points, resolved as spatstat's estimators resolve
## it, and the renormalisation of the estimates.
##
##   omitted          kernel smoothing of the pattern itself:
##                    density(X, sigma, ..., varcov = varcov, at = "points",
##                    leaveoneout = leaveoneout)
##   fitted model     refitted to the pattern (update = TRUE), then its
##                    fitted values at the data points, leave-one-out when
##                    leaveoneout = TRUE
##   im, function,    evaluated at the points
##   numeric vector   one value per point
##   log_cubic()      exp(b0 + b1 y + b2 y^2 + b3 y^3)
##
## Every value must be a positive finite number; a message names the first
## point where it is not.

## The log-linear intensity exp(b0 + b1 y + b2 y^2 + b3 y^3) in the
## north-south coordinate y.
log_cubic <- function(coef) {
  if (!is.numeric(coef) || length(coef) != 4L || !all(is.finite(coef)))
    arg_error("coef", "must be four finite numbers")
  structure(list(coef = as.double(coef)), class = "inhompp_log_cubic")
}

print.inhompp_log_cubic <- function(x, ...) {
  b <- x$coef
  cat(sprintf("log-cubic intensity: exp(%g + %g y + %g y^2 + %g y^3)\n",
              b[1], b[2], b[3], b[4]))
  invisible(x)
}

fitted_model_classes <- c("ppm", "kppm", "dppm", "slrm")

## The model refitted to the pattern X, by spatstat.model's own method for
## the model's class (the same refit spatstat's estimators perform).
refit_model <- function(model, X) {
  if (!requireNamespace("spatstat.model", quietly = TRUE))
    stop("an intensity given as a fitted model needs the package spatstat.model", call. = FALSE)
  ns <- asNamespace("spatstat.model")
  for (cls in class(model)) {
    method <- get0(paste0("updateData.", cls), envir = ns, inherits = FALSE)
    if (is.function(method)) return(method(model, X))
  }
  stats::update(model, X)
}

## The values of a fitted model at the points of X (all of them; the caller
## takes its subset).
model_values <- function(model, X, update, leaveoneout, arg) {
  if (isTRUE(update)) model <- refit_model(model, X)
  if (inherits(model, "slrm"))
    return(as.numeric(stats::predict(model)[X]))
  v <- stats::fitted(model, dataonly = TRUE, leaveoneout = leaveoneout)
  if (length(v) != spatstat.geom::npoints(X))
    arg_error(arg, sprintf(
      "is a model fitted to another pattern (%d points, not %d): use update = TRUE",
      length(v), spatstat.geom::npoints(X)))
  as.numeric(v)
}

## Arguments a function intensity must take.
check_intensity_function <- function(f, arg) {
  fm <- names(formals(f))
  if (!("..." %in% fm) && length(fm) < 2L)
    arg_error(arg, sprintf(
      "must be a function(x, y) of the two coordinates; this function takes %s",
      if (length(fm) == 0L) "no argument" else
        paste0("only one argument (", fm[1], ")")))
}

## The resolved values, checked: one positive finite number per point.
## `x`, `y` give the points' coordinates and `index` their numbers in the
## pattern the user gave, for the messages.
check_intensity_values <- function(values, arg, x, y, index, how) {
  if (is.factor(values) || !(is.numeric(values) || (is.logical(values) && all(is.na(values)))))
    arg_error(arg, sprintf("must give numbers; %s gives %s values", how,
                           if (is.factor(values)) "factor" else class(values)[1]))
  values <- as.numeric(values)
  if (length(values) != length(x))
    arg_error(arg, sprintf("must give one intensity per point (%d); %s gives %d%s",
                           length(x), how, length(values),
                           if (how == "the vector") paste0(
                             ": a vector of intensities fits one pattern only; for ",
                             "simulated patterns (envelope) give a fitted model, ",
                             "a function or an image") else ""))
  bad <- which(!(is.finite(values) & values > 0))
  if (length(bad)) {
    k <- bad[1]
    arg_error(arg, sprintf(
      "must be positive and finite at every point: %s gives %s at point %d (x = %s, y = %s)%s",
      how, format(values[k]), index[k], format(x[k]), format(y[k]),
      if (length(bad) > 1L) sprintf(" and at %d more point%s", length(bad) - 1L,
                                     if (length(bad) > 2L) "s" else "") else ""))
  }
  values
}

## The intensity at the points `idx` of the pattern P (all points when idx
## is NULL).  Returns list(values, parametric, par): `par` and `parametric`
## as the library takes them.
intensity_at <- function(lambda, P, arg = "lambda", idx = NULL, sigma = NULL,
                         varcov = NULL, leaveoneout = TRUE, update = TRUE, dots = list()) {
  if (is.null(idx)) idx <- seq_len(P$n)
  x <- P$x[idx]
  y <- P$y[idx]
  n <- length(idx)
  parametric <- 0L
  dot_names <- if (is.null(names(dots))) rep("", length(dots)) else names(dots)
  unnamed <- which(dot_names == "")
  if (length(unnamed))
    arg_error("...", sprintf(
      "holds an unnamed argument (%s): give rmax, r and the other arguments by name",
      paste(format(dots[[unnamed[1]]])[1])))
  if (length(dots) && !is.null(lambda))
    arg_error("...", sprintf(
      "(%s) is passed to the kernel smoothing that estimates `%s` when it is omitted; `%s` was given",
      paste(names(dots), collapse = ", "), arg, arg))
  if (is.null(lambda)) {
    how <- "the kernel estimate"
    if (!requireNamespace("spatstat.explore", quietly = TRUE))
      stop(sprintf("`%s` omitted is estimated by kernel smoothing, which needs the package spatstat.explore", arg),
           call. = FALSE)
    values <- if (n == 0L) numeric(0) else {
      sub <- pattern_ppp(P)[idx]
      as.numeric(do.call(spatstat.explore::density.ppp,
                         c(list(sub, sigma = sigma), dots,
                           list(varcov = varcov, at = "points", leaveoneout = leaveoneout))))
    }
  } else if (inherits(lambda, "inhompp_log_cubic")) {
    how <- "the log-cubic model"
    b <- lambda$coef
    values <- exp(((b[1] + b[2] * y) + b[3] * (y * y)) + b[4] * y^3)
    if (P$ranges[3] == 0) parametric <- 1L
  } else if (is.function(lambda)) {
    how <- "the function"
    check_intensity_function(lambda, arg)
    values <- tryCatch(lambda(x, y), error = function(e)
      arg_error(arg, sprintf("failed when called as %s(x, y): %s", arg, conditionMessage(e))))
  } else if (inherits(lambda, "im")) {
    how <- "the image"
    values <- if (n == 0L) numeric(0) else
      spatstat.geom::safelookup(lambda, pattern_ppp(P)[idx], warn = FALSE)
  } else if (inherits(lambda, fitted_model_classes)) {
    how <- "the fitted model"
    values <- if (n == 0L) numeric(0) else
      model_values(lambda, pattern_ppp(P), update, leaveoneout, arg)[idx]
  } else if (is.numeric(lambda) && is.null(dim(lambda))) {
    how <- "the vector"
    values <- lambda
  } else {
    arg_error(arg, "must be a numeric vector, a function(x, y), an im, a fitted model or log_cubic()")
  }
  values <- check_intensity_values(values, arg, x, y, idx, how)
  list(par = if (parametric == 1L) lambda$coef else values,
       parametric = parametric, values = values)
}

check_leaveoneout_update <- function(leaveoneout, update) {
  check_flag(leaveoneout, "leaveoneout")
  check_flag(update, "update")
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    arg_error(arg, "must be TRUE or FALSE")
  value
}

## spatstat's renormalisation: the estimate is multiplied by
## (|W| / sum(1 / lambda))^normpower, which makes it unbiased for the
## intensity's overall level when that is estimated.
renormalisation <- function(renormalise, normpower, values, area) {
  check_flag(renormalise, "renormalise")
  if (!is.numeric(normpower) || length(normpower) != 1L || !(normpower %in% 1:2))
    arg_error("normpower", "must be 1 or 2")
  if (!renormalise || length(values) == 0L) return(1)
  (area / sum(1 / values))^normpower
}
