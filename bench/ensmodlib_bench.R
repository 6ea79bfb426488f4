# Benchmark of the model library: median wall time of one ink_opt_soil "FIT"
# evaluation per model on an 11-point series, with the reference parameters.
#
# Usage: Rscript bench/ensmodlib_bench.R [repetitions]

args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
root <- normalizePath(file.path(dirname(script), ".."))
reps <- as.integer(commandArgs(trailingOnly = TRUE)[1])
if (is.na(reps)) reps <- 200

source(file.path(root, "rscripts", "ensmodlib_4.r"))

# Reference parameters from the template database, read without writing to it.
con <- DBI::dbConnect(RSQLite::SQLite(), file.path(root, "resources", "template.sqlite"),
                      flags = RSQLite::SQLITE_RO)
read_prm <- function(sql, m) {
  r <- DBI::dbGetQuery(con, sql, params = list(m))
  stats::setNames(r[[2]], r[[1]])
}

mods <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")
tl <- data.frame(time = 0:10, obsval = c(0, 8, 15, 21, 26, 30, 33, 36, 38, 40, 41))
clay <- 15
silt <- 40
msoc <- 1.2

cat(sprintf("ink_opt_soil FIT, 11 times, %d evaluations per model (R %s, deSolve %s)\n",
            reps, getRversion(), packageVersion("deSolve")))
cat(sprintf("%-8s %12s %12s\n", "model", "median ms", "evals/s"))
for (i in seq_along(mods)) {
  model <- mods[i]
  varprm <- read_prm("select pname, PVAL from cink_varprm_tmpl where model = ? order by rowid",
                     model)
  fixprm <- read_prm("select pname, pval from cink_fixprm where model = ? order by rowid", model)
  utils::capture.output(temp_bat <- TemFu(20))
  fixprm <- k4tex(model, fixprm, clay, usda_schluff(clay, silt))
  # One warm-up call so that the first timing does not include lazy loading.
  ink_opt_soil(varprm, fixprm, tl, "FIT", i, 100, msoc, clay, silt)
  t <- numeric(reps)
  for (r in seq_len(reps)) {
    t0 <- Sys.time()
    ink_opt_soil(varprm, fixprm, tl, "FIT", i, 100, msoc, clay, silt)
    t[r] <- as.numeric(Sys.time() - t0, units = "secs")
  }
  med <- stats::median(t) * 1000
  cat(sprintf("%-8s %12.2f %12.0f\n", model, med, 1000 / med))
}
DBI::dbDisconnect(con)
