// The order of a run's fits, the preparation and outcome of each, and the run's stop.
#include "fitting/fitrun.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"

#include <QDir>
#include <QFileInfo>

namespace tarno {
namespace {

const QString ANOTHER_DATABASE =
    QStringLiteral("another experiment database was opened during the fitting run; the run "
                   "stops before its next fit");
const QString ANOTHER_DATABASE_MID_FIT =
    QStringLiteral("another experiment database was opened while a fit ran; the run stops, and "
                   "the pair of that fit gets its earlier results back when its database is "
                   "used next");

QString absoluteNative(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Whether `recorded` holds the pairs of `plan`'s whole run in its order, with the same part.
bool samePairs(const RunRecord& recorded, const FitPlan& plan)
{
    if (recorded.pairs.size() != plan.pairCount())
        return false;
    for (qsizetype i = 0; i < plan.pairCount(); ++i)
        if (recorded.pairs.at(i) != plan.pair(i) || recorded.taken.value(i) != plan.partTakes(i))
            return false;
    return true;
}

} // namespace

FitRun::FitRun(TDataModule1& module, FitEngine& engine, QObject* parent)
    : QObject(parent), m_module(module), m_engine(engine), m_preparation(module)
{
    // Queued, so that an engine that reports within start() does not start the next fit
    // inside its own call.
    connect(&m_engine, &FitEngine::finished, this, &FitRun::engineFinished, Qt::QueuedConnection);
    connect(&m_lockWait, &RunLockWait::acquired, this, &FitRun::lockAcquired);
    connect(&m_lockWait, &RunLockWait::failed, this, &FitRun::finish);
}

void FitRun::setRecord(const QString& engine, const QString& description,
                       const QJsonObject& settings)
{
    m_record.engine = engine;
    m_record.description = description;
    m_record.settings = settings;
}

QString FitRun::busyMessage(const QString& databasePath)
{
    return QStringLiteral("%1 is busy: another program is fitting it").arg(databasePath);
}

FitRun::~FitRun()
{
    abort();
}

QString FitRun::selectionProblem(qsizetype treatments, qsizetype models)
{
    if (treatments == 0 && models == 0)
        return QStringLiteral("no model and no treatment is checked: check at least one of each "
                              "to start the fitting procedure");
    if (models == 0)
        return QStringLiteral(
            "no model is checked: check at least one model to start the fitting procedure");
    if (treatments == 0)
        return QStringLiteral("no treatment is checked: check at least one treatment to start "
                              "the fitting procedure");
    return {};
}

void FitRun::start(const QList<FitTreatment>& treatments, const QStringList& models,
                   const QString& tMax, const FitShard& shard)
{
    if (m_running)
        throw Error(QStringLiteral("a fitting run is under way"));
    if (!FitRequest::isTimeLimit(tMax))
        throw Error(FitRequest::timeLimitMessage());
    if (const QString problem = selectionProblem(treatments.size(), models.size());
        !problem.isEmpty())
        throw Error(problem);
    if (m_module.databaseFile().isEmpty())
        throw Error(QStringLiteral("no experiment database is open"));

    const QString databasePath = currentDatabasePath();
    FitPlan plan(treatments, models, tMax, m_timeLimits, databasePath, shard);
    m_record.shardIndex = shard.index();
    m_record.shardCount = shard.count();
    // The pairs are written from the plan when the run begins; the record holds no copy.
    m_record.pairs.clear();
    m_record.taken.clear();
    m_record.key = RunRecords::runKey(plan, m_record.engine, m_record.description, shard.count());
    m_record.ended.clear();
    m_runId = 0;
    if (m_resumeRun > 0) {
        const std::optional<RunRecord> earlier = RunRecords(m_module).run(m_resumeRun);
        if (!earlier || !samePairs(*earlier, plan))
            throw Error(QStringLiteral("the run to resume is not recorded with these pairs"));
        m_record.key = earlier->key;
        plan.leaveOut(earlier->ended);
    }
    m_plan = plan;
    m_next = 0;
    m_done = 0;
    m_databasePath = databasePath;
    m_folder = FitRequest::folderOf(databasePath);

    if (!m_lockWait.take(m_module.databaseFile(), m_wait, databasePath)) {
        m_running = true;
        emit waitingForDatabase(databasePath);
        return;
    }
    m_running = true;
    try {
        begin();
    } catch (...) {
        m_running = false;
        endRun();
        throw;
    }
}

void FitRun::lockAcquired()
{
    if (!m_running) {
        m_lockWait.release();
        return;
    }
    try {
        begin();
    } catch (const Error& e) {
        finish(e.message());
    }
}

void FitRun::begin()
{
    // The engine plans (reads every pair, writes R's programs into the folder) only once the
    // run holds the database.
    m_engine.setLogPolicy(m_logPolicy);
    m_engine.plan(m_plan);
    m_journal = std::make_unique<RunJournal>(m_module);
    // Recorded once the run holds the database, so that a record with pairs not ended always
    // belongs to a run that began; a resumed run goes on under its own record.
    m_runId = m_resumeRun > 0 ? m_resumeRun : RunRecords(m_module).begin(m_record, m_plan);
    emit runStarted(m_folder);
    startNext();
}

void FitRun::endRun()
{
    m_pairTransaction.reset();
    // The log goes into the file before the lock is given free, so that the next run or open
    // finds the file complete on its own.
    m_journal.reset();
    m_lockWait.release();
}

void FitRun::abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_engine.abort();
    if (m_fitInWork) {
        m_fitInWork = false;
        const FitRequest request = m_plan.at(m_next);
        try {
            // The pair's own transaction is simply rolled back.
            if (!m_pairTransaction)
                m_preparation.restore(request.treatmentId, request.model);
        } catch (const Error& e) {
            // The rows stay kept in the database and go back when it is next opened.
            qWarning("the earlier results of treatment %d with %s stay kept: %s",
                     request.treatmentId, qPrintable(request.model), qPrintable(e.message()));
        }
    }
    endRun();
}

QString FitRun::currentDatabasePath() const
{
    return absoluteNative(m_module.databaseFile());
}

void FitRun::startNext()
{
    if (!m_running)
        return;
    if (m_next >= m_plan.size()) {
        finish({});
        return;
    }
    const FitRequest request = m_plan.at(m_next);
    // A part of a run may begin or end within a treatment's fits; the treatment is taken at its
    // first fit in this run.
    if (m_next == 0 || m_plan.treatmentIndex(m_next - 1) != m_plan.treatmentIndex(m_next))
        emit treatmentTaken(m_plan.treatment(m_next));
    if (!m_running)
        return;
    // Opening another database mid-run would prepare one file and let R fit another.
    if (currentDatabasePath() != m_databasePath) {
        finish(ANOTHER_DATABASE);
        return;
    }
    try {
        if (m_engine.fitsOnRunConnection())
            m_pairTransaction = std::make_unique<TDataModule1::Transaction>(m_module);
        // A fit on the run's own connection happens inside the pair's transaction, which keeps
        // the earlier rows by itself: copying them aside and dropping the copies again cost
        // more than the fit.
        m_preparation.prepare(request.treatmentId, request.model,
                              m_pairTransaction ? FitPreparation::Earlier::InCallersTransaction
                                                : FitPreparation::Earlier::Kept);
    } catch (const Error& e) {
        m_pairTransaction.reset();
        finish(e.message());
        return;
    }
    try {
        m_engine.start(request);
    } catch (const Error& e) {
        QString reason = e.message();
        try {
            if (m_pairTransaction)
                m_pairTransaction.reset();
            else
                m_preparation.restore(request.treatmentId, request.model);
        } catch (const Error& restoreError) {
            reason += QStringLiteral("; the earlier results of the pair stay kept until the "
                                     "database is next used: ") +
                      restoreError.message();
        }
        finish(reason);
        return;
    }
    m_fitInWork = true;
    emit fitStarted(request);
}

void FitRun::engineFinished(const FitOutcome& reported)
{
    if (!m_running || !m_fitInWork)
        return;
    m_fitInWork = false;
    const FitRequest request = m_plan.at(m_next);
    FitOutcome outcome = reported;
    QString stopReason;
    // The pair's kept rows are in the run's database; with another one connected they stay
    // there, and its next use puts them back.
    if (currentDatabasePath() != m_databasePath) {
        ++m_done;
        ++m_next;
        emit fitFinished(request, outcome);
        finish(ANOTHER_DATABASE_MID_FIT);
        return;
    }
    try {
        if (outcome.completed) {
            // In the pair's transaction nothing was copied aside to drop.
            if (!m_pairTransaction)
                m_preparation.release(request.treatmentId, request.model);
        } else if (m_pairTransaction) {
            // Rolled back: the pair has its rows from before, whatever the engine wrote.
            m_pairTransaction.reset();
            outcome.hadPrevious =
                OwnTables::pairHasRows(m_module, request.treatmentId, request.model);
            outcome.previousKept = true;
        } else {
            outcome.hadPrevious = m_preparation.restore(request.treatmentId, request.model);
            outcome.previousKept = true;
        }
        // In the pair's own transaction the record of its end is written with its fit, so a
        // kill leaves both or neither; on the R road it follows the fit R stored.
        RunRecords(m_module).pairEnded(m_runId, request.treatmentId, request.model,
                                       outcome.completed);
        if (m_pairTransaction) {
            m_pairTransaction->commit();
            m_pairTransaction.reset();
        }
    } catch (const Error& e) {
        m_pairTransaction.reset();
        stopReason = QStringLiteral("the earlier results of treatment %1 with %2 could not be "
                                    "put back (%3); they are put back when the database is next "
                                    "used")
                         .arg(request.treatmentId)
                         .arg(request.model, e.message());
        if (outcome.completed)
            stopReason = QStringLiteral("the fit of treatment %1 with %2 completed, but the "
                                        "earlier results kept for it could not be dropped (%3); "
                                        "they replace it when the database is next used")
                             .arg(request.treatmentId)
                             .arg(request.model, e.message());
    }
    ++m_done;
    ++m_next;
    emit fitFinished(request, outcome);
    if (!stopReason.isEmpty())
        finish(stopReason);
    else
        startNext();
}

void FitRun::finish(const QString& stopReason)
{
    if (!m_running)
        return;
    m_running = false;
    if (stopReason.isEmpty() && m_runId > 0 && m_next >= m_plan.size()) {
        try {
            RunRecords(m_module).markWhole(m_runId);
        } catch (const Error& e) {
            // The run stays recorded as cut off: a merge refuses it and --resume ends it.
            qWarning("the end of the run could not be recorded: %s", qPrintable(e.message()));
        }
    }
    endRun();
    emit runFinished(stopReason);
}

} // namespace tarno
