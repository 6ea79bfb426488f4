# Checks whether R packages are installed, all in one R process: for each package named on the
# command line, prints its name, then TRUE or FALSE.
# Run as: R CMD Rscript check_pack.R <package> [<package> ...]
rm(list = ls())
installed <- rownames(installed.packages())
for (pkg in commandArgs(trailingOnly = TRUE)) {
  print(pkg)
  print(any(pkg == installed))
}
