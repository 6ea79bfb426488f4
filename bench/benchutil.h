// What the benches share: the median, the process's CPU time, R's folder as the bench finds it,
// and an experiment database of synthetic treatments whose series the native engine simulated.
#pragma once

#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace tarno::bench {

/// The median of `values`; NaN when there are none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// CPU seconds so far, user and system, of this process (RUSAGE_SELF, all threads) or of its
/// ended children (RUSAGE_CHILDREN).
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// R's folder: TARNO_R_HOME when set, else what `Rscript -e 'cat(R.home())'` answers; empty
/// when there is no Rscript on the PATH.
inline QString findRHome()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNO_R_HOME");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    ProcessRunner runner;
    QString home;
    QObject::connect(&runner, &ProcessRunner::outputLine, [&](const QString& l) { home += l; });
    runner.run(QStringLiteral("Rscript"), {QStringLiteral("-e"), QStringLiteral("cat(R.home())")});
    return home.trimmed();
}

/// Treatment `id` of a bench database: the series of model (id − 1) mod 7 under a soil, a
/// temperature and noise of its own; every third soil has no carbon of its own.
inline test::SyntheticTreatment benchTreatment(int id)
{
    std::mt19937 rng(1000 + id);
    std::uniform_real_distribution<double> u(0, 1);
    test::SyntheticTreatment t;
    t.id = id;
    t.model = test::syntheticModels()[(id - 1) % 7];
    t.name =
        QStringLiteral("treatment %1 (%2 series)").arg(id).arg(QString::fromStdString(t.model));
    t.temp = 10 + 20 * u(rng);
    t.clay = 5 + 30 * u(rng);
    t.silt = 10 + 40 * u(rng);
    t.soc = id % 3 == 0 ? 0 : 0.5 + 4 * u(rng);
    t.truth = test::syntheticTruth(t.model);
    if (!test::makeSyntheticSeries(t, 7000 + id, 0.4))
        qFatal("no series for treatment %d", id);
    return t;
}

/// Writes a fresh experiment database at `path` holding benchTreatment(1 … treatments) and their
/// substrate; returns `path`.
inline QString makeBenchDatabase(const QString& path, int treatments)
{
    test::makeDatabase(path);
    TDataModule1 module;
    ExperimentSession::open(module, path);
    TDataModule1::Transaction transaction(module);
    test::insertSyntheticSubstrate(module);
    for (int id = 1; id <= treatments; ++id)
        test::insertSyntheticTreatment(module, benchTreatment(id));
    transaction.commit();
    return path;
}

} // namespace tarno::bench
