// The reads of the joint fits' tables.
#include "results/grouprecord.h"

#include "db/datamodule.h"
#include "db/designtables.h"
#include "results/storedresults.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// The order by id makes the groups come out the same way on each read.
const QString GROUPS_SQL = QStringLiteral("select group_id from fit_group order by group_id");
// The position sets the order of treatments for the group, for its curves and, through the join in
// TREATMENTS_SQL, for the rows of each fit.
const QString MEMBERS_SQL =
    QStringLiteral("select id from fit_group_member where group_id = :group order by position");
// Models in the order they were fitted, the model's own factor before Q10.
const QString FITS_SQL =
    QStringLiteral("select model, temperature, rss, n, k, aic, separate_aic, delta_aic, bootstrap, "
                   "aicc, separate_aicc, delta_aicc, q10_at_bound, interval_method "
                   "from fit_group_fit where group_id = :group order by rowid");
// A fit is identified by group, model and temperature mode together. The order matters beyond
// display: q10() takes the last parameter of the list.
const QString PARAMETERS_SQL = QStringLiteral(
    "select pname, value, lo, hi, on_bound, weakly_identified from fit_group_parameter where "
    "group_id = :group and model = :model and temperature = :temperature order by position");
// The inner join supplies the members' positions for sorting and leaves out rows whose treatment
// is not a member of the group. The columns are read by number in read(), so their order is fixed.
const QString TREATMENTS_SQL = QStringLiteral(
    "select t.id, ink_temp, factor, n, rss, separate_rss, separate_aic, phum, retained_last, "
    "retained_365, separate_aicc, rrse, lack_of_fit from fit_group_treatment t inner join "
    "fit_group_member m on m.group_id = "
    "t.group_id and m.id = t.id where t.group_id = :group and model = :model and "
    "temperature = :temperature order by m.position");
// Points are drawn in the order they were stored; the query does not sort them by time.
const QString CURVE_SQL =
    QStringLiteral("select id, kind, time, value from fit_group_curve where group_id = :group and "
                   "model = :model and temperature = :temperature order by rowid");
// Times without an observed value are left out, so a jar's list may be shorter than its sampling
// plan.
const QString FIRST_JAR_SQL = QStringLiteral(
    "select time, obsval from master_inkres where id = :id and s_ix = 5 and obsval is not null "
    "order by time");
// Sorting by jar first is required: observedJars() starts a new list whenever the jar number
// changes, so mixed rows would split a jar into several.
const QString FURTHER_JARS_SQL = QStringLiteral(
    "select jar, time, obsval from treatment_replicate_point where id = :id and obsval is not "
    "null order by jar, time");

// The flags the single fits raise under the same names (fitFlagKinds()).
const QString& WEAKLY_IDENTIFIED_KEY = WEAKLY_IDENTIFIED_FLAG;
const QString& LACK_OF_FIT_KEY = LACK_OF_FIT_FLAG;

// Null is tested first, so that a missing value does not turn into 0 or an empty string. What
// converts to a number is written as one, even if stored as text ("12" becomes 12); other text
// stays text. JSON has no NaN or infinity, so those become null.
QJsonValue jsonValue(const QVariant& value)
{
    if (value.isNull())
        return QJsonValue::Null;
    bool number = false;
    const double v = value.toDouble(&number);
    if (!number)
        return value.toString();
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

// Null stays null instead of becoming false, so a reader of the JSON can tell "no verdict" from
// "no lack of fit".
QJsonValue jsonFlag(const QVariant& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toInt() != 0);
}

// The array has two entries in any case, and each end is judged by itself: an interval from 0.1 to
// infinity becomes [0.1, null].
QJsonArray jsonInterval(const std::pair<double, double>& i)
{
    return {std::isfinite(i.first) ? QJsonValue(i.first) : QJsonValue(QJsonValue::Null),
            std::isfinite(i.second) ? QJsonValue(i.second) : QJsonValue(QJsonValue::Null)};
}

} // namespace

// Relies on the Q10 being stored as the last parameter of a "q10" fit. The pointer leads into this
// fit's own list, so it is valid only while the fit lives and its parameters are not changed;
// callers must test it for null.
const GroupRecord::Parameter* GroupRecord::Fit::q10() const
{
    if (temperature != QLatin1String("q10") || parameters.isEmpty())
        return nullptr;
    return &parameters.last();
}

// Gives the keys in a fixed order, each at most once however many parameters or treatments raise
// it. flagWords() tests the same conditions and adds the names, so a new flag belongs in both.
QStringList GroupRecord::Fit::flags() const
{
    const auto any = [&](auto raised) {
        return std::any_of(parameters.cbegin(), parameters.cend(), raised);
    };
    QStringList keys;
    if (any([](const Parameter& p) { return p.onBound; }))
        keys << ON_BOUND_FLAG;
    if (any([](const Parameter& p) { return p.weaklyIdentified; }))
        keys << WEAKLY_IDENTIFIED_KEY;
    // A null verdict converts to 0 and therefore counts as not raised.
    if (std::any_of(treatments.cbegin(), treatments.cend(),
                    [](const Treatment& t) { return t.lackOfFit.toInt() != 0; }))
        keys << LACK_OF_FIT_KEY;
    if (q10AtBound)
        keys << Q10_AT_BOUND_FLAG;
    return keys;
}

QString GroupRecord::Fit::flagWords() const
{
    // Three lists are gathered first so that each flag appears once with all its names. Parameters
    // a and b on their bounds together with a Q10 at its bound give "on bound: a/b; Q10 at bound".
    // Without flags the text is empty.
    QStringList onBound, weak, misfit;
    for (const Parameter& p : parameters) {
        if (p.onBound)
            onBound << p.name;
        if (p.weaklyIdentified)
            weak << p.name;
    }
    for (const Treatment& t : treatments)
        if (t.lackOfFit.toInt() != 0)
            misfit << QString::number(t.id);
    // Joined without commas: the table export turns commas into points.
    const QChar slash = QLatin1Char('/');
    QStringList words;
    if (!onBound.isEmpty())
        words << QStringLiteral("on bound: ") + onBound.join(slash);
    if (!weak.isEmpty())
        words << QStringLiteral("weakly identified: ") + weak.join(slash);
    if (!misfit.isEmpty())
        words << QStringLiteral("lack of fit: treatments ") + misfit.join(slash);
    if (q10AtBound)
        words << QStringLiteral("Q10 at bound");
    return words.join(QStringLiteral("; "));
}

// Missing statistics are kept as null so that their keys are present in every fit, while
// "interval" and "Q10" are left out altogether when there is nothing to give.
QJsonObject GroupRecord::Fit::json() const
{
    QJsonArray parameterItems;
    for (const Parameter& p : parameters) {
        QJsonObject pm = {{QStringLiteral("name"), p.name},
                          {QStringLiteral("value"), jsonValue(p.value)},
                          {QStringLiteral("on_bound"), p.onBound},
                          {QStringLiteral("weakly_identified"), p.weaklyIdentified}};
        // A parameter without an interval has no such key, which differs from an interval whose
        // ends are null.
        if (p.interval)
            pm.insert(QStringLiteral("interval"), jsonInterval(*p.interval));
        parameterItems << pm;
    }
    QJsonArray members;
    for (const Treatment& t : treatments)
        members << QJsonObject{{QStringLiteral("id"), t.id},
                               {QStringLiteral("temperature"), jsonValue(t.inkTemp)},
                               {QStringLiteral("factor"), jsonValue(t.factor)},
                               {QStringLiteral("RSS"), jsonValue(t.rss)},
                               {QStringLiteral("n"), jsonValue(t.n)},
                               {QStringLiteral("RRSE"), jsonValue(t.rrse)},
                               {QStringLiteral("lack_of_fit"), jsonFlag(t.lackOfFit)},
                               {QStringLiteral("separate_RSS"), jsonValue(t.separateRss)},
                               {QStringLiteral("separate_AIC"), jsonValue(t.separateAic)},
                               {QStringLiteral("separate_AICc"), jsonValue(t.separateAicc)},
                               {QStringLiteral("PHUM"), jsonValue(t.phum)},
                               {QStringLiteral("retained_carbon"),
                                QJsonObject{{QStringLiteral("last"), jsonValue(t.retainedLast)},
                                            {QStringLiteral("d365"), jsonValue(t.retained365)}}}};
    // An empty method text, which is also what a null column reads as, is written as null. The
    // flags are the keys from flags(), not the sentences of flagWords().
    QJsonObject fm = {{QStringLiteral("model"), model},
                      {QStringLiteral("temperature"), temperature},
                      {QStringLiteral("RSS"), jsonValue(rss)},
                      {QStringLiteral("n"), jsonValue(n)},
                      {QStringLiteral("k"), jsonValue(k)},
                      {QStringLiteral("AIC"), jsonValue(aic)},
                      {QStringLiteral("separate_AIC"), jsonValue(separateAic)},
                      {QStringLiteral("delta_AIC"), jsonValue(deltaAic)},
                      {QStringLiteral("AICc"), jsonValue(aicc)},
                      {QStringLiteral("separate_AICc"), jsonValue(separateAicc)},
                      {QStringLiteral("delta_AICc"), jsonValue(deltaAicc)},
                      {QStringLiteral("intervals"), intervalMethod.isEmpty()
                                                        ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(intervalMethod)},
                      {QStringLiteral("flags"), QJsonArray::fromStringList(flags())},
                      {QStringLiteral("parameters"), parameterItems},
                      {QStringLiteral("treatments"), members}};
    // The Q10 is also in the parameter list; this entry spares the reader the rule for finding it.
    // Its "at_bound" comes from the fit's own mark, not from the parameter's.
    if (const Parameter* q = q10()) {
        QJsonObject qm = {{QStringLiteral("value"), jsonValue(q->value)},
                          {QStringLiteral("at_bound"), q10AtBound}};
        if (q->interval)
            qm.insert(QStringLiteral("interval"), jsonInterval(*q->interval));
        fm.insert(QStringLiteral("Q10"), qm);
    }
    return fm;
}

QJsonObject GroupRecord::json() const
{
    // Lists the members by id in the group's order; the details per treatment are inside each fit.
    QJsonArray ids;
    for (int id : treatments)
        ids << id;
    QJsonArray fitItems;
    for (const Fit& f : fits)
        fitItems << f.json();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("treatments"), ids},
            {QStringLiteral("fits"), fitItems}};
}

QList<GroupRecord> GroupReader::read()
{
    QList<GroupRecord> groups;
    // A database that has no joint fits' table yet gives an empty list instead of a failed query.
    if (!tableExists(m_module, QStringLiteral("fit_group")))
        return groups;
    // The ids are collected before the details are read, so this query is finished when the nested
    // ones begin.
    QList<int> ids;
    for (QSqlQuery q = m_module.query(GROUPS_SQL); q.next();)
        ids << q.value(0).toInt();
    for (int id : ids) {
        GroupRecord g;
        g.id = id;
        const Params group = {{QStringLiteral("group"), id}};
        for (QSqlQuery q = m_module.query(MEMBERS_SQL, group); q.next();)
            g.treatments << q.value(0).toInt();
        // The numbers follow the select list of FITS_SQL, so a column inserted there shifts those
        // after it. Most values stay QVariants, which keeps a null apart from 0.
        for (QSqlQuery q = m_module.query(FITS_SQL, group); q.next();) {
            GroupRecord::Fit f;
            f.model = q.value(0).toString();
            f.temperature = q.value(1).toString();
            f.rss = q.value(2);
            f.n = q.value(3);
            f.k = q.value(4);
            f.aic = q.value(5);
            f.separateAic = q.value(6);
            f.deltaAic = q.value(7);
            f.bootstrap = q.value(8);
            f.aicc = q.value(9);
            f.separateAicc = q.value(10);
            f.deltaAicc = q.value(11);
            f.q10AtBound = q.value(12).toInt() != 0;
            f.intervalMethod = q.value(13).toString();
            g.fits << f;
        }
        // A second pass fills in the fits where they lie, by reference; a copy would lose the rows
        // added here. It starts once the query over the fits is done.
        for (GroupRecord::Fit& f : g.fits) {
            const Params key = group + Params{{QStringLiteral("model"), f.model},
                                              {QStringLiteral("temperature"), f.temperature}};
            for (QSqlQuery q = m_module.query(PARAMETERS_SQL, key); q.next();) {
                GroupRecord::Parameter p{q.value(0).toString(), q.value(1), std::nullopt,
                                         q.value(4).toInt() != 0, q.value(5).toInt() != 0};
                // An interval needs both ends. If either is null, the parameter counts as having
                // none.
                if (!q.value(2).isNull() && !q.value(3).isNull())
                    p.interval = std::pair{q.value(2).toDouble(), q.value(3).toDouble()};
                f.parameters << p;
            }
            // The fields are filled by position, so the select list of TREATMENTS_SQL and the
            // order of the struct's members must change together.
            for (QSqlQuery q = m_module.query(TREATMENTS_SQL, key); q.next();)
                f.treatments << GroupRecord::Treatment{
                    q.value(0).toInt(), q.value(1),  q.value(2), q.value(3), q.value(4),
                    q.value(5),         q.value(6),  q.value(7), q.value(8), q.value(9),
                    q.value(10),        q.value(11), q.value(12)};
        }
        groups << g;
    }
    return groups;
}

QList<GroupRecord::Curve> GroupReader::curves(int groupId, const QString& model,
                                              const QString& temperature)
{
    QList<GroupRecord::Curve> curves;
    if (!tableExists(m_module, QStringLiteral("fit_group_curve")))
        return curves;
    // An empty curve is set up for each member before any point is read. This fixes the order of
    // the result and keeps members without points in it, so callers must expect empty curves.
    for (QSqlQuery q = m_module.query(MEMBERS_SQL, {{QStringLiteral("group"), groupId}}); q.next();)
        curves << GroupRecord::Curve{q.value(0).toInt(), {}, {}};
    for (QSqlQuery q = m_module.query(CURVE_SQL, {{QStringLiteral("group"), groupId},
                                                  {QStringLiteral("model"), model},
                                                  {QStringLiteral("temperature"), temperature}});
         q.next();)
        for (GroupRecord::Curve& c : curves)
            if (c.id == q.value(0).toInt()) {
                // The treatment's id picks the curve; points of a treatment outside the group find
                // none and are dropped. Any kind other than "joint" is taken as the treatment's
                // own fit.
                const QPointF point(q.value(2).toDouble(), q.value(3).toDouble());
                (q.value(1).toString() == QLatin1String("joint") ? c.joint : c.separate) << point;
            }
    return curves;
}

QList<QList<QPointF>> GroupReader::observedJars(int treatmentId)
{
    // Starts with one empty list for the first jar, so the result has at least one entry even when
    // nothing was observed; test the inner list, not the outer, for data.
    QList<QList<QPointF>> jars(1);
    for (QSqlQuery q = m_module.query(FIRST_JAR_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();)
        jars.first() << QPointF(q.value(0).toDouble(), q.value(1).toDouble());
    // Without the replicates' table the first jar is the whole answer.
    if (!tableExists(m_module, QStringLiteral("treatment_replicate_point")))
        return jars;
    // Holds the jar number of the list being filled. Rows of jars 2, 2 and 3 add two lists, three
    // with the first jar. The place in the result is not the jar number: jars 2 and 4 would stand
    // at indexes 1 and 2.
    int current = 0;
    for (QSqlQuery q = m_module.query(FURTHER_JARS_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();) {
        if (q.value(0).toInt() != current) {
            current = q.value(0).toInt();
            jars.append(QList<QPointF>());
        }
        jars.last() << QPointF(q.value(1).toDouble(), q.value(2).toDouble());
    }
    return jars;
}

} // namespace tarno
