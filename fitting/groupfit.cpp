// The joint fits' reads and writes: problems through the native engine's reader with the
// template's bounds, every treatment's jars pooled, and the fit's rows in one transaction; the
// joint fitting run with its lock, its threads and its stop.
#include "fitting/groupfit.h"

#include "core/cpucount.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/replicates.h"
#include "fitting/fitrun.h"
#include "fitting/native/problemreader.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// Fits several treatments together and stores the results under a group number. A GroupFitChoice
// is checked and becomes a request; GroupFitJob reads all problems, hands them to threads and ends
// the fits one by one; GroupFitRun finds the group and writes the rows. The threads only compute:
// they post their results to the job's own thread through queued calls, and all database work
// happens there. Two things guard against late calls: m_running tells whether a run is on, and
// m_work tells which run a call belongs to.
const QString GROUPS_SQL = QStringLiteral(
    "select group_id, group_concat(id, ',') from (select group_id, id from fit_group_member "
    "order by group_id, position) group by group_id");
// With no group stored, max() is NULL and coalesce makes the first number 1.
const QString NEXT_GROUP_SQL =
    QStringLiteral("select coalesce(max(group_id), 0) + 1 from fit_group");
const QString INSERT_GROUP_SQL =
    QStringLiteral("insert into fit_group (group_id, created_at) values (:group, :at)");
const QString INSERT_MEMBER_SQL = QStringLiteral(
    "insert into fit_group_member (group_id, id, position) values (:group, :id, :position)");
const QString TREATMENT_EXISTS_SQL =
    QStringLiteral("select count(*) from master_treatments where id = :id");

// %1 is one of the tables of a joint fit's rows.
const QString DELETE_FIT_SQL = QStringLiteral(
    "delete from %1 where group_id = :group and model = :model and temperature = :temperature");
// store() clears each of these with the same statement, so each needs the columns group_id, model
// and temperature.
const QStringList FIT_TABLES = {
    QStringLiteral("fit_group_fit"), QStringLiteral("fit_group_parameter"),
    QStringLiteral("fit_group_treatment"), QStringLiteral("fit_group_curve")};
const QString INSERT_FIT_SQL = QStringLiteral(
    "insert into fit_group_fit (group_id, model, temperature, rss, n, k, aic, separate_aic, "
    "delta_aic, info, bootstrap, fitted_at, aicc, separate_aicc, delta_aicc, q10_at_bound, "
    "interval_method) values (:group, :model, :temperature, :rss, :n, :k, :aic, :separate, "
    ":delta, :info, :bootstrap, :at, :aicc, :separateaicc, :deltaaicc, :q10bound, :method)");
const QString INSERT_PARAMETER_SQL = QStringLiteral(
    "insert into fit_group_parameter (group_id, model, temperature, position, pname, value, "
    "minimum, maximum, lo, hi, on_bound, weakly_identified) values (:group, :model, "
    ":temperature, :position, :pname, :value, :minimum, :maximum, :lo, :hi, :onbound, :weak)");
const QString INSERT_TREATMENT_SQL = QStringLiteral(
    "insert into fit_group_treatment (group_id, model, temperature, id, ink_temp, factor, n, "
    "rss, separate_rss, separate_aic, phum, retained_last, retained_365, separate_aicc, rrse, "
    "runs, "
    "runs_p, lag1, lag1_p, lack_of_fit) values (:group, :model, :temperature, :id, :inktemp, "
    ":factor, :n, :rss, :separaterss, :separateaic, :phum, :retlast, :ret365, :separateaicc, "
    ":rrse, :runs, :runsp, :lag1, :lag1p, :lof)");
const QString INSERT_CURVE_SQL = QStringLiteral(
    "insert into fit_group_curve (group_id, model, temperature, id, kind, time, value) "
    "values (:group, :model, :temperature, :id, :kind, :time, :value)");

// NaN and infinities become a null QVariant, stored as NULL.
QVariant finite(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant();
}

// The text stored for how a joint fit's intervals were made; NULL for none.
QVariant intervalMethodText(engine::IntervalMethod method)
{
    // None leaves the switch and reaches the null value at the end.
    switch (method) {
    case engine::IntervalMethod::Profile:
        return QStringLiteral("profile");
    case engine::IntervalMethod::Bootstrap:
        return QStringLiteral("bootstrap");
    case engine::IntervalMethod::None:
        break;
    }
    return QVariant();
}

// temperatureSeries() reads these columns by position: 0 is the treatment, 1 its temperature, 2 to
// 6 the soil and substrate. A column added in between would shift them. The order by ID decides
// the order of the series found.
const QString SERIES_SQL = QStringLiteral(
    "select ID, ink_temp, clay, silt, soc_soil, substrat_id, c_fom from master_treatments "
    "order by ID");


} // namespace

// Case and surrounding blanks do not matter. On false, mode is left untouched.
bool parseTemperatureMode(const QString& text, engine::TemperatureMode* mode)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("model"))
        *mode = engine::TemperatureMode::Model;
    else if (t == QLatin1String("q10"))
        *mode = engine::TemperatureMode::Q10;
    else
        return false;
    return true;
}

// Accepts one mode or "both". The order of the list matters: it becomes the order of the fits
// within each model, so "both" runs the model mode before q10. On false, the list is left as it
// was.
bool parseTemperatureModes(const QString& text, QList<engine::TemperatureMode>* modes)
{
    if (text.trimmed().toLower() == QLatin1String("both")) {
        *modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
        return true;
    }
    // Without a value until the parser succeeds, and read only after that.
    engine::TemperatureMode mode;
    if (!parseTemperatureMode(text, &mode))
        return false;
    *modes = {mode};
    return true;
}

QString GroupFitChoice::problem() const
{
    if (treatments.size() < 2)
        return QStringLiteral("check at least two treatments of one series for a joint fit");
    if (models.isEmpty())
        return QStringLiteral("check at least one model for a joint fit");
    // Parsed only to see whether it can be; request() parses the text again for its result.
    QList<engine::TemperatureMode> modes;
    if (!parseTemperatureModes(temperature, &modes))
        return QStringLiteral("the temperature mode \"%1\" is not model, q10 or both")
            .arg(temperature);
    return {};
}

// Throws the text of problem() for a choice that cannot run. The time limit is not set here and
// keeps the request's default.
GroupFitRequest GroupFitChoice::request() const
{
    if (const QString why = problem(); !why.isEmpty())
        throw Error(why);
    GroupFitRequest r;
    r.treatments = treatments;
    r.models = models;
    // The result can be ignored, since problem() has already parsed the same text with success.
    parseTemperatureModes(temperature, &r.modes);
    return r;
}

// Gives, for example, "treatments 3, 7 (5, 15 °C)". The two lists are parallel, so the first
// temperature belongs to the first treatment.
QString TemperatureSeries::text() const
{
    QStringList ids, temps;
    for (int id : treatments)
        ids << QString::number(id);
    for (double t : temperatures)
        temps << QString::number(t);
    return QStringLiteral("treatments %1 (%2 °C)")
        .arg(ids.join(QStringLiteral(", ")), temps.join(QStringLiteral(", ")));
}

// Groups the treatments by soil and substrate and returns the groups of two or more, each sorted
// by temperature. The groups come in the order of their lowest treatment ID.
QList<TemperatureSeries> temperatureSeries(TDataModule1& module)
{
    // One soil and one substrate: the same stored values of the five columns that make them.
    struct Row
    {
        int id;
        double temperature;
    };
    // Parallel lists: rows[i] holds the treatments whose key is keys[i], so both must grow
    // together.
    QList<QString> keys;
    QList<QList<Row>> rows;
    for (QSqlQuery q = module.query(SERIES_SQL); q.next();) {
        QStringList key;
        // Compared as text, so two treatments belong together only if all five values read exactly
        // alike.
        for (int c = 2; c <= 6; ++c)
            key << q.value(c).toString();
        const QString k = key.join(QLatin1Char('|'));
        qsizetype at = keys.indexOf(k);
        if (at < 0) {
            keys << k;
            rows.append(QList<Row>());
            at = keys.size() - 1;
        }
        rows[at].append({q.value(0).toInt(), q.value(1).toDouble()});
    }
    QList<TemperatureSeries> result;
    for (QList<Row>& series : rows) {
        // One treatment alone offers no second temperature to fit with.
        if (series.size() < 2)
            continue;
        // Stable, so treatments at the same temperature keep the ID order of the query.
        std::stable_sort(series.begin(), series.end(),
                         [](const Row& a, const Row& b) { return a.temperature < b.temperature; });
        TemperatureSeries s;
        for (const Row& row : series) {
            s.treatments << row.id;
            s.temperatures << row.temperature;
        }
        result << s;
    }
    return result;
}

GroupFitRun::GroupFitRun(TDataModule1& module, const engine::FitOptions& options)
    : m_module(module), m_options(options)
{
}

// Returns the number of the group with exactly these treatments in this order, and creates it if
// there is none. Members are joined by position, so "3,7" and "7,3" are two groups.
int GroupFitRun::groupOf(const QList<int>& treatments)
{
    QStringList ids;
    for (int id : treatments)
        ids << QString::number(id);
    const QString key = ids.join(QLatin1Char(','));
    for (QSqlQuery q = m_module.query(GROUPS_SQL); q.next();)
        if (q.value(1).toString() == key)
            return q.value(0).toInt();
    TDataModule1::Transaction transaction(m_module);
    // Read within the transaction that also inserts the row, so that the number and its use belong
    // together.
    const int group = m_module.scalar(NEXT_GROUP_SQL).toInt();
    m_module.exec(INSERT_GROUP_SQL,
                  {{QStringLiteral("group"), group},
                   {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    // Positions count from 1 and keep the caller's order, which the next lookup compares against.
    for (qsizetype i = 0; i < treatments.size(); ++i)
        m_module.exec(INSERT_MEMBER_SQL, {{QStringLiteral("group"), group},
                                          {QStringLiteral("id"), treatments[i]},
                                          {QStringLiteral("position"), int(i + 1)}});
    transaction.commit();
    return group;
}

// Runs a request to its end before returning, by way of a local job. Fits that failed come back in
// the outcomes; a run that was stopped throws.
QList<GroupFitOutcome> GroupFitRun::run(const GroupFitRequest& request)
{
    FitSetup setup;
    setup.options = m_options;
    // The set-up holds the limit as text. Seventeen significant digits bring back the same double
    // when begin() parses it.
    setup.tMax = QString::number(request.tMax, 'g', 17);
    GroupFitJob job(m_module, setup);
    const QList<GroupFitOutcome> outcomes = job.exec(request);
    // Reached only when the run went through; after a throw the earlier number stays.
    m_groupId = job.groupId();
    return outcomes;
}

// Replaces the stored rows of one group, model and temperature mode. Entry i of the result must
// belong to entry i of the treatments, as the result's own entries are matched to IDs by position
// alone.
void GroupFitRun::store(int groupId, const QList<int>& treatments, const engine::JointResult& r)
{
    // The loop below indexes one list by the other's size, so unequal lengths must stop here.
    if (qsizetype(r.treatments.size()) != treatments.size())
        throw Error(QStringLiteral("the joint fit has %1 treatments, the group %2")
                        .arg(r.treatments.size())
                        .arg(treatments.size()));
    // Names this fit in every statement below, the deletes as well as the inserts.
    const Params key = {{QStringLiteral("group"), groupId},
                        {QStringLiteral("model"), QString::fromStdString(r.model)},
                        {QStringLiteral("temperature"),
                         QString::fromStdString(engine::temperatureModeName(r.temperature))}};
    TDataModule1::Transaction transaction(m_module);
    // A table name cannot be a bound value, so it is put into the text, from the fixed list only.
    for (const QString& table : FIT_TABLES)
        m_module.exec(DELETE_FIT_SQL.arg(table), key);
    // The Q10 flag is NULL for a fit without Q10, so a stored 0 says that there was a Q10 and it
    // lay off its bound.
    m_module.exec(
        INSERT_FIT_SQL,
        key +
            Params{{QStringLiteral("rss"), finite(r.rss)},
                   {QStringLiteral("n"), r.n},
                   {QStringLiteral("k"), r.k},
                   {QStringLiteral("aic"), finite(r.aic)},
                   {QStringLiteral("separate"), finite(r.separateAic)},
                   {QStringLiteral("delta"), finite(r.deltaAic)},
                   {QStringLiteral("info"), r.info},
                   {QStringLiteral("bootstrap"), r.bootstrap},
                   {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                   {QStringLiteral("aicc"), finite(r.aicc)},
                   {QStringLiteral("separateaicc"), finite(r.separateAicc)},
                   {QStringLiteral("deltaaicc"), finite(r.deltaAicc)},
                   {QStringLiteral("q10bound"), r.q10() ? QVariant(int(r.q10AtBound)) : QVariant()},
                   {QStringLiteral("method"), intervalMethodText(r.intervals)}});
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const engine::JointParameter& p = r.parameters[i];
        // Empty when the parameter has no interval. The ends and the weak flag are then NULL,
        // meaning not known rather than no.
        const std::optional<std::pair<double, double>> ends = p.ends();
        m_module.exec(INSERT_PARAMETER_SQL,
                      key + Params{{QStringLiteral("position"), int(i + 1)},
                                   {QStringLiteral("pname"), QString::fromStdString(p.name)},
                                   {QStringLiteral("value"), finite(p.value)},
                                   {QStringLiteral("minimum"), p.minimum},
                                   {QStringLiteral("maximum"), p.maximum},
                                   {QStringLiteral("lo"), ends ? finite(ends->first) : QVariant()},
                                   {QStringLiteral("hi"), ends ? finite(ends->second) : QVariant()},
                                   {QStringLiteral("onbound"), int(p.onBound)},
                                   {QStringLiteral("weak"),
                                    ends ? QVariant(int(p.weaklyIdentified)) : QVariant()}});
    }
    // The curves are many rows: one statement prepared once.
    QSqlQuery curve = DbQuery(&m_module, QStringLiteral("insertCurve"), INSERT_CURVE_SQL).prepare();
    for (std::size_t t = 0; t < r.treatments.size(); ++t) {
        const engine::JointTreatment& jt = r.treatments[t];
        // The result does not supply the database ID; it comes from the group's list.
        const int id = treatments[qsizetype(t)];
        m_module.exec(
            INSERT_TREATMENT_SQL,
            key + Params{{QStringLiteral("id"), id},
                         {QStringLiteral("inktemp"), jt.temperature},
                         {QStringLiteral("factor"), finite(jt.factor)},
                         {QStringLiteral("n"), jt.n},
                         {QStringLiteral("rss"), finite(jt.rss)},
                         {QStringLiteral("separaterss"), finite(jt.separateRss)},
                         {QStringLiteral("separateaic"), finite(jt.separateAic)},
                         {QStringLiteral("phum"), jt.phum ? finite(*jt.phum) : QVariant()},
                         {QStringLiteral("retlast"),
                          jt.retained ? finite(jt.retained->atLastObservation) : QVariant()},
                         {QStringLiteral("ret365"),
                          jt.retained ? finite(jt.retained->at365Days) : QVariant()},
                         {QStringLiteral("separateaicc"), finite(jt.separateAicc)},
                         {QStringLiteral("rrse"), finite(jt.misfit.rrse)},
                         {QStringLiteral("runs"), jt.misfit.runs},
                         {QStringLiteral("runsp"), finite(jt.misfit.runsP)},
                         {QStringLiteral("lag1"), finite(jt.misfit.lag1)},
                         {QStringLiteral("lag1p"), finite(jt.misfit.lag1P)},
                         {QStringLiteral("lof"), int(jt.misfit.lackOfFit)}});
        // Pointers spare a copy of the curves. Each kind stops at the shorter of its values and
        // the times, so an empty separate curve simply writes no rows.
        for (const auto& [kind, values] :
             {std::pair{QStringLiteral("joint"), &jt.jointCurve},
              std::pair{QStringLiteral("separate"), &jt.separateCurve}})
            for (std::size_t i = 0; i < values->size() && i < jt.curveTimes.size(); ++i) {
                // A point without a finite value is left out, not stored as NULL.
                if (!std::isfinite((*values)[i]))
                    continue;
                // The key's names lack the colon that bindValue() expects, so "group" is bound as
                // ":group".
                for (const auto& [name, value] : key)
                    curve.bindValue(QLatin1Char(':') + name, value);
                curve.bindValue(QStringLiteral(":id"), id);
                curve.bindValue(QStringLiteral(":kind"), kind);
                curve.bindValue(QStringLiteral(":time"), jt.curveTimes[i]);
                curve.bindValue(QStringLiteral(":value"), (*values)[i]);
                DbQuery::execPrepared(curve);
            }
    }
    curve.finish();
    transaction.commit();
}

/// What the threads of one run share: every fit's problem, the order they take them in and the
/// run's stop. Held by the job and by each thread, since a cancelled run's threads end their
/// fit in work after the job has let the run go.
struct GroupFitJob::Work
{
    // Filled before the first thread starts and not changed afterwards, which is why the threads
    // read it, the queue and the options without a lock.
    std::vector<engine::JointProblem> problems; ///< per fit of the run; unread ones stay empty
    std::vector<std::size_t> queue;             ///< the fits to run, in the run's order
    engine::FitOptions options;
    // The next place in the queue. It may run past the end, once for each thread that finds
    // nothing left.
    std::atomic<std::size_t> next{0};
    // Looked at before and after each fit, not during one.
    std::atomic<bool> cancel{false};
};

GroupFitJob::GroupFitJob(TDataModule1& module, const FitSetup& setup, QObject* parent)
    : QObject(parent), m_module(module), m_setup(setup)
{
    // When start() cannot get the lock at once, the run goes on from one of these two signals: it
    // begins, or it ends with the reason given.
    connect(&m_lockWait, &RunLockWait::acquired, this, &GroupFitJob::lockAcquired);
    connect(&m_lockWait, &RunLockWait::failed, this, &GroupFitJob::finish);
}

// The threads hold a pointer to this job and post calls to it, so they must be joined before it
// goes. That can take as long as the fits still in work. Clearing m_running first makes anything
// that arrives meanwhile do nothing.
GroupFitJob::~GroupFitJob()
{
    m_running = false;
    m_lockWait.release();
    if (m_work)
        m_work->cancel = true;
    joinWorkers();
}

QString GroupFitJob::cancelMessage()
{
    return QStringLiteral("the joint fitting run was stopped; the fits stored before stay");
}

// Makes all its checks before it changes anything, so a refused request leaves the previous run's
// outcomes in place. It returns while the fits are still running, or while the run still waits for
// the lock.
void GroupFitJob::start(const GroupFitRequest& request)
{
    if (m_running)
        throw Error(QStringLiteral("a joint fitting run is under way"));
    if (m_setup.road != FitSetup::Road::Native)
        throw Error(QStringLiteral("joint fits are made by the built-in engine only"));
    if (const QString why = m_setup.problem(); !why.isEmpty())
        throw Error(why);
    if (request.treatments.isEmpty())
        throw Error(QStringLiteral("a joint fit needs treatments"));
    if (request.models.isEmpty() || request.modes.isEmpty())
        throw Error(QStringLiteral("a joint fit needs a model and a temperature mode"));
    if (m_module.databaseFile().isEmpty())
        throw Error(QStringLiteral("no experiment database is open"));
    for (int id : request.treatments)
        if (m_module.scalar(TREATMENT_EXISTS_SQL, {{QStringLiteral("id"), id}}).toInt() == 0)
            throw Error(QStringLiteral("the database has no treatment %1").arg(id));

    // The threads of a stopped run end their fit in work before a new run starts its own.
    joinWorkers();
    m_request = request;
    m_done = 0;
    m_groupId = 0;
    m_outcomes.clear();
    // Fixes the order that the rest relies on: models outside, modes inside. With two models and
    // two modes, index 2 is the second model in its first mode. begin() counts through the same
    // order.
    for (const QString& model : request.models)
        for (engine::TemperatureMode mode : request.modes) {
            GroupFitOutcome outcome;
            outcome.model = model;
            outcome.mode = mode;
            m_outcomes << outcome;
        }
    // Kept so that endInOrder() can tell whether the module has since been switched to another
    // file. Both sides are made absolute in the same way, since they are compared as text.
    m_databasePath =
        QDir::toNativeSeparators(QFileInfo(m_module.databaseFile()).absoluteFilePath());
    // False means that the lock is not ours yet. The run already counts as running, so that
    // cancel() works and a second start() is refused while it waits.
    if (!m_lockWait.take(m_module.databaseFile(), m_wait, m_databasePath)) {
        m_running = true;
        emit waitingForDatabase(m_databasePath);
        return;
    }
    // Set before begin(), which may end fits, or the whole run, before it returns; endInOrder()
    // does nothing while this is false.
    m_running = true;
    // Here the caller is still present, so a failure goes to it as an exception, without
    // runFinished. The run is undone first, lock included, so that another start() is possible.
    try {
        begin();
    } catch (...) {
        m_running = false;
        if (m_work)
            m_work->cancel = true;
        m_lockWait.release();
        throw;
    }
}

// Waits in a local event loop, which also delivers the threads' queued calls. The connection is
// tied to the loop, so it ends with the local variables that the lambda refers to.
QList<GroupFitOutcome> GroupFitJob::exec(const GroupFitRequest& request)
{
    QEventLoop loop;
    bool ended = false;
    QString stopReason;
    connect(this, &GroupFitJob::runFinished, &loop, [&](const QString& reason) {
        ended = true;
        stopReason = reason;
        loop.quit();
    });
    start(request);
    // If every fit is refused at reading, the run ends inside start(). A quit() before exec() has
    // no effect, so without this test the loop would wait for ever.
    if (!ended)
        loop.exec();
    if (!stopReason.isEmpty())
        throw Error(stopReason);
    return m_outcomes;
}

// Also ends a run that is still waiting for the lock. The threads finish the fit they are on, but
// its result is dropped.
void GroupFitJob::cancel()
{
    if (m_running)
        finish(cancelMessage());
}

void GroupFitJob::lockAcquired()
{
    // The run may have been cancelled while it waited; the lock is then handed back at once.
    if (!m_running) {
        m_lockWait.release();
        return;
    }
    try {
        // Called by a signal, so no caller could catch an Error; it becomes the stop reason
        // instead.
        begin();
    } catch (const Error& e) {
        finish(e.message());
    }
}

// Needs the lock held and m_running set. It finds the group, reads every problem, starts the
// threads and then ends the fits that could not be read.
void GroupFitJob::begin()
{
    GroupFitRun store(m_module, m_setup.options);
    m_groupId = store.groupOf(m_request.treatments);

    // Shared, so that a new run can replace m_work while threads of a stopped run still hold
    // theirs.
    auto work = std::make_shared<Work>();
    work->options = m_setup.options;
    work->problems.resize(std::size_t(m_outcomes.size()));
    // Every problem is read here, on the database's thread, before any thread fits: each
    // treatment with all its jars' points and the template's bounds, so that a joint fit needs
    // no preparation of the pairs and changes none of their rows.
    NativeProblemReader reader(m_module);
    const double tMax = m_setup.tMax.toDouble();
    std::size_t index = 0;
    for (const QString& model : m_request.models) {
        engine::JointProblem problem;
        QString why;
        for (int id : m_request.treatments) {
            engine::FitProblem p;
            // The first treatment that cannot be read refuses the model in all its modes. The
            // reason is also the flag for this, so the reader must give one whenever it fails.
            if (!reader.read(id, model, tMax, NativeProblemReader::Bounds::Template, &p, &why))
                break;
            problem.treatments.push_back(engine::pooledProblem(p, reader.jars(id, tMax, p)));
        }
        // A model's data are read once and copied for each mode; only the temperature mode
        // differs.
        for (engine::TemperatureMode mode : m_request.modes) {
            if (why.isEmpty()) {
                problem.temperature = mode;
                work->problems[index] = problem;
                work->queue.push_back(index);
            } else {
                m_outcomes[qsizetype(index)].reason = why;
            }
            // Advances for refused fits too, to stay in step with m_outcomes.
            ++index;
        }
    }
    // Set before any thread starts, since the queued calls are compared with it.
    m_work = work;
    m_ready.assign(std::size_t(total()), std::nullopt);
    m_nextToEnd = 0;
    emit runStarted(total());

    // No more threads than fits: with 8 jobs and 3 fits in the queue 3 start, and with an empty
    // queue none.
    const int threads =
        std::min(m_setup.jobs > 0 ? m_setup.jobs : usableCpuCount(), int(work->queue.size()));
    for (int t = 0; t < threads; ++t)
        m_workers.emplace_back([this, work] {
            for (;;) {
                // The atomic increment gives each thread its own place, so no fit is taken twice.
                const std::size_t next = work->next++;
                if (work->cancel || next >= work->queue.size())
                    return;
                const std::size_t i = work->queue[next];
                // Runs on the job's thread once its event loop gets to it, so the job's members
                // are not touched from a worker. The comparison inside drops a call left over from
                // an earlier run.
                QMetaObject::invokeMethod(
                    this,
                    [this, work, i] {
                        if (work == m_work)
                            fitTaken(i);
                    },
                    Qt::QueuedConnection);
                engine::JointResult result = engine::jointFit(work->problems[i], work->options);
                // A result that arrives after the stop is not even posted.
                if (work->cancel)
                    return;
                QMetaObject::invokeMethod(
                    this,
                    [this, work, i, result = std::move(result)] {
                        if (work == m_work)
                            fitReady(i, result);
                    },
                    Qt::QueuedConnection);
            }
        });

    // The fits refused at reading have ended already.
    endInOrder();
}

// Only announces the fit. Threads take fits side by side, so several may be announced before one
// ends.
void GroupFitJob::fitTaken(std::size_t index)
{
    if (!m_running)
        return;
    const GroupFitOutcome& o = m_outcomes[qsizetype(index)];
    emit fitStarted(o.model, QString::fromStdString(engine::temperatureModeName(o.mode)));
}

// Parks the result until its turn comes. A call that was queued before a stop finds m_running
// false and is ignored.
void GroupFitJob::fitReady(std::size_t index, const engine::JointResult& result)
{
    if (!m_running)
        return;
    m_ready[index] = result;
    endInOrder();
}

// Ends as many fits as possible from m_nextToEnd on. If fit 2 is ready first, it waits; once 0 is
// in, 0 ends, and when 1 arrives, 1 and 2 end together.
void GroupFitJob::endInOrder()
{
    // The fits end, and are stored, in the request's order whatever order the threads finish
    // in, so that the group lists its fits by model, then mode.
    while (m_running && m_nextToEnd < total()) {
        const std::size_t index = std::size_t(m_nextToEnd);
        GroupFitOutcome& outcome = m_outcomes[m_nextToEnd];
        // start() makes each outcome without a reason, so one present before the fit has ended can
        // only come from begin().
        const bool refusedAtReading = !outcome.reason.isEmpty();
        if (!refusedAtReading && !m_ready[index])
            return;
        // Moved on before any signal goes out, so that a slot leading back into this method does
        // not end the same fit twice.
        ++m_nextToEnd;
        if (!refusedAtReading) {
            // The group and its treatments are those of the database the run began on.
            if (QDir::toNativeSeparators(QFileInfo(m_module.databaseFile()).absoluteFilePath()) !=
                m_databasePath) {
                finish(QStringLiteral("another experiment database was opened during the joint "
                                      "fitting run; the run stops, and the fits stored before "
                                      "stay"));
                return;
            }
            // Moved out and then cleared, so that a stored result does not stay in memory a second
            // time.
            outcome.result = std::move(*m_ready[index]);
            m_ready[index].reset();
            if (!outcome.result.ok()) {
                // A fit that failed is not passed to store(), so rows stored earlier for the same
                // group, model and mode stay.
                outcome.reason = QString::fromStdString(outcome.result.message);
            } else {
                // Called from the event loop: a failing statement costs this fit, not the
                // program.
                try {
                    GroupFitRun(m_module, m_setup.options)
                        .store(m_groupId, m_request.treatments, outcome.result);
                    outcome.stored = true;
                } catch (const Error& e) {
                    outcome.reason = QStringLiteral("not stored: ") + e.message();
                }
            }
        }
        // Counts every ended fit, whether stored, failed or refused, so it reaches total() on a
        // complete run.
        ++m_done;
        emit fitFinished(outcome);
    }
    // A slot of fitFinished may have cancelled the run; m_running is then false and the run is not
    // finished a second time.
    if (m_running && m_done == total())
        finish({});
}

// The one end of a run that has started, complete when the reason is empty. m_running is cleared
// first, so calls still queued do nothing, and the lock is released before the signal, so a slot
// may start the next run.
void GroupFitJob::finish(const QString& stopReason)
{
    m_running = false;
    if (m_work)
        m_work->cancel = true;
    // Every fit has ended on a complete run, so its threads are leaving; a stopped run's
    // threads end their fit in work on their own, and are joined by the next start.
    if (stopReason.isEmpty())
        joinWorkers();
    m_lockWait.release();
    emit runFinished(stopReason);
}

// Blocks until each thread has returned, so cancel should be set or the queue used up before it is
// called. The list is emptied because a thread can be joined only once.
void GroupFitJob::joinWorkers()
{
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
}

} // namespace tarno
