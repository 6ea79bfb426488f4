// The reads of the joint fits' tables.
#include "results/groupreport.h"

#include "db/datamodule.h"
#include "db/designtables.h"

#include <QSqlQuery>

namespace tarno {

namespace {

// Loads the fit_group tables into GroupReport values and a treatment's observations into one point
// series per jar. read() takes the group ids first, then each group's members and fits, then each
// fit's parameters and treatments under the key of group, model and temperature. curves() and
// observedJars() stand apart: they work from the ids and names passed in and need no earlier
// read(). The column order of the SQL texts is part of the contract, since the values are fetched
// by index.
const QString GROUPS_SQL = QStringLiteral("select group_id from fit_group order by group_id");
const QString MEMBERS_SQL =
    QStringLiteral("select id from fit_group_member where group_id = :group order by position");
// Models in the order they were fitted, the model's own factor before Q10.
const QString FITS_SQL =
    QStringLiteral("select model, temperature, rss, n, k, aic, separate_aic, delta_aic, bootstrap "
                   "from fit_group_fit where group_id = :group order by rowid");
// The order by position is what lets q10() take the last parameter for Q10.
const QString PARAMETERS_SQL = QStringLiteral(
    "select pname, value, lo, hi from fit_group_parameter where group_id = :group and "
    "model = :model and temperature = :temperature order by position");
// The join supplies the member's position for sorting; being an inner join, it also drops
// treatments that are not members of the group.
const QString TREATMENTS_SQL = QStringLiteral(
    "select t.id, ink_temp, factor, n, rss, separate_rss, separate_aic, phum, retained_last, "
    "retained_365 from fit_group_treatment t inner join fit_group_member m on m.group_id = "
    "t.group_id and m.id = t.id where t.group_id = :group and model = :model and "
    "temperature = :temperature order by m.position");
const QString CURVE_SQL =
    QStringLiteral("select id, kind, time, value from fit_group_curve where group_id = :group and "
                   "model = :model and temperature = :temperature order by rowid");
const QString FIRST_JAR_SQL = QStringLiteral(
    "select time, obsval from master_inkres where id = :id and s_ix = 5 and obsval is not null "
    "order by time");
// Sorting by jar before time keeps each jar's rows together, which observedJars() needs to split
// them into series.
const QString FURTHER_JARS_SQL = QStringLiteral(
    "select jar, time, obsval from treatment_replicate_point where id = :id and obsval is not "
    "null order by jar, time");

} // namespace

const GroupReport::Parameter* GroupReport::Fit::q10() const
{
    // The pointer leads into this fit's own list, so it holds only while the fit lives and its
    // parameters are not changed.
    if (temperature != QLatin1String("q10") || parameters.isEmpty())
        return nullptr;
    return &parameters.last();
}

QList<GroupReport> GroupReader::read()
{
    QList<GroupReport> groups;
    if (!tableExists(m_module, QStringLiteral("fit_group")))
        return groups;
    // The ids are gathered before the loop, so the query on the groups has ended when the queries
    // per group start.
    QList<int> ids;
    for (QSqlQuery q = m_module.query(GROUPS_SQL); q.next();)
        ids << q.value(0).toInt();
    for (int id : ids) {
        GroupReport g;
        g.id = id;
        const Params group = {{QStringLiteral("group"), id}};
        for (QSqlQuery q = m_module.query(MEMBERS_SQL, group); q.next();)
            g.treatments << q.value(0).toInt();
        for (QSqlQuery q = m_module.query(FITS_SQL, group); q.next();) {
            GroupReport::Fit f;
            f.model = q.value(0).toString();
            f.temperature = q.value(1).toString();
            f.rss = q.value(2);
            f.n = q.value(3);
            f.k = q.value(4);
            f.aic = q.value(5);
            f.separateAic = q.value(6);
            f.deltaAic = q.value(7);
            f.bootstrap = q.value(8);
            g.fits << f;
        }
        // A second pass, once the list of fits is complete: the references stay valid because
        // nothing is appended to g.fits here.
        for (GroupReport::Fit& f : g.fits) {
            const Params key = group + Params{{QStringLiteral("model"), f.model},
                                              {QStringLiteral("temperature"), f.temperature}};
            for (QSqlQuery q = m_module.query(PARAMETERS_SQL, key); q.next();) {
                GroupReport::Parameter p{q.value(0).toString(), q.value(1), std::nullopt};
                // An interval needs both ends. With only lo or only hi stored it stays empty, as a
                // null read as a number would pass for a bound of 0.
                if (!q.value(2).isNull() && !q.value(3).isNull())
                    p.interval = std::pair{q.value(2).toDouble(), q.value(3).toDouble()};
                f.parameters << p;
            }
            // The values fill Treatment by position, so the columns of TREATMENTS_SQL and the
            // struct's fields must keep the same order.
            for (QSqlQuery q = m_module.query(TREATMENTS_SQL, key); q.next();)
                f.treatments << GroupReport::Treatment{
                    q.value(0).toInt(), q.value(1), q.value(2), q.value(3), q.value(4),
                    q.value(5),         q.value(6), q.value(7), q.value(8), q.value(9)};
        }
        groups << g;
    }
    return groups;
}

QList<GroupReport::Curve> GroupReader::curves(int groupId, const QString& model,
                                              const QString& temperature)
{
    QList<GroupReport::Curve> curves;
    if (!tableExists(m_module, QStringLiteral("fit_group_curve")))
        return curves;
    // One entry per member is made before any point is read. This fixes the order and leaves a
    // member without points with empty curves.
    for (QSqlQuery q = m_module.query(MEMBERS_SQL, {{QStringLiteral("group"), groupId}}); q.next();)
        curves << GroupReport::Curve{q.value(0).toInt(), {}, {}};
    // Each row goes to the curve with its id, and a row whose id is not a member is dropped. Any
    // kind other than "joint" counts as separate.
    for (QSqlQuery q = m_module.query(CURVE_SQL, {{QStringLiteral("group"), groupId},
                                                  {QStringLiteral("model"), model},
                                                  {QStringLiteral("temperature"), temperature}});
         q.next();)
        for (GroupReport::Curve& c : curves)
            if (c.id == q.value(0).toInt()) {
                const QPointF point(q.value(2).toDouble(), q.value(3).toDouble());
                (q.value(1).toString() == QLatin1String("joint") ? c.joint : c.separate) << point;
            }
    return curves;
}

QList<QList<QPointF>> GroupReader::observedJars(int treatmentId)
{
    // The list starts with one empty series, so index 0 belongs to the first jar even when it has
    // no observations.
    QList<QList<QPointF>> jars(1);
    for (QSqlQuery q = m_module.query(FIRST_JAR_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();)
        jars.first() << QPointF(q.value(0).toDouble(), q.value(1).toDouble());
    if (!tableExists(m_module, QStringLiteral("treatment_replicate_point")))
        return jars;
    int current = 0;
    for (QSqlQuery q = m_module.query(FURTHER_JARS_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();) {
        // A change of jar number opens a new series: rows of jars 2, 2, 3 append two lists, which
        // makes three with the first jar's.
        if (q.value(0).toInt() != current) {
            current = q.value(0).toInt();
            jars.append(QList<QPointF>());
        }
        jars.last() << QPointF(q.value(1).toDouble(), q.value(2).toDouble());
    }
    return jars;
}

} // namespace tarno
