-- The schema of a TARNO experiment database, as the template database declares it.
-- Declared types fix SQLite's column affinity, so they are written exactly as the lab's files have them.
CREATE TABLE master_treatments (ID INTEGER NOT NULL, wdh INTEGER, trtmnt VARCHAR(25), substrat VARCHAR(255), experiment VARCHAR(25), dauer DOUBLE, ink_temp DOUBLE, state INTEGER, clay DOUBLE, silt DOUBLE, klasse VARCHAR(10), soc_soil DOUBLE, long_name VARCHAR(55), substrat_id INTEGER, c_fom DOUBLE);
CREATE TABLE master_inkres (id INTEGER, time DOUBLE, s_ix DOUBLE, obsval DOUBLE, var DOUBLE);
CREATE TABLE master_substrate (substrat_id DOUBLE NOT NULL, substrate VARCHAR, dm DOUBLE, c_dm DOUBLE, cnr DOUBLE, cpr double);
CREATE TABLE master_mod_list (ID INTEGER NOT NULL, ens_id INTEGER, model VARCHAR, state INTEGER, npool INTEGER, y1 INTEGER, y2 INTEGER, y3 INTEGER, y4 INTEGER, y5 INTEGER, weight_rms DOUBLE, weight_rphum DOUBLE, anz_fom_pool INTEGER);
CREATE TABLE cink_fixprm (p_ix SMALLINT, pname VARCHAR, model VARCHAR, meaning VARCHAR, maximum DOUBLE, minimum DOUBLE, pval DOUBLE, error DOUBLE);
CREATE TABLE centfix (p_ix SMALLINT, pname VARCHAR, model VARCHAR, meaning VARCHAR, maximum DOUBLE, minimum DOUBLE, pval DOUBLE, error DOUBLE);
CREATE TABLE cink_varprm_tmpl (trtmnt_id INTEGER, MINIMUM DOUBLE, MAXIMUM DOUBLE, PVAL DOUBLE, SELECTION VARCHAR, ERROR DOUBLE, pname VARCHAR, model VARCHAR, meaning VARCHAR);
CREATE TABLE cink_varprm (ID INTEGER, model VARCHAR(255), pname VARCHAR(10), MINIMUM DOUBLE, MAXIMUM DOUBLE, PVAL DOUBLE, tmax INTEGER, error NUMERIC(28,7));
CREATE TABLE master_rslts (rownames VARCHAR(255), time DOUBLE, observed DOUBLE, predicted DOUBLE, y1 DOUBLE, y2 DOUBLE, y3 DOUBLE, y4 DOUBLE, y5 DOUBLE, model VARCHAR(255), id INTEGER);
CREATE TABLE master_res_stat (model VARCHAR(255), id INTEGER, tmax DOUBLE, AIC DOUBLE, RMSE DOUBLE, RRMSE DOUBLE, logLik DOUBLE, PHUM DOUBLE, MHUM DOUBLE, THUM DOUBLE, SOC_LT DOUBLE, T_LT INTEGER, SOC_SS DOUBLE);
CREATE TABLE inkb_rslt (time REAL, s_ix REAL, obsval REAL, modres);
