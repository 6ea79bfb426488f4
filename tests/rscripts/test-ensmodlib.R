# Tests of the model library ensmodlib_4.r: temperature and texture functions,
# the seven models' equations, pool initialisation and inkubation simulation.
local_edition(3)

# --- Loading ----------------------------------------------------------------

test_that("the library loads in a bare Rscript, attaches deSolve and defines only its functions", {
  lib <- file.path(tarno_source_dir(), "rscripts", "ensmodlib_4.r")
  code <- sprintf(
    "source('%s'); cat('deSolve' %%in%% .packages(), sort(ls()), sep = '\\n')", lib)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE)
  expect_null(attr(out, "status"))
  expected <- c(
    "TemFu", "k4tex", "txtinterpol", "usda_schluff", "usda_sand", "FAT",
    "trd_ruehlmann", "tsd_ruehlmann", "mp_vereecken", "h2the", "get_pwp", "get_fc",
    "calc_cif", "get_cif", "INKUB", "icbm_dyn", "yasso_dyn", "ccb_dyn", "cnp_dyn",
    "ctool_dyn", "rothc_dyn", "century_dyn", "ink_opt_soil", "soc_ini",
    "init_som_pools", "ink_pred", "get_soc_acc", "get_soc_ss", "ss_calculation",
    "get_modprm")
  expect_equal(out[1], "TRUE")
  expect_setequal(out[-1], expected)
})

# --- Temperature factor -----------------------------------------------------

test_that("TemFu gives every model's factor at 20 and 35 degrees C", {
  cases <- read.table(header = TRUE, colClasses = "character", text = "
    model   temp figure
    CCB     20   0.32860
    CNP     20   0.32860
    ICBM    20   0.49582
    ROTHC   20   0.0077301
    YASSO   20   0.0106745
    CTOOL   20   0.0074254
    CENTURY 20   0.0015229
    ICBM    35   1.31774
    ROTHC   35   0.0157712
    YASSO   35   0.0141945
    CTOOL   35   0.0141097
    ROTHC2  20   0.0077301
    YASSO9  20   0.0106745
    CTOOLX  20   0.0074254")
  for (i in seq_len(nrow(cases))) {
    local_run(cases$model[i])
    expect_digits(quietly(TemFu(as.numeric(cases$temp[i]))), cases$figure[i],
                  label = paste(cases$model[i], cases$temp[i]))
  }
  exact <- list(list("CCB", 35, 1), list("CNP", 35, 1), list("CENTURY", 35, 1 / 365),
                list("CENTURY", 45, 0), list("ICBM", -3.8, 0))
  for (e in exact) {
    local_run(e[[1]])
    expect_equal(quietly(TemFu(e[[2]])), e[[3]], tolerance = 1e-14, label = e[[1]])
  }
})

test_that("TemFu prints its line, grows past the optimum and gives NA for unknown codes", {
  local_run("CNP")
  expect_output(TemFu(20), "^TemFu4CNP$")
  expect_gt(quietly(TemFu(40)), 1)
  local_run("ICBM")
  expect_gt(quietly(TemFu(31)), 1)
  expect_gt(quietly(TemFu(-10)), 0)
  for (code in c("CENTURY2", "FOO", "")) {
    local_run(code)
    expect_identical(quietly(TemFu(20)), NA_real_)
  }
  local_run("YASSO")
  expect_true(is.na(quietly(TemFu(NA))))
})

test_that("TemFu stops for CENTURY above 45 degrees C instead of returning NaN", {
  local_run("CENTURY")
  expect_error(quietly(TemFu(45.5)), "CENTURY temperature function is undefined above 45")
  expect_true(is.na(quietly(TemFu(NA_real_))))
})

# --- Texture ----------------------------------------------------------------

test_that("k4tex leaves every reference value unchanged without clay and silt", {
  for (m in MODELS) {
    p <- ref_prm(m)
    q <- k4tex(m, p, 0, 0)
    expect_named(q, names(p))
    # The stored h is 1/6.7615 to seven decimals.
    expect_equal(q[names(q) != "h"], p[names(p) != "h"], tolerance = 1e-12, label = m)
  }
  expect_digits(k4tex("CTOOL", ref_prm("CTOOL"), 0, 0)[["h"]], "0.1478962")
})

test_that("k4tex sets the CTOOL humified share from clay whatever is stored", {
  p <- k4tex("CTOOL", ref_prm("CTOOL", h = 0.5), 0, 0)
  expect_digits(p[["h"]], "0.1478962")
  p <- k4tex("CTOOL", ref_prm("CTOOL"), 30, 10)
  expect_digits(p[["h"]], "0.2302929")
  expect_equal(p[names(p) != "h"], ref_prm("CTOOL")[names(p) != "h"])
})

test_that("k4tex for ROTHC makes the CO2 : BIO+HUM ratio follow clay and keeps the decay rates", {
  p0 <- ref_prm("ROTHC")
  p <- k4tex("ROTHC", p0, 30, 10)
  x <- function(clay) 1.67 * (1.85 + 1.6 * exp(-0.0786 * clay))
  groups <- list(c("k10", "k13", "k14"), c("k20", "k23", "k24"),
                 c("k30", "k34"), c("k40", "k43"))
  for (g in groups) {
    ratio <- function(v) v[[g[1]]] / sum(v[g[-1]])
    expect_equal(ratio(p) / ratio(p0), x(30) / 5.7615, tolerance = 1e-12, label = g[1])
  }
  # DPM and RPM decay as fast as without clay (the stored rates hold the
  # clay-0 ratio to about five digits).
  for (g in groups[1:2]) {
    expect_equal(sum(p[g]), sum(p0[g]), tolerance = 1e-4, label = g[1])
  }
  untouched <- c("fh", "t_lag", "fbio")
  expect_equal(p[untouched], p0[untouched])
})

test_that("k4tex adapts the CENTURY active and slow rates to clay and USDA silt", {
  p0 <- ref_prm("CENTURY")
  cases <- read.table(header = TRUE, colClasses = "character", text = "
    name figure
    k30  2.326875
    k34  2.1927375
    k35  0.0428875
    k43  0.08904
    k45  0.00096")
  for (cc in c("CENTURY", "CENTURY2")) {
    p <- k4tex(cc, p0, 20, 30)
    for (i in seq_len(nrow(cases))) {
      expect_digits(p[[cases$name[i]]], cases$figure[i], label = paste(cc, cases$name[i]))
    }
    same <- setdiff(names(p0), cases$name)
    expect_equal(p[same], p0[same])
  }
})

test_that("k4tex changes nothing for the models without a texture rule", {
  for (m in c("ICBM", "YASSO", "CCB", "CNP", "ROTHC2")) {
    base <- if (m == "ROTHC2") "ROTHC" else m
    expect_identical(k4tex(m, ref_prm(base), 40, 30), ref_prm(base), label = m)
  }
})

test_that("USDA silt and sand follow the German texture, with the sand floor", {
  expect_digits(usda_schluff(6, 6), "5.59807")
  expect_digits(usda_sand(6, 6), "88.40193")
  expect_equal(usda_sand(60, 45), 0.00000001)
  expect_equal(usda_schluff(0, 0), 0)
  expect_true(is.na(usda_sand(NA, 6)))
})

test_that("the pedotransfer chain gives bulk and particle density, the water contents and the CIF", {
  expect_digits(trd_ruehlmann(0, 6, 0.13), "1.71973")
  expect_digits(tsd_ruehlmann(0, 6, 0.13), "2.66834")
  # A non-zero site coefficient or mineral density is used as given.
  expect_equal(trd_ruehlmann(0.001, 6, 0), 2.684 + 0.140943)
  expect_equal(tsd_ruehlmann(2.65, 6, 0), 2.65)
  expect_lt(tsd_ruehlmann(2.65, 6, 5), 2.65)
  pv <- 100 * (1 - trd_ruehlmann(0, 6, 0.13) / tsd_ruehlmann(0, 6, 0.13))
  expect_digits(pv, "35.551", label = "pore volume")
  expect_digits(get_fc(6, 6, 0.13), "26.185", label = "field capacity")
  expect_digits(get_pwp(6, 6, 0.13), "4.717", label = "wilting point")
  expect_digits(get_cif(6, 6, 0.13), "0.34291", label = "cif")
  expect_equal(get_cif(6, 6, 0.13),
               calc_cif(pv, get_fc(6, 6, 0.13), get_pwp(6, 6, 0.13), 500, 12, 5))
})

# --- Equations --------------------------------------------------------------

test_that("every model is still before and at t_lag and turns over after it", {
  for (m in MODELS) {
    local_run(m, temp_bat = 0.5)
    p <- ref_prm(m, t_lag = 5)
    s <- st(1, 10, 20, 30, 40, 50)
    for (t in c(0, 4.9, 5)) {
      expect_equal(derivs(t, s, p), numeric(6), label = paste(m, "at", t))
    }
    expect_true(any(derivs(5.001, s, p) != 0), label = m)
    p0 <- ref_prm(m)
    expect_equal(derivs(0, s, p0), numeric(6), label = paste(m, "at 0 with t_lag 0"))
    expect_equal(derivs(1, st(), p0), numeric(6), label = paste(m, "empty pools"))
  }
})

test_that("INKUB dispatches variant YASSO and ROTHC codes and rejects unknown ones", {
  s <- st(0, 10, 20, 30, 40, 50)
  for (m in c("YASSO", "ROTHC")) {
    local_run(m)
    expected <- derivs(1, s, ref_prm(m))
    local_run(paste0(m, "_v2"))
    expect_equal(derivs(1, s, ref_prm(m)), expected, label = m)
  }
  local_run("CENTURY2")
  expect_error(derivs(1, s, ref_prm("CENTURY")), "CENTURY2")
  local_run("ICBM")
  expect_error(derivs(1, s, c(k10 = 0.1, k12 = 0.1, t_lag = 0)), "subscript out of bounds")
})

test_that("the derivatives move carbon between pools without loss, except the CNP tracer", {
  set.seed(42)
  for (m in MODELS) {
    local_run(m, temp_bat = 0.3)
    p <- ref_prm(m)
    for (k in 1:3) {
      d <- derivs(10, c(y0 = 0, setNames(runif(5, 0, 50), paste0("y", 1:5))), p)
      expected <- if (m == "CNP") d[5] else 0
      expect_equal(sum(d), expected, tolerance = 1e-12, label = m)
    }
  }
})

test_that("a filled pool sends its carbon where the equations say", {
  # Each row: one pool holds carbon, and the expected derivatives y0-y5.
  ks_low <- 4.8 * exp(-3)
  cases <- list(
    list("CCB, capped loss", "CCB", 1, c(k10 = 0.5, k12 = 2.5), st(y1 = 6),
         c(1, -6, 5, 0, 0, 0)),
    list("CCB, below the cap", "CCB", 0.1, c(k10 = 0.5, k12 = 2.5), st(y1 = 6),
         c(0.3, -1.8, 1.5, 0, 0, 0)),
    list("CNP, capped loss", "CNP", 0.5, c(k10 = 0.5, k12 = 2.5, k24 = 2, k40 = 0.1),
         st(y1 = 6), c(1, -6, 5, 0, 0.1 * 2 * 5 / 0.5, 0)),
    list("CENTURY, ks at its upper limit", "CENTURY", 1, c(ks = 4.8), st(y1 = 1),
         c(0.55 * 4.8, -4.8, 0, 0.45 * 4.8, 0, 0)),
    list("CENTURY, ks at its lower limit", "CENTURY", 1, c(ks = ks_low), st(y1 = 1),
         c(0.3 * ks_low, -ks_low, 0, 0, 0.7 * ks_low, 0)),
    list("CTOOL, FOM decay split by h", "CTOOL", 0.5, c(kfom = 2, h = 0.25), st(y1 = 4),
         c(3, -4, 1, 0, 0, 0)),
    list("YASSO, N to W", "YASSO", 2, c(k40 = 0, k41 = 0, k42 = 0.25, k43 = 0, k45 = 0),
         st(y4 = 8), c(0, 0, 4, 0, -4, 0)),
    list("ROTHC, HUM to BIO and CO2", "ROTHC", 1, c(k40 = 0.5, k43 = 0.25), st(y4 = 4),
         c(2, 0, 0, 1, -3, 0)),
    list("ICBM, old to CO2", "ICBM", 2, c(k20 = 0.25), st(y2 = 2), c(1, 0, -1, 0, 0, 0))
  )
  for (cs in cases) {
    local_run(cs[[2]], temp_bat = cs[[3]])
    p <- ref_prm(cs[[2]], cs[[4]])
    expect_equal(unname(derivs(1, cs[[5]], p)), cs[[6]], tolerance = 1e-12, label = cs[[1]])
  }
})

test_that("a simulation keeps the carbon and leaves the unused pools alone", {
  unused <- list(ICBM = 3:5, YASSO = integer(0), CCB = 4:5, CTOOL = 4:5, ROTHC = 5,
                 CENTURY = integer(0), CNP = 5)
  start <- st(0, 30, 25, 20, 15, 10)
  for (m in MODELS) {
    local_run(m, temp_bat = 0.4)
    out <- ode(start, c(0, 0.5, 1, 5, 20, 60), INKUB, ref_prm(m))
    kept <- if (m == "CNP") c("y0", "y1", "y2", "y3", "y5") else paste0("y", 0:5)
    expect_equal(rowSums(out[, kept]), rep(sum(start[kept]), nrow(out)),
                 tolerance = 1e-5, label = m)
    for (j in unused[[m]]) {
      expect_equal(out[, paste0("y", j)], rep(start[[j + 1]], nrow(out)), label = m)
    }
    expect_gt(out[nrow(out), "y0"], 1)
  }
  # The CNP tracer does not keep the balance: it relaxes towards k24 times
  # the temperature-free FOM-to-A-SOM flow.
  local_run("CNP", temp_bat = 0.4)
  out <- ode(start, c(0, 60), INKUB, ref_prm("CNP", k40 = 0.1))
  expect_gt(abs(out[2, "y4"] - start[["y4"]]), 1)
})

test_that("ICBM integrates to its closed form", {
  k10 <- 0.05; k12 <- 0.3; k20 <- 0.02; b <- 0.7
  local_run("ICBM", temp_bat = b)
  t <- c(0, 1, 2, 5, 10, 30, 100)
  out <- ode(st(y1 = 100), t, INKUB, c(k10 = k10, k12 = k12, k20 = k20, t_lag = 0))
  k1 <- (k10 + k12) * b
  k2 <- k20 * b
  y1 <- 100 * exp(-k1 * t)
  y2 <- 100 * k12 * b / (k1 - k2) * (exp(-k2 * t) - exp(-k1 * t))
  expect_equal(unname(out[, "y1"]), y1, tolerance = 1e-5)
  expect_equal(unname(out[, "y2"]), y2, tolerance = 1e-5)
  expect_equal(unname(out[, "y0"]), 100 - y1 - y2, tolerance = 1e-5)
  # One pool alone decays as C0 exp(-k b t).
  out <- ode(st(y1 = 100), t, INKUB, c(k10 = k10, k12 = 0, k20 = k20, t_lag = 0))
  expect_equal(unname(out[, "y1"]), 100 * exp(-k10 * b * t), tolerance = 1e-5)
})

# --- Start state -------------------------------------------------------------

test_that("soc_ini splits the FOM between the model's pools", {
  cases <- list(
    list("ICBM", c(), c(0, 100, 0, 0, 0, 0)),
    list("CCB", c(), c(0, 100, 0, 0, 0, 0)),
    list("CNP", c(plts = 0.02), c(0, 98, 0, 0, 2, 0)),
    list("CENTURY", c(flig = 1), c(0, 50, 50, 0, 0, 0)),
    list("CTOOL", c(fhum = 0.2), c(0, 80, 20, 0, 0, 0)),
    list("ROTHC", c(fh = 0.5), c(0, 52.275, 47.725, 0, 0, 0)),
    list("ROTHC", c(fh = 0.9), c(0, 0, 39.6, 0, 60.4, 0)),
    list("ROTHC", c(fh = 0.25), c(0, 100.3925, -0.3925, 0, 0, 0)),
    list("ROTHC", c(fh = 0.7716), c(0, 0.000148, 99.999852, 0, 0, 0)),
    list("YASSO", c(pw = 0.7), c(0, 0, 70, 30, 0, 0)),
    list("YASSO", c(pw = 0.7, pn = 0.1, pa = 0.5), c(0, 0, 70, 30, 10, 0))
  )
  for (cs in cases) {
    y <- soc_ini(cs[[1]], ref_prm(cs[[1]], cs[[2]]), numeric(6), 100)
    expect_named(y, paste0("y", 0:5))
    expect_equal(unname(y), cs[[3]], tolerance = 1e-9,
                 label = paste(cs[[1]], paste(names(cs[[2]]), cs[[2]], collapse = " ")))
  }
  # The dose is added to the state given, and the released CO2 starts again.
  expect_equal(unname(soc_ini("CTOOL", c(fhum = 0.2), c(9, 1, 2, 3, 4, 5), 10)),
               c(0, 9, 4, 3, 4, 5))
  # The first of two equally named values wins.
  expect_equal(soc_ini("ROTHC", c(fh = 0.5, fh = 0.9), numeric(6), 100)[["y1"]], 52.275)
  expect_error(soc_ini("FOO", c(), numeric(6), 100), "FOO")
})

test_that("init_som_pools puts the soil carbon into the humus pools and sets X apart", {
  # msoc 1.3 read as g/kg is 0.13 % SOC, whose CIF with clay 6 and silt 6 is 0.34291.
  r_cif <- 1.3 * (1 - 0.34291)
  cases <- list(
    list(1, 10, c(0, 0, 10, 0, 0, 0), 1e-12),
    list(2, 10, c(0, 0.7, 0.1, 0.5, 4.1, 4.6), 1e-12),
    list(3, 1.3, c(0, 0, r_cif * 32 / 122, r_cif * 90 / 122, 0, 0), 1e-5),
    list(4, 10, c(0, 0.1, 1.1, 8.8, 0, 0), 1e-12),
    list(5, 10, c(0, 0, 2.797642, 0.186509, 6.341321, 0), 1e-6),
    list(6, 10, c(0, 0, 0.5, 0.2, 7.4, 1.9), 1e-12),
    list(7, 1.3, c(0, 0, r_cif * 32 / 122, r_cif * 90 / 122, r_cif * 0.1, 0), 1e-5),
    list(8, 10, numeric(6), 0)
  )
  n_som <- c(1, 5, 2, 3, 4, 4, 3, 0)
  for (cs in cases) {
    id <- cs[[1]]
    y <- init_som_pools(id, n_som[id], 6, 6, cs[[2]], 0.1 * cs[[2]])
    expect_equal(unname(y), cs[[3]], tolerance = cs[[4]], label = paste("model", id))
  }
  # ROTHC sets X = 10^(-1.31 + 1.139 log10 msoc) apart: with msoc 10 the pools
  # hold R = 9.325472.
  expect_digits(sum(init_som_pools(5, 4, 0, 0, 10, 1)), "9.325472")
})

# --- Simulation ---------------------------------------------------------------

test_that("ink_opt_soil returns residuals in FIT mode and the joined table otherwise", {
  tl <- data.frame(time = 0:10, obsval = c(0, 8, 15, 21, 26, 30, 33, 36, 38, 40, 41))
  for (i in seq_along(MODELS)) {
    m <- MODELS[i]
    local_run(m)
    local_run(m, temp_bat = quietly(TemFu(20)))
    pr <- REFERENCE_PRM[[m]]
    fit <- ink_opt_soil(pr$var, pr$fix, tl, "FIT", i, 100, 12, 15, 40)
    chk <- ink_opt_soil(pr$var, pr$fix, tl, "CHECK", i, 100, 12, 15, 40)
    expect_type(fit, "double")
    expect_null(names(fit))
    expect_length(fit, nrow(tl))
    expect_named(chk, c("time", "obsval", paste0("y", 0:5)))
    expect_equal(nrow(chk), nrow(tl))
    expect_equal(fit, tl$obsval - chk$y0, label = m)
    expect_equal(chk$y0[1], 0)
    expect_true(all(diff(chk$y0) > 0), label = m)
    # The final simulation passes the complete set and a missing fixed part.
    expect_equal(ink_opt_soil(c(pr$var, pr$fix), NA, tl, "CHECK", i, 100, 12, 15, 40), chk)
  }
})

test_that("the short run of 51 tiny steps without observations gives 51 rows", {
  hl <- data.frame(time = seq(0, 0.00005, by = 0.000001), obsval = NA)
  for (i in seq_along(MODELS)) {
    local_run(MODELS[i], temp_bat = 0.01)
    p <- ref_prm(MODELS[i])
    h <- ink_opt_soil(p, NA, hl, "CHECK", i, 100, 12, 15, 40)
    expect_equal(nrow(h), 51)
    expect_equal(h$time, hl$time)
    expect_true(all(is.na(ink_opt_soil(p, NA, hl, "FIT", i, 100, 12, 15, 40))))
  }
})

test_that("ink_opt_soil sorts the times and gives every replicate observation its own residual", {
  local_run("ICBM", temp_bat = 0.5)
  p <- ref_prm("ICBM")
  tl <- data.frame(time = c(5, 0, 2, 2, 10, 5), obsval = c(20, 0, 9, 11, NA, 21),
                   s_ix = 5)
  chk <- ink_opt_soil(p, NA, tl, "CHECK", 1, 100, 0, 0, 0)
  expect_equal(chk$time, c(0, 2, 2, 5, 5, 10))
  expect_equal(chk$obsval, c(0, 9, 11, 20, 21, NA))
  expect_named(chk, c("time", "obsval", "s_ix", paste0("y", 0:5)))
  expect_equal(chk$y0[2], chk$y0[3])
  fit <- ink_opt_soil(p, NA, tl, "FIT", 1, 100, 0, 0, 0)
  expect_equal(fit, chk$obsval - chk$y0)
  expect_true(is.na(fit[6]))
  # The same simulated values as with distinct, sorted times.
  single <- ink_opt_soil(p, NA, data.frame(time = c(0, 2, 5, 10), obsval = 0),
                         "CHECK", 1, 100, 0, 0, 0)
  expect_equal(chk$y0[c(1, 2, 4, 6)], single$y0)
  # Observations at one time only: the start state holds there.
  one <- ink_opt_soil(p, NA, data.frame(time = 3, obsval = c(1, 2, 3)), "CHECK", 1, 100, 0, 0, 0)
  expect_equal(nrow(one), 3)
  expect_equal(unlist(one[1, paste0("y", 0:5)]), st(y1 = 100))
})

test_that("the start state comes from the FOM, the soil carbon and mod_id", {
  first_row <- function(model, mod_id, mfom, msoc, times = 0:3) {
    local_run(model, temp_bat = 0.5)
    r <- ink_opt_soil(ref_prm(model), NA, data.frame(time = times, obsval = 1),
                      "CHECK", mod_id, mfom, msoc, 6, 6)
    unlist(r[1, paste0("y", 0:5)])
  }
  expect_equal(unname(first_row("ICBM", 1, 100, 0)), c(0, 100, 0, 0, 0, 0))
  expect_equal(first_row("ICBM", 1, 100, -5), first_row("ICBM", 1, 100, 0))
  # The soil split follows mod_id while the FOM split follows the run's model.
  expect_equal(unname(first_row("ICBM", 5, 100, 10)),
               c(0, 100, 2.797642, 0.186509, 6.341321, 0), tolerance = 1e-6)
  # A first observation after day 0 is where the start state holds.
  expect_equal(unname(first_row("CCB", 3, 100, 0, times = c(3, 4, 7))), c(0, 100, 0, 0, 0, 0))
  # No carbon at all: the residuals are the observations.
  local_run("CCB", temp_bat = 0.5)
  tl <- data.frame(time = 0:4, obsval = c(0, 3, 5, 6, 7))
  expect_equal(ink_opt_soil(ref_prm("CCB"), NA, tl, "FIT", 3, 0, 0, 6, 6), tl$obsval)
})

test_that("the time lag counts from day 0 even when the observations start later", {
  local_run("ICBM", temp_bat = 0.5)
  tl <- data.frame(time = c(3, 5, 6, 8), obsval = 0)
  r <- ink_opt_soil(ref_prm("ICBM", t_lag = 5), NA, tl, "CHECK", 1, 100, 0, 0, 0)
  # Zero up to the solver's tolerance: it may step past day 5 and interpolate.
  expect_lt(max(abs(r$y0[1:2])), 1e-6)
  expect_gt(r$y0[3], 0.1)
})

test_that("a solver that gives up is an error, not a shorter residual vector", {
  local_run("ICBM", temp_bat = 1)
  tl <- data.frame(time = 0:5, obsval = 1:6)
  expect_error(suppressWarnings(
    ink_opt_soil(c(k10 = NA, k12 = 0.3), ref_prm("ICBM"), tl, "FIT", 1, 100, 0, 0, 0)),
    "solver stopped")
})

# --- Repeated cycles and steady state -------------------------------------------

test_that("ink_pred adds a new dose to the state and returns the solver table", {
  local_run("ICBM", temp_bat = 1)
  p <- c(k10 = 0.05, k12 = 0.3, k20 = 0.05, t_lag = 0)
  out <- ink_pred(p, data.frame(time = c(0, 0.5, 2, 7)), st(9, 1, 5), 100)
  expect_named(out, c("time", paste0("y", 0:5)))
  expect_equal(unlist(out[1, -1]), st(0, 101, 5))
  expect_equal(out$time, c(0, 0.5, 2, 7))
})

test_that("get_soc_acc and get_soc_ss chain the cycles from the row at the last time", {
  local_run("ICBM", temp_bat = 1)
  p <- c(k10 = 0.05, k12 = 0.3, k20 = 0.05, t_lag = 0)
  tl <- data.frame(time = c(0, 0.5, 2, 7))
  acc <- quietly(get_soc_acc(p, tl, 60, 100))
  expect_named(acc, c("t", "soc"))
  expect_equal(acc$t, 1:60)
  # Cycle 1 ends at day 7 of one ICBM inkubation of 100.
  k1 <- 0.35; k2 <- 0.05
  y1 <- 100 * exp(-k1 * 7)
  y2 <- 100 * 0.3 / (k1 - k2) * (exp(-k2 * 7) - exp(-k1 * 7))
  expect_equal(acc$soc[1], y1 + y2, tolerance = 1e-5)
  # Cycle 2 starts from the end of cycle 1.
  end1 <- ink_pred(p, tl, st(), 100)[4, ]
  end2 <- ink_pred(p, tl, unlist(end1[-1]), 100)[4, ]
  expect_equal(acc$soc[2], sum(end2[paste0("y", 1:5)]), tolerance = 1e-9)

  ss <- quietly(get_soc_ss(p, tl, 100))
  expect_named(ss, c("socss", "tss"))
  n <- ss[["tss"]]
  gains <- diff(c(0, acc$soc))
  expect_true(n > 2 && n <= 60)
  expect_lt(gains[n], 0.01)
  expect_true(all(gains[seq_len(n - 1)] >= 0.01))
  expect_equal(ss[["socss"]], acc$soc[n], tolerance = 1e-9)
})

test_that("get_soc_ss stops after 1000 cycles when the soil carbon keeps growing", {
  local_run("ICBM", temp_bat = 1)
  p <- c(k10 = 0.05, k12 = 0.3, k20 = 0, t_lag = 0)
  expect_error(quietly(get_soc_ss(p, data.frame(time = c(0, 1)), 100)), "1000 cycles")
})

test_that("ss_calculation finds the state at which every pool's input equals its outflow", {
  pools <- list(ICBM = 1:2, YASSO = 1:5, CCB = 1:3, ROTHC = 1:4)
  for (m in names(pools)) {
    b <- 0.3
    local_run(m, temp_bat = b)
    p <- ref_prm(m)
    soc_i <- c(0, 30, 15, 6, 3, 0)
    ss <- ss_calculation(p, b, soc_i, m)
    expect_equal(nrow(ss), length(pools[[m]]), label = m)
    s <- st()
    s[pools[[m]] + 1] <- ss[, 1]
    d <- derivs(1, s, p)
    expect_equal(unname(d[pools[[m]] + 1]), -soc_i[pools[[m]] + 1] / 30,
                 tolerance = 1e-9, label = m)
    expect_true(all(ss > 0), label = m)
  }
  expect_error(ss_calculation(ref_prm("CTOOL"), 1, numeric(6), "CTOOL"), "kfom")
})

# --- Database ---------------------------------------------------------------------

test_that("get_modprm reads the treatment's fitted values first, then the model's fixed ones", {
  con <- local_reference_db()
  DBI::dbExecute(con, "insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, error)
                       values (1, 'CTOOL', 'kfom', 0, 10, 2.5, 0.1), (1, 'CTOOL', 'fhum', 0, 1, 0.3, 0.02),
                              (2, 'CTOOL', 'kfom', 0, 10, 9.9, 0.1), (1, 'ICBM', 'k10', 0, 1, 0.5, 0)")
  p <- get_modprm(con, "CTOOL", 1)
  expect_equal(p[1:2], c(fhum = 0.3, kfom = 2.5))
  expect_setequal(names(p)[-(1:2)], c("k20", "k23", "k30", "t_lag", "h"))
  expect_equal(p[["h"]], 0.1478962)
  expect_equal(get_modprm(con, "CTOOL", 2)[["kfom"]], 9.9)
  # A fitted value wins over a fixed value of the same name.
  DBI::dbExecute(con, "insert into cink_fixprm (pname, model, pval) values ('kfom', 'CTOOL', 0.001)")
  expect_equal(get_modprm(con, "CTOOL", 1)[["kfom"]], 2.5)
  # The model code is a bound value, never statement text.
  expect_length(get_modprm(con, "CCB' or model <> '", 1), 0)
  expect_length(get_modprm(con, "YASSO", 1), 21)
})
