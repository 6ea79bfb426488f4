# Independent fits for the replicate-jar and joint-fit tests: every problem of problems.csv
# fitted with the R model library and nls.lm within the bounds, from the script's start and
# eight random starts, the best optimum kept. A problem is one or more treatments sharing one
# parameter set; in mode "q10" each treatment's factor is TemFu(20)·Q10^((T − 20)/10) with Q10
# fitted in [1, 10], otherwise TemFu(T). Also the pure-error test of lack.csv by anova() of a
# straight line against the means per x, the jars of jars.csv by anova() of one line against a
# line per jar, and F tails of ftail.csv by pf().
#
# Usage: Rscript design_fit.R <source dir> <folder with the input files>
args <- commandArgs(trailingOnly = TRUE)
src <- normalizePath(args[1])
dir <- args[2]
source(file.path(src, "rscripts", "ensmodlib_4.r"))
suppressPackageStartupMessages(library(minpack.lm))

MODELS <- c("ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP")
quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}
num <- function(x) sprintf("%.17g", x)

problems <- read.csv(file.path(dir, "problems.csv"), stringsAsFactors = FALSE)
fixed <- read.csv(file.path(dir, "fixed.csv"), stringsAsFactors = FALSE)
vars <- read.csv(file.path(dir, "vars.csv"), stringsAsFactors = FALSE)

fit_one <- function(set) {
  rows <- problems[problems$set == set, ]
  model <<- rows$model[1]
  mode <- rows$mode[1]
  mod_id <- match(model, MODELS)
  f <- fixed[fixed$model == model, ]
  fix <- stats::setNames(f$pval, f$pname)
  v <- vars[vars$model == model, ]
  lower <- stats::setNames(v$minimum, v$pname)
  upper <- stats::setNames(v$maximum, v$pname)
  if (mode == "q10") {
    lower <- c(lower, Q10 = 1)
    upper <- c(upper, Q10 = 10)
  }
  own <- v$pname
  trts <- lapply(split(rows, rows$trt), function(r) {
    list(temp = r$temp[1], clay = r$clay[1], silt = r$silt[1], soc = r$soc[1], cfom = r$cfom[1],
         fix = k4tex(model, fix, r$clay[1], usda_schluff(r$clay[1], r$silt[1])),
         tl = data.frame(time = r$time, obsval = r$obs))
  })
  b20 <- quiet(TemFu(20))
  factors <- lapply(trts, function(t) quiet(TemFu(t$temp)))
  residuals <- function(p) {
    unlist(lapply(seq_along(trts), function(i) {
      t <- trts[[i]]
      temp_bat <<- if (mode == "q10") b20 * p[["Q10"]]^((t$temp - 20) / 10) else factors[[i]]
      ink_opt_soil(p[own], t$fix, t$tl, "FIT", mod_id, t$cfom, t$soc, t$clay, t$silt)
    }))
  }
  set.seed(1)
  starts <- c(list((upper - lower) / 2),
              lapply(1:8, function(k) lower + stats::runif(length(lower)) * (upper - lower)))
  best <- NULL
  for (s in starts) {
    names(s) <- names(lower)
    fit <- tryCatch(nls.lm(par = s, lower = lower, upper = upper, fn = residuals,
                           control = nls.lm.control(factor = 1, maxiter = 1000)),
                    error = function(e) NULL)
    if (!is.null(fit) && (is.null(best) || fit$deviance < best$deviance)) best <- fit
  }
  data.frame(set = set, rss = num(best$deviance),
             par = paste(names(best$par), num(best$par), sep = "=", collapse = ";"))
}

out <- do.call(rbind, lapply(unique(problems$set), fit_one))
write.csv(out, file.path(dir, "fits.csv"), row.names = FALSE, quote = FALSE)

lack <- read.csv(file.path(dir, "lack.csv"))
a <- anova(lm(y ~ x, data = lack), lm(y ~ factor(x), data = lack))
write.csv(data.frame(rss = num(a$RSS[1]), pe = num(a$RSS[2]), df_lof = a$Df[2],
                     df_pe = a$Res.Df[2], F = num(a$F[2]), p = num(a$`Pr(>F)`[2])),
          file.path(dir, "anova.csv"), row.names = FALSE, quote = FALSE)

jars <- read.csv(file.path(dir, "jars.csv"))
j <- anova(lm(y ~ x, data = jars), lm(y ~ x * factor(jar), data = jars))
write.csv(data.frame(rss_pooled = num(j$RSS[1]), rss_jars = num(j$RSS[2]), df1 = j$Df[2],
                     df2 = j$Res.Df[2], F = num(j$F[2]), p = num(j$`Pr(>F)`[2])),
          file.path(dir, "jars_anova.csv"), row.names = FALSE, quote = FALSE)

tails <- read.csv(file.path(dir, "ftail.csv"))
tails$p <- num(pf(tails$f, tails$d1, tails$d2, lower.tail = FALSE))
write.csv(tails, file.path(dir, "ftail_r.csv"), row.names = FALSE, quote = FALSE)
