# The R road on synthetic treatments, for the native engine's cross-fit test: series made by
# the R library from known parameters plus noise, for every model at several temperatures and
# textures, with and without soil carbon; each pair fitted by the real fitting script in a
# database of its own; inputs and stored results written as CSV.
#
# Usage: Rscript cross_fit.R <source dir> <output dir> [parallel jobs]
args <- commandArgs(trailingOnly = TRUE)
src <- normalizePath(args[1])
out <- args[2]
jobs <- if (length(args) >= 3) as.integer(args[3]) else 2L
dir.create(out, showWarnings = FALSE, recursive = TRUE)
source(file.path(src, "rscripts", "ensmodlib_4.r"))

MODELS <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")
TRUTH <- list(
  ICBM = c(k10 = 0.05, k12 = 0.02),
  YASSO = c(pw = 0.6),
  CCB = c(k10 = 0.08, k12 = 0.15),
  CTOOL = c(kfom = 3, fhum = 0.2),
  ROTHC = c(fh = 0.5),
  CENTURY = c(ks = 2, flig = 0.5),
  CNP = c(k10 = 0.08, k12 = 0.15, plts = 0.1)
)
# Treatments: temperature, texture and soil carbon; the second has replicate observations.
TREATMENTS <- data.frame(
  trt = 1:3, temp = c(20, 30, 12), clay = c(15, 5, 35), silt = c(40, 10, 45),
  soc = c(5, 0, 2), cfom = c(100, 100, 100)
)
TIMES <- c(0, 1, 2, 3, 4, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56)

num <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
write_table <- function(df, name) {
  for (n in names(df)) if (is.numeric(df[[n]])) df[[n]] <- num(df[[n]])
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}
quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

template <- file.path(src, "resources", "template.sqlite")
fixed_of <- function(model) {
  con <- DBI::dbConnect(RSQLite::SQLite(), template)
  on.exit(DBI::dbDisconnect(con))
  f <- DBI::dbGetQuery(con, "select pname, pval from cink_fixprm where model = ?",
                       params = list(model))
  stats::setNames(f$pval, f$pname)
}

# The series the fit would see for the true parameters, plus noise.
make_series <- function(model, trt, seed) {
  set.seed(seed)
  model <<- model
  temp_bat <<- quiet(TemFu(trt$temp))
  fix <- k4tex(model, fixed_of(model), trt$clay, usda_schluff(trt$clay, trt$silt))
  times <- TIMES
  if (trt$trt == 2) times <- sort(c(times, 7, 14))
  tl <- data.frame(time = times, obsval = 0)
  res <- ink_opt_soil(TRUTH[[model]], fix, tl, "CHECK", match(model, MODELS), trt$cfom,
                      trt$soc, trt$clay, trt$silt)
  obs <- res$y0 + rnorm(nrow(res), 0, 0.5)
  # One missing observation takes no part anywhere.
  if (trt$trt == 1) obs[TIMES == 4] <- NA
  data.frame(time = res$time, obsval = obs)
}

pairs <- expand.grid(trt = TREATMENTS$trt, model = MODELS, stringsAsFactors = FALSE)
pairs$pair <- seq_len(nrow(pairs))

run_pair <- function(i) {
  pr <- pairs[i, ]
  trt <- TREATMENTS[TREATMENTS$trt == pr$trt, ]
  series <- make_series(pr$model, trt, 1000 + i)
  dir <- file.path(out, sprintf("pair%02d", i))
  dir.create(file.path(dir, "out"), recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(src, "rscripts", c("c_inkub_opt15.R", "ensmodlib_4.r")), dir,
            overwrite = TRUE)
  db <- file.path(dir, "inkubation.sqlite")
  file.copy(template, db, overwrite = TRUE)
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  DBI::dbExecute(con, "insert into master_substrate values (1, 'straw', 90, 45, 80, 400)")
  DBI::dbExecute(con, "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment,
    dauer, ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom)
    values (1, 1, 'T', 'T', 'x', 56, ?, -1, ?, ?, 'k', ?, 'T', 1, ?)",
    params = list(trt$temp, trt$clay, trt$silt, trt$soc, trt$cfom))
  DBI::dbAppendTable(con, "master_inkres", data.frame(id = 1L, time = series$time, s_ix = 5,
                                                      obsval = series$obsval))
  DBI::dbExecute(con, "insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error)
                       select 1, model, pname, minimum, maximum, pval, 56, error
                       from cink_varprm_tmpl where model = ?", params = list(pr$model))
  # The parameters in the order the fitting script reads them.
  prm <- DBI::dbGetQuery(con, paste(
    "select pname, model, maximum, minimum, pval, -99 as trtmnt_id",
    "from cink_fixprm where model = ?",
    "union",
    "select pname, model, MAXIMUM as maximum, MINIMUM as minimum,",
    "(MAXIMUM - MINIMUM) / 2 as pval, ID as trtmnt_id",
    "from cink_varprm where model = ? and ID = ?"), params = list(pr$model, pr$model, 1L))
  flags <- DBI::dbGetQuery(con, "select y1, y2, y3, y4, y5 from master_mod_list where model = ?",
                           params = list(pr$model))
  DBI::dbDisconnect(con)

  err <- file.path(dir, "stderr.txt")
  status <- withr::with_dir(dir, system2(
    file.path(R.home("bin"), "Rscript"),
    shQuote(c("c_inkub_opt15.R", paste0(dir, "/"), db, pr$model, "1", "56")),
    stdout = FALSE, stderr = err))
  message <- paste(grep("Error|stop", readLines(err), value = TRUE), collapse = " ")
  log <- file.path(dir, "out", paste0("rout1", pr$model, ".txt"))
  info <- NA
  if (file.exists(log)) {
    l <- readLines(log)
    at <- which(l == "[1] \"success ?\"")
    if (length(at) == 1) info <- as.integer(sub("^\\[1\\] ", "", l[at + 1]))
  }

  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con))
  fitted <- DBI::dbGetQuery(con, "select pname, PVAL, error from cink_varprm where ID = 1 and model = ?",
                            params = list(pr$model))
  vr <- prm[prm$trtmnt_id != -99, ]
  fr <- prm[prm$trtmnt_id == -99, ]
  list(
    pair = data.frame(pair = i, model = pr$model, trt = pr$trt, temp = trt$temp,
                      clay = trt$clay, silt = trt$silt, soc = trt$soc, cfom = trt$cfom,
                      status = status, info = info, message = gsub(",", ";", message),
                      y1 = flags$y1, y2 = flags$y2, y3 = flags$y3, y4 = flags$y4, y5 = flags$y5),
    vars = data.frame(pair = i, pname = vr$pname, minimum = vr$minimum, maximum = vr$maximum,
                      truth = TRUTH[[pr$model]][vr$pname],
                      pval = fitted$PVAL[match(vr$pname, fitted$pname)],
                      error = fitted$error[match(vr$pname, fitted$pname)]),
    fixed = data.frame(pair = i, pname = fr$pname, pval = fr$pval),
    obs = data.frame(pair = i, time = series$time, obsval = series$obsval),
    stats = cbind(pair = i, DBI::dbGetQuery(con, "select AIC, RMSE, RRMSE, logLik, PHUM, MHUM, THUM
                                                  from master_res_stat where id = 1 and model = ?",
                                             params = list(pr$model))),
    rslts = cbind(pair = i, DBI::dbGetQuery(con, "select time, observed, predicted, y1, y2, y3, y4, y5
                                                  from master_rslts where id = 1 and model = ?
                                                  order by time, observed", params = list(pr$model)))
  )
}

results <- parallel::mclapply(pairs$pair, run_pair, mc.cores = jobs)
for (part in c("pair", "vars", "fixed", "obs", "stats", "rslts")) {
  write_table(do.call(rbind, lapply(results, `[[`, part)), paste0(part, ".csv"))
}
cat("fitted", nrow(pairs), "pairs\n")
