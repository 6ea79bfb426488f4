# Runs the testthat files of tests/rscripts whose names match a filter and
# exits non-zero when any expectation fails or a test raises an error.
#
# Usage: Rscript run_tests.R <source dir> [filter]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript run_tests.R <source dir> [filter]")
source_dir <- normalizePath(args[1], mustWork = TRUE)
filter <- if (length(args) >= 2) args[2] else NULL
Sys.setenv(TARNO_SOURCE_DIR = source_dir)

results <- testthat::test_dir(
  file.path(source_dir, "tests", "rscripts"),
  filter = filter,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
# testthat leaves an empty snapshot folder behind in the source tree.
snaps <- file.path(source_dir, "tests", "rscripts", "_snaps")
if (dir.exists(snaps) && length(list.files(snaps)) == 0) unlink(snaps, recursive = TRUE)
# Count failures and errors ourselves so that the exit status never depends on
# the reporter's options.
df <- as.data.frame(results)
bad <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", sum(df$passed), bad))
if (nrow(df) == 0 || bad > 0) quit(status = 1)
