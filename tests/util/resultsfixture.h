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
    ResultsFixture()
    {
        DataModule1 = new TDataModule1;
        DataModule1->setDatabaseFile(makeDatabase(dir.filePath(QStringLiteral("exp.sqlite"))));
        mainValues().wpath = dir.path() + QLatin1Char('/');
    }
    ~ResultsFixture()
    {
        delete DataModule1;
        DataModule1 = nullptr;
    }

    QTemporaryDir dir;

    static void run(const QString& sql, const Params& params = {}) { exec(sql, params); }

    static void substrate(int id, const QString& name, double dm, double cdm, double cnr,
                          double cpr)
    {
        run(QStringLiteral("insert into master_substrate values(:id,:n,:dm,:cdm,:cnr,:cpr)"),
            {{"ID", id}, {"N", name}, {"DM", dm}, {"CDM", cdm}, {"CNR", cnr}, {"CPR", cpr}});
    }

    static void treatment(int id, const QString& trtmnt, const QString& substrat,
                          const QString& longName, int substratId)
    {
        run(QStringLiteral("insert into master_treatments(ID,wdh,trtmnt,substrat,experiment,"
                           "long_name,substrat_id,c_fom,state) "
                           "values(:id,1,:t,:s,'experiment',:ln,:sid,100,-99)"),
            {{"ID", id}, {"T", trtmnt}, {"S", substrat}, {"LN", longName}, {"SID", substratId}});
    }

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

    static void parameter(int id, const QString& model, const QString& pname, double pval,
                          double error)
    {
        run(QStringLiteral("insert into cink_varprm(ID,model,pname,MINIMUM,MAXIMUM,PVAL,tmax,"
                           "error) values(:id,:m,:p,0,10,:v,100,:e)"),
            {{"ID", id}, {"M", model}, {"P", pname}, {"V", pval}, {"E", error}});
    }

    static void point(int id, const QString& model, double time, double observed, double predicted)
    {
        run(QStringLiteral("insert into master_rslts(time,observed,predicted,model,id) "
                           "values(:t,:o,:p,:m,:id)"),
            {{"T", time}, {"O", observed}, {"P", predicted}, {"M", model}, {"ID", id}});
    }

    /// A treatment with a complete CNP fit: k12 0.25, k10 0.75, plts 0.5, and a substrate with
    /// dm 40, c_dm 45, cnr 80, cpr 300.
    static void cnpFit(int id, const QString& longName, int substratId = 1)
    {
        parameter(id, QStringLiteral("CNP"), QStringLiteral("k12"), 0.25, 0.01);
        parameter(id, QStringLiteral("CNP"), QStringLiteral("k10"), 0.75, 0.02);
        parameter(id, QStringLiteral("CNP"), QStringLiteral("plts"), 0.5, 0.03);
        treatment(id, QStringLiteral("T%1").arg(id), QStringLiteral("T%1 ").arg(id), longName,
                  substratId);
        stat(id, QStringLiteral("CNP"), 1.5, 0.4);
    }
};

} // namespace tarno::test
