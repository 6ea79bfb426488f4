// Joint fits of a group of treatments: reading every treatment's problem with all its jars,
// fitting one parameter set per model and temperature mode, and storing each fit in the tables
// of joint fits; the joint fitting run that does so through the run set-up and the run lock.
#pragma once

#include "engine/fit.h"
#include "engine/jointfit.h"
#include "fitting/fitsetup.h"
#include "fitting/runlockwait.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarno {

class TDataModule1;

/// What to fit jointly.
struct GroupFitRequest
{
    QList<int> treatments; ///< in the order the group lists them
    QStringList models;
    QList<engine::TemperatureMode> modes = {engine::TemperatureMode::Model};
    double tMax = 999; ///< observations up to this day take part
};

/// What a window chose for a joint fit, as its controls give it.
struct GroupFitChoice
{
    QList<int> treatments; ///< the checked treatments, in the list's order
    QStringList models;    ///< the checked models
    QString temperature;   ///< "model", "q10" or "both"

    /// Why no joint fit can start with this choice; empty when it can.
    QString problem() const;
    /// The request of the choice. Raises tarno::Error with problem() when there is one.
    GroupFitRequest request() const;
};

/// Treatments of one soil (clay, silt and its carbon) with one substrate (its id and carbon)
/// at their temperatures: what a joint fit takes together.
struct TemperatureSeries
{
    QList<int> treatments;      ///< by ascending temperature, then id
    QList<double> temperatures; ///< ink_temp of each, °C
    /// "treatments 1, 2, 3 (5, 15, 25 °C)"
    QString text() const;
};

/// Every series of two treatments or more in the database, in the order of their lowest ids.
QList<TemperatureSeries> temperatureSeries(TDataModule1& module);

/// One joint fit's outcome: stored, or the reason it was not.
struct GroupFitOutcome
{
    QString model;
    engine::TemperatureMode mode = engine::TemperatureMode::Model;
    bool stored = false;
    QString reason; ///< why the fit was refused or failed; empty when stored
    engine::JointResult result;
};

/// Fits and stores the joint fits of one group. The group is the list of treatments: a request
/// of the same list in the same order finds the group stored before and replaces its fits of
/// the same model and mode.
class GroupFitRun
{
public:
    GroupFitRun(TDataModule1& module, const engine::FitOptions& options = {});

    /// Fits every model in every mode and stores each completed fit in a transaction of its
    /// own: a GroupFitJob on one thread with these options and the request's time limit, which
    /// waits for the database when another run holds it. Raises tarno::Error for a request
    /// without treatments or models or with an unknown treatment, DbError for a failing
    /// statement.
    QList<GroupFitOutcome> run(const GroupFitRequest& request);

    /// The id of the group the last run stored into.
    int groupId() const { return m_groupId; }

    /// The group of exactly these treatments in this order, created when there is none.
    int groupOf(const QList<int>& treatments);

    /// Writes `result` as the group's fit of its model and mode, replacing an earlier one, in
    /// one transaction. The result's treatments are those of the group, in order.
    void store(int groupId, const QList<int>& treatments, const engine::JointResult& result);

private:
    TDataModule1& m_module;
    engine::FitOptions m_options;
    int m_groupId = 0;
};

/// A joint fitting run as the fitting window's and `tarno-cli fit`'s runs go: the set-up's
/// options and threads (FitSetup, the built-in engine only: R makes no joint fits), and the
/// database's RunLock from the first read to the last store, so that no other run writes the
/// database meanwhile. A run that finds the lock held waits for it, or, told not to wait, is
/// refused with FitRun::busyMessage.
///
/// The problems are read on the job's thread, every (model, mode) fit runs on the set-up's
/// threads, and each result is stored on the job's thread, the only one that touches the
/// database, in a transaction of its own, in the request's order. Signals come on the job's
/// thread.
class GroupFitJob : public QObject
{
    Q_OBJECT
public:
    /// `setup` gives the options, the threads (FitSetup::jobs, 0: one per usable core) and the
    /// time limit of the observations.
    GroupFitJob(TDataModule1& module, const FitSetup& setup, QObject* parent = nullptr);
    /// Cancels a run in work and waits for the fits in work to end (their results are dropped).
    ~GroupFitJob() override;

    /// Whether a run that finds its database held waits for it (the default) or is refused.
    void setWaitForDatabase(bool wait) { m_wait = wait; }

    /// Starts the run of `request` (its tMax is not read: the set-up's limit holds). When the
    /// database is free the run takes its lock, reads its problems and starts its fits before
    /// this returns; otherwise waitingForDatabase() follows and the run begins once the other
    /// has ended. Raises tarno::Error for an invalid set-up or the R road, a request without
    /// treatments, models or modes, an unknown treatment, no database, a run already under way
    /// or, when it may not wait, a busy database: then nothing has been written.
    void start(const GroupFitRequest& request);
    /// Starts the run and returns once it has ended, events handled meanwhile; the outcomes in
    /// the request's order (model by model, each in the request's modes). Raises as start()
    /// does, and tarno::Error with the stop reason when the run stopped.
    QList<GroupFitOutcome> exec(const GroupFitRequest& request);
    /// Stops the run: no further fit begins, the fits in work are dropped when they end, the
    /// lock is given free and runFinished() follows with the reason. Fits stored stay.
    void cancel();

    bool isRunning() const { return m_running; }
    /// Fits ended (stored or not), and fits of the whole run: models × modes.
    int done() const { return m_done; }
    int total() const { return int(m_outcomes.size()); }
    /// The group the run stores into; 0 before the run has begun.
    int groupId() const { return m_groupId; }
    /// Every fit's outcome in the request's order; an entry whose fit has not ended has neither
    /// stored nor a reason.
    const QList<GroupFitOutcome>& outcomes() const { return m_outcomes; }
    /// The reason a cancelled run gives.
    static QString cancelMessage();

signals:
    /// Another run holds the database at `databasePath`; this one waits for it to end.
    void waitingForDatabase(const QString& databasePath);
    /// The run holds the database and has started its `total` fits.
    void runStarted(int total);
    /// A thread has begun the joint fit of `model` in `mode` ("model" or "q10").
    void fitStarted(const QString& model, const QString& mode);
    /// A fit has ended: stored, or with the reason it was not (outcome.reason).
    void fitFinished(const tarno::GroupFitOutcome& outcome);
    /// The run has ended: every fit has (`stopReason` empty), or it stopped for the reason.
    void runFinished(const QString& stopReason);

private:
    struct Work;
    void begin();
    void lockAcquired();
    void fitReady(std::size_t index, const engine::JointResult& result);
    /// Ends (stores and reports) the fits ready at the head of the request's order.
    void endInOrder();
    void fitTaken(std::size_t index);
    void finish(const QString& stopReason);
    void joinWorkers();

    TDataModule1& m_module;
    FitSetup m_setup;
    bool m_wait = true;
    bool m_running = false;
    GroupFitRequest m_request;
    QString m_databasePath;
    int m_groupId = 0;
    int m_done = 0;
    QList<GroupFitOutcome> m_outcomes;
    /// Per fit, its result once its thread has handed it over and until it is ended.
    std::vector<std::optional<engine::JointResult>> m_ready;
    qsizetype m_nextToEnd = 0; ///< the first fit of the request's order not ended yet
    RunLockWait m_lockWait;
    /// The problems handed to the threads and the threads fitting them; shared with the
    /// threads, which outlive a cancelled run until their fit in work ends.
    std::shared_ptr<Work> m_work;
    std::vector<std::thread> m_workers;
};

/// "model" or "q10" as a mode; false for any other text.
bool parseTemperatureMode(const QString& text, engine::TemperatureMode* mode);
/// "model", "q10" or "both" (the two in that order) as the modes of a run; false for any other
/// text.
bool parseTemperatureModes(const QString& text, QList<engine::TemperatureMode>* modes);

} // namespace tarno
