// Reading a report's treatments, with the fit-quality tables where they exist, and writing it
// as JSON (keys in a fixed order), as ";"-separated text and as a table.
#include "results/resultsreport.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "results/displaytextmodel.h"
#include "results/groupreport.h"
#include "results/resultsreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// Turns the stored fits of one or more treatments into report values and writes these out as text.
// read() settles which treatments are wanted and readTreatment() fills each: it takes the models
// from the statistics query, adds parameters, flags, series figures and intervals to them, and
// derives the PHUM spread last, because that depends on the finished flags. The JSON, CSV and
// table writers run no query and work from the filled values alone. A figure with no stored value
// stays a null variant or an unset optional until a writer decides how to show it.
const QString TREATMENT_SQL =
    QStringLiteral("select id, trtmnt, long_name from master_treatments where id = :id");
// The treatments the results window lists: those with a statistics row.
const QString TREATMENTS_WITH_RESULTS_SQL =
    QStringLiteral("select id, trtmnt, long_name from master_treatments where id in "
                   "(select id from master_res_stat) order by id");
// readTreatment() reads these columns by position (0 name, 1 value, 2 error, 3 and 4 the bounds),
// so a change of order here must be made there too. Sorting by rowid gives the parameters the same
// order on each read.
const QString PARAMETERS_SQL =
    QStringLiteral("select pname, pval, error, minimum, maximum from cink_varprm "
                   "where id = :id and model = :model order by rowid");
// The count gives a row even when nothing matches, so the caller gets 0 rather than an empty
// result. A view of that name does not count as a table.
const QString TABLE_EXISTS_SQL =
    QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = :name");
// The engine is part of the key, so a record left by another engine for the same treatment and
// model is not taken for this fit's. The columns are read by position, 0 to 7.
const QString QUALITY_SQL = QStringLiteral(
    "select on_bound, no_better_than_mean, not_identifiable, better_optimum_found, phum_lo, "
    "phum_hi, retained_last, retained_365 from fit_quality "
    "where id = :id and model = :model and engine = :engine");
const QString INTERVALS_SQL = QStringLiteral("select pname, lo, hi from fit_interval where id = "
                                             ":id and model = :model and engine = :engine");

// The stored series' residual sum of squares and its points, as a fit of any engine left them.
const QString SERIES_RSS_SQL = QStringLiteral(
    "select count(*), sum((observed - predicted) * (observed - predicted)) from master_rslts "
    "where id = :id and model = :model and observed is not null and predicted is not null");
const QString REPLICATE_SQL =
    QStringLiteral("select lof_f, lof_p, lack_of_fit from fit_replicate "
                   "where id = :id and model = :model and engine = :engine");
// The flag names are written to the output as they stand. table() also searches the joined flags
// for ON_BOUND, so no other flag's name may contain that text.
const QString LACK_OF_FIT = QStringLiteral("lack_of_fit");
const QString ON_BOUND = QStringLiteral("on_bound");
const QString NO_BETTER_THAN_MEAN = QStringLiteral("no_better_than_mean");
const QString NOT_IDENTIFIABLE = QStringLiteral("not_identifiable");
const QString BETTER_OPTIMUM_FOUND = QStringLiteral("better_optimum_found");
// Relative, not absolute: at a bound of 100 it allows a difference of 1e-7.
constexpr double BOUND_TOLERANCE = 1e-9;

bool isNumber(const QVariant& value)
{
    // A null variant can still carry a numeric type, so this test has to come before the switch on
    // the type.
    if (value.isNull())
        return false;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// An interval needs both ends; with one end null the result is unset, so no one-sided interval
// reaches the report.
std::optional<Interval> interval(const QVariant& lo, const QVariant& hi)
{
    if (lo.isNull() || hi.isNull())
        return std::nullopt;
    return Interval{lo.toDouble(), hi.toDouble()};
}

// The binding names must match the placeholders :id, :model and :engine, which the quality,
// interval and replicate statements share.
Params pairEngine(int id, const QString& model, const QVariant& engine)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("model"), model},
            {QStringLiteral("engine"), engine}};
}

// ---- JSON with the keys in the order a reader expects them ----

/// A JSON value as Qt writes it: strings escaped, numbers in their shortest exact form.
QByteArray jsonScalar(const QJsonValue& value)
{
    // A QJsonDocument takes an array or an object at its top, not a bare value. The value is
    // therefore wrapped in an array and the brackets are cut off: 2.5 becomes [2.5], and the
    // middle three of its five characters are 2.5 again.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// JSON has no notation for infinity or NaN, so both become null.
QByteArray jsonNumber(double value)
{
    return std::isfinite(value) ? jsonScalar(value) : QByteArrayLiteral("null");
}

// Null, number and text are tried in this order. A stored text keeps its quotes in the output,
// even when it looks like a number, so a reader can tell the two apart.
QByteArray jsonValue(const QVariant& value)
{
    if (value.isNull())
        return QByteArrayLiteral("null");
    if (isNumber(value))
        return jsonNumber(value.toDouble());
    return jsonScalar(value.toString());
}

using Members = QList<std::pair<const char*, QByteArray>>;

// Joined by hand because QJsonObject sorts its keys, while the reports keep the order of
// `members`. Each second part must already be finished JSON: the pair n and 3 gives {"n":3}.
// Duplicate keys are not detected.
QByteArray jsonObject(const Members& members)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonScalar(QLatin1String(members[i].first)) + ':' + members[i].second;
    }
    return out + '}';
}

QByteArray jsonArray(const QList<QByteArray>& items)
{
    return '[' + items.join(',') + ']';
}

QByteArray jsonStrings(const QStringList& strings)
{
    QList<QByteArray> items;
    for (const QString& s : strings)
        items << jsonScalar(s);
    return jsonArray(items);
}

QByteArray jsonInterval(const Interval& i)
{
    return jsonArray({jsonNumber(i.first), jsonNumber(i.second)});
}

// ---- ";"-separated text ----

QString csvField(const QString& text)
{
    // A field is quoted when it holds the separator, a quote or a line break; any other text
    // passes unchanged.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString inner = text;
    // Inner quotes are doubled before the outer ones are added, otherwise the outer ones would be
    // doubled too: a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString plain(const QVariant& value)
{
    return DisplayTextModel::text(value);
}

// For interval ends, which are plain doubles; going through the same text function gives them the
// format of the stored figures.
QString plain(double value)
{
    return DisplayTextModel::text(QVariant(value));
}

// ---- the table ----

QString aligned(const QList<QStringList>& rows)
{
    // The first pass finds the widest cell of each column, the second pads to it. Rows may differ
    // in length.
    QList<qsizetype> widths;
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c) {
            // c rises from 0 in each row, so the list is at most one column short here and a
            // single append is enough.
            if (widths.size() <= c)
                widths << 0;
            widths[c] = std::max(widths[c], row[c].size());
        }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // Each cell but the row's last is padded to its column's width plus two. In a column whose
        // widest cell has 5 characters, AIC takes up 7. The last cell gets no padding, which
        // avoids trailing blanks.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        // A row of blank cells becomes an empty line instead of one made of spaces.
        out += line.trimmed().isEmpty() ? QString() : QStringLiteral("  ") + line;
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

ResultsReport::ResultsReport(TDataModule1& module) : m_module(module) {}

// The tolerance scales with the larger magnitude of the two. A value of 100.00000005 lies on a
// bound of 100, since 5e-8 is below about 1e-7. For a bound of 0 the value must be exactly 0:
// 1e-12 does not count, as the tolerance is then only 1e-21.
bool ResultsReport::onBound(double value, double bound)
{
    return std::fabs(value - bound) <=
           BOUND_TOLERANCE * std::max(std::fabs(value), std::fabs(bound));
}

// With an id, the treatment is read even if it has no statistics, and the report then has no
// models; an unknown id throws. Without an id, the treatments with a statistics row are read in id
// order, and the list is empty when there are none.
QList<TreatmentReport> ResultsReport::read(std::optional<int> treatmentId)
{
    QList<TreatmentReport> treatments;
    if (treatmentId) {
        QSqlQuery q = m_module.query(TREATMENT_SQL, {{QStringLiteral("id"), *treatmentId}});
        if (!q.next())
            throw Error(QStringLiteral("the database has no treatment %1").arg(*treatmentId));
        treatments << readTreatment(*treatmentId, q.value(1).toString(), q.value(2).toString());
        return treatments;
    }
    // The list is read to its end first, so its query is closed before readTreatment() runs its
    // own statements on the same data module.
    QList<std::tuple<int, QString, QString>> listed;
    for (QSqlQuery q = m_module.query(TREATMENTS_WITH_RESULTS_SQL); q.next();)
        listed.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    for (const auto& [id, column, name] : listed)
        treatments << readTreatment(id, column, name);
    return treatments;
}

// The order of the steps matters: the engine selects the quality, replicate and interval rows,
// hasQuality admits the intervals, and the flags decide which PHUM values enter the spread.
TreatmentReport ResultsReport::readTreatment(int id, const QString& column, const QString& name)
{
    TreatmentReport report;
    report.id = id;
    report.column = column;
    report.name = name;
    ResultsReader reader(m_module);
    const QHash<QString, QString> engines = reader.engines(id);
    // Querying a table that does not exist would fail, so the three optional tables are looked up
    // first, once per treatment and not for each model.
    const auto exists = [this](const QString& table) {
        return m_module.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), table}}).toInt() > 0;
    };
    const bool qualityTable = exists(QStringLiteral("fit_quality"));
    const bool intervalTable = exists(QStringLiteral("fit_interval"));
    const bool replicateTable = exists(QStringLiteral("fit_replicate"));
    // A treatment without replicate columns counts as one jar, so the number is at least 1.
    const int replicates = std::max<int>(1, int(replicateColumns(m_module, id).size()));
    report.replicates = replicates;
    // With a single jar the spread stays empty, and json() then leaves out the treatment's
    // replicate members.
    if (replicates > 1) {
        std::vector<engine::JarSeries> jars;
        for (const QList<QPointF>& jar : GroupReader(m_module).observedJars(id)) {
            jars.emplace_back();
            for (const QPointF& p : jar)
                jars.back().push_back({p.x(), p.y(), false});
        }
        report.jarSpread = engine::betweenJarSpread(jars);
    }

    // The statistics exactly as the results window's grid reads them.
    for (QSqlQuery q = m_module.tmtres.open({{QStringLiteral("TMT"), id}}); q.next();) {
        TreatmentReport::Model m;
        m.model = q.value(0).toString();
        m.aic = q.value(1);
        m.rmse = q.value(2);
        m.rrmse = q.value(3);
        m.logLik = q.value(4);
        m.phum = q.value(5);
        // A model whose engine is not recorded keeps a null engine. Its quality, replicate test
        // and intervals are then not looked up, and its flags come from the stored results.
        if (engines.contains(m.model))
            m.engine = engines.value(m.model);
        report.models << m;
    }

    for (TreatmentReport::Model& m : report.models) {
        // Gathered for each model, but used only when the fit turns out to have no quality row.
        QStringList derivedOnBound;
        for (QSqlQuery q = m_module.query(
                 PARAMETERS_SQL, {{QStringLiteral("id"), id}, {QStringLiteral("model"), m.model}});
             q.next();) {
            // The interval is unset at first; the last step of this loop fills it in by parameter
            // name.
            m.parameters.append({q.value(0).toString(), q.value(1), q.value(2), std::nullopt});
            const QVariant value = q.value(1);
            // Each bound is tested on its own, so a parameter with just one bound can still lie on
            // it. Without the number checks a null bound would read as 0, and a value of 0 would
            // seem to lie on it.
            if (isNumber(value) &&
                ((isNumber(q.value(3)) && onBound(value.toDouble(), q.value(3).toDouble())) ||
                 (isNumber(q.value(4)) && onBound(value.toDouble(), q.value(4).toDouble()))))
                derivedOnBound << q.value(0).toString();
        }

        const Params key = pairEngine(id, m.model, m.engine);
        // Stays unset without the table or an engine, so the test below falls through to the
        // stored results just as it does when the query finds no row.
        std::optional<QSqlQuery> quality;
        if (qualityTable && !m.engine.isNull())
            quality = m_module.query(QUALITY_SQL, key);
        if (quality && quality->next()) {
            m.hasQuality = true;
            // The column holds names separated by commas. The text "a, b," gives a and b: blanks
            // around a name are trimmed and empty pieces dropped. A null column gives no names.
            for (const QString& name :
                 quality->value(0).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!name.trimmed().isEmpty())
                    m.onBound << name.trimmed();
            // Here and in the other branch the flag is set exactly when the list has names;
            // table() relies on this to put the names behind the flag.
            if (!m.onBound.isEmpty())
                m.flags << ON_BOUND;
            // A null reads as 0, so an undecided column raises no flag. The same holds for the two
            // tests below.
            if (quality->value(1).toInt() == 1)
                m.flags << NO_BETTER_THAN_MEAN;
            if (quality->value(2).toInt() == 1)
                m.flags << NOT_IDENTIFIABLE;
            if (quality->value(3).toInt() == 1)
                m.flags << BETTER_OPTIMUM_FOUND;
            m.phumInterval = interval(quality->value(4), quality->value(5));
            // The retained shares come from the quality row alone; for a fit without one they stay
            // null.
            m.retainedLast = quality->value(6);
            m.retained365 = quality->value(7);
        } else {
            // A fit without its quality row (the R road): what the stored results show.
            m.onBound = derivedOnBound;
            if (!m.onBound.isEmpty())
                m.flags << ON_BOUND;
            // An RRMSE of exactly 1 is flagged and 0.99 is not. A null or text RRMSE raises no
            // flag, as it would otherwise be compared as 0.
            if (isNumber(m.rrmse) && m.rrmse.toDouble() >= 1)
                m.flags << NO_BETTER_THAN_MEAN;
        }
        m.replicates = replicates;
        if (QSqlQuery q = m_module.query(
                SERIES_RSS_SQL, {{QStringLiteral("id"), id}, {QStringLiteral("model"), m.model}});
            q.next() && q.value(0).toInt() > 0) {
            // The count query returns a row even for a fit without a stored series. Setting n and
            // RSS only for a positive count keeps them null in that case, instead of a 0 that
            // would look like a perfect fit.
            m.n = q.value(0).toInt();
            m.rss = q.value(1).toDouble();
        }
        // For replicate jars the pure-error test decides whether the model follows the curve.
        if (replicateTable && replicates > 1 && !m.engine.isNull())
            if (QSqlQuery q = m_module.query(REPLICATE_SQL, key);
                q.next() && !q.value(0).isNull()) {
                // Reached only when the stored F is not null. The flag is added to whichever flags
                // the fit has by now, with or without a quality row.
                m.lackOfFit = std::pair{q.value(0).toDouble(), q.value(1).toDouble()};
                if (q.value(2).toInt() == 1)
                    m.flags << LACK_OF_FIT;
            }
        // Intervals are matched to parameters by name. A parameter without a match keeps none, and
        // an interval whose name no parameter has is dropped.
        if (intervalTable && m.hasQuality)
            for (QSqlQuery q = m_module.query(INTERVALS_SQL, key); q.next();)
                for (TreatmentReport::Parameter& p : m.parameters)
                    if (p.name == q.value(0).toString())
                        p.interval = interval(q.value(1), q.value(2));
    }

    const ResultsReader::Means means = reader.phumMeans(id);
    report.phumMean = means.arithmetic;
    report.phumWeightedMean = means.weighted;

    // Only no_better_than_mean shuts a fit out of the spread; a fit with any other flag still
    // counts. PHUM values that are null or text are passed over.
    QList<double> acceptable;
    for (const TreatmentReport::Model& m : std::as_const(report.models))
        if (isNumber(m.phum) && !m.isFlagged(NO_BETTER_THAN_MEAN))
            acceptable << m.phum.toDouble();
    // With no acceptable value the spread stays unset, rather than showing zeros.
    if (!acceptable.isEmpty()) {
        TreatmentReport::Spread spread;
        spread.n = int(acceptable.size());
        spread.min = *std::min_element(acceptable.cbegin(), acceptable.cend());
        spread.max = *std::max_element(acceptable.cbegin(), acceptable.cend());
        // One value has no deviation, and the division by n - 1 below would be by zero, so sd
        // stays unset for it.
        if (acceptable.size() > 1) {
            double mean = 0;
            for (double v : acceptable)
                mean += v / double(acceptable.size());
            double squares = 0;
            for (double v : acceptable)
                squares += (v - mean) * (v - mean);
            // The sample deviation, with n - 1: for 10, 12 and 14 the mean is 12, the squares add
            // up to 8 and sd is the root of 8 / 2, which is 2.
            spread.sd = std::sqrt(squares / double(acceptable.size() - 1));
        }
        report.phumSpread = spread;
    }
    return report;
}

// Two rules for what is missing: a plain figure keeps its key and gets null, while an optional
// part such as an interval, the lack-of-fit test or the spread is left out with its key. Readers
// must allow for both.
QByteArray ResultsReport::json(const QList<TreatmentReport>& treatments)
{
    QList<QByteArray> treatmentItems;
    for (const TreatmentReport& t : treatments) {
        QList<QByteArray> modelItems;
        for (const TreatmentReport::Model& m : t.models) {
            QList<QByteArray> parameterItems;
            for (const TreatmentReport::Parameter& p : m.parameters) {
                Members pm = {{"name", jsonScalar(p.name)},
                              {"value", jsonValue(p.value)},
                              {"error", jsonValue(p.error)}};
                if (p.interval)
                    pm.append({"interval", jsonInterval(*p.interval)});
                parameterItems << jsonObject(pm);
            }
            Members mm = {{"model", jsonScalar(m.model)}, {"engine", jsonValue(m.engine)},
                          {"RMSE", jsonValue(m.rmse)},    {"RRMSE", jsonValue(m.rrmse)},
                          {"AIC", jsonValue(m.aic)},      {"logLik", jsonValue(m.logLik)},
                          {"PHUM", jsonValue(m.phum)}};
            mm.append({"RSS", jsonValue(m.rss)});
            mm.append({"n", jsonValue(m.n)});
            mm.append({"replicates", jsonNumber(m.replicates)});
            if (m.lackOfFit)
                mm.append({"lack_of_fit", jsonObject({{"F", jsonNumber(m.lackOfFit->first)},
                                                      {"p", jsonNumber(m.lackOfFit->second)}})});
            if (m.phumInterval)
                mm.append({"PHUM_interval", jsonInterval(*m.phumInterval)});
            // The flags are written even when there are none, as an empty array; the list of
            // parameters on a bound is left out when empty.
            mm.append({"flags", jsonStrings(m.flags)});
            if (!m.onBound.isEmpty())
                mm.append({"on_bound", jsonStrings(m.onBound)});
            // One of the two shares is enough for the object to appear; the other is then null.
            if (!m.retainedLast.isNull() || !m.retained365.isNull())
                mm.append({"retained_carbon", jsonObject({{"last", jsonValue(m.retainedLast)},
                                                          {"d365", jsonValue(m.retained365)}})});
            mm.append({"parameters", jsonArray(parameterItems)});
            modelItems << jsonObject(mm);
        }
        Members tm = {{"id", jsonNumber(t.id)},
                      {"name", jsonScalar(t.name)},
                      {"models", jsonArray(modelItems)},
                      {"PHUM_mean", jsonValue(t.phumMean)},
                      {"PHUM_weighted_mean", jsonValue(t.phumWeightedMean)}};
        if (t.phumSpread) {
            const TreatmentReport::Spread& s = *t.phumSpread;
            tm.append({"PHUM_spread",
                       jsonObject({{"n", jsonNumber(s.n)},
                                   {"min", jsonNumber(s.min)},
                                   {"max", jsonNumber(s.max)},
                                   {"sd", s.sd ? jsonNumber(*s.sd) : QByteArrayLiteral("null")}})});
        }
        // The replicate number appears at this level only together with the spread, whereas each
        // model carries its own in any case.
        if (!t.jarSpread.empty()) {
            QList<QByteArray> spread;
            for (const engine::TimeSpread& s : t.jarSpread)
                spread << jsonObject({{"time", jsonNumber(s.time)},
                                      {"jars", jsonNumber(s.jars)},
                                      {"mean", jsonNumber(s.mean)},
                                      {"sd", jsonNumber(s.sd)}});
            tm.append({"replicates", jsonNumber(t.replicates)});
            tm.append({"replicate_spread", jsonArray(spread)});
        }
        treatmentItems << jsonObject(tm);
    }
    // The text must end in exactly a closing brace and a line end, since the overload with groups
    // cuts off those two characters.
    return jsonObject({{"treatments", jsonArray(treatmentItems)}}) + '\n';
}

// Gives the same document with a groups array added after the treatments; with no groups the array
// is present but empty.
QByteArray ResultsReport::json(const QList<TreatmentReport>& treatments,
                               const QList<GroupReport>& groups)
{
    QList<QByteArray> groupItems;
    for (const GroupReport& g : groups) {
        QList<QByteArray> ids;
        for (int id : g.treatments)
            ids << jsonNumber(id);
        QList<QByteArray> fitItems;
        for (const GroupReport::Fit& f : g.fits) {
            QList<QByteArray> parameters;
            for (const GroupReport::Parameter& p : f.parameters) {
                Members pm = {{"name", jsonScalar(p.name)}, {"value", jsonValue(p.value)}};
                if (p.interval)
                    pm.append({"interval", jsonInterval(*p.interval)});
                parameters << jsonObject(pm);
            }
            QList<QByteArray> members;
            for (const GroupReport::Treatment& t : f.treatments)
                members << jsonObject(
                    {{"id", jsonNumber(t.id)},
                     {"temperature", jsonValue(t.inkTemp)},
                     {"factor", jsonValue(t.factor)},
                     {"RSS", jsonValue(t.rss)},
                     {"n", jsonValue(t.n)},
                     {"separate_RSS", jsonValue(t.separateRss)},
                     {"separate_AIC", jsonValue(t.separateAic)},
                     {"PHUM", jsonValue(t.phum)},
                     {"retained_carbon", jsonObject({{"last", jsonValue(t.retainedLast)},
                                                     {"d365", jsonValue(t.retained365)}})}});
            Members fm = {{"model", jsonScalar(f.model)},
                          {"temperature", jsonScalar(f.temperature)},
                          {"RSS", jsonValue(f.rss)},
                          {"n", jsonValue(f.n)},
                          {"AIC", jsonValue(f.aic)},
                          {"separate_AIC", jsonValue(f.separateAic)},
                          {"delta_AIC", jsonValue(f.deltaAic)},
                          {"parameters", jsonArray(parameters)}};
            // q10() gives a null pointer for a fit without this parameter, and the key is then
            // left out.
            if (const GroupReport::Parameter* q10 = f.q10()) {
                Members qm = {{"value", jsonValue(q10->value)}};
                if (q10->interval)
                    qm.append({"interval", jsonInterval(*q10->interval)});
                fm.append({"Q10", jsonObject(qm)});
            }
            fm.append({"treatments", jsonArray(members)});
            fitItems << jsonObject(fm);
        }
        groupItems << jsonObject({{"id", jsonNumber(g.id)},
                                  {"treatments", jsonArray(ids)},
                                  {"fits", jsonArray(fitItems)}});
    }
    // Splices the groups into finished text: {"treatments":[]} loses its brace and line end, and
    // the groups, a new brace and a new line end follow.
    QByteArray object = json(treatments);
    object.chop(2); // the closing brace and the line end
    return object + ",\"groups\":" + jsonArray(groupItems) + "}\n";
}

// The 22 names must stay in step with csv(): the first 17 match its model fields and the last 5
// its parameter fields.
QStringList ResultsReport::csvHeader()
{
    return {QStringLiteral("id"),
            QStringLiteral("name"),
            QStringLiteral("model"),
            QStringLiteral("engine"),
            QStringLiteral("RMSE"),
            QStringLiteral("RRMSE"),
            QStringLiteral("AIC"),
            QStringLiteral("logLik"),
            QStringLiteral("PHUM"),
            QStringLiteral("PHUM_lo"),
            QStringLiteral("PHUM_hi"),
            QStringLiteral("flags"),
            QStringLiteral("on_bound"),
            QStringLiteral("retained_last"),
            QStringLiteral("retained_365"),
            QStringLiteral("PHUM_mean"),
            QStringLiteral("PHUM_weighted_mean"),
            QStringLiteral("parameter"),
            QStringLiteral("value"),
            QStringLiteral("error"),
            QStringLiteral("lo"),
            QStringLiteral("hi")};
}

// Writes one line per parameter and repeats the model's fields on each, so a model with three
// parameters takes three lines. A treatment without models gets no line.
QByteArray ResultsReport::csv(const QList<TreatmentReport>& treatments)
{
    QStringList lines = {csvHeader().join(QLatin1Char(';'))};
    for (const TreatmentReport& t : treatments)
        for (const TreatmentReport::Model& m : t.models) {
            const QStringList model = {QString::number(t.id),
                                       t.name,
                                       m.model,
                                       plain(m.engine),
                                       plain(m.rmse),
                                       plain(m.rrmse),
                                       plain(m.aic),
                                       plain(m.logLik),
                                       plain(m.phum),
                                       m.phumInterval ? plain(m.phumInterval->first) : QString(),
                                       m.phumInterval ? plain(m.phumInterval->second) : QString(),
                                       m.flags.join(QLatin1Char(',')),
                                       m.onBound.join(QLatin1Char(',')),
                                       plain(m.retainedLast),
                                       plain(m.retained365),
                                       plain(t.phumMean),
                                       plain(t.phumWeightedMean)};
            QList<QStringList> parameterFields;
            for (const TreatmentReport::Parameter& p : m.parameters)
                parameterFields << QStringList{p.name, plain(p.value), plain(p.error),
                                               p.interval ? plain(p.interval->first) : QString(),
                                               p.interval ? plain(p.interval->second) : QString()};
            // Five empty fields stand in for the missing parameter, so the model still gets its
            // line and the line its full 22 columns.
            if (parameterFields.isEmpty())
                parameterFields << QStringList(5);
            for (const QStringList& parameter : parameterFields) {
                QStringList fields;
                // Fields are quoted one by one before joining; a ";" in a treatment's name would
                // otherwise shift the columns after it.
                for (const QString& field : model + parameter)
                    fields << csvField(field);
                lines << fields.join(QLatin1Char(';'));
            }
        }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString ResultsReport::table(const QList<TreatmentReport>& treatments)
{
    QString out;
    for (const TreatmentReport& t : treatments) {
        // Puts an empty line between treatments, but none before the first.
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += QStringLiteral("treatment %1 (%2)\n").arg(t.id).arg(t.column);
        QList<QStringList> rows = {{QStringLiteral("model"), QStringLiteral("AIC"),
                                    QStringLiteral("RMSE"), QStringLiteral("RRMSE"),
                                    QStringLiteral("logLik"), QStringLiteral("PHUM"),
                                    QStringLiteral("engine"), QStringLiteral("flags")}};
        for (const TreatmentReport::Model& m : t.models) {
            QString flags = m.flags.join(QStringLiteral(", "));
            // Adds the names behind the flag, as in "on_bound (a, b), not_identifiable". The flags
            // must be joined first, because the replacement works on the joined text.
            if (!m.onBound.isEmpty())
                flags.replace(ON_BOUND, ON_BOUND + QStringLiteral(" (") +
                                            m.onBound.join(QStringLiteral(", ")) +
                                            QLatin1Char(')'));
            rows << QStringList{m.model,         plain(m.aic),  plain(m.rmse),   plain(m.rrmse),
                                plain(m.logLik), plain(m.phum), plain(m.engine), flags};
        }
        out += aligned(rows);
        // The parameters are aligned apart from the models, so neither block widens the other's
        // columns. The empty first cell pads to two blanks, which with the two that aligned() puts
        // before each row indents them by four.
        QList<QStringList> parameters;
        for (const TreatmentReport::Model& m : t.models)
            for (const TreatmentReport::Parameter& p : m.parameters)
                parameters << QStringList{QString(), m.model, p.name, plain(p.value),
                                          QStringLiteral("error ") + plain(p.error)};
        out += aligned(parameters);
        // The name and the means come from the function that words the results window's list, so
        // both show the same text.
        out += ResultsReader::meansLines(t.name, {t.phumMean, t.phumWeightedMean})
                   .join(QLatin1Char('\n')) +
               QLatin1Char('\n');
    }
    return out;
}

} // namespace tarno
