# TARNO model library: temperature and texture functions, the seven soil-carbon
# models' equations, pool initialisation and the simulation of an inkubation.
#
# The fitting script sources this file and then sets the two run-wide values
# that the functions below read: `model` (the model code) and `temp_bat` (its
# temperature factor). Nothing else is kept between calls.

library(deSolve)

# ---------------------------------------------------------------------------
# Temperature factor, texture adaptation and texture conversions
# ---------------------------------------------------------------------------

# Temperature factor of the run-wide `model` at the inkubation temperature
# `btem` (degrees C). The factors of CTOOL, ROTHC, YASSO and CENTURY carry the
# division by 365 because their stored rates are annual; the others are daily.
TemFu <- function(btem) {
  cat("TemFu4", model, "\n", sep = "")
  code5 <- substr(model, 1, 5)
  if (model %in% c("CCB", "CNP")) {
    q10 <- 2.1
    topt <- 35
    return(q10^((btem - topt) / 10))
  }
  if (model == "ICBM") {
    tmin <- -3.8
    topt <- 30
    return(((btem - tmin) / (topt - tmin))^2)
  }
  if (code5 == "CTOOL") {
    return(7.24 * exp(-3.432 + 0.168 * btem * (1 - 0.5 * btem / 36.9)) / 365)
  }
  if (code5 == "ROTHC") {
    return(47.91 / (1 + exp(106.06 / (btem + 18.27))) / 365)
  }
  if (code5 == "YASSO") {
    return(exp(0.096 * btem - 0.0014 * btem^2) / 365)
  }
  if (model == "CENTURY") {
    # Above 45 degrees C the base is negative and its fractional power has no
    # real value; a NaN here would only surface later as a solver failure.
    if (!is.na(btem) && btem > 45) {
      stop("the CENTURY temperature function is undefined above 45 degrees C (got ",
           btem, ")")
    }
    tref <- (45 - btem) / (45 - 35)
    return(tref^0.2 * exp((0.2 / 2.63) * (1 - tref^2.63)) / 365)
  }
  NA_real_
}

# Texture adaptation of the stored rates, which hold for a soil without clay
# (and, for CENTURY, without silt). `silt` is USDA silt for the CENTURY rule.
k4tex <- function(model, prm, clay, silt) {
  nm <- names(prm)
  scale <- function(p, names, f) {
    hit <- nm %in% names
    p[hit] <- p[hit] * f
    p
  }
  if (model == "ROTHC") {
    # RothC's clay relation: the CO2 : (BIO + HUM) ratio of every decay is
    # x(clay), while the total decay rate of each pool stays unchanged.
    x <- 1.67 * (1.85 + 1.6 * exp(-0.0786 * clay))
    x0 <- 5.7615
    f1 <- ((x0 + 1) / x0) * (x / (x + 1))
    f2 <- (x0 + 1) / (x + 1)
    prm <- scale(prm, c("k10", "k20", "k30", "k40"), f1)
    prm <- scale(prm, c("k13", "k23", "k43", "k14", "k24", "k34"), f2)
  } else if (model == "CTOOL") {
    x <- 1.67 * (1.85 + 1.6 * exp(-0.0786 * clay))
    prm[nm == "h"] <- 1 / (x + 1)
  } else if (model %in% c("CENTURY", "CENTURY2")) {
    cl <- clay / 100
    si <- silt / 100
    a1 <- 1 - 0.75 * (cl + si)
    a2 <- 0.85 - 0.68 * (cl + si)
    a3 <- 0.003 + 0.032 * cl
    prm[nm == "k30"] <- (prm[nm == "k30"] / 0.85) * a1 * a2
    prm[nm == "k34"] <- (prm[nm == "k34"] / 0.147) * a1 * (1 - a2 - a3)
    prm[nm == "k35"] <- (prm[nm == "k35"] / 0.003) * a1 * a3
    prm[nm == "k43"] <- (prm[nm == "k43"] / 0.447) * (0.447 - 0.009 * cl)
    prm[nm == "k45"] <- (prm[nm == "k45"] / 0.003) * (0.003 + 0.009 * cl)
  }
  prm
}

# Linear interpolation of a cumulative particle-size share in ln(size).
txtinterpol <- function(p1, p2, r1, r2, rx) {
  p1 + (log(rx) - log(r1)) * (p2 - p1) / (log(r2) - log(r1))
}

# Silt by the USDA limit (0.05 mm) from German clay and silt (limit 0.063 mm).
usda_schluff <- function(T, U) {
  txtinterpol(T, T + U, 0.002, 0.063, 0.05) - T
}

# Sand by the USDA limit; floored so that the pedotransfer functions never see
# a zero or negative sand content.
usda_sand <- function(T, U) {
  pmax(0.00000001, 100 - T - usda_schluff(T, U))
}

# Fine particles: clay plus fine silt.
FAT <- function(T, U) {
  T + 0.3326 * U
}

# ---------------------------------------------------------------------------
# Pedotransfer functions leading to the share of long-term stabilised carbon
# ---------------------------------------------------------------------------

# Bulk density (g/cm3); b = 0 selects the standard site coefficient.
trd_ruehlmann <- function(b, T, soc_proz) {
  if (b != 0) {
    faktor <- 2.684 + 140.943 * b
  } else {
    faktor <- 1.78345 - 0.0081 * T
    b <- (faktor - 2.684) / 140.943
  }
  faktor * exp(b * soc_proz * 10)
}

# Particle density (g/cm3); d_min = 0 selects the standard mineral density.
tsd_ruehlmann <- function(d_min, T, soc_proz) {
  dmin <- if (d_min != 0) d_min else 2.659 + 0.003 * T
  qos <- soc_proz / 55
  roh_om <- 1.127 + 0.373 * qos
  1 / (qos / roh_om + (1 - qos) / dmin)
}

# Van Genuchten parameters by Vereecken's pedotransfer functions.
mp_vereecken <- function(trd, corg, T, U) {
  t <- T
  s <- usda_sand(T, U)
  ths <- 0.81 - 0.283 * trd + 0.001 * t
  thr <- 0.015 + 0.005 * t + 0.014 * corg
  alfa <- exp(-2.486 + 0.025 * s - 0.351 * corg - 2.617 * trd - 0.023 * t)
  n <- exp(0.053 - 0.009 * s - 0.013 * t + 0.00015 * s^2)
  data.frame(ths = ths, thr = thr, alfa = alfa, n = n, m = 1, a = 0.5,
             tha = thr, thm = ths, thk = ths)
}

# Water content (volume fraction) at the pressure head `hd` (cm, sign ignored).
h2the <- function(mp, hd) {
  mp$tha + (mp$thm - mp$tha) / (1 + (mp$alfa * abs(hd))^mp$n)^mp$m
}

# Water content at the wilting point (pF 4.2), volume-%.
get_pwp <- function(T, U, soc) {
  bd <- trd_ruehlmann(0, T, soc)
  mp <- mp_vereecken(bd, soc, T, U)
  100 * h2the(mp, 10^4.2)
}

# Water content at field capacity (pF 1.8), volume-%.
get_fc <- function(T, U, soc) {
  bd <- trd_ruehlmann(0, T, soc)
  mp <- mp_vereecken(bd, soc, T, U)
  100 * h2the(mp, 10^1.8)
}

# Share of the micropores' surface in the whole pore surface, each pore class
# counted as its volume over its radius.
calc_cif <- function(PV, FC, WP, rmac, rmes, rmic) {
  amic <- WP / rmic
  ames <- (FC - WP) / rmes
  amac <- (PV - FC) / rmac
  amic / (amic + ames + amac)
}

# Share of long-term stabilised carbon from German clay, silt and SOC (mass-%).
get_cif <- function(ton, u, soc) {
  bd <- trd_ruehlmann(0, ton, soc)
  pd <- tsd_ruehlmann(0, ton, soc)
  pvol <- 100 * (1 - bd / pd)
  mp <- mp_vereecken(bd, soc, ton, u)
  pwp <- 100 * h2the(mp, 10^4.2)
  fcp <- 100 * h2the(mp, 10^1.8)
  calc_cif(PV = pvol, FC = fcp, WP = pwp, rmac = 500, rmes = 12, rmic = 5)
}

# ---------------------------------------------------------------------------
# Model equations. Every function follows deSolve's model-function contract:
# f(Time, State, Parm) returns list(c(dy0, ..., dy5)), per day. Parameters are
# read by name with `[[`, which takes the first occurrence, so fitted values
# placed before the fixed ones win. b is the run-wide `temp_bat`.
# ---------------------------------------------------------------------------

# Chooses the equations of the run-wide `model`.
INKUB <- function(Time, State, Parm) {
  code5 <- substr(model, 1, 5)
  if (model == "CCB") return(ccb_dyn(Time, State, Parm))
  if (model == "CNP") return(cnp_dyn(Time, State, Parm))
  if (model == "CENTURY") return(century_dyn(Time, State, Parm))
  if (model == "ICBM") return(icbm_dyn(Time, State, Parm))
  if (model == "CTOOL") return(ctool_dyn(Time, State, Parm))
  if (code5 == "YASSO") return(yasso_dyn(Time, State, Parm))
  if (code5 == "ROTHC") return(rothc_dyn(Time, State, Parm))
  stop("INKUB: no equations for model code '", model, "'")
}

icbm_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  k10 <- Parm[["k10"]]
  k12 <- Parm[["k12"]]
  k20 <- Parm[["k20"]]
  dy1 <- -(k12 + k10) * y1 * b
  dy2 <- (k12 * y1 - k20 * y2) * b
  dy0 <- (k10 * y1 + k20 * y2) * b
  list(c(dy0, dy1, dy2, 0, 0, 0))
}

yasso_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  A <- State[["y1"]]
  W <- State[["y2"]]
  E <- State[["y3"]]
  N <- State[["y4"]]
  H <- State[["y5"]]
  k10 <- Parm[["k10"]]; k12 <- Parm[["k12"]]; k15 <- Parm[["k15"]]
  k20 <- Parm[["k20"]]; k21 <- Parm[["k21"]]; k24 <- Parm[["k24"]]
  k25 <- Parm[["k25"]]
  k30 <- Parm[["k30"]]; k31 <- Parm[["k31"]]; k34 <- Parm[["k34"]]
  k35 <- Parm[["k35"]]
  k40 <- Parm[["k40"]]; k41 <- Parm[["k41"]]; k42 <- Parm[["k42"]]
  k43 <- Parm[["k43"]]; k45 <- Parm[["k45"]]
  k50 <- Parm[["k50"]]
  dA <- (-(k10 + k12 + k15) * A + k21 * W + k31 * E + k41 * N) * b
  dW <- (-(k20 + k21 + k24 + k25) * W + k12 * A + k42 * N) * b
  dE <- (-(k30 + k31 + k34 + k35) * E + k43 * N) * b
  dN <- (-(k40 + k41 + k42 + k43 + k45) * N + k24 * W + k34 * E) * b
  dH <- (-k50 * H + k15 * A + k25 * W + k35 * E + k45 * N) * b
  dy0 <- (k10 * A + k20 * W + k30 * E + k40 * N + k50 * H) * b
  list(c(dy0, dA, dW, dE, dN, dH))
}

ccb_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  y3 <- State[["y3"]]
  k10 <- Parm[["k10"]]
  k12 <- Parm[["k12"]]
  k20 <- Parm[["k20"]]
  k23 <- Parm[["k23"]]
  k32 <- Parm[["k32"]]
  # The FOM pool cannot lose more than it holds in one day.
  L <- min(y1 * (k10 + k12) * b, y1)
  crep <- L * k12 / (k10 + k12)
  catm <- L - crep
  dy1 <- -L
  dy2 <- crep + k32 * y3 * b - (k20 + k23) * y2 * b
  dy3 <- (-k32 * y3 + k23 * y2) * b
  dy0 <- catm + k20 * y2 * b
  list(c(dy0, dy1, dy2, dy3, 0, 0))
}

cnp_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  y3 <- State[["y3"]]
  y4 <- State[["y4"]]
  k10 <- Parm[["k10"]]
  k12 <- Parm[["k12"]]
  k20 <- Parm[["k20"]]
  k23 <- Parm[["k23"]]
  k32 <- Parm[["k32"]]
  k24 <- Parm[["k24"]]
  k40 <- Parm[["k40"]]
  L <- min(y1 * (k10 + k12) * b, y1)
  crep <- L * k12 / (k10 + k12)
  catm <- L - crep
  dy1 <- -L
  dy2 <- crep + k32 * y3 * b - (k20 + k23) * y2 * b
  dy3 <- (-k32 * y3 + k23 * y2) * b
  dy0 <- catm + k20 * y2 * b
  # The long-term stabilised pool follows the temperature-free FOM-to-A-SOM
  # flow; it is a tracer outside the carbon balance.
  dy4 <- k40 * (k24 * crep / b - y4)
  list(c(dy0, dy1, dy2, dy3, dy4, 0))
}

ctool_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  y3 <- State[["y3"]]
  kfom <- Parm[["kfom"]]
  k20 <- Parm[["k20"]]
  k23 <- Parm[["k23"]]
  k30 <- Parm[["k30"]]
  k12 <- kfom * Parm[["h"]]
  k10 <- kfom - k12
  dy1 <- -(k10 + k12) * y1 * b
  dy2 <- (k12 * y1 - (k20 + k23) * y2) * b
  dy3 <- (k23 * y2 - k30 * y3) * b
  dy0 <- (k10 * y1 + k20 * y2 + k30 * y3) * b
  list(c(dy0, dy1, dy2, dy3, 0, 0))
}

rothc_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  y3 <- State[["y3"]]
  y4 <- State[["y4"]]
  k10 <- Parm[["k10"]]; k13 <- Parm[["k13"]]; k14 <- Parm[["k14"]]
  k20 <- Parm[["k20"]]; k23 <- Parm[["k23"]]; k24 <- Parm[["k24"]]
  k30 <- Parm[["k30"]]; k34 <- Parm[["k34"]]
  k40 <- Parm[["k40"]]; k43 <- Parm[["k43"]]
  dy1 <- -(k10 + k13 + k14) * y1 * b
  dy2 <- -(k20 + k23 + k24) * y2 * b
  dy3 <- (-(k30 + k34) * y3 + k43 * y4 + k13 * y1 + k23 * y2) * b
  dy4 <- (-(k40 + k43) * y4 + k34 * y3 + k14 * y1 + k24 * y2) * b
  dy0 <- (k10 * y1 + k20 * y2 + k30 * y3 + k40 * y4) * b
  list(c(dy0, dy1, dy2, dy3, dy4, 0))
}

century_dyn <- function(Time, State, Parm) {
  if (Time <= Parm[["t_lag"]]) return(list(numeric(6)))
  b <- temp_bat
  y1 <- State[["y1"]]
  y2 <- State[["y2"]]
  y3 <- State[["y3"]]
  y4 <- State[["y4"]]
  y5 <- State[["y5"]]
  # The structural decay rate ks = 4.8 exp(-3 A) fixes the lignin index A,
  # which splits the structural flow between CO2, active and slow.
  ks <- Parm[["ks"]]
  A <- log(ks / 4.8) / (-3)
  k10 <- ks * (0.55 * (1 - A) + 0.3 * A)
  k14 <- 0.7 * A * ks
  k13 <- 0.45 * (1 - A) * ks
  k20 <- Parm[["k20"]]; k23 <- Parm[["k23"]]
  k30 <- Parm[["k30"]]; k34 <- Parm[["k34"]]; k35 <- Parm[["k35"]]
  k40 <- Parm[["k40"]]; k43 <- Parm[["k43"]]; k45 <- Parm[["k45"]]
  k50 <- Parm[["k50"]]; k53 <- Parm[["k53"]]
  dy1 <- -(k10 + k13 + k14) * y1 * b
  dy2 <- -(k20 + k23) * y2 * b
  dy3 <- (-(k34 + k35 + k30) * y3 + k13 * y1 + k23 * y2 + k43 * y4 + k53 * y5) * b
  dy4 <- (-(k40 + k45 + k43) * y4 + k14 * y1 + k34 * y3) * b
  dy5 <- (-(k50 + k53) * y5 + k35 * y3 + k45 * y4) * b
  dy0 <- (k10 * y1 + k20 * y2 + k30 * y3 + k40 * y4 + k50 * y5) * b
  list(c(dy0, dy1, dy2, dy3, dy4, dy5))
}

# ---------------------------------------------------------------------------
# Pool initialisation and simulation of an inkubation
# ---------------------------------------------------------------------------

# Adds the FOM dose `mfom` to the state `y` by the model's split and resets the
# released CO2 `y0` to 0.
soc_ini <- function(model, modprm, y, mfom) {
  y <- as.numeric(y)
  y[1] <- 0
  code5 <- substr(model, 1, 5)
  if (model %in% c("ICBM", "CCB")) {
    y[2] <- y[2] + mfom
  } else if (model == "CNP") {
    plts <- modprm[["plts"]]
    y[2] <- y[2] + (1 - plts) * mfom
    y[5] <- y[5] + plts * mfom
  } else if (model == "CENTURY") {
    flig <- modprm[["flig"]]
    y[2] <- y[2] + flig / (1 + flig) * mfom
    y[3] <- y[3] + 1 / (1 + flig) * mfom
  } else if (model == "CTOOL") {
    fhum <- modprm[["fhum"]]
    y[2] <- y[2] + (1 - fhum) * mfom
    y[3] <- y[3] + fhum * mfom
  } else if (code5 == "ROTHC") {
    # The quality index fh places resistant material (fh > 0.7716) in RPM and
    # HUM, easily decomposable material in DPM and RPM. No share is clipped.
    fh <- modprm[["fh"]]
    if (fh <= 0.7716) {
      p2 <- 1.9247 * fh - 0.4851
      p1 <- 1 - p2
      p4 <- 0
    } else {
      p2 <- -4.704 * fh + 4.6296
      p4 <- 1 - p2
      p1 <- 0
    }
    y[2] <- y[2] + p1 * mfom
    y[3] <- y[3] + p2 * mfom
    y[5] <- y[5] + p4 * mfom
  } else if (code5 == "YASSO") {
    pw <- modprm[["pw"]]
    y[3] <- y[3] + pw * mfom
    y[4] <- y[4] + (1 - pw) * mfom
    y[5] <- y[5] + modprm[["pn"]] * mfom
  } else {
    stop("soc_ini: no FOM split for model code '", model, "'")
  }
  names(y) <- paste0("y", 0:5)
  y
}

# Soil carbon start state of model number `id` (1-7) for the soil's carbon
# `msoc`. A set-apart part X (ROTHC: inert carbon; CCB, CNP: long-term
# stabilised carbon by the CIF of clay, silt and `csoc`) takes no part in the
# simulation; the rest R is shared among the model's humus pools, so that no
# soil carbon starts in a pool that decomposes like fresh substrate.
init_som_pools <- function(id, nsom, clay, silt, msoc, csoc) {
  y <- c(y0 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0)
  x <- 0
  if (id == 1) {
    shares <- 1
    pools <- 2
  } else if (id == 2) {
    shares <- c(0.07, 0.01, 0.05, 0.41, 0.46)
    pools <- 1:5
  } else if (id == 3) {
    x <- msoc * get_cif(clay, silt, csoc)
    # 32 : 90 is k32 : k23 of the fixed CCB rates, at which A-SOM and S-SOM
    # balance.
    shares <- c(32 / 122, 90 / 122)
    pools <- 2:3
  } else if (id == 4) {
    shares <- c(0.01, 0.11, 0.88)
    pools <- 1:3
  } else if (id == 5) {
    x <- 10^(-1.31 + 1.139 * log10(msoc))
    shares <- c(0, 0.3, 0.02, 0.68)
    pools <- 1:4
  } else if (id == 6) {
    shares <- c(0.05, 0.02, 0.74, 0.19)
    pools <- 2:5
  } else if (id == 7) {
    x <- msoc * get_cif(clay, silt, csoc)
    shares <- c(32 / 122, 90 / 122, 0.1)
    pools <- 2:4
  } else {
    return(y)
  }
  r <- msoc - x
  fill <- seq_len(min(nsom, length(shares)))
  y[pools[fill] + 1] <- shares[fill] * r
  y
}

# One inkubation of the run-wide `model`. Mode "FIT" returns the residuals
# obsval - y0, one per row of `tl`; any other mode returns `tl` joined with the
# simulated state (columns of `tl`, then y0-y5), in ascending time.
ink_opt_soil <- function(varprm, fixprm, tl, modus, mod_id, mfom, msoc, clay, silt) {
  n_som <- c(1, 5, 2, 3, 4, 4, 3)[mod_id]
  skp <- c(varprm, fixprm)
  # Replicate observations share one output time: the solver needs distinct,
  # ascending times, and each observation still gives its own residual.
  times <- sort(unique(tl$time))
  y <- soc_ini(model, skp, numeric(6), mfom)
  if (msoc > 0) {
    csoc <- 0.1 * msoc
    ysom <- init_som_pools(mod_id, n_som, clay, silt, msoc, csoc)
  } else {
    ysom <- numeric(6)
  }
  ystart <- as.numeric(y) + as.numeric(ysom)
  names(ystart) <- paste0("y", 0:5)
  # A single output time is the start time, where the start state holds;
  # deSolve itself needs at least two.
  if (length(times) == 1) {
    out <- cbind(time = times, t(ystart))
  } else {
    out <- ode(y = ystart, times = times, func = INKUB, parms = skp)
  }
  # lsoda returns a shortened table with only a warning when it gives up; a
  # shorter residual vector would silently drop observations from the fit.
  if (nrow(out) < length(times) || anyNA(out[, "y0"])) {
    stop("ink_opt_soil: the solver stopped before the last output time (",
         model, ")")
  }
  ord <- order(tl$time)
  at <- match(tl$time[ord], times)
  keep <- !is.na(at)
  rows <- ord[keep]
  sim <- out[at[keep], paste0("y", 0:5), drop = FALSE]
  if (identical(modus, "FIT")) {
    return(as.numeric(tl$obsval[rows] - sim[, "y0"]))
  }
  res <- tl[rows, , drop = FALSE]
  res <- cbind(res, as.data.frame(sim))
  rownames(res) <- NULL
  res
}

# One cycle of a repeated inkubation: a new FOM dose added to the state `y`.
ink_pred <- function(modprm, tl, y, mfom) {
  ystart <- soc_ini(model, modprm, y, mfom)
  times <- sort(unique(tl$time))
  if (length(times) == 1) {
    out <- cbind(time = times, t(ystart))
  } else {
    out <- ode(y = ystart, times = times, func = INKUB, parms = modprm)
  }
  as.data.frame(out)
}

# Soil carbon after each of `cyclen` repeated inkubation cycles; a cycle ends
# at the row of the largest output time.
get_soc_acc <- function(modprm, tl, cyclen, mfom) {
  y <- c(y0 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0)
  print(y)
  soc <- numeric(cyclen)
  for (i in seq_len(cyclen)) {
    out <- ink_pred(modprm, tl, y, mfom)
    last <- out[which.max(out$time), paste0("y", 1:5)]
    soc[i] <- sum(last)
    y <- c(y0 = 0, unlist(last))
  }
  print("ok5")
  print(soc[cyclen])
  data.frame(t = seq_len(cyclen), soc = soc)
}

# Repeats inkubation cycles until a cycle adds less than 0.01 soil carbon
# (a decrease stops it too). Stops with an error after 1000 cycles, because a
# model without an outflow from some pool never becomes steady.
get_soc_ss <- function(modprm, tl, mfom) {
  max_cycles <- 1000
  y <- c(y0 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0)
  print(y)
  soc_prev <- 0
  for (i in seq_len(max_cycles)) {
    out <- ink_pred(modprm, tl, y, mfom)
    last <- out[which.max(out$time), paste0("y", 1:5)]
    soc <- sum(last)
    y <- c(y0 = 0, unlist(last))
    if (soc - soc_prev < 0.01) {
      print(soc)
      return(c(socss = soc, tss = i))
    }
    soc_prev <- soc
  }
  stop("get_soc_ss: soil carbon not steady after ", max_cycles, " cycles")
}

# Steady state of the pools under the input `soc_i`/30 per day, by inverting
# the matrix of first-order flows named k<source><destination>.
ss_calculation <- function(modparm, t_bat, soc_i, mod) {
  nm <- names(modparm)
  A <- matrix(0, 6, 6)
  seen <- character(0)
  for (j in which(grepl("k", nm))) {
    if (!grepl("^k[0-5][0-5]$", nm[j])) {
      stop("ss_calculation: '", nm[j], "' is not a rate named k<source><destination>")
    }
    if (nm[j] %in% seen) next
    seen <- c(seen, nm[j])
    s <- as.integer(substr(nm[j], 2, 2))
    d <- as.integer(substr(nm[j], 3, 3))
    A[d + 1, s + 1] <- modparm[[j]]
  }
  diag(A) <- -colSums(A)
  soc_i <- as.numeric(soc_i)
  for (i in 6:1) {
    if (A[i, i] == 0) {
      A <- A[-i, -i, drop = FALSE]
      soc_i <- soc_i[-i]
    }
  }
  -solve(t_bat * A) %*% soc_i / 30
}

# Parameter vector of model `mod` and treatment `treatment` from the experiment
# database: the treatment's fitted values first, then the model's fixed values.
get_modprm <- function(channel, mod, treatment) {
  sql <- paste(
    "select pname, model, pval, error, trtmnt_id from (",
    "select pname, model, pval, 0 as error, -99 as trtmnt_id",
    "from cink_fixprm where model = ?",
    "union",
    "select pname, model, PVAL as pval, error, ID as trtmnt_id",
    "from cink_varprm where model = ? and ID = ?",
    ") order by trtmnt_id = -99, pname")
  pr <- DBI::dbGetQuery(channel, sql, params = list(mod, mod, treatment))
  stats::setNames(pr$pval, pr$pname)
}
