// Rows of a fitted experiment for the results tests: treatments, substrates, statistics,
// parameters and series, written into a fresh database through the data module.
#pragma once

#include "core/appcontext.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariant>

namespace tarno::test {

/// A fresh experiment database in a temporary folder, connected to a new data module; the
/// folder is the working folder.
class ResultsFixture
{
public:
    // The dir member is constructed before this body runs, so the folder is there when the
    // database file is made in it. DataModule1 is a global pointer that gets overwritten here, so
    // keep one fixture alive at a time.
    ResultsFixture()
    {
        DataModule1 = new TDataModule1;
        DataModule1->setDatabaseFile(makeDatabase(dir.filePath(QStringLiteral("exp.sqlite"))));
        // QTemporaryDir::path() has no trailing slash. It is added here so that a file name can be
        // appended directly: "/tmp/x" becomes "/tmp/x/".
        mainValues().wpath = dir.path() + QLatin1Char('/');
    }
    // Members are destroyed after this body, so the data module goes first and the folder holding
    // its database file is removed afterwards. The pointer is nulled so that it does not dangle
    // between fixtures.
    ~ResultsFixture()
    {
        delete DataModule1;
        DataModule1 = nullptr;
    }

    QTemporaryDir dir;

    // The row helpers below are static and keep no state, but they need a live fixture, whose
    // constructor sets up the database they write to. Their keys are the placeholder names in
    // upper case, so they rely on exec matching names regardless of case.
    static void run(const QString& sql, const Params& params = {}) { exec(sql, params); }

    // The insert names no columns, so the six values must stay in the table's own column order.
    static void substrate(int id, const QString& name, double dm, double cdm, double cnr,
                          double cpr)
    {
        run(QStringLiteral("insert into master_substrate values(:id,:n,:dm,:cdm,:cnr,:cpr)"),
            {{"ID", id}, {"N", name}, {"DM", dm}, {"CDM", cdm}, {"CNR", cnr}, {"CPR", cpr}});
    }

    // Repetition 1, experiment 'experiment', c_fom 100 and state -99 are the same for every row.
    // substratId should match the id passed to substrate(), which is a separate call.
    static void treatment(int id, const QString& trtmnt, const QString& substrat,
                          const QString& longName, int substratId)
    {
        run(QStringLiteral("insert into master_treatments(ID,wdh,trtmnt,substrat,experiment,"
                           "long_name,substrat_id,c_fom,state) "
                           "values(:id,1,:t,:s,'experiment',:ln,:sid,100,-99)"),
            {{"ID", id}, {"T", trtmnt}, {"S", substrat}, {"LN", longName}, {"SID", substratId}});
    }

    // rmse and phum are variants so that a test can pass a null one and store NULL; the other
    // statistics are plain numbers with defaults. tmax is 100, as in the parameter rows.
    static void stat(int id, const QString& model, const QVariant& rmse, const QVariant& phum,
                     double aic = 10, double rrmse = 0.5, double loglik = -3)
    {
        run(QStringLiteral("insert into master_res_stat(model,id,tmax,AIC,RMSE,RRMSE,logLik,PHUM)"
                           " values(:m,:id,100,:aic,:rmse,:rrmse,:ll,:phum)"),
            {{"M", model},
             {"ID", id},
             {"AIC", aic},
             {"RMSE", rmse},
             {"RRMSE", rrmse},
             {"LL", loglik},
             {"PHUM", phum}});
    }

    // The bounds are fixed at 0 and 10 and pval is not checked against them. Use bounded() when a
    // test depends on where the value lies between its bounds.
    static void parameter(int id, const QString& model, const QString& pname, double pval,
                          double error)
    {
        run(QStringLiteral("insert into cink_varprm(ID,model,pname,MINIMUM,MAXIMUM,PVAL,tmax,"
                           "error) values(:id,:m,:p,0,10,:v,100,:e)"),
            {{"ID", id}, {"M", model}, {"P", pname}, {"V", pval}, {"E", error}});
    }

    // Adds one time of a series, so a curve takes one call per point, all with the same id and
    // model.
    static void point(int id, const QString& model, double time, double observed, double predicted)
    {
        run(QStringLiteral("insert into master_rslts(time,observed,predicted,model,id) "
                           "values(:t,:o,:p,:m,:id)"),
            {{"T", time}, {"O", observed}, {"P", predicted}, {"M", model}, {"ID", id}});
    }

    /// A fitted parameter with its bounds.
    static void bounded(int id, const QString& model, const QString& pname, double minimum,
                        double maximum, double pval)
    {
        // The reverse of parameter(): the caller gives the bounds, and the error is fixed at 0.01.
        run(QStringLiteral("insert into cink_varprm(ID,model,pname,MINIMUM,MAXIMUM,PVAL,tmax,"
                           "error) values(:id,:m,:p,:lo,:hi,:v,100,0.01)"),
            {{"ID", id},
             {"M", model},
             {"P", pname},
             {"LO", minimum},
             {"HI", maximum},
             {"V", pval}});
    }

    /// The engine and fit-quality tables as the fitting engines create them.
    static void qualityTables()
    {
        // "if not exists" lets engine(), quality() and interval() each call this first, in
        // whatever order a test uses them. The key (id, model) allows one engine per treatment and
        // model.
        run(QStringLiteral("create table if not exists fit_engine (id INTEGER, model TEXT, "
                           "engine TEXT, fitted_at TEXT, PRIMARY KEY (id, model))"));
        // Here the engine is part of the key, so the same treatment and model can hold one quality
        // row per engine, while fit_engine names a single one of them.
        run(QStringLiteral(
            "create table if not exists fit_quality (id INTEGER, model TEXT, engine TEXT, "
            "starts INTEGER, rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, "
            "no_better_than_mean INTEGER, not_identifiable INTEGER, better_optimum_found "
            "INTEGER, condition_number REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, "
            "retained_last REAL, retained_365 REAL, last_time REAL, lack_of_fit INTEGER, "
            "phum_at_limit INTEGER, gradient_norm REAL, weakly_identified TEXT, "
            "not_converged INTEGER, interval_method TEXT, PRIMARY KEY (id, model, engine))"));
        // pname extends the key, giving one interval per parameter of each engine's fit.
        run(QStringLiteral("create table if not exists fit_interval (id INTEGER, model TEXT, "
                           "engine TEXT, pname TEXT, lo REAL, hi REAL, "
                           "PRIMARY KEY (id, model, engine, pname))"));
    }

    // A second call for the same id and model replaces the first: engine "a" followed by engine
    // "b" leaves one row, with "b". fitted_at is stored as an empty text.
    static void engine(int id, const QString& model, const QString& engine)
    {
        qualityTables();
        run(QStringLiteral("insert or replace into fit_engine values(:id,:m,:e,'')"),
            {{"ID", id}, {"M", model}, {"E", engine}});
    }

    /// A fit_quality row; null variants are stored as NULL.
    struct Quality
    {
        QVariant onBound = QString(""); // none; a null variant stores NULL
        QVariant noBetterThanMean = 0;
        QVariant notIdentifiable = 0;
        QVariant betterOptimumFound = 0;
        // Left without a value, so a default Quality stores NULL for both limits, and likewise for
        // the two retained amounts below.
        QVariant phumLo, phumHi;
        QVariant retainedLast, retained365;
        QVariant lastTime = 42.0;
        QVariant lackOfFit = 0;
        QVariant phumAtLimit = 0;
        QVariant weaklyIdentified = QString(""); // none; names joined by commas
        QVariant notConverged = 0;
        QVariant intervalMethod = QStringLiteral("bootstrap");
    };

    // Seven columns are literals that Quality cannot change: starts 16, rss 10, rss_single 12,
    // improvement 0.1, condition_number 1e3, bootstrap 200 and gradient_norm 1e-6. The improvement
    // is not computed from the two rss values. Calling this again with the same id, model and
    // engine replaces the whole row, so fields set earlier fall back to whatever the new q holds.
    static void quality(int id, const QString& model, const QString& engine, const Quality& q)
    {
        qualityTables();
        run(QStringLiteral("insert or replace into fit_quality (id, model, engine, starts, rss, "
                           "rss_single, improvement, on_bound, no_better_than_mean, "
                           "not_identifiable, better_optimum_found, condition_number, bootstrap, "
                           "phum_lo, phum_hi, retained_last, retained_365, last_time, "
                           "lack_of_fit, phum_at_limit, gradient_norm, weakly_identified, "
                           "not_converged, interval_method) values(:id,:m,:e,16,10,12,0.1,"
                           ":ob,:nbm,:ni,:bof,1e3,200,:lo,:hi,:rl,:r365,:lt,:lof,:pal,1e-6,:wi,"
                           ":nc,:im)"),
            {{"ID", id},
             {"M", model},
             {"E", engine},
             {"OB", q.onBound},
             {"NBM", q.noBetterThanMean},
             {"NI", q.notIdentifiable},
             {"BOF", q.betterOptimumFound},
             {"LO", q.phumLo},
             {"HI", q.phumHi},
             {"RL", q.retainedLast},
             {"R365", q.retained365},
             {"LT", q.lastTime},
             {"LOF", q.lackOfFit},
             {"PAL", q.phumAtLimit},
             {"WI", q.weaklyIdentified},
             {"NC", q.notConverged},
             {"IM", q.intervalMethod}});
    }

    // Stores lo and hi as given, without checking their order. The phum limits are separate: they
    // are columns of the fit_quality row and come from quality().
    static void interval(int id, const QString& model, const QString& engine, const QString& pname,
                         double lo, double hi)
    {
        qualityTables();
        run(QStringLiteral("insert or replace into fit_interval values(:id,:m,:e,:p,:lo,:hi)"),
            {{"ID", id}, {"M", model}, {"E", engine}, {"P", pname}, {"LO", lo}, {"HI", hi}});
    }

    /// A treatment with a complete CNP fit: k12 0.25, k10 0.75, plts 0.5, and a substrate with
    /// dm 40, c_dm 45, cnr 80, cpr 300.
    static void cnpFit(int id, const QString& longName, int substratId = 1)
    {
        // All three go through parameter(), so each value lies within bounds 0 to 10. Their errors
        // differ (0.01, 0.02, 0.03), which lets a test tell which row an error was read from.
        parameter(id, QStringLiteral("CNP"), QStringLiteral("k12"), 0.25, 0.01);
        parameter(id, QStringLiteral("CNP"), QStringLiteral("k10"), 0.75, 0.02);
        parameter(id, QStringLiteral("CNP"), QStringLiteral("plts"), 0.5, 0.03);
        // Id 3 gives trtmnt "T3" and substrat "T3 " with a trailing space, which an exact
        // comparison has to include. No master_substrate row is written here; the caller adds the
        // one for substratId with substrate().
        treatment(id, QStringLiteral("T%1").arg(id), QStringLiteral("T%1 ").arg(id), longName,
                  substratId);
        // Sets RMSE 1.5 and PHUM 0.4; the defaults of stat() supply AIC 10, RRMSE 0.5 and logLik
        // -3.
        stat(id, QStringLiteral("CNP"), 1.5, 0.4);
    }
};

} // namespace tarno::test
