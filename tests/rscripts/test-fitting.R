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
