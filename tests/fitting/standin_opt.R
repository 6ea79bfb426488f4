# Stand-in for the fitting script in the fitting tests: takes the same five arguments and
# writes its marker (optresult.csv or TARNO_MARKER) in the same format, but fits nothing. It records each call in calls.txt
# in its current folder; by model code it fails (CTOOL) or waits to be ended (ROTHC).
#
# A file standin_mode in the current folder makes it act as the script would in one of the
# ways a fit ends (the pair's rows written with values that change from call to call):
#   store       writes the rows a completed fit writes, then the marker
#   die:<step>  writes the rows up to <step> and is killed: varprm (the -111 marks and the
#               fitted values), series (and the simulated series), statistics (and the
#               statistics row: all but the marker), transaction (all rows in one transaction
#               that never commits)
#   abort       says what R said on a full disk and aborts
#   refuse      marks the parameters -111 and stops with an error, as for a t_max without
#               observations
#   full        writes rows until the database file may grow no more ("disk full")
#   wait        waits to be ended
a <- commandArgs(trailingOnly = TRUE)
wpth <- a[1]
model <- a[3]
trtmnt <- a[4]
t_max <- as.numeric(a[5])
marker_name <- Sys.getenv("TARNO_MARKER", "optresult.csv")
mode <- if (file.exists("standin_mode")) readLines("standin_mode", n = 1, warn = FALSE) else ""

# What the window must have done before the call: `out` made, the marker deleted, the model
# library written beside the script.
seen <- c(paste0("out=", dir.exists(paste0(wpth, "out"))),
          paste0("marker=", file.exists(paste0(wpth, marker_name))),
          paste0("library=", file.exists(paste0(wpth, "ensmodlib_4.r"))))
if (file.exists("standin_inspect")) {
  con <- DBI::dbConnect(RSQLite::SQLite(), a[2])
  current <- DBI::dbGetQuery(con, "select ID as cur from master_treatments where state = -1")$cur
  rows <- DBI::dbGetQuery(con, "select count(*) n from cink_varprm where id = ? and model = ?",
                          params = list(as.integer(trtmnt), model))$n
  DBI::dbDisconnect(con)
  seen <- c(seen, paste0("current=", paste(current, collapse = ",")), paste0("rows=", rows))
}
cat(paste(c(length(a), a, seen), collapse = "\t"), "\n", sep = "", file = "calls.txt",
    append = TRUE)
call_no <- length(readLines("calls.txt"))

kill_self <- function(signal) {
  system(paste("kill", signal, Sys.getpid()))
  Sys.sleep(60)
}

if (identical(model, "CTOOL")) stop("no convergence in the stand-in")
if (identical(model, "ROTHC") || identical(mode, "wait")) {
  writeLines(as.character(Sys.getpid()), "pid.txt")
  Sys.sleep(300)
}
if (identical(mode, "abort")) {
  # The last lines R printed on a full disk before the C library ended it.
  message("Saving 7 x 7 in image")
  message("double free or corruption (!prev)")
  kill_self("-ABRT")
}

if (mode != "") {
  con <- DBI::dbConnect(RSQLite::SQLite(), a[2])
  id <- as.integer(trtmnt)
  step <- sub("^die:", "", mode)
  if (identical(mode, "full")) {
    # The file may grow by not a single page more: the next page it needs fails as on a full
    # disk, whatever the free space of the test machine.
    pages <- DBI::dbGetQuery(con, "pragma page_count")[[1]]
    DBI::dbExecute(con, paste("pragma max_page_count =", pages))
  }
  if (identical(step, "transaction")) DBI::dbBegin(con)
  pnames <- DBI::dbGetQuery(con, "select pname from cink_varprm where ID = ? and model = ?
                                  order by rowid", params = list(id, model))$pname
  for (p in pnames) {
    DBI::dbExecute(con, "update cink_varprm set error = -111 where pname = ? and ID = ? and
                         model = ?", params = list(p, id, model))
  }
  if (identical(mode, "refuse")) stop("treatment ", id, " has no observations up to t_max = 0")
  for (i in seq_along(pnames)) {
    DBI::dbExecute(con, "update cink_varprm set pval = ?, error = ?, tmax = ? where pname = ?
                         and ID = ? and model = ?",
                   params = list(0.1 * call_no + 0.01 * i, 0.001 * call_no, t_max, pnames[i], id,
                                 model))
  }
  if (identical(step, "varprm")) kill_self("-KILL")
  DBI::dbExecute(con, "delete from master_rslts where model = ? and id = ?",
                 params = list(model, id))
  if (identical(mode, "full")) {
    DBI::dbExecute(con, "with recursive n(i) as (select 0 union all select i + 1 from n
                         where i < 100000) insert into master_rslts (time, observed, predicted,
                         model, id) select i, 2 * i, i, ?, ? from n", params = list(model, id))
  }
  times <- c(0, 1, 2)
  series <- data.frame(time = times, observed = 2 * times, predicted = call_no * times,
                       y1 = 100 - times, y2 = times / 2, y3 = NA_real_, y4 = NA_real_,
                       y5 = NA_real_, model = model, id = id)
  DBI::dbAppendTable(con, "master_rslts", series)
  if (identical(step, "series")) kill_self("-KILL")
  DBI::dbExecute(con, "delete from master_res_stat where model = ? and id = ?",
                 params = list(model, id))
  DBI::dbExecute(con, "insert into master_res_stat (model, id, AIC, RMSE, RRMSE, loglik, PHUM,
                       MHUM, THUM, tmax) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 params = list(model, id, call_no, 0.5 * call_no, 0.25, -call_no, 0.3, 0.4, 0,
                               t_max))
  if (step %in% c("statistics", "transaction")) kill_self("-KILL")
  DBI::dbDisconnect(con)
}

write.csv(data.frame(model = model, trtmnt = trtmnt, opterr = "RMSE=1.25"),
          paste0(wpth, marker_name))
