# Stand-in for the fitting script in the fitting window's tests: takes the same five arguments
# and writes optresult.csv in the same format, but fits nothing. It records each call in
# calls.txt in its current folder; by model code it fails (CTOOL) or waits to be ended (ROTHC).
a <- commandArgs(trailingOnly = TRUE)
wpth <- a[1]
model <- a[3]
trtmnt <- a[4]

# What the window must have done before the call: `out` made, the marker deleted, the model
# library written beside the script.
seen <- c(paste0("out=", dir.exists(paste0(wpth, "out"))),
          paste0("marker=", file.exists(paste0(wpth, "optresult.csv"))),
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

if (identical(model, "CTOOL")) stop("no convergence in the stand-in")
if (identical(model, "ROTHC")) {
  writeLines(as.character(Sys.getpid()), "pid.txt")
  Sys.sleep(300)
}
write.csv(data.frame(model = model, trtmnt = trtmnt, opterr = "RMSE=1.25"),
          paste0(wpth, "optresult.csv"))
