# TARNO fitting script: fits one model to one treatment of an experiment
# database and stores the fitted values, the simulated series and the statistics.
#
# Usage: Rscript c_inkub_opt15.R <working folder/> <database> <model> <treatment id> <t_max>
#
# The working folder holds ensmodlib_4.r and the folder `out` and receives the
# marker (optresult.csv, or the name in TARNO_MARKER), which is written last: its
# presence tells the fitting window that every step before it succeeded. Any error ends the script before
# the marker exists, and the fit's rows are stored in one transaction, so that
# a pair never holds the rows of two fits.

# --- Start and arguments ------------------------------------------------------

args <- commandArgs(trailingOnly = TRUE)
options(warn = -1)
wpth <- args[1]
dbnm <- args[2]
model <- args[3]
trtmnt <- args[4]
t_max <- args[5]

print("argumente")
print("**************")
for (a in list(wpth, dbnm, model, trtmnt, t_max)) print(a)
print("?")
print("**************")

# The arguments are checked before the database is touched.
if (is.na(wpth) || is.na(dbnm) || is.na(model)) {
  stop("usage: Rscript c_inkub_opt15.R <working folder> <database> <model> <treatment id> <t_max>")
}
if (!is.na(trtmnt) && trtmnt != "" && !grepl("^[0-9]+$", trtmnt)) {
  stop("the treatment id must be a whole number, not '", trtmnt, "'")
}
if (is.na(t_max) || !grepl("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$", t_max) ||
    !is.finite(as.numeric(t_max))) {
  stop("t_max must be a number, not '", t_max, "'")
}
t_max <- as.numeric(t_max)
# The marker's name: a program gives each run its own, so that two programs fitting in one
# folder never read each other's; a bare file name only.
marker_name <- Sys.getenv("TARNO_MARKER", "optresult.csv")
if (marker_name == "" || basename(marker_name) != marker_name) {
  stop("TARNO_MARKER must be a file name, not '", marker_name, "'")
}
# RSQLite would create an empty database for a wrong path.
if (!file.exists(dbnm)) stop("no experiment database at '", dbnm, "'")

library(DBI)
library(RSQLite)
library(deSolve)
library(minpack.lm)
library(Metrics)
library(ggplot2)
con <- dbConnect(RSQLite::SQLite(), dbnm)
print(con)

# Log-likelihood of a minpack.lm fit from its final residuals.
logLik.nls.lm <- function(object, REML = FALSE, ...) {
  res <- object$fvec
  N <- length(res)
  val <- -N * (log(2 * pi) + 1 - log(N) + log(sum(res^2))) / 2
  attr(val, "df") <- 1L + length(coef(object))
  attr(val, "nobs") <- attr(val, "nall") <- N
  class(val) <- "logLik"
  val
}

# The model index is the position in this list; the library's soil pool
# counts follow the same order.
mods <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")
mod_id <- match(model, mods)
if (is.na(mod_id)) stop("unknown model code '", model, "'")

if (is.na(trtmnt) || trtmnt == "") {
  if (is.na(trtmnt)) {
    print("trtmnt ist na")
    cur <- dbGetQuery(con, "select id as trtmnt_id  from master_treatments where state= -1")
  } else {
    print("no treatment in args")
    cur <- dbGetQuery(con, "select id trtmnt_id  from master_treatments where state= -1")
  }
  if (nrow(cur) == 0) stop("no treatment is marked as the current one (state -1)")
  trtmnt <- as.character(cur$trtmnt_id[1])
}
trt_id <- as.integer(trtmnt)

# The log: everything printed from here on goes to out/rout<id><model>.txt.
sep <- if (substr(wpth, 1, 1) == "/") "/" else "\\"
outdir <- paste0(wpth, "out", sep)
logfile <- paste0(outdir, "rout", trtmnt, model, ".txt")
print(logfile)
sink(logfile)
print("=**************=")
print(wpth)
print(dbnm)
print(model)
print(mod_id)
print(trtmnt)
print(t_max)
print("-**************-")
print("current treatment:")
print(trtmnt)

source(paste0(wpth, "ensmodlib_4.r"))
print("MODELCODES LOADED")

sql_trt <- paste(
  "select master_treatments.ID, master_substrate.Substrate, clay, silt, soc_soil, c_fom,",
  "master_treatments.ink_temp, master_treatments.experiment, master_treatments.long_name",
  "from master_treatments inner join master_substrate",
  "on master_substrate.substrat_id = master_treatments.substrat_id",
  "where master_treatments.ID = ?")
print(sql_trt)
trt <- dbGetQuery(con, sql_trt, params = list(trt_id))
print(trt)
# A treatment whose substrate is missing has no row; the script goes on to
# mark the parameters and stops before the first simulation.
have_trt <- nrow(trt) == 1
clay <- trt$clay[1]
silt <- trt$silt[1]
soc_soil <- trt$soc_soil[1]

temp_bat <- if (have_trt) TemFu(trt$ink_temp) else NA_real_
print("bat")
print(temp_bat)
cfom <- trt$c_fom[1]

# --- Treatment parameters -------------------------------------------------------

# The start value of a fitted parameter is half the width of its range.
sql_prm <- paste(
  "select pname, model, maximum, minimum, pval, -99 as trtmnt_id",
  "from cink_fixprm where model = ?",
  "union",
  "select pname, model, MAXIMUM as maximum, MINIMUM as minimum,",
  "(MAXIMUM - MINIMUM) / 2 as pval, ID as trtmnt_id",
  "from cink_varprm where model = ? and ID = ?")
print(sql_prm)
pr <- dbGetQuery(con, sql_prm, params = list(model, model, trt_id))
print(pr)
vr <- pr[pr$trtmnt_id != -99, ]
fr <- pr[pr$trtmnt_id == -99, ]
varprm <- setNames(vr$pval, vr$pname)
plowlim <- setNames(vr$minimum, vr$pname)
puplim <- setNames(vr$maximum, vr$pname)
fixprm <- setNames(fr$pval, fr$pname)
print("varprm")
print(varprm)
print("plowlim")
print(plowlim)
print("puplim")
print(puplim)
print("fixprm")
print(fixprm)

print("tex adapt")
if (have_trt) fixprm <- k4tex(model, fixprm, clay, usda_schluff(clay, silt))
print(fixprm)
print("ok1")

# --- Working table and markers ---------------------------------------------------

dbExecute(con, " drop table if exists inkb_rslt")
dbExecute(con, paste(
  "create table inkb_rslt as",
  "select time, s_ix, obsval, -77.77777 as modres",
  "from master_treatments inner join master_inkres",
  "on master_treatments.id = master_inkres.ID",
  "where master_treatments.ID = ? and time <= ?",
  "order by time"), params = list(trt_id, t_max))
print("reset result table")
dbExecute(con, " update inkb_rslt set modres=-88")

# -111 marks a parameter whose fit has not completed.
sql_mark <- "update cink_varprm set error = -111 where pname = ? and ID = ? and model = ?"
print(length(varprm))
for (pn in names(varprm)) {
  print(paste(sql_mark, "--", pn, trt_id, model))
  dbExecute(con, sql_mark, params = list(pn, trt_id, model))
}

# Observations without a value take no part in the fit, the check run or the
# statistics.
sql_obs <- paste(" select time, obsval from inkb_rslt where s_ix=5",
                 "and obsval is not null order by time asc")
print("get observed parms")
tl <- dbGetQuery(con, sql_obs)
print(varprm)
print(plowlim)
print(puplim)
print(trt)

# --- Fit --------------------------------------------------------------------------

if (!have_trt) {
  stop("treatment ", trtmnt, " was not found together with its substrate")
}
if (nrow(tl) == 0) stop("treatment ", trtmnt, " has no observations up to t_max = ", t_max)

# A trial evaluation: an error in the model setup ends the script here.
invisible(ink_opt_soil(varprm, fixprm, tl, "FIT", 7, cfom, soc_soil, clay, silt))

fit <- nls.lm(par = varprm, lower = plowlim, upper = puplim, fn = ink_opt_soil,
              control = nls.lm.control(factor = 1, maxiter = 1000),
              fixprm = fixprm, tl = tl, modus = "FIT", mod_id = mod_id,
              mfom = cfom, msoc = soc_soil, clay = clay, silt = silt)
print(fit)
print("success ?")
print(fit$info)
print(coef(fit))

# Standard errors need an invertible Hessian and a positive residual degree of
# freedom; without them the termination code is stored in their place.
sfit <- tryCatch(summary(fit), error = function(e) NULL)
parm_avail <- 0
if (!is.null(sfit)) {
  ct <- coef(sfit)
  if (all(is.finite(ct[, 1])) && all(is.finite(ct[, 2]))) parm_avail <- 1
}

# The fitted values, the series and the statistics row are committed together
# at the end: an error rolls them back here, and SQLite rolls back the open
# transaction of an R that was killed, so the pair keeps its earlier rows
# whole. The -111 marks and inkb_rslt above are working marks and stay outside.
dbBegin(con)
withCallingHandlers({
  sql_save <- "update cink_varprm set pval = ?, error = ?, tmax = ? where pname = ? and ID = ? and model = ?"
  for (i in seq_along(coef(fit))) {
    pn <- names(coef(fit))[i]
    if (parm_avail == 1) {
      print(sfit)
      value <- coef(sfit)[i, 1]
      err <- coef(sfit)[i, 2]
    } else {
      value <- coef(fit)[[i]]
      err <- fit$info
    }
    print(paste(sql_save, "--", value, err, t_max, pn, trt_id, model))
    if (!is.finite(value) || !is.finite(err)) {
      stop("fitted value or error of ", pn, " is not a finite number", call. = FALSE)
    }
    dbExecute(con, sql_save, params = list(value, err, t_max, pn, trt_id, model))
  }
  print("varparm saved")

  # --- Check simulation --------------------------------------------------------------

  tl <- dbGetQuery(con, sql_obs)
  modlist <- dbGetQuery(con, "select * from master_mod_list where model = ?", params = list(model))
  trtmnt_name <- dbGetQuery(con, "select trtmnt from master_treatments where ID = ?",
                            params = list(trt_id))$trtmnt[1]

  sql_prm2 <- paste(
    "select pname, model, pval, 0 as error, -99 as trtmnt_id",
    "from cink_fixprm where model = ?",
    "union",
    "select pname, model, PVAL as pval, error, ID as trtmnt_id",
    "from cink_varprm where model = ? and ID = ?")
  pr2 <- dbGetQuery(con, sql_prm2, params = list(model, model, trt_id))
  # Fitted values first: the library takes the first of two equally named values.
  pr2 <- pr2[order(pr2$trtmnt_id == -99), ]
  prmval <- setNames(pr2$pval, pr2$pname)
  prmerr <- setNames(pr2$error, pr2$pname)
  vpr <- pr2[pr2$trtmnt_id != -99, ]
  varprm <- setNames(vpr$pval, vpr$pname)
  print("prmval")
  print(prmval)
  print("prmerr")
  print(prmerr)
  print("varprm")
  print(varprm)

  ymax <- 100
  vpr$ptxt <- paste0(vpr$pname, "=", round(vpr$pval, 4))
  vpr$xv <- 0.5 * ymax
  vpr$yv <- 0.25 * ymax + 0.1 * ymax * seq_len(nrow(vpr))

  # The check run adapts with the same USDA silt as the fit, so that the stored
  # series, statistics and PHUM belong to the fitted optimum.
  prmval <- k4tex(model, prmval, clay, usda_schluff(clay, silt))
  print("tex2")
  print(prmval)

  res <- ink_opt_soil(prmval, NA, tl, "CHECK", mod_id, cfom, soc_soil, clay, silt)
  print(head(res))

  # --- Humification coefficient -------------------------------------------------------

  # A short run over 51 steps of 0.000001 day, so that the humus pools are not
  # yet degraded: the largest ratio of humus gained to fresh matter lost is the
  # humified share of the decomposing substrate. The run starts from the
  # substrate alone: the soil's own carbon is no humified substrate, and its
  # turnover would otherwise count against the humus gain.
  hl <- data.frame(time = (0:50) * 0.000001, obsval = NA_real_)
  hres <- ink_opt_soil(prmval, NA, hl, "CHECK", mod_id, cfom, 0, clay, silt)
  ys <- paste0("y", 1:5)
  hres$cc <- hres$y0 + rowSums(hres[, ys])
  fom_pools <- ys[unlist(modlist[1, ys]) == 0]
  hres$fom <- rowSums(hres[, fom_pools, drop = FALSE])
  hres$hum <- hres$cc - hres$y0 - hres$fom
  # Humus that falls while fresh matter decomposes (CENTURY's structural pool
  # holding most of the substrate, for one) has no humified share to give.
  # The fit itself has converged and stands; only PHUM, MHUM and THUM stay
  # empty, and the marker says why.
  hum_falls <- FALSE
  if (hres$hum[1] == hres$cc[1]) {
    # No fresh organic matter at the start: the substrate is humus already.
    hres$peta <- 1
  } else {
    hres$dhum <- c(0, diff(hres$hum))
    hres$dfom <- c(0, -diff(hres$fom))
    hres$d_hum <- hres$dhum >= 0
    hum_falls <- !all(hres$d_hum)
    hres$peta <- hres$dhum / hres$dfom
  }
  print("humuskoeffizient")
  print(head(hres))
  print(hres)
  vphum <- max(hres$peta, na.rm = TRUE)
  fphum <- hres$hum[1] / cfom
  phum <- if (hum_falls) NA_real_ else fphum + (1 - fphum) * vphum
  print(phum)
  phum <- round(phum, 3)
  print(phum)
  mhum <- if (hum_falls) NA_real_ else round(max(hres$hum / 100), 2)
  # The first of several times that share the largest humus content.
  thum <- if (hum_falls) NA_real_ else round(hres$time[which.max(hres$hum)], 2)

  # --- Simulated series ----------------------------------------------------------------

  names(res) <- c("time", "observed", "predicted", "y1", "y2", "y3", "y4", "y5")
  res$model <- model
  res$id <- trt_id
  sql_del <- "delete from master_rslts where model = ? and id = ?"
  print(paste(sql_del, "--", model, trt_id))
  dbExecute(con, sql_del, params = list(model, trt_id))
  dbAppendTable(con, "master_rslts", res)
  print("ok2")

  # --- Statistics -----------------------------------------------------------------------

  n <- nrow(res)
  rss <- sum((res$observed - res$predicted)^2)
  RMSE <- round(rmse(res$observed, res$predicted), 4)
  RRSE <- round(rrse(res$observed, res$predicted), 4)
  AIC <- round(2 * nrow(vpr) + n * log(rss / n), 2)
  loglik <- round(as.numeric(logLik(fit)), 2)
  ll_txt <- paste0("LogLik=", loglik)
  print(rmse(res$observed, res$predicted))
  print("ok3")

  # --- Figure ------------------------------------------------------------------------------

  fig <- ggplot(res, aes(x = time, y = observed)) +
    geom_point() +
    geom_line(aes(y = predicted), colour = "blue") +
    annotate("text", x = 50, y = 15, label = trtmnt_name) +
    annotate("text", x = 50, y = 10, label = model) +
    annotate("text", x = 50, y = 20, label = paste0("RMSE=", RMSE)) +
    annotate("text", x = 100, y = 15, label = paste0("RRSE=", RRSE)) +
    annotate("text", x = 105, y = 5, label = paste0("AIC=", AIC)) +
    annotate("text", x = 100, y = 0.1, label = ll_txt) +
    annotate("text", x = 100, y = 20, label = paste0("cHUM=", format(phum, nsmall = 3))) +
    geom_text(data = vpr, aes(x = xv, y = yv, label = ptxt), inherit.aes = FALSE) +
    scale_x_continuous(limits = c(0, 200)) +
    scale_y_continuous(limits = c(0, ymax))
  # Characters that a Windows file name may not hold become underscores.
  safe_name <- gsub('[\\\\/:*?"<>|\\x01-\\x1f]', "_", as.character(trtmnt_name), perl = TRUE)
  print(safe_name)
  print("ok4")
  figfile <- paste0(outdir, model, "_", trtmnt, "_", safe_name, ".jpg")
  print(figfile)
  ggsave(figfile, plot = fig, device = "jpeg")
  print("ok5")

  # --- Statistics row and commit --------------------------------------------------------------

  dbExecute(con, "delete from master_res_stat where model = ? and id = ?",
            params = list(model, trt_id))
  stats_row <- c(AIC = AIC, RMSE = RMSE, RRMSE = RRSE, loglik = loglik, PHUM = phum,
                 MHUM = mhum, THUM = thum, tmax = t_max)
  sql_stat <- paste(
    "insert into master_res_stat (model, id, AIC, RMSE, RRMSE, loglik, PHUM, MHUM, THUM, tmax)",
    "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
  print(paste(sql_stat, "--", model, trt_id, paste(stats_row, collapse = " ")))
  # Empty humus figures are stored as NULL; every other statistic must be a number.
  bad <- !is.finite(stats_row) &
    !(hum_falls & names(stats_row) %in% c("PHUM", "MHUM", "THUM"))
  if (any(bad)) {
    stop("statistics that are not finite numbers: ",
         paste(names(stats_row)[bad], collapse = ", "), call. = FALSE)
  }
  dbExecute(con, sql_stat, params = c(list(model, trt_id), as.list(unname(stats_row))))
  dbCommit(con)
}, error = function(e) try(dbRollback(con), silent = TRUE))

# --- Completion -------------------------------------------------------------------------------

# The marker is written under another name and renamed, so that it never
# exists half written.
opterr <- paste0("RMSE=", RMSE)
if (hum_falls) opterr <- paste(opterr, "PHUM empty: the humus content falls in the short run")
marker <- data.frame(model = model, trtmnt = as.character(trtmnt), opterr = opterr)
tmp_marker <- paste0(wpth, marker_name, ".part")
write.csv(marker, tmp_marker)
if (!file.rename(tmp_marker, paste0(wpth, marker_name))) {
  stop("could not write ", marker_name)
}

print("ok")
sink()
dbDisconnect(con)
