# Fixtures for the fitting script tests: a working folder holding the two R
# programs and an experiment database copied from the template, a runner, and
# the library's own runs that the stored numbers are checked against.

# A synthetic cumulative CO2-C series: twelve times up to day 42, one time
# with a missing value and two times after the fits' t_max of 42.
FIT_SERIES <- data.frame(
  time = c(0, 1, 2, 3, 4, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56),
  obsval = c(0, 9.1, 16.4, 22.3, NA, 27.2, 33.7, 38.9, 42.8, 46.9, 49.4, 51.3, 52.9, 54.2, 55.4)
)

# Treatments of the fixture database: 1 is the one fitted by every model.
# 2 refers to a substrate that does not exist; 3 has a flat series, whose
# relative squared error divides by zero; 4 has observations at day 0 only, so
# that no standard errors exist.
fixture_sql <- function() {
  c(
    "insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)",
    "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, ink_temp,
       state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) values
       (1, 1, 'S/1:a', ' S/1:a ', 'experiment', 56, 20, -99, 15, 40, 'klasse', 5, 'straw', 1, 100),
       (2, 1, 'lost', 'lost', 'experiment', 42, 20, -99, 15, 40, 'klasse', 5, 'lost', 7, 100),
       (3, 1, 'flat', 'flat', 'experiment', 5, 20, -99, 15, 40, 'klasse', 5, 'flat', 1, 100),
       (4, 1, 'day0', 'day0', 'experiment', 0, 20, -99, 15, 40, 'klasse', 5, 'day0', 1, 100)",
    "insert into master_inkres (id, time, s_ix, obsval) values
       (3, 0, 5, 10), (3, 1, 5, 10), (3, 2, 5, 10), (3, 3, 5, 10), (3, 5, 5, 10),
       (4, 0, 5, 1), (4, 0, 5, 2), (4, 0, 5, 3),
       (2, 0, 5, 0), (2, 1, 5, 8), (2, 2, 5, 15)"
  )
}

# A working folder with `out`, the fitting script, the model library and an
# experiment database made from the template; removed when the test ends.
local_fit_folder <- function(.env = parent.frame()) {
  dir <- withr::local_tempdir(pattern = "fit", .local_envir = .env)
  src <- tarno_source_dir()
  dir.create(file.path(dir, "out"))
  file.copy(file.path(src, "rscripts", c("c_inkub_opt15.R", "ensmodlib_4.r")), dir)
  db <- file.path(dir, "inkubation.sqlite")
  file.copy(file.path(src, "resources", "template.sqlite"), db)
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con))
  for (sql in fixture_sql()) DBI::dbExecute(con, sql)
  DBI::dbAppendTable(con, "master_inkres", data.frame(id = 1L, time = FIT_SERIES$time,
                                                      s_ix = 5, obsval = FIT_SERIES$obsval))
  list(dir = dir, db = db)
}

# What the fitting window does before each fit: the pair's parameter rows
# from the template, the treatment marked current, the marker deleted.
prepare_pair <- function(f, id, model) {
  with_db(f, function(con) {
    DBI::dbExecute(con, "delete from cink_varprm where id = ? and model = ?",
                   params = list(id, model))
    DBI::dbExecute(con, "insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error)
                         select mt.id, model, pname, minimum, maximum, pval, dauer, error
                         from master_treatments mt, cink_varprm_tmpl
                         where mt.id = ? and model = ?", params = list(id, model))
    DBI::dbExecute(con, "update master_treatments set state = 0")
    DBI::dbExecute(con, "update master_treatments set state = -1 where id = ?", params = list(id))
  })
  unlink(file.path(f$dir, "optresult.csv"))
}

# Runs `fun(con)` on the fixture database and closes the connection.
with_db <- function(f, fun) {
  con <- DBI::dbConnect(RSQLite::SQLite(), f$db)
  on.exit(DBI::dbDisconnect(con))
  fun(con)
}

query <- function(f, sql, ...) {
  with_db(f, function(con) DBI::dbGetQuery(con, sql, params = if (...length()) list(...)))
}

# Runs the fitting script as the window's command file does, from the working
# folder; returns the exit status and the standard output and error.
run_fit <- function(f, model, trtmnt = "1", t_max = "42") {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- withr::with_dir(f$dir, system2(
    file.path(R.home("bin"), "Rscript"),
    shQuote(c("c_inkub_opt15.R", paste0(f$dir, "/"), f$db, model, trtmnt, t_max)),
    stdout = out, stderr = err))
  list(status = status, stdout = readLines(out), stderr = readLines(err))
}

marker_lines <- function(f) {
  path <- file.path(f$dir, "optresult.csv")
  if (file.exists(path)) readLines(path) else character(0)
}

# The library's own runs for the pair's stored values, made apart from the
# script: `residuals(p)` is the fit's residual function (fixed rates adapted
# to USDA silt), `check` the check run with every value adapted to the same
# USDA silt, `check_stored_silt` the check run adapted to the stored silt
# instead, and `hum` the humus of the short run from the substrate alone. The
# run-wide `model` and `temp_bat` stay set until the calling test ends.
library_runs <- function(f, model, id = 1, t_max = 42, .env = parent.frame()) {
  trt <- query(f, "select clay, silt, soc_soil, c_fom, ink_temp from master_treatments
                   where ID = ?", id)
  var <- query(f, "select pname, PVAL from cink_varprm where model = ? and ID = ?", model, id)
  fix <- query(f, "select pname, pval from cink_fixprm where model = ?", model)
  tl <- query(f, "select time, obsval from master_inkres where id = ? and s_ix = 5
                  and time <= ? and obsval is not null order by time", id, t_max)
  flags <- unlist(query(f, "select y1, y2, y3, y4, y5 from master_mod_list where model = ?",
                        model))
  local_run(model, .env = .env)
  assign("temp_bat", quietly(TemFu(trt$ink_temp)), envir = globalenv())
  mod_id <- match(model, MODELS)
  values <- stats::setNames(var$PVAL, var$pname)
  fix <- stats::setNames(fix$pval, fix$pname)
  fix_fit <- k4tex(model, fix, trt$clay, usda_schluff(trt$clay, trt$silt))
  all_check <- k4tex(model, c(values, fix), trt$clay, usda_schluff(trt$clay, trt$silt))
  all_stored <- k4tex(model, c(values, fix), trt$clay, trt$silt)
  short <- ink_opt_soil(all_check, NA, data.frame(time = (0:50) * 1e-6, obsval = NA_real_),
                        "CHECK", mod_id, trt$c_fom, 0, trt$clay, trt$silt)
  list(
    values = values,
    residuals = function(p) {
      ink_opt_soil(p, fix_fit, tl, "FIT", mod_id, trt$c_fom, trt$soc_soil, trt$clay, trt$silt)
    },
    check = ink_opt_soil(all_check, NA, tl, "CHECK", mod_id, trt$c_fom, trt$soc_soil,
                         trt$clay, trt$silt),
    check_stored_silt = ink_opt_soil(all_stored, NA, tl, "CHECK", mod_id, trt$c_fom,
                                     trt$soc_soil, trt$clay, trt$silt),
    hum = rowSums(short[, paste0("y", 1:5)][, flags != 0, drop = FALSE])
  )
}

# Gaussian log-likelihood at the maximum-likelihood variance RSS / N.
gauss_loglik <- function(res) {
  n <- length(res)
  -n / 2 * (log(2 * pi * sum(res^2) / n) + 1)
}

# A stored figure must be `exact` rounded to `decimals` places.
expect_rounded <- function(stored, exact, decimals, label = NULL) {
  err <- abs(stored - exact)
  testthat::expect(
    length(err) == 1 && !is.na(err) && err <= 0.5 * 10^-decimals * (1 + 1e-9),
    sprintf("%s: stored %s is not %.10g rounded to %d decimals", label %||% "value",
            format(stored), exact, decimals))
}

# Appends R code to the working folder's copy of the model library; the script
# sources it after loading its packages, so a function defined here replaces
# the package's one for that run. `kill_self()` ends R as a kill would.
inject_into_library <- function(f, code) {
  lib <- file.path(f$dir, "ensmodlib_4.r")
  file.copy(file.path(tarno_source_dir(), "rscripts", "ensmodlib_4.r"), lib, overwrite = TRUE)
  if (length(code)) {
    cat("\nkill_self <- function() tools::pskill(Sys.getpid(), tools::SIGKILL)\n",
        code, "\n", file = lib, sep = "\n", append = TRUE)
  }
}

# The pair's rows in the three result tables, in a fixed order.
pair_rows <- function(f, model, id) {
  list(
    varprm = query(f, "select * from cink_varprm where model = ? and ID = ? order by pname",
                   model, id),
    series = query(f, "select * from master_rslts where model = ? and id = ? order by time",
                   model, id),
    stats = query(f, "select * from master_res_stat where model = ? and id = ?", model, id)
  )
}
