# Random check runs of the R model library, written as CSV for the native engine's comparison:
# every model with random parameters, temperatures, textures, soil carbon, time lags, active
# FOM caps and near-equal rates, and the library's plain functions at random arguments.
#
# Usage: Rscript check_series.R <source dir> <output dir> <solver: default|tight> [cases per model]
args <- commandArgs(trailingOnly = TRUE)
src <- args[1]
out <- args[2]
solver <- args[3]
per_model <- if (length(args) >= 4) as.integer(args[4]) else 40L
source(file.path(src, "rscripts", "ensmodlib_4.r"))
if (identical(solver, "tight")) {
  # The library calls `ode` by name; this one, found first, integrates far more tightly than
  # deSolve's default of 1e-6, so that the comparison can be strict.
  ode <- function(...) deSolve::ode(..., rtol = 1e-11, atol = 1e-11)
}
set.seed(20240611)
dir.create(out, showWarnings = FALSE, recursive = TRUE)

MODELS <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")
# Reference fixed values and fitted ranges per model.
FIXED <- list(
  ICBM = c(k20 = 0.0065, t_lag = 0),
  YASSO = c(k10 = 0.00396, k12 = 0.7128, k15 = 0.00324, k20 = 2.95295, k24 = 0.0885,
            k25 = 0.02655, k30 = 0.00994, k31 = 0.0028, k34 = 0.266, k35 = 0.00126,
            k40 = 0.0042005, k41 = 0.02573, k42 = 0.00031, k43 = 0.00062, k45 = 0.0001395,
            k50 = 0.0016, t_lag = 0, k21 = 2.832, pn = 0, pa = 0, pe = -99),
  CCB = c(k20 = 0.00556, k32 = 0.00032, k23 = 0.0009, t_lag = 0),
  CTOOL = c(k20 = 0.012057599999999998, k23 = 0.0002304, k30 = 0.000290764, t_lag = 0,
            h = 0.1478962),
  ROTHC = c(k34 = 0.05272, t_lag = 0, fbio = 0, k10 = 8.52071, k20 = 0.25562, k30 = 0.56237,
            k40 = 0.01704, k13 = 0.68047, k23 = 0.02041, k43 = 0.00136, k14 = 0.79882,
            k24 = 0.02396),
  CENTURY = c(k20 = 10.175, k23 = 8.325, k34 = 1.0731, k35 = 0.0219, k30 = 6.205, k40 = 0.11,
              k45 = 0.0006, k43 = 0.0894, k50 = 0.002475, k53 = 0.002025, t_lag = 0),
  CNP = c(k20 = 0.00556, k32 = 0.00032, k23 = 0.0009, t_lag = 0, k40 = 1e-06, k24 = 3000)
)
RANGES <- list(
  ICBM = list(k10 = c(0.001, 0.3), k12 = c(0.001, 3)),
  YASSO = list(pw = c(0.01, 0.99)),
  CCB = list(k10 = c(1e-05, 0.5), k12 = c(1e-05, 2.5)),
  CTOOL = list(kfom = c(0.001, 10), fhum = c(0, 1)),
  ROTHC = list(fh = c(0.25, 0.98)),
  CENTURY = list(ks = c(0.24, 4.8), flig = c(0.001, 999)),
  CNP = list(k10 = c(1e-05, 0.5), k12 = c(1e-05, 2.5), plts = c(0, 1))
)

num <- function(x) sprintf("%.17g", x)
plist <- function(p) paste0(names(p), "=", num(p), collapse = ";")
quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

# A random parameter set of `model`: fitted values within their ranges, fixed rates scattered
# around their reference values, and the special cases by `kind`.
random_prm <- function(model, kind) {
  r <- RANGES[[model]]
  var <- vapply(r, function(b) runif(1, b[1], b[2]), numeric(1))
  fix <- FIXED[[model]]
  rates <- grepl("^k[0-9][0-9]$", names(fix)) & !(model == "CNP" & names(fix) %in% c("k24", "k40"))
  fix[rates] <- fix[rates] * exp(runif(sum(rates), -1, 1))
  if (kind == "lag") fix[["t_lag"]] <- runif(1, 0.5, 8)
  if (kind == "near") {
    # Rates that (nearly) coincide, where closed-form solutions divide by their difference.
    if (model == "ICBM") fix[["k20"]] <- (var[["k10"]] + var[["k12"]]) * (1 + 1e-9)
    if (model %in% c("CCB", "CNP")) {
      var[["k10"]] <- 0.004
      var[["k12"]] <- fix[["k20"]] + fix[["k23"]] - 0.004
      fix[["k32"]] <- fix[["k23"]]
    }
    if (model == "CTOOL") {
      fix[["k20"]] <- var[["kfom"]] * 0.9
      fix[["k23"]] <- var[["kfom"]] * 0.1
      fix[["k30"]] <- var[["kfom"]]
    }
    if (model == "CENTURY") fix[["k23"]] <- var[["ks"]] - fix[["k20"]] + 1e-7
    if (model == "ROTHC") fix[["k20"]] <- fix[["k10"]] + fix[["k13"]] + fix[["k14"]] - fix[["k23"]] - fix[["k24"]]
  }
  if (kind == "cap" && model %in% c("CCB", "CNP")) {
    # (k10 + k12)·b well above 1: the FOM loss is capped at the pool's content per day.
    var[["k10"]] <- runif(1, 0.3, 0.5)
    var[["k12"]] <- runif(1, 1.5, 2.5)
  }
  c(var, fix)
}

random_times <- function() {
  t <- sort(unique(round(runif(sample(6:14, 1), 0, 80), 2)))
  if (runif(1) < 0.6) t <- c(0, t)
  if (runif(1) < 0.3) t <- sort(c(t, sample(t, 2)))  # replicate observations
  t
}

cases <- list()
series <- list()
id <- 0
for (model in MODELS) {
  mod_id <- match(model, MODELS)
  kinds <- rep(c("plain", "lag", "near", "cap", "soil0", "hot"), length.out = per_model)
  for (kind in kinds) {
    id <- id + 1
    temp <- if (kind == "hot") {
      if (model == "CENTURY") sample(c(44.9, 44.99, 45), 1) else runif(1, 35, 45)
    } else runif(1, 2, 40)
    clay <- runif(1, 0, 60)
    silt <- runif(1, 0, 100 - clay)
    msoc <- if (kind == "soil0" || runif(1) < 0.2) 0 else runif(1, 0.5, 40)
    mfom <- if (runif(1) < 0.8) 100 else runif(1, 10, 300)
    prm <- random_prm(model, kind)
    model <<- model
    temp_bat <<- quiet(TemFu(temp))
    adapted <- k4tex(model, prm, clay, silt)
    times <- random_times()
    tl <- data.frame(time = times, obsval = round(runif(length(times), 0, 80), 3))
    res <- ink_opt_soil(adapted, NA, tl, "CHECK", mod_id, mfom, msoc, clay, silt)
    cases[[id]] <- data.frame(case = id, model = model, kind = kind, temp = num(temp),
                              b = num(temp_bat), clay = num(clay), silt = num(silt),
                              msoc = num(msoc), mfom = num(mfom), raw = plist(prm),
                              adapted = plist(adapted))
    series[[id]] <- data.frame(case = id, time = num(res$time), obsval = num(res$obsval),
                               y0 = num(res$y0), y1 = num(res$y1), y2 = num(res$y2),
                               y3 = num(res$y3), y4 = num(res$y4), y5 = num(res$y5))
  }
}
write.csv(do.call(rbind, cases), file.path(out, "cases.csv"), row.names = FALSE)
write.csv(do.call(rbind, series), file.path(out, "series.csv"), row.names = FALSE)

# The plain functions at random arguments.
fns <- list()
for (i in 1:200) {
  clay <- runif(1, 0, 70)
  silt <- runif(1, 0, 100 - clay)
  soc <- runif(1, 0, 8)
  fns[[length(fns) + 1]] <- data.frame(
    clay = num(clay), silt = num(silt), soc = num(soc),
    usda_schluff = num(usda_schluff(clay, silt)), usda_sand = num(usda_sand(clay, silt)),
    trd = num(trd_ruehlmann(0, clay, soc)), tsd = num(tsd_ruehlmann(0, clay, soc)),
    cif = num(get_cif(clay, silt, soc)))
}
write.csv(do.call(rbind, fns), file.path(out, "functions.csv"), row.names = FALSE)
temps <- c(-3.8, 0, 5.5, 12, 20, 27.3, 35, 41, 45)
tf <- expand.grid(model = MODELS, temp = temps, stringsAsFactors = FALSE)
tf$factor <- mapply(function(m, t) {
  model <<- m
  num(quiet(TemFu(t)))
}, tf$model, tf$temp)
tf$temp <- num(tf$temp)
write.csv(tf, file.path(out, "temperature.csv"), row.names = FALSE)
cat("wrote", id, "check runs\n")
