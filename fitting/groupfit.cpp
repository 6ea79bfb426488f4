// The joint fits' reads and writes: problems through the native engine's reader with the
// template's bounds, every treatment's jars pooled, and the fit's rows in one transaction.
#include "fitting/groupfit.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "engine/replicates.h"
#include "fitting/native/problemreader.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>
#include <cmath>

namespace tarno {

namespace {

const QString GROUPS_SQL = QStringLiteral(
    "select group_id, group_concat(id, ',') from (select group_id, id from fit_group_member "
    "order by group_id, position) group by group_id");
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

QVariant finite(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant();
}

// The text stored for how a joint fit's intervals were made; NULL for none.
QVariant intervalMethodText(engine::IntervalMethod method)
{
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

} // namespace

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

GroupFitRun::GroupFitRun(TDataModule1& module, const engine::FitOptions& options)
    : m_module(module), m_options(options)
{
}

int GroupFitRun::groupOf(const QList<int>& treatments)
{
    ensureDesignTables(m_module);
    QStringList ids;
    for (int id : treatments)
        ids << QString::number(id);
    const QString key = ids.join(QLatin1Char(','));
    for (QSqlQuery q = m_module.query(GROUPS_SQL); q.next();)
        if (q.value(1).toString() == key)
            return q.value(0).toInt();
    TDataModule1::Transaction transaction(m_module);
    const int group = m_module.scalar(NEXT_GROUP_SQL).toInt();
    m_module.exec(INSERT_GROUP_SQL,
                  {{QStringLiteral("group"), group},
                   {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    for (qsizetype i = 0; i < treatments.size(); ++i)
        m_module.exec(INSERT_MEMBER_SQL, {{QStringLiteral("group"), group},
                                          {QStringLiteral("id"), treatments[i]},
                                          {QStringLiteral("position"), int(i + 1)}});
    transaction.commit();
    return group;
}

QList<GroupFitOutcome> GroupFitRun::run(const GroupFitRequest& request)
{
    if (request.treatments.isEmpty())
        throw Error(QStringLiteral("a joint fit needs treatments"));
    if (request.models.isEmpty() || request.modes.isEmpty())
        throw Error(QStringLiteral("a joint fit needs a model and a temperature mode"));
    for (int id : request.treatments)
        if (m_module.scalar(TREATMENT_EXISTS_SQL, {{QStringLiteral("id"), id}}).toInt() == 0)
            throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    m_groupId = groupOf(request.treatments);

    QList<GroupFitOutcome> outcomes;
    NativeProblemReader reader(m_module);
    for (const QString& model : request.models) {
        // Every treatment with all its jars' points; the template's bounds, so that a joint
        // fit needs no preparation of the pairs and changes none of their rows.
        engine::JointProblem problem;
        QString why;
        for (int id : request.treatments) {
            engine::FitProblem p;
            if (!reader.read(id, model, request.tMax, NativeProblemReader::Bounds::Template, &p,
                             &why))
                break;
            problem.treatments.push_back(
                engine::pooledProblem(p, reader.jars(id, request.tMax, p)));
        }
        for (engine::TemperatureMode mode : request.modes) {
            GroupFitOutcome outcome;
            outcome.model = model;
            outcome.mode = mode;
            if (!why.isEmpty()) {
                outcome.reason = why;
                outcomes << outcome;
                continue;
            }
            problem.temperature = mode;
            outcome.result = engine::jointFit(problem, m_options);
            if (!outcome.result.ok()) {
                outcome.reason = QString::fromStdString(outcome.result.message);
            } else {
                store(m_groupId, request.treatments, outcome.result);
                outcome.stored = true;
            }
            outcomes << outcome;
        }
    }
    return outcomes;
}

void GroupFitRun::store(int groupId, const QList<int>& treatments, const engine::JointResult& r)
{
    if (qsizetype(r.treatments.size()) != treatments.size())
        throw Error(QStringLiteral("the joint fit has %1 treatments, the group %2")
                        .arg(r.treatments.size())
                        .arg(treatments.size()));
    ensureDesignTables(m_module);
    const Params key = {{QStringLiteral("group"), groupId},
                        {QStringLiteral("model"), QString::fromStdString(r.model)},
                        {QStringLiteral("temperature"),
                         QString::fromStdString(engine::temperatureModeName(r.temperature))}};
    TDataModule1::Transaction transaction(m_module);
    for (const QString& table : FIT_TABLES)
        m_module.exec(DELETE_FIT_SQL.arg(table), key);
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
        for (const auto& [kind, values] :
             {std::pair{QStringLiteral("joint"), &jt.jointCurve},
              std::pair{QStringLiteral("separate"), &jt.separateCurve}})
            for (std::size_t i = 0; i < values->size() && i < jt.curveTimes.size(); ++i) {
                if (!std::isfinite((*values)[i]))
                    continue;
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

} // namespace tarno
