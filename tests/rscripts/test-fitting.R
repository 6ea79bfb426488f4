# Tests of the fitting script c_inkub_opt15.R, run by Rscript on a database
# made from the template, as the fitting window runs it.
local_edition(3)

MARKER_HEADER <- '"","model","trtmnt","opterr"'

test_that("every model's fit stores parameters, series, statistics, figure, log and marker", {
  f <- local_fit_folder()
  # Up to t_max 42, without the observation that has no value.
  used <- FIT_SERIES[FIT_SERIES$time <= 42 & !is.na(FIT_SERIES$obsval), ]
  for (m in MODELS) {
    prepare_pair(f, 1, m)
    r <- run_fit(f, m)
    expect_equal(r$status, 0, label = paste(m, "exit status"))
    stat <- query(f, "select * from master_res_stat where model = ? and id = 1", m)
    expect_equal(nrow(stat), 1, label = m)
    expect_identical(marker_lines(f),
                     c(MARKER_HEADER, sprintf('"1","%s","1","RMSE=%s"', m, stat$RMSE)))

    expect_equal(query(f, "select ID from master_treatments where state = -1")$ID, 1)

    prm <- query(f, "select * from cink_varprm where model = ? and ID = 1", m)
    n_var <- nrow(query(f, "select * from cink_varprm_tmpl where model = ?", m))
    expect_equal(nrow(prm), n_var, label = m)
    expect_true(all(prm$tmax == 42), label = m)
    expect_true(all(prm$PVAL >= prm$MINIMUM & prm$PVAL <= prm$MAXIMUM), label = m)
    # A standard error, or the termination code of the whole fit.
    is_code <- prm$error == round(prm$error) & prm$error >= -1 & prm$error <= 9
    expect_true(all(is.finite(prm$error)) && all(prm$error != -111), label = m)
    if (any(is_code)) {
      expect_true(all(is_code) && length(unique(prm$error)) == 1, label = paste(m, "code"))
    } else {
      expect_true(all(prm$error > 0), label = paste(m, "standard errors"))
    }

    rs <- query(f, "select * from master_rslts where model = ? and id = 1 order by time", m)
    expect_equal(rs$time, used$time, label = m)
    expect_equal(rs$observed, used$obsval, label = m)
    expect_true(all(is.finite(as.matrix(rs[, c("predicted", paste0("y", 1:5))]))), label = m)
    expect_true(all(is.na(rs$rownames)))

    d <- rs$observed - rs$predicted
    n <- nrow(rs)
    expect_equal(stat$RMSE, round(sqrt(mean(d^2)), 4), label = m)
    expect_equal(stat$RRMSE, round(sqrt(sum(d^2) / sum((rs$observed - mean(rs$observed))^2)), 4),
                 label = m)
    expect_equal(stat$AIC, round(2 * n_var + n * log(sum(d^2) / n), 2), label = m)
    expect_true(is.finite(stat$logLik) && is.finite(stat$PHUM) && is.finite(stat$MHUM))
    expect_equal(stat$THUM, 0)
    expect_equal(stat$tmax, 42)
    expect_true(is.na(stat$SOC_LT) && is.na(stat$T_LT) && is.na(stat$SOC_SS))

    ink <- query(f, "select * from inkb_rslt")
    expect_equal(ink$time, FIT_SERIES$time[FIT_SERIES$time <= 42])
    expect_true(all(ink$modres == -88))

    # The short name "S/1:a" becomes "S_1_a" in the figure's file name.
    expect_gt(file.size(file.path(f$dir, "out", paste0(m, "_1_S_1_a.jpg"))), 1000)
    expect_true(file.exists(file.path(f$dir, "out", paste0("rout1", m, ".txt"))))

    # The stored numbers are those of the library's own runs, made apart from
    # the script: the series is the check run on the USDA silt, logLik the
    # Gaussian likelihood of the fit's residuals on the USDA silt, and MHUM the
    # largest humus of the short run from the substrate alone.
    ref <- library_runs(f, m)
    expect_equal(as.matrix(rs[, c("predicted", paste0("y", 1:5))]),
                 as.matrix(ref$check[, paste0("y", 0:5)]), tolerance = 1e-6,
                 ignore_attr = TRUE, label = paste(m, "series"))
    expect_rounded(stat$logLik, gauss_loglik(ref$residuals(ref$values)), 2,
                   label = paste(m, "logLik"))
    expect_rounded(stat$MHUM, max(ref$hum) / 100, 2, label = paste(m, "MHUM"))

    # PHUM follows from the fitted rates and counts none of the soil's own
    # carbon (the treatment holds 5 units of it).
    p <- setNames(prm$PVAL, prm$pname)
    if (m == "ICBM") {
      expect_lt(abs(stat$PHUM - p[["k12"]] / (p[["k10"]] + p[["k12"]])), 0.0015)
    }
    if (m == "CTOOL") {
      h <- 1 / (1.67 * (1.85 + 1.6 * exp(-0.0786 * 15)) + 1)
      k20 <- 0.012057599999999998
      expected <- p[["fhum"]] + (1 - p[["fhum"]]) * h - k20 * p[["fhum"]] / p[["kfom"]]
      expect_lt(abs(stat$PHUM - expected), 0.0015)
    }
  }
  expect_equal(query(f, "select count(*) n from master_res_stat")$n, length(MODELS))
})

test_that("fitting the same pair twice leaves one set of rows, also with an empty treatment argument", {
  f <- local_fit_folder()
  for (trtmnt in c("1", "")) {
    prepare_pair(f, 1, "ICBM")
    unlink(file.path(f$dir, "out", "rout1ICBM.txt"))
    r <- run_fit(f, "ICBM", trtmnt = trtmnt)
    expect_equal(r$status, 0)
    expect_identical(marker_lines(f)[2], sprintf('"1","ICBM","1","RMSE=%s"',
      query(f, "select RMSE from master_res_stat where model = 'ICBM' and id = 1")$RMSE))
    # The log is named after the treatment marked current.
    expect_true(file.exists(file.path(f$dir, "out", "rout1ICBM.txt")), label = trtmnt)
  }
  expect_equal(query(f, "select count(*) n from cink_varprm where model = 'ICBM' and ID = 1")$n, 2)
  expect_equal(query(f, "select count(*) n from master_res_stat where model = 'ICBM' and id = 1")$n, 1)
  expect_equal(query(f, "select count(*) n from master_rslts where model = 'ICBM' and id = 1")$n, 12)
})

test_that("a treatment without its substrate stops after marking its parameters -111", {
  f <- local_fit_folder()
  prepare_pair(f, 2, "CCB")
  r <- run_fit(f, "CCB", trtmnt = "2")
  expect_false(r$status == 0)
  expect_match(paste(r$stderr, collapse = "\n"), "not found together with its substrate")
  expect_length(marker_lines(f), 0)
  expect_equal(query(f, "select error from cink_varprm where model = 'CCB' and ID = 2")$error,
               c(-111, -111))
  ink <- query(f, "select * from inkb_rslt")
  expect_equal(ink$time, c(0, 1, 2))
  expect_true(all(ink$modres == -88))
  expect_equal(query(f, "select count(*) n from master_rslts")$n, 0)
  expect_equal(query(f, "select count(*) n from master_res_stat")$n, 0)
})

test_that("an unknown model code or a malformed argument stops before the log and any write", {
  f <- local_fit_folder()
  prepare_pair(f, 1, "CCB")
  before <- tools::md5sum(f$db)
  cases <- list(
    list("FOO", "1", "42", "unknown model code 'FOO'"),
    list("CCB", "1x", "42", "treatment id must be a whole number"),
    list("CCB", "1", "4o", "t_max must be a number"),
    list("CCB", "1", "", "t_max must be a number")
  )
  for (cs in cases) {
    r <- run_fit(f, cs[[1]], trtmnt = cs[[2]], t_max = cs[[3]])
    expect_false(r$status == 0, label = cs[[4]])
    expect_match(paste(r$stderr, collapse = "\n"), cs[[4]], fixed = TRUE)
  }
  expect_length(list.files(file.path(f$dir, "out")), 0)
  expect_length(marker_lines(f), 0)
  expect_equal(tools::md5sum(f$db), before)
})

test_that("a statistic that is not a finite number stops the script and stores none of the fit", {
  # A flat series: its relative squared error divides by zero.
  f <- local_fit_folder()
  with_db(f, function(con) DBI::dbExecute(con,
    "insert into master_res_stat (model, id, RMSE) values ('ICBM', 3, 9.9)"))
  prepare_pair(f, 3, "ICBM")
  r <- run_fit(f, "ICBM", trtmnt = "3", t_max = "5")
  expect_false(r$status == 0)
  expect_match(paste(r$stderr, collapse = "\n"),
               "Error: statistics that are not finite numbers: RRMSE", fixed = TRUE)
  expect_length(marker_lines(f), 0)
  # The earlier statistics row stays, no series came, and the parameters keep
  # the marks of a fit that did not complete.
  expect_equal(query(f, "select RMSE from master_res_stat where id = 3")$RMSE, 9.9)
  expect_equal(query(f, "select count(*) n from master_rslts where id = 3")$n, 0)
  expect_equal(query(f, "select error from cink_varprm where ID = 3")$error, c(-111, -111))
})

test_that("a fit that fails or is killed after the fit step leaves the pair's earlier results whole", {
  f <- local_fit_folder()
  prepare_pair(f, 1, "ICBM")
  expect_equal(run_fit(f, "ICBM")$status, 0)
  before <- pair_rows(f, "ICBM", 1)
  fail_check <- 'ink_opt_soil <- local({
    run <- ink_opt_soil
    function(varprm, fixprm, tl, modus, ...) {
      if (modus == "CHECK") %s
      run(varprm, fixprm, tl, modus, ...)
    }
  })'
  # Each case fails at a later point of the script, all of them after the
  # fitted values were written and before the commit; the third field is the
  # error R reports, or NA for a kill.
  cases <- list(
    list("error in the check run", sprintf(fail_check, 'stop("disk I/O error")'),
         "disk I/O error"),
    list("killed in the check run", sprintf(fail_check, "kill_self()"), NA),
    list("killed while the figure is saved", "ggsave <- function(...) kill_self()", NA),
    list("a statistic that is not a finite number", "rrse <- function(actual, predicted) NaN",
         "not finite numbers: RRMSE"),
    list("error at the commit", 'dbCommit <- function(conn, ...) stop("database or disk is full")',
         "database or disk is full"),
    list("killed at the commit", "dbCommit <- function(conn, ...) kill_self()", NA)
  )
  for (cs in cases) {
    inject_into_library(f, cs[[2]])
    unlink(file.path(f$dir, "optresult.csv"))
    r <- run_fit(f, "ICBM")
    if (is.na(cs[[3]])) {
      # The shell reports a child ended by SIGKILL as 128 + 9.
      expect_equal(r$status, 137, label = cs[[1]])
    } else {
      expect_false(r$status == 0, label = cs[[1]])
      expect_match(paste(r$stderr, collapse = "\n"), cs[[3]], fixed = TRUE, label = cs[[1]])
    }
    expect_length(marker_lines(f), 0)
    expect_equal(query(f, "pragma integrity_check")[[1]], "ok", label = cs[[1]])
    after <- pair_rows(f, "ICBM", 1)
    # Only the marks of a fit that did not complete differ.
    expect_true(all(after$varprm$error == -111), label = cs[[1]])
    keep <- names(before$varprm) != "error"
    expect_equal(after$varprm[keep], before$varprm[keep], label = cs[[1]])
    expect_equal(after$series, before$series, label = cs[[1]])
    expect_equal(after$stats, before$stats, label = cs[[1]])
  }
  # The next fit completes and stores its rows.
  inject_into_library(f, character(0))
  r <- run_fit(f, "ICBM")
  expect_equal(r$status, 0)
  expect_length(marker_lines(f), 2)
  after <- pair_rows(f, "ICBM", 1)
  expect_true(all(after$varprm$error != -111))
  expect_equal(after$stats, before$stats)
})

test_that("without standard errors the termination code is stored and the start is half the range", {
  # Observations at day 0 only: no parameter changes a residual, so the
  # Hessian is singular and the fit stays at its start values.
  f <- local_fit_folder()
  prepare_pair(f, 4, "ICBM")
  r <- run_fit(f, "ICBM", trtmnt = "4", t_max = "0")
  expect_equal(r$status, 0)
  prm <- query(f, "select pname, PVAL, error from cink_varprm where model = 'ICBM' and ID = 4
                   order by pname")
  expect_equal(prm$PVAL, c((0.3 - 0.001) / 2, (3 - 0.001) / 2))
  expect_equal(prm$error[1], prm$error[2])
  expect_true(prm$error[1] %in% 1:9)
  expect_equal(query(f, "select count(*) n from master_rslts where id = 4")$n, 3)
  expect_length(marker_lines(f), 2)
})

test_that("a substrate placed wholly in humus pools gives PHUM 1", {
  # CTOOL with fhum held at 1: the FOM pool starts empty.
  f <- local_fit_folder()
  prepare_pair(f, 1, "CTOOL")
  with_db(f, function(con) DBI::dbExecute(con,
    "update cink_varprm set MINIMUM = 1, MAXIMUM = 1 where model = 'CTOOL' and pname = 'fhum'"))
  r <- run_fit(f, "CTOOL")
  expect_equal(r$status, 0)
  stat <- query(f, "select PHUM, MHUM, THUM from master_res_stat where model = 'CTOOL' and id = 1")
  expect_equal(unlist(stat), c(PHUM = 1, MHUM = 1, THUM = 0))
})

test_that("the fit reaches the least-squares optimum and stores the standard errors of its summary", {
  f <- local_fit_folder()
  # ICBM: from half the range, the fitter's default step bound and iteration
  # limit stop it at the upper bound of k10, far from the optimum. A second
  # optimiser on the same residuals finds the optimum.
  prepare_pair(f, 1, "ICBM")
  expect_equal(run_fit(f, "ICBM")$status, 0)
  prm <- query(f, "select pname, PVAL, MINIMUM, MAXIMUM from cink_varprm
                   where model = 'ICBM' and ID = 1 order by pname")
  start <- query(f, "select PVAL from cink_varprm_tmpl where model = 'ICBM' order by pname")$PVAL
  ref <- library_runs(f, "ICBM")
  rss <- function(p) sum(ref$residuals(setNames(p, prm$pname))^2)
  opt <- stats::optim(start, rss, method = "L-BFGS-B", lower = prm$MINIMUM,
                      upper = prm$MAXIMUM, control = list(factr = 1, pgtol = 0))
  expect_equal(prm$PVAL, opt$par, tolerance = 2e-3)
  expect_lte(rss(prm$PVAL), opt$value * (1 + 1e-5))

  # CCB, whose residuals are smooth enough for a central-difference Jacobian
  # to reproduce the summary's: sqrt(diag((J'J)^-1) * RSS / (n - p)).
  prepare_pair(f, 1, "CCB")
  expect_equal(run_fit(f, "CCB")$status, 0)
  prm <- query(f, "select pname, error from cink_varprm where model = 'CCB' and ID = 1")
  ref <- library_runs(f, "CCB")
  p <- ref$values
  res <- ref$residuals(p)
  jac <- vapply(names(p), function(n) {
    h <- 1e-4 * p[[n]]
    up <- p
    dn <- p
    up[[n]] <- up[[n]] + h
    dn[[n]] <- dn[[n]] - h
    (ref$residuals(up) - ref$residuals(dn)) / (2 * h)
  }, numeric(length(res)))
  se <- sqrt(diag(solve(crossprod(jac))) * sum(res^2) / (length(res) - length(p)))
  expect_equal(prm$error[match(names(p), prm$pname)], unname(se), tolerance = 1e-3)
})

test_that("a fit whose short run loses humus is stored with PHUM, MHUM and THUM empty", {
  # CENTURY with flig held at its upper bound: nearly all substrate starts in
  # the structural pool, which counts as humus and loses more to CO2 than the
  # metabolic pool passes on to the active one.
  f <- local_fit_folder()
  prepare_pair(f, 1, "CENTURY")
  with_db(f, function(con) {
    DBI::dbExecute(con, "update cink_varprm set MINIMUM = MAXIMUM
                         where model = 'CENTURY' and pname = 'flig'")
    DBI::dbExecute(con, "insert into master_res_stat (model, id, PHUM, MHUM, THUM)
                         values ('CENTURY', 1, 0.5, 0.4, 0)")
  })
  r <- run_fit(f, "CENTURY")
  expect_equal(r$status, 0)
  stat <- query(f, "select * from master_res_stat where model = 'CENTURY' and id = 1")
  expect_equal(nrow(stat), 1)
  expect_true(is.na(stat$PHUM) && is.na(stat$MHUM) && is.na(stat$THUM))
  expect_true(all(is.finite(unlist(stat[c("AIC", "RMSE", "RRMSE", "logLik", "tmax")]))))
  expect_identical(marker_lines(f), c(MARKER_HEADER, sprintf(
    '"1","CENTURY","1","RMSE=%s PHUM empty: the humus content falls in the short run"',
    stat$RMSE)))

  prm <- query(f, "select pname, PVAL, error, tmax from cink_varprm
                   where model = 'CENTURY' and ID = 1 order by pname")
  expect_equal(prm$PVAL[prm$pname == "flig"], 999)
  expect_true(all(prm$error != -111 & prm$tmax == 42))
  rs <- query(f, "select * from master_rslts where model = 'CENTURY' and id = 1 order by time")
  expect_equal(nrow(rs), 12)
  expect_gt(file.size(file.path(f$dir, "out", "CENTURY_1_S_1_a.jpg")), 1000)

  # The library's own short run shows the fall, and the statistics still
  # belong to the stored series.
  ref <- library_runs(f, "CENTURY")
  expect_true(any(diff(ref$hum) < 0))
  expect_equal(stat$RMSE, round(sqrt(mean((rs$observed - rs$predicted)^2)), 4))
})

test_that("CENTURY's check run adapts its rates to the same USDA silt as the fit", {
  # A series made by the library from known values on USDA silt, so that the
  # fit recovers them closely and each silt rule shows in the stored numbers.
  f <- local_fit_folder()
  truth <- c(ks = 1.2, flig = 0.5)
  series <- local({
    local_run("CENTURY")
    assign("temp_bat", quietly(TemFu(20)), envir = globalenv())
    fix <- query(f, "select pname, pval from cink_fixprm where model = 'CENTURY'")
    fix <- k4tex("CENTURY", setNames(fix$pval, fix$pname), 15, usda_schluff(15, 60))
    tl <- data.frame(time = FIT_SERIES$time[FIT_SERIES$time <= 42], obsval = NA_real_)
    sim <- ink_opt_soil(truth, fix, tl, "CHECK", 6, 100, 5, 15, 60)
    # A small scatter keeps the residual sum of squares above zero.
    data.frame(time = sim$time, obsval = sim$y0 + 0.05 * (-1)^seq_along(sim$time))
  })
  scatter_ss <- nrow(series) * 0.05^2
  with_db(f, function(con) {
    DBI::dbExecute(con, "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment,
                           dauer, ink_temp, state, clay, silt, klasse, soc_soil, long_name,
                           substrat_id, c_fom)
                         values (5, 1, 'silty', 'silty', 'experiment', 42, 20, -99, 15, 60,
                           'klasse', 5, 'silty', 1, 100)")
    DBI::dbAppendTable(con, "master_inkres", data.frame(id = 5L, time = series$time, s_ix = 5,
                                                        obsval = series$obsval))
  })
  prepare_pair(f, 5, "CENTURY")
  expect_equal(run_fit(f, "CENTURY", trtmnt = "5")$status, 0)

  # The fitted values reproduce the series to its scatter on USDA silt; 42
  # days determine flig well and ks only loosely.
  ref <- library_runs(f, "CENTURY", id = 5)
  expect_lt(sum(ref$residuals(ref$values)^2), 1.5 * scatter_ss)
  expect_equal(ref$values[["flig"]], truth[["flig"]], tolerance = 0.02)
  rs <- query(f, "select * from master_rslts where model = 'CENTURY' and id = 5 order by time")
  expect_equal(rs$predicted, ref$check$y0, tolerance = 1e-6)
  stat <- query(f, "select logLik, RMSE from master_res_stat where model = 'CENTURY' and id = 5")
  expect_rounded(stat$logLik, gauss_loglik(ref$residuals(ref$values)), 2, label = "logLik")
  # The stored RMSE is the fitted optimum's own: the fit's residuals give it.
  expect_rounded(stat$RMSE, sqrt(mean(ref$residuals(ref$values)^2)), 4, label = "RMSE")
  # On 60 % silt the stored silt's rates give another curve, more than twice
  # the scatter of 0.05 away: the test would see the old check run.
  expect_gt(max(abs(ref$check_stored_silt$y0 - ref$check$y0)), 0.1)
})
