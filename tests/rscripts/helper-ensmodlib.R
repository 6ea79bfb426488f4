# Fixtures for the model library tests: loads ensmodlib_4.r, builds a small
# experiment database with the models' reference parameters, and sets the run.

tarno_source_dir <- function() {
  dir <- Sys.getenv("TARNO_SOURCE_DIR")
  if (dir == "") dir <- normalizePath(file.path(testthat::test_path(), "..", ".."))
  dir
}

# The library reads the run-wide `model` and `temp_bat` from the global
# environment, as it does when the fitting script sources it.
source(file.path(tarno_source_dir(), "rscripts", "ensmodlib_4.r"))

MODELS <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")

# Sets the run-wide values for the calling test and restores them afterwards.
local_run <- function(model, temp_bat = 1, .env = parent.frame()) {
  g <- globalenv()
  old <- mget(c("model", "temp_bat"), envir = g, ifnotfound = list(NULL, NULL))
  assign("model", model, envir = g)
  assign("temp_bat", temp_bat, envir = g)
  withr::defer({
    for (n in names(old)) {
      if (is.null(old[[n]])) {
        if (exists(n, envir = g, inherits = FALSE)) rm(list = n, envir = g)
      } else {
        assign(n, old[[n]], envir = g)
      }
    }
  }, envir = .env)
}

# Checks `actual` against a figure given to a number of decimals: the figure
# must be `actual` rounded to that many decimals.
expect_digits <- function(actual, figure, label = NULL) {
  decimals <- nchar(sub("^[^.]*\\.?", "", figure))
  tol <- 0.5 * 10^-decimals * (1 + 1e-9)
  err <- abs(actual - as.numeric(figure))
  testthat::expect(
    !is.na(err) && err <= tol,
    sprintf("%s is %.12g, not %s to %d decimals", label %||% "value", actual,
            figure, decimals)
  )
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The reference parameter rows of the template database.
REFERENCE_SQL <- c(
  "create table master_mod_list (ID INTEGER NOT NULL, ens_id INTEGER,
     model VARCHAR, state INTEGER, npool INTEGER, y1 INTEGER, y2 INTEGER,
     y3 INTEGER, y4 INTEGER, y5 INTEGER, weight_rms DOUBLE,
     weight_rphum DOUBLE, anz_fom_pool INTEGER)",
  "create table cink_fixprm (p_ix SMALLINT, pname VARCHAR, model VARCHAR,
     meaning VARCHAR, maximum DOUBLE, minimum DOUBLE, pval DOUBLE,
     error DOUBLE)",
  "create table cink_varprm_tmpl (trtmnt_id INTEGER, MINIMUM DOUBLE,
     MAXIMUM DOUBLE, PVAL DOUBLE, SELECTION VARCHAR, ERROR DOUBLE,
     pname VARCHAR, model VARCHAR, meaning VARCHAR)",
  "create table cink_varprm (ID INTEGER, model VARCHAR(255),
     pname VARCHAR(10), MINIMUM DOUBLE, MAXIMUM DOUBLE, PVAL DOUBLE,
     tmax INTEGER, error NUMERIC(28,7))",
  "insert into master_mod_list values
  (1, 3, 'CCB', -99, 3, 0, 1, 1, -99, -99, 1, 1, 1),
  (2, 4, 'CTOOL', -99, 3, 0, 1, 1, -99, -99, 1, 1, 0),
  (3, 1, 'ICBM', -99, 2, 0, 1, -99, -99, -99, 1, 1, 1),
  (4, 5, 'ROTHC', -99, 4, 0, 1, 1, 1, -99, 1, 1, 0),
  (5, 2, 'YASSO', -99, 5, 1, 0, 1, 1, 1, 1, 1, 0),
  (6, 6, 'CENTURY', -99, 5, 1, 0, 1, 1, 1, 1, 1, 1),
  (8, 8, 'CNP', 0, 4, 0, 1, 1, 1, -99, 1, 1, 1)",
  "insert into cink_varprm_tmpl
     (trtmnt_id, MINIMUM, MAXIMUM, PVAL, pname, model, meaning) values
  (1, 0.01, 0.99, 0.7, 'pw', 'YASSO', NULL),
  (1, 0.25, 0.98, 0.4, 'fh', 'ROTHC', NULL),
  (1, 0, 1, 0.2, 'fhum', 'CTOOL', NULL),
  (1, 1e-05, 2.5, 0.26, 'k12', 'CCB', 'k12'),
  (1, 1e-05, 0.5, 0.066, 'k10', 'CCB', 'k10'),
  (1, 0.001, 0.3, 0.05, 'k10', 'ICBM', NULL),
  (1, 0.001, 3, 0.3, 'k12', 'ICBM', NULL),
  (1, 0.24, 4.8, 2, 'ks', 'CENTURY', NULL),
  (1, 0.001, 999, 1, 'flig', 'CENTURY', NULL),
  (1, 0.001, 10, 3, 'kfom', 'CTOOL', NULL),
  (1, 1e-05, 2.5, 0.26, 'k12', 'CNP', 'k12'),
  (1, 1e-05, 0.5, 0.066, 'k10', 'CNP', 'k10'),
  (1, 0, 1, 0.02, 'plts', 'CNP', NULL)",
  "insert into cink_fixprm (p_ix, pname, model, meaning, pval) values
  (1, 'k20', 'CENTURY', 'met2co2', 10.175),
  (2, 'k23', 'CENTURY', 'met2act', 8.325),
  (3, 'k34', 'CENTURY', 'act2slo', 1.0731),
  (4, 'k35', 'CENTURY', 'act2pas', 0.0219),
  (5, 'k30', 'CENTURY', 'act2co2', 6.205),
  (6, 'k40', 'CENTURY', 'slo2co2', 0.11),
  (7, 'k45', 'CENTURY', 'slo2pas', 0.0006),
  (8, 'k43', 'CENTURY', 'slo2act', 0.0894),
  (9, 'k50', 'CENTURY', 'pas2co2', 0.002475),
  (10, 'k53', 'CENTURY', 'pas2act', 0.002025),
  (1, 'k10', 'YASSO', 'A to CO2', 0.00396),
  (2, 'k12', 'YASSO', 'A to W', 0.7128),
  (3, 'k15', 'YASSO', 'A to H', 0.00324),
  (0, 'k20', 'YASSO', 'W to CO2', 2.95295),
  (5, 'k24', 'YASSO', 'W to N', 0.0885),
  (6, 'k25', 'YASSO', 'W to H', 0.02655),
  (7, 'k30', 'YASSO', 'E to CO2', 0.00994),
  (8, 'k31', 'YASSO', 'E to A', 0.0028),
  (9, 'k34', 'YASSO', 'E to N', 0.266),
  (10, 'k35', 'YASSO', 'E to H', 0.00126),
  (11, 'k40', 'YASSO', 'N to CO2', 0.0042005),
  (12, 'k41', 'YASSO', 'N to A', 0.02573),
  (13, 'k42', 'YASSO', 'N to W', 0.00031),
  (14, 'k43', 'YASSO', 'N to E', 0.00062),
  (15, 'k45', 'YASSO', 'N to H', 0.0001395),
  (16, 'k50', 'YASSO', 'H to CO2', 0.0016),
  (20, 't_lag', 'YASSO', 'time lag', 0),
  (21, 'k21', 'YASSO', 'W to A', 2.832),
  (3, 'k20', 'CTOOL', 'khum*fco2', 0.012057599999999998),
  (4, 'k23', 'CTOOL', 'khum*from', 0.0002304),
  (5, 'k30', 'CTOOL', 'krom*fco2', 0.000290764),
  (11, 'k34', 'ROTHC', 'bio2hum', 0.05272),
  (12, 't_lag', 'ROTHC', 'time lag', 0),
  (22, 'pn', 'YASSO', 'part FOM in N', 0),
  (23, 'pa', 'YASSO', 'part FOM in A', 0),
  (24, 'pe', 'YASSO', 'complement to pw (pe=1-pw)', -99),
  (NULL, 'fbio', 'ROTHC', NULL, 0),
  (1, 'k20', 'CCB', 'A-SOM 2 CO2 (km)', 0.00556),
  (2, 'k32', 'CCB', 'S-SOM 2 A-SOM (ka)', 0.00032),
  (3, 'k23', 'CCB', 'A-SOM 2 S-SOM (ks)', 0.0009),
  (6, 't_lag', 'CCB', 'time lag', 0),
  (1, 'k20', 'ICBM', 'old 2 CO2', 0.0065),
  (6, 't_lag', 'ICBM', 'time lag', 0),
  (6, 't_lag', 'CTOOL', 'time lag', 0),
  (1, 'k10', 'ROTHC', 'dpm2co2', 8.52071),
  (2, 'k20', 'ROTHC', 'rpm2co2', 0.25562),
  (3, 'k30', 'ROTHC', 'bio2cos', 0.56237),
  (4, 'k40', 'ROTHC', 'hum2co2', 0.01704),
  (5, 'k13', 'ROTHC', 'dpm2bio', 0.68047),
  (6, 'k23', 'ROTHC', 'rpm2bio', 0.02041),
  (8, 'k43', 'ROTHC', 'hum2bio', 0.00136),
  (9, 'k14', 'ROTHC', 'dpm2hum', 0.79882),
  (10, 'k24', 'ROTHC', 'rpm2hum', 0.02396),
  (NULL, 't_lag', 'CENTURY', 'time lag', 0),
  (NULL, 'h', 'CTOOL', 'clay dependency for clay =0', 0.1478962),
  (1, 'k20', 'CNP', 'A-SOM 2 CO2 (km)', 0.00556),
  (2, 'k32', 'CNP', 'S-SOM 2 A-SOM (ka)', 0.00032),
  (3, 'k23', 'CNP', 'A-SOM 2 S-SOM (ks)', 0.0009),
  (6, 't_lag', 'CNP', 'time lag', 0),
  (4, 'k40', 'CNP', 'kdeg', 1e-06),
  (5, 'k24', 'CNP', 'lambda', 3000)"
)

# A fresh database file with the reference tables; removed when the calling
# test ends.
local_reference_db <- function(.env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".sqlite", .local_envir = .env)
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  withr::defer(DBI::dbDisconnect(con), envir = .env)
  for (sql in REFERENCE_SQL) DBI::dbExecute(con, sql)
  con
}

# The reference parameters of every model, read once: `var` holds the fitted
# parameters' template values, `fix` the fixed values, both in table order.
REFERENCE_PRM <- local({
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  for (sql in REFERENCE_SQL) DBI::dbExecute(con, sql)
  prm <- lapply(MODELS, function(m) {
    v <- DBI::dbGetQuery(con, "select pname, PVAL from cink_varprm_tmpl
                               where model = ? order by rowid", params = list(m))
    f <- DBI::dbGetQuery(con, "select pname, pval from cink_fixprm
                               where model = ? order by rowid", params = list(m))
    list(var = stats::setNames(v$PVAL, v$pname), fix = stats::setNames(f$pval, f$pname))
  })
  DBI::dbDisconnect(con)
  stats::setNames(prm, MODELS)
})

# The complete reference parameter vector of a model, fitted values first;
# `...` overrides entries by name.
ref_prm <- function(model, ...) {
  p <- c(REFERENCE_PRM[[model]]$var, REFERENCE_PRM[[model]]$fix)
  over <- c(...)
  p[names(over)] <- over
  p
}

# A state vector y0-y5.
st <- function(y0 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0) {
  c(y0 = y0, y1 = y1, y2 = y2, y3 = y3, y4 = y4, y5 = y5)
}

# The derivatives of the run-wide model at one time and state.
derivs <- function(Time, State, Parm) INKUB(Time, State, Parm)[[1]]

# Runs `expr` with its printed output discarded.
quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}
