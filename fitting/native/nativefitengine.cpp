// Fits computed ahead on a pool of threads, handed to the database thread one pair at a time
// in the run's order.
#include "fitting/native/nativefitengine.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/batch.h"
#include "fitting/fitstore.h"
#include "fitting/native/problemreader.h"
#include "fitting/replicatestore.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSqlQuery>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarno {

/// The fits of one run, computed by worker threads. Every finished fit is announced to the
/// engine through its event loop; the engine reads it under the lock.
class NativeBatch
{
public:
    NativeBatch(std::vector<engine::FitProblem> problems,
                std::vector<std::vector<engine::JarSeries>> jars, std::vector<QString> refusals,
                const engine::FitOptions& options, int jobs, NativeFitEngine* owner)
        : m_problems(std::move(problems)), m_jars(std::move(jars)), m_refusals(std::move(refusals)),
          m_results(m_problems.size()), m_ready(m_problems.size(), false), m_options(options)
    {
        const int threads = std::max(
            1, std::min<int>(engine::effectiveJobs(jobs), static_cast<int>(m_problems.size())));
        QPointer<NativeFitEngine> engine(owner);
        for (int t = 0; t < threads; ++t)
            m_workers.emplace_back([this, engine] { work(engine); });
    }

    ~NativeBatch()
    {
        m_cancel = true;
        for (std::thread& worker : m_workers)
            worker.join();
    }

    /// The result of fit `index` when it is ready.
    std::optional<engine::ReplicateFit> take(int index)
    {
        std::lock_guard lock(m_mutex);
        if (!m_ready[index])
            return std::nullopt;
        return m_results[index];
    }
    const engine::FitProblem& problem(int index) const { return m_problems[index]; }
    const QString& refusal(int index) const { return m_refusals[index]; }

private:
    void work(QPointer<NativeFitEngine> engine)
    {
        for (;;) {
            const std::size_t i = m_next++;
            if (i >= m_problems.size() || m_cancel)
                return;
            engine::ReplicateFit result;
            if (m_refusals[i].isEmpty())
                result = engine::fitReplicates(m_problems[i], m_jars[i], m_options);
            {
                std::lock_guard lock(m_mutex);
                m_results[i] = std::move(result);
                m_ready[i] = true;
            }
            // Posted to the engine's thread; dropped by Qt if the engine is gone by then.
            if (engine)
                QMetaObject::invokeMethod(
                    engine.data(),
                    [engine, i] {
                        if (engine)
                            engine->resultReady(static_cast<int>(i));
                    },
                    Qt::QueuedConnection);
        }
    }

    std::vector<engine::FitProblem> m_problems;
    std::vector<std::vector<engine::JarSeries>> m_jars;
    std::vector<QString> m_refusals;
    std::vector<engine::ReplicateFit> m_results;
    std::vector<bool> m_ready;
    engine::FitOptions m_options;
    std::mutex m_mutex;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_cancel{false};
    std::vector<std::thread> m_workers;
};

/// Commits that do not wait for the disk while a native run stores its fits. A commit in the
/// rollback journal costs two or three fsyncs (some 30 ms on a virtual disk), while a native fit
/// takes well under a millisecond: a run of 700 fits, with the preparation, the store and the
/// release of each pair as transactions of their own, spent over 50 s waiting for the disk.
/// Write-ahead logging with synchronous = NORMAL keeps every transaction atomic and the file
/// consistent after a crash or power loss (a loss may take back the last fits, which the kept
/// rows then replace), but syncs only at checkpoints. The exclusive lock keeps the log's index
/// in the program's own memory, so no shared-memory file is needed (which fails on network
/// drives), and no other program writes meanwhile. The file goes back to its journal mode, and
/// the lock is dropped, when the run ends.
class RunJournal
{
public:
    explicit RunJournal(TDataModule1& module) : m_module(module)
    {
        try {
            m_module.open();
            m_file = openFile();
            m_synchronous = m_module.scalar(QStringLiteral("pragma synchronous")).toInt();
            m_journalMode = m_module.scalar(QStringLiteral("pragma journal_mode")).toString();
            if (m_journalMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                m_module.exec(QStringLiteral("pragma locking_mode = exclusive"));
                const QString mode =
                    m_module.scalar(QStringLiteral("pragma journal_mode = wal")).toString();
                m_changedMode = mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
                if (!m_changedMode) {
                    // Not possible here (a transaction is open, or the file system refuses):
                    // the run commits as every other write does.
                    m_module.exec(QStringLiteral("pragma locking_mode = normal"));
                    return;
                }
            }
            m_module.exec(QStringLiteral("pragma synchronous = normal"));
            m_active = true;
        } catch (const Error& e) {
            qWarning("native run: commits wait for the disk (%s)", qPrintable(e.message()));
        }
    }

    ~RunJournal()
    {
        if (!m_active)
            return;
        try {
            // The connection may have been closed (and the settings with it) or be on another
            // file by now; only the file of the run is put back.
            if (!m_module.connected() || openFile() != m_file) {
                if (m_changedMode)
                    qWarning("native run: %s stays in write-ahead logging: the connection moved "
                             "on before the run ended",
                             qPrintable(m_file));
                return;
            }
            if (m_changedMode) {
                // Leaving the write-ahead log checkpoints it into the file and deletes it; only
                // then may the lock be shared again. The first access after that drops it.
                m_module.scalar(QStringLiteral("pragma journal_mode = %1").arg(journalMode()));
                m_module.exec(QStringLiteral("pragma locking_mode = normal"));
                m_module.scalar(QStringLiteral("select count(*) from sqlite_master"));
            }
            m_module.exec(QStringLiteral("pragma synchronous = %1").arg(m_synchronous));
        } catch (const Error& e) {
            qWarning("native run: %s could not be put back to its journal mode: %s",
                     qPrintable(m_file), qPrintable(e.message()));
        }
    }

private:
    /// The file the open connection is on (setDatabaseFile() takes effect at the next open).
    QString openFile()
    {
        QSqlQuery q = m_module.query(QStringLiteral("pragma database_list"));
        while (q.next())
            if (q.value(1).toString() == QLatin1String("main"))
                return q.value(2).toString();
        return {};
    }

    /// The journal mode from before, as SQLite named it; a pragma takes no bound values, so
    /// only SQLite's own names are put into the statement.
    QString journalMode() const
    {
        static const QStringList modes = {QStringLiteral("delete"), QStringLiteral("truncate"),
                                          QStringLiteral("persist"), QStringLiteral("memory"),
                                          QStringLiteral("off")};
        const QString mode = m_journalMode.toLower();
        return modes.contains(mode) ? mode : QStringLiteral("delete");
    }

    TDataModule1& m_module;
    QString m_file;
    QString m_journalMode;
    int m_synchronous = 2;
    bool m_changedMode = false;
    bool m_active = false;
};

namespace {

FitResult toStored(const engine::FitResult& fit, const FitRequest& request)
{
    FitResult stored;
    stored.treatmentId = request.treatmentId;
    stored.model = request.model;
    stored.tMax = request.tMax.toDouble();
    for (const engine::FittedParameter& p : fit.parameters)
        stored.parameters.append({QString::fromStdString(p.name), p.value, p.error});
    for (const engine::SeriesRow& row : fit.series) {
        FitResult::Point point;
        point.time = row.time;
        point.observed = row.observed;
        point.predicted = row.state[0];
        for (int k = 0; k < 5; ++k)
            point.pools[k] = row.state[k + 1];
        stored.series.append(point);
    }
    stored.aic = fit.statistics.aic;
    stored.rmse = fit.statistics.rmse;
    stored.rrmse = fit.statistics.rrse;
    stored.logLik = fit.statistics.logLik;
    stored.phum = fit.phum;
    stored.mhum = fit.mhum;
    stored.thum = fit.thum;
    return stored;
}

FitQuality toQuality(const engine::ReplicateFit& replicated, const engine::FitOptions& options)
{
    const engine::FitResult& fit = replicated.fit;
    FitQuality q;
    q.replicates = replicateRow(replicated);
    q.starts = fit.multiStart.starts;
    q.rss = fit.multiStart.bestRss;
    q.rssSingle = fit.multiStart.singleStartRss;
    q.improvement = fit.multiStart.improved && fit.multiStart.singleStartRss > 0
                        ? (fit.multiStart.singleStartRss - fit.multiStart.bestRss) /
                              fit.multiStart.singleStartRss
                        : 0;
    for (const std::string& name : fit.flags.onBound)
        q.onBound << QString::fromStdString(name);
    q.noBetterThanMean = fit.flags.noBetterThanMean;
    q.notIdentifiable = fit.flags.notIdentifiable;
    q.betterOptimumFound = fit.flags.betterOptimumFound;
    if (std::isfinite(fit.flags.conditionNumber))
        q.conditionNumber = fit.flags.conditionNumber;
    q.bootstrap = options.bootstrap > 0 ? fit.uncertainty.replicates : 0;
    if (fit.uncertainty.phum) {
        q.phumLower = fit.uncertainty.phum->lower;
        q.phumUpper = fit.uncertainty.phum->upper;
    }
    for (std::size_t i = 0; i < fit.uncertainty.parameters.size() && i < fit.parameters.size(); ++i)
        if (const std::optional<engine::Interval>& interval = fit.uncertainty.parameters[i])
            q.intervals.append(
                {QString::fromStdString(fit.parameters[i].name), interval->lower, interval->upper});
    if (fit.retained) {
        q.retainedLast = fit.retained->atLastObservation;
        q.retained365 = fit.retained->at365Days;
        q.lastTime = fit.retained->lastTime;
    }
    return q;
}

/// Writes the fit's short log; an unwritable folder costs the log, not the fit. A plain write,
/// not QSaveFile: its commit syncs the file to disk, some 5 ms a fit on a virtual disk, which
/// was half the wall time of a large run; a log cut short by a crash is no loss to the data.
QString writeLog(const FitRequest& request, const QString& text)
{
    QDir(request.folder).mkpath(QStringLiteral("out"));
    const QString path =
        NativeFitEngine::logPath(request.folder, request.treatmentId, request.model);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return {};
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() ? path : QString();
}

} // namespace

NativeFitEngine::NativeFitEngine(TDataModule1& module, const engine::FitOptions& options, int jobs,
                                 QObject* parent)
    : FitEngine(parent), m_module(module), m_options(options), m_jobs(jobs)
{
}

NativeFitEngine::~NativeFitEngine()
{
    stopBatch();
    endJournal();
}

QString NativeFitEngine::logPath(const QString& folder, int treatmentId, const QString& model)
{
    return QDir(folder).filePath(QStringLiteral("out/native%1%2.txt").arg(treatmentId).arg(model));
}

QStringList NativeFitEngine::markerLines(const QString& model, int treatmentId, double rmse,
                                         const QString& phumNote)
{
    // R writes the marker's number with up to 15 significant digits.
    QString opterr = QStringLiteral("RMSE=") + QString::number(rmse, 'g', 15);
    if (!phumNote.isEmpty())
        opterr += QLatin1Char(' ') + phumNote;
    return {QStringLiteral("\"\",\"model\",\"trtmnt\",\"opterr\""),
            QStringLiteral("\"1\",\"%1\",\"%2\",\"%3\"").arg(model).arg(treatmentId).arg(opterr)};
}

void NativeFitEngine::plan(const QList<FitRequest>& requests)
{
    stopBatch();
    endJournal();
    FitStore(m_module).ensurePairIndexes();
    m_planned = requests;
    m_finished = 0;
    std::vector<engine::FitProblem> problems(requests.size());
    std::vector<std::vector<engine::JarSeries>> jars(requests.size());
    std::vector<QString> refusals(requests.size());
    NativeProblemReader reader(m_module);
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const FitRequest& r = requests.at(i);
        if (!reader.read(r.treatmentId, r.model, r.tMax.toDouble(),
                         NativeProblemReader::Bounds::Template, &problems[i], &refusals[i]) &&
            refusals[i].isEmpty())
            refusals[i] = QStringLiteral("the pair could not be read");
        if (refusals[i].isEmpty())
            jars[i] = reader.jars(r.treatmentId, r.tMax.toDouble(), problems[i]);
    }
    m_batch = std::make_unique<NativeBatch>(std::move(problems), std::move(jars),
                                            std::move(refusals), m_options, m_jobs, this);
    m_journal = std::make_unique<RunJournal>(m_module);
}

void NativeFitEngine::start(const FitRequest& request)
{
    if (m_current)
        throw Error(QStringLiteral("a native fit is already in work"));
    m_current = request;
    m_currentIndex = -1;
    for (qsizetype i = 0; m_batch && i < m_planned.size(); ++i) {
        const FitRequest& p = m_planned.at(i);
        if (p.treatmentId == request.treatmentId && p.model == request.model &&
            p.tMax == request.tMax) {
            m_currentIndex = static_cast<int>(i);
            break;
        }
    }

    // The pair as its preparation left it is what the fit must use; a fit planned on other
    // bounds (the template changed in between) is done again here. The bounds alone tell, and
    // they are one small read where the whole problem is four.
    if (m_currentIndex >= 0 && m_batch->refusal(m_currentIndex).isEmpty() &&
        sameParameters(
            m_batch->problem(m_currentIndex),
            NativeProblemReader(m_module).preparedBounds(request.treatmentId, request.model))) {
        if (std::optional<engine::ReplicateFit> ready = m_batch->take(m_currentIndex))
            finish(*ready, {});
        // else resultReady() finishes it
        return;
    }
    m_currentIndex = -1;
    engine::FitProblem prepared;
    QString why;
    NativeProblemReader reader(m_module);
    if (!reader.read(request.treatmentId, request.model, request.tMax.toDouble(),
                     NativeProblemReader::Bounds::Prepared, &prepared, &why)) {
        finish({}, why);
        return;
    }
    finish(engine::fitReplicates(
               prepared, reader.jars(request.treatmentId, request.tMax.toDouble(), prepared),
               m_options),
           {});
}

void NativeFitEngine::resultReady(int index)
{
    if (!m_current || index != m_currentIndex)
        return;
    if (std::optional<engine::ReplicateFit> ready = m_batch->take(index))
        finish(*ready, {});
}

void NativeFitEngine::finish(const engine::ReplicateFit& replicated, const QString& refusal)
{
    const engine::FitResult& result = replicated.fit;
    const FitRequest request = *m_current;
    m_current.reset();
    m_currentIndex = -1;

    FitOutcome outcome;
    QString log = QString::fromStdString(result.log);
    if (!refusal.isEmpty()) {
        outcome.reason = refusal;
        log += QStringLiteral("refused: ") + refusal + QLatin1Char('\n');
    } else if (!result.ok()) {
        outcome.reason = QString::fromStdString(result.message);
    } else {
        try {
            FitStore(m_module).store(toStored(result, request), name(),
                                     toQuality(replicated, m_options));
            const double rmse =
                m_module
                    .scalar(QStringLiteral("select RMSE from master_res_stat where model = :model "
                                           "and id = :id"),
                            {{QStringLiteral("model"), request.model},
                             {QStringLiteral("id"), request.treatmentId}})
                    .toDouble();
            outcome.completed = true;
            outcome.lines = markerLines(request.model, request.treatmentId, rmse,
                                        QString::fromStdString(result.phumNote));
        } catch (const Error& e) {
            outcome.reason =
                QStringLiteral("the fit's results could not be stored: ") + e.message();
            log += outcome.reason + QLatin1Char('\n');
        }
    }
    outcome.logPath = writeLog(request, log);
    // The run's last fit is stored; what follows (the run's release of the pair) commits as
    // any other write.
    if (++m_finished >= m_planned.size())
        endJournal();
    emit finished(outcome);
}

void NativeFitEngine::abort()
{
    m_current.reset();
    m_currentIndex = -1;
    stopBatch();
    endJournal();
}

void NativeFitEngine::endJournal()
{
    m_journal.reset();
}

void NativeFitEngine::stopBatch()
{
    m_batch.reset();
    m_planned.clear();
}

} // namespace tarno
