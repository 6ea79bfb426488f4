// What the benches share: the median, the process's CPU time, R's folder as the bench finds it,
// and an experiment database of synthetic treatments whose series the native engine simulated.
#pragma once

#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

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

/// One child process measured to its end.
struct ChildRun
{
    bool started = false;
    double wall = 0;    ///< seconds, process start included
    double cpu = 0;     ///< its own user and system time: its cost even on a busy machine
    long peakKiB = 0;   ///< its peak resident memory
    int exitCode = -1;  ///< 128 + the signal when a signal ended it
    QString errorTail;  ///< the end of its standard error when it did not end with 0
};

/// Runs `program` with `arguments`, its standard output into the file `outPath` and its
/// standard error into `errPath` (both truncated; "/dev/null" drops one), and waits with wait4,
/// whose rusage is the child's own (RUSAGE_CHILDREN would give the largest child of all). The
/// output goes to files so that a run of 100,000 lines is not held by the bench meanwhile.
inline ChildRun runMeasured(const QString& program, const QStringList& arguments,
                            const QString& outPath, const QString& errPath)
{
    std::vector<QByteArray> bytes{program.toLocal8Bit()};
    for (const QString& a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray out = outPath.toLocal8Bit();
    const QByteArray err = errPath.toLocal8Bit();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ChildRun run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        run.errorTail = QString::fromLocal8Bit(std::strerror(spawned));
        return run;
    }
    run.started = true;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            qFatal("waiting for %s failed: %s", argv[0], std::strerror(errno));
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss; // Linux gives kilobytes
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.exitCode != 0) {
        QFile errors(errPath);
        if (errors.open(QIODevice::ReadOnly))
            run.errorTail = QString::fromUtf8(errors.readAll()).right(400);
    }
    return run;
}

} // namespace tarno::bench
