## Two-step fits of inhomogeneous cluster and Cox processes: the regression
## coefficients by spatstat.model's ppm (Poisson score, its quadrature kept),
## then the cluster parameters by minimum contrast between the translation
## estimate of the inhomogeneous K-function at the fitted intensity and the
## model's K, on the log scale of the parameters.

cf_stop <- function(arg, ...) {
  stop(sprintf("`%s` %s", arg, paste0(...)), call. = FALSE)
}

cf_need <- function(pkg) {
  if (!requireNamespace(pkg, quietly = TRUE))
    stop(sprintf("package '%s' is needed for the cluster fits", pkg), call. = FALSE)
}

## ---- the models ------------------------------------------------------------

## Gauss-Legendre nodes and weights on [0, 1], 8 points: the LGCP's K is the
## integral of 2 pi t g(t) over each step of the r grid, where the integrand
## is smooth (the exponential covariance has its kink at t = 0, an end).
cf_gl8 <- local({
  x <- c(-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
         -0.1834346424956498, 0.1834346424956498, 0.5255324099163290,
         0.7966664774136267, 0.9602898564975363)
  w <- c(0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
         0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
         0.2223810344533745, 0.1012285362903763)
  list(x = (x + 1) / 2, w = w / 2)
})

## K of an LGCP with exponential covariance at increasing r (r[1] may be 0).
cf_k_lgcp <- function(par, r) {
  s2 <- par[[1]]; a <- par[[2]]
  lo <- c(0, r[-length(r)])
  len <- r - lo
  t <- outer(len, cf_gl8$x) + lo
  step <- as.vector((2 * pi * t * exp(s2 * exp(-t / a))) %*% cf_gl8$w) * len
  cumsum(step)
}

cf_models <- list(
  Thomas = list(
    names = c("kappa", "scale"),
    K = function(par, r) {
      pi * r^2 + (1 - exp(-r^2 / (4 * par[[2]]^2))) / par[[1]]
    },
    g1 = function(par, r) exp(-r^2 / (4 * par[[2]]^2)) / (4 * pi * par[[1]] * par[[2]]^2),
    ## K - pi r^2 rises to 1 / kappa, half-way at r = 2 sigma sqrt(log 2).
    start = function(excess, rhalf) c(1 / excess, rhalf / (2 * sqrt(log(2))))
  ),
  LGCP = list(
    names = c("var", "scale"),
    K = cf_k_lgcp,
    g1 = function(par, r) expm1(par[[1]] * exp(-r / par[[2]])),
    ## For a small variance K - pi r^2 ~ 2 pi s2 a^2 (1 - (1 + r/a) e^(-r/a)),
    ## half-way at r = 1.678 a.
    start = function(excess, rhalf) {
      a <- rhalf / 1.678
      c(log1p(excess / (2 * pi * a^2)), a)
    }
  )
)

cf_model <- function(model) {
  if (!is.character(model) || length(model) < 1L || !(model[1] %in% names(cf_models)))
    cf_stop("model", "must be \"Thomas\" or \"LGCP\"")
  model[1]
}

## ---- input -----------------------------------------------------------------

## The pattern of the formula's left side, checked.
cf_pattern <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3L)
    cf_stop("formula", "must be a formula `pattern ~ covariates`")
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame(2)
  X <- eval(formula[[2]], if (is.list(data)) data else NULL, env)
  if (!inherits(X, "ppp")) cf_stop("formula", "must have a point pattern (ppp) on its left side")
  if (!spatstat.geom::is.rectangle(spatstat.geom::Window(X)))
    cf_stop("formula", "has a pattern whose window is not a rectangle; ",
            "the translation-corrected K is computed for rectangles only")
  if (X$n < 10L)
    cf_stop("formula", sprintf("has a pattern of %d points; at least 10 are needed", X$n))
  X
}

## Every covariate of the right side is in `data` (or the formula's
## environment) and has a value at every point.
cf_check_covariates <- function(formula, data, X) {
  vars <- setdiff(all.vars(formula[[3]]), c("x", "y", "marks"))
  env <- environment(formula)
  for (v in vars) {
    val <- if (!is.null(data) && v %in% names(data)) data[[v]]
           else if (!is.null(env) && exists(v, envir = env)) get(v, envir = env)
           else cf_stop("data", sprintf("has no covariate `%s`", v))
    at <- if (inherits(val, "im")) val[X, drop = FALSE]
          else if (is.function(val)) val(X$x, X$y)
          else if (is.numeric(val) && length(val) == 1L) val
          else NULL
    if (!is.null(at) && anyNA(at))
      cf_stop("data", sprintf("covariate `%s` is NA at %d of the %d points",
                              v, sum(is.na(at)), X$n))
  }
}

cf_number <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value))
    cf_stop(arg, "must be a single finite number")
  as.double(value)
}

## ---- the two steps ---------------------------------------------------------

## Window offsets and sides: the compiled sums want the lower-left corner at
## the origin.
cf_frame <- function(X) {
  W <- spatstat.geom::Window(X)
  list(x0 = W$xrange[1], y0 = W$yrange[1],
       width = diff(W$xrange), height = diff(W$yrange), W = W)
}

## Step 1: ppm on X with the right side `rhs`; the intensity and covariate
## rows at the data points.
cf_step1 <- function(X, rhs, data, ppm_args) {
  po <- do.call(spatstat.model::ppm,
                c(list(X, trend = rhs, covariates = data), ppm_args))
  Q <- spatstat.model::quad.ppm(po)
  isdat <- spatstat.geom::is.data(Q)
  Zq <- stats::model.matrix(po)
  lamq <- stats::fitted(po, type = "lambda")
  list(ppm = po, beta = stats::coef(po), Zq = Zq, lamq = lamq,
       wq = spatstat.geom::w.quad(Q), Zx = Zq[isdat, , drop = FALSE],
       lamx = lamq[isdat])
}

## The contrast mean((Khat^q - K^q)^2) over the selected r, as a function of
## the log parameters.
cf_contrast <- function(mod, r, Khatq, q) {
  force(mod); force(r); force(Khatq); force(q)
  function(theta) {
    K <- mod$K(exp(theta), r)
    d <- mean((Khatq - K^q)^2)
    if (is.finite(d)) d else 1e300
  }
}

## Step 2 from `start`: Nelder-Mead on the log scale, restarted from its own
## result until the contrast stops falling, so that the minimum is found to
## about the precision of the doubles (refits at nearby intensities are
## compared with one another).
cf_minimise <- function(D, start, label) {
  theta <- log(start)
  best <- NULL
  for (round in 1:4) {
    o <- stats::optim(theta, D, method = "Nelder-Mead",
                      control = list(reltol = 1e-14, maxit = 4000))
    if (!is.null(best) && o$value >= best$value * (1 - 1e-13)) {
      if (o$value < best$value) best <- o
      break
    }
    best <- o
    theta <- o$par
  }
  if (best$convergence != 0L) {
    msg <- if (is.null(best$message)) sprintf("convergence code %d", best$convergence) else best$message
    warning(sprintf("%s: the optimiser did not converge (%s)", label, msg), call. = FALSE)
  }
  best
}

## Moment starting values from the K estimate: its excess over pi r^2 at
## rmax and the distance where half of that excess is reached.
cf_start <- function(mod, r, Khat, rmax) {
  ex <- Khat - pi * r^2
  E <- ex[length(ex)]
  if (!is.finite(E) || E <= 0) return(mod$start(1 / (pi * rmax^2), rmax / 4))
  rhalf <- r[which(ex >= E / 2)[1]]
  if (!is.finite(rhalf) || rhalf <= 0) rhalf <- rmax / 10
  mod$start(E, rhalf)
}

## Step 2 for a pattern and its intensities at the points.
cf_step2 <- function(fr, X, lamx, model, q, rmin, rmax, start = NULL) {
  mod <- cf_models[[model]]
  r <- (0:100) * (rmax / 100)
  Khat <- cf_ktrans(X$x - fr$x0, X$y - fr$y0, lamx, rmax, fr$width, fr$height)
  sel <- r >= rmin & r <= rmax
  if (is.null(start)) start <- cf_start(mod, r, Khat, rmax)
  D <- cf_contrast(mod, r[sel], Khat[sel]^q, q)
  o <- cf_minimise(D, start, sprintf("cluster_fit (%s)", model))
  par <- exp(o$par)
  names(par) <- mod$names
  list(par = par, start = stats::setNames(start, mod$names), value = o$value,
       optim = o, r = r, Khat = Khat, sel = sel)
}

cluster_fit <- function(formula, data = NULL, model = c("Thomas", "LGCP"), q = 1/4,
                        rmin = 0, rmax = NULL, ...) {
  cf_need("spatstat.model")
  model <- cf_model(model)
  if (!is.null(data) && !is.list(data))
    cf_stop("data", "must be a list of covariates (images, functions or numbers)")
  X <- cf_pattern(formula, data)
  cf_check_covariates(formula, data, X)
  q <- cf_number(q, "q")
  if (q <= 0) cf_stop("q", "must be positive")
  fr <- cf_frame(X)
  if (is.null(rmax))
    rmax <- spatstat.explore::rmax.rule("K", fr$W, spatstat.geom::intensity(X))
  rmax <- cf_number(rmax, "rmax")
  short <- min(fr$width, fr$height)
  if (rmax <= 0 || rmax >= short)
    cf_stop("rmax", sprintf("must be positive and below the window's shorter side (%g)", short))
  rmin <- cf_number(rmin, "rmin")
  if (rmin < 0 || rmin >= rmax) cf_stop("rmin", "must be at least 0 and below `rmax`")
  rhs <- formula[-2]
  ppm_args <- list(...)
  s1 <- cf_step1(X, rhs, data, ppm_args)
  s2 <- cf_step2(fr, X, s1$lamx, model, q, rmin, rmax)
  structure(list(call = match.call(), formula = formula, rhs = rhs, data = data,
                 ppm_args = ppm_args, model = model, X = X, frame = fr,
                 ppm = s1$ppm, coef = s1$beta, clustpar = s2$par, start = s2$start,
                 q = q, rmin = rmin, rmax = rmax, r = s2$r, Khat = s2$Khat,
                 sel = s2$sel, contrast = s2$value, optim = s2$optim,
                 Zq = s1$Zq, lamq = s1$lamq, wq = s1$wq, Zx = s1$Zx, lamx = s1$lamx,
                 cache = new.env(parent = emptyenv())),
            class = "inhompp_cluster")
}

## ---- methods ---------------------------------------------------------------

coef.inhompp_cluster <- function(object, ...) c(object$coef, object$clustpar)

cf_poisson_se <- function(object) {
  S <- crossprod(object$Zq, object$Zq * (object$lamq * object$wq))
  sqrt(diag(solve(S)))
}

cf_coef_table <- function(object, V) {
  b <- object$coef
  se <- sqrt(diag(V))[names(b)]
  z <- b / se
  cbind(Estimate = b, `SE (cluster)` = se, `SE (Poisson)` = cf_poisson_se(object),
        z = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
}

print.inhompp_cluster <- function(x, ...) {
  cat(sprintf("Inhomogeneous %s process, two-step fit (%d points)\n", x$model, x$X$n))
  cat("Intensity: ", deparse(x$rhs), "\n", sep = "")
  V <- vcov(x)
  cat("\nRegression coefficients (cluster-adjusted SEs: model-based sandwich):\n")
  print(cf_coef_table(x, V)[, 1:3, drop = FALSE], digits = 4)
  cat("\nCluster parameters (minimum contrast, K^", format(x$q), " on r in [",
      format(x$rmin), ", ", format(x$rmax), "]):\n", sep = "")
  print(x$clustpar, digits = 5)
  invisible(x)
}

summary.inhompp_cluster <- function(object, boot = NULL, ...) {
  Vm <- vcov(object, type = "model")
  Vf <- suppressWarnings(vcov(object, type = "model-free"))
  free <- !isTRUE(attr(Vf, "fallback"))
  tab <- cf_coef_table(object, Vm)
  sef <- if (free) sqrt(diag(Vf))[rownames(tab)] else NA_real_
  tab <- cbind(tab[, 1:2], `SE (model-free)` = sef, tab[, 3:5])
  J <- cluster_sensitivity(object)
  Vprop <- J %*% Vm %*% t(J)
  if (is.numeric(boot) && length(boot) == 1L)
    boot <- vcov(object, type = "bootstrap", nsim = boot)
  share <- NULL
  psi <- names(object$clustpar)
  if (is.matrix(boot)) {
    share <- diag(Vprop) / diag(boot)[psi]
    names(share) <- psi
  }
  structure(list(model = object$model, n = object$X$n, rhs = object$rhs,
                 coefficients = tab, clustpar = object$clustpar,
                 sensitivity = J, vcov_propagated = Vprop,
                 se_propagated = sqrt(diag(Vprop)), boot = boot, share = share,
                 grid = attr(Vm, "spacing"), model_free = free),
            class = "summary.inhompp_cluster")
}

print.summary.inhompp_cluster <- function(x, ...) {
  cat(sprintf("Inhomogeneous %s process, two-step fit (%d points)\n", x$model, x$n))
  cat("Intensity: ", deparse(x$rhs), "\n\n", sep = "")
  stats::printCoefmat(x$coefficients, P.values = TRUE, has.Pvalue = TRUE,
                      cs.ind = 1:4, tst.ind = 5, digits = 4)
  cat(sprintf("(model-based B on a grid of spacing %.3g)\n", x$grid))
  if (!x$model_free)
    cat("(the model-free covariance is not positive definite here: not shown)\n")
  cat("\nCluster parameters:\n")
  cp <- cbind(Estimate = x$clustpar, `SE from beta-hat` = x$se_propagated)
  if (is.matrix(x$boot)) {
    cp <- cbind(cp, `SE (bootstrap)` = sqrt(diag(x$boot))[names(x$clustpar)],
                `share of Var from beta-hat` = x$share)
  }
  print(cp, digits = 4)
  cat("\nSensitivity of the cluster parameters to the coefficients, d psi / d beta:\n")
  print(x$sensitivity, digits = 4)
  invisible(x)
}

confint.inhompp_cluster <- function(object, parm, level = 0.95, type = "model", ...) {
  V <- vcov(object, type = type, ...)
  est <- coef(object)[colnames(V)]
  if (missing(parm)) parm <- names(est)
  bad <- setdiff(parm, names(est))
  if (length(bad))
    cf_stop("parm", sprintf("names parameters without a %s standard error: %s",
                            type, paste(bad, collapse = ", ")))
  se <- sqrt(diag(V))[parm]
  a <- (1 - level) / 2
  z <- stats::qnorm(1 - a)
  ci <- cbind(est[parm] - z * se, est[parm] + z * se)
  dimnames(ci) <- list(parm, sprintf("%.1f %%", 100 * c(a, 1 - a)))
  ci
}

cf_model_K <- function(object, r) cf_models[[object$model]]$K(object$clustpar, r)

plot.inhompp_cluster <- function(x, ..., main = NULL) {
  r <- x$r
  Kfit <- cf_model_K(x, r)
  if (is.null(main)) main <- sprintf("K-hat of %d points and the fitted %s model", x$X$n, x$model)
  graphics::plot(r, x$Khat, type = "l", lwd = 2, xlab = "r",
                 ylab = "K(r)", main = main,
                 ylim = range(c(0, x$Khat, Kfit), finite = TRUE), ...)
  graphics::lines(r, Kfit, lty = 2, lwd = 2, col = "red")
  graphics::lines(r, pi * r^2, lty = 3)
  graphics::legend("topleft", bty = "n", lty = c(1, 2, 3), lwd = c(2, 2, 1),
                   col = c("black", "red", "black"),
                   legend = c("K-hat (translation)", sprintf("fitted %s", x$model),
                              "Poisson, pi r^2"))
  invisible(x)
}

## The intensity of the fitted model as an image on the ppm's default grid.
cf_lambda_image <- function(object) {
  stats::predict(object$ppm, type = "trend")
}

cf_simulate_one <- function(object, lam, nsim = 1) {
  par <- object$clustpar
  W <- object$frame$W
  if (object$model == "Thomas") {
    spatstat.random::rThomas(kappa = par[["kappa"]], scale = par[["scale"]],
                             mu = lam / par[["kappa"]], win = W, nsim = nsim,
                             drop = FALSE)
  } else {
    spatstat.random::rLGCP("exp", mu = log(lam) - par[["var"]] / 2,
                           var = par[["var"]], scale = par[["scale"]],
                           win = W, nsim = nsim, drop = FALSE,
                           saveLambda = FALSE)
  }
}

simulate.inhompp_cluster <- function(object, nsim = 1, seed = NULL, ...) {
  cf_need("spatstat.random")
  if (!is.null(seed)) set.seed(seed)
  cf_simulate_one(object, cf_lambda_image(object), nsim)
}

logLik.inhompp_cluster <- function(object, ...) {
  stop("logLik is not defined for a two-step fit: the cluster parameters come ",
       "from minimum contrast, not from a likelihood", call. = FALSE)
}
