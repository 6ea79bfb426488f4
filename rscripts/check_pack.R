# Checks whether one R package is installed: prints its name, then TRUE or FALSE.
# Run as: R CMD Rscript check_pack.R <package>
rm(list = ls())
pkg <- commandArgs(trailingOnly = TRUE)[1]
print(pkg)
print(any(pkg == rownames(installed.packages())))
