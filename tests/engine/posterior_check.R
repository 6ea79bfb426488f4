# An independent posterior for the native sampler's check: plain random-walk Metropolis on the R
# model library's objective. The target is RSS(θ)^(−n/2) on the parameter box (flat prior,
# Gaussian errors with σ integrated out under 1/σ), RSS from ink_opt_soil in mode FIT as the
# fitting script calls it. The proposal is fixed: Gaussian with (2.38²/d) times the covariance
# of nls.lm's fit (Roberts, Gelman & Gilks 1997), proposals outside the box rejected. PHUM as
# the fitting script computes it, on evenly thinned draws. Writes the 2.5 %, 50 % and 97.5 %
# quantiles of every parameter and of PHUM.
#
# Usage: Rscript posterior_check.R <source dir> <dir with problems.csv, vars.csv, obs.csv>
#        [chains] [draws per chain after burn-in]
args <- commandArgs(trailingOnly = TRUE)
src <- args[1]
dir <- args[2]
n_chains <- if (length(args) >= 3) as.integer(args[3]) else 2L
n_keep <- if (length(args) >= 4) as.integer(args[4]) else 8000L
n_burn <- 1000L
n_phum <- 500L # PHUM draws per chain
source(file.path(src, "rscripts", "ensmodlib_4.r"))
library(minpack.lm)

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}
# "k20=0.0065;t_lag=0" as a named vector.
parse_list <- function(text) {
  items <- strsplit(strsplit(text, ";", fixed = TRUE)[[1]], "=", fixed = TRUE)
  stats::setNames(as.numeric(vapply(items, `[`, "", 2)), vapply(items, `[`, "", 1))
}

problems <- read.csv(file.path(dir, "problems.csv"), stringsAsFactors = FALSE)
vars <- read.csv(file.path(dir, "vars.csv"), stringsAsFactors = FALSE)
obs <- read.csv(file.path(dir, "obs.csv"), stringsAsFactors = FALSE)

sample_case <- function(i) {
  pr <- problems[i, ]
  set.seed(4000 + pr$case)
  v <- vars[vars$case == pr$case, ]
  tl <- obs[obs$case == pr$case, c("time", "obsval")]
  model <<- pr$model
  temp_bat <<- quiet(TemFu(pr$temp))
  fixraw <- parse_list(pr$fixed)
  silt_usda <- usda_schluff(pr$clay, pr$silt)
  fixprm <- k4tex(model, fixraw, pr$clay, silt_usda)
  lower <- stats::setNames(v$minimum, v$pname)
  upper <- stats::setNames(v$maximum, v$pname)
  n <- nrow(tl)
  d <- nrow(v)

  residuals <- function(theta) {
    ink_opt_soil(theta, fixprm, tl, "FIT", pr$mod_id, pr$cfom, pr$soc, pr$clay, pr$silt)
  }
  log_target <- function(theta) {
    if (any(theta < lower | theta > upper)) return(-Inf)
    r <- tryCatch(residuals(theta), error = function(e) NA)
    rss <- sum(r^2)
    if (!is.finite(rss)) -Inf else -n / 2 * log(rss)
  }

  start <- stats::setNames(v$truth, v$pname)
  fit <- nls.lm(par = start, lower = lower, upper = upper, fn = residuals,
                control = nls.lm.control(maxiter = 200))
  cov <- tryCatch(vcov(fit), error = function(e) NULL)
  if (is.null(cov) || any(!is.finite(cov))) cov <- diag((upper - lower)^2 / 1e4, d)
  chol_prop <- t(chol((2.38^2 / d) * cov))

  draws <- list()
  accepted <- 0
  for (chain in seq_len(n_chains)) {
    x <- coef(fit)
    lp <- log_target(x)
    kept <- matrix(NA_real_, n_keep, d, dimnames = list(NULL, v$pname))
    for (it in seq_len(n_burn + n_keep)) {
      y <- x + as.numeric(chol_prop %*% rnorm(d))
      names(y) <- names(x)
      ly <- log_target(y)
      if (log(runif(1)) < ly - lp) {
        x <- y
        lp <- ly
        if (it > n_burn) accepted <- accepted + 1
      }
      if (it > n_burn) kept[it - n_burn, ] <- x
    }
    draws[[chain]] <- kept
  }

  # PHUM as the fitting script computes it, from the check run's adapted parameter list.
  phum_at <- function(theta) {
    prmval <- k4tex(model, c(theta, fixraw), pr$clay, silt_usda)
    hl <- data.frame(time = (0:50) * 0.000001, obsval = NA_real_)
    hres <- ink_opt_soil(prmval, NA, hl, "CHECK", pr$mod_id, pr$cfom, 0, pr$clay, pr$silt)
    ys <- paste0("y", 1:5)
    cc <- hres$y0 + rowSums(hres[, ys])
    flags <- unlist(pr[, paste0("y", 1:5)])
    fom <- rowSums(hres[, ys[flags == 0], drop = FALSE])
    hum <- cc - hres$y0 - fom
    if (hum[1] == cc[1]) {
      peta <- 1
    } else {
      dhum <- c(0, diff(hum))
      dfom <- c(0, -diff(fom))
      if (!all(dhum >= 0)) return(NA_real_)
      peta <- dhum / dfom
    }
    fphum <- hum[1] / pr$cfom
    fphum + (1 - fphum) * max(peta, na.rm = TRUE)
  }
  phum <- unlist(lapply(draws, function(m) {
    at <- round(seq(n_keep / n_phum, n_keep, length.out = n_phum))
    apply(m[at, , drop = FALSE], 1, phum_at)
  }))

  all <- do.call(rbind, draws)
  q <- function(values, name) {
    qs <- stats::quantile(values, c(0.025, 0.5, 0.975), type = 7, na.rm = TRUE)
    data.frame(case = pr$case, quantity = name, q025 = sprintf("%.17g", qs[1]),
               q50 = sprintf("%.17g", qs[2]), q975 = sprintf("%.17g", qs[3]),
               acceptance = accepted / (n_chains * n_keep))
  }
  rbind(do.call(rbind, lapply(v$pname, function(p) q(all[, p], p))), q(phum, "PHUM"))
}

results <- parallel::mclapply(seq_len(nrow(problems)), sample_case, mc.cores = 2L)
failed <- vapply(results, inherits, TRUE, "try-error")
if (any(failed)) stop(paste(unlist(results[failed]), collapse = "\n"))
write.csv(do.call(rbind, results), file.path(dir, "quantiles.csv"), row.names = FALSE,
          quote = FALSE)
cat("sampled", nrow(problems), "posteriors\n")
