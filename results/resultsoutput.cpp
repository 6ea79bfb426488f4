// Writing treatments' results as JSON, as ";"-separated text and as a table.
#include "results/resultsoutput.h"

#include "core/errors.h"
#include "fitting/runrecord.h"
#include "results/displaytextmodel.h"
#include "results/grouprecord.h"
#include "results/resultsreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// ---- JSON ----

QJsonValue jsonNumber(const std::optional<double>& value)
{
    // Tests whether a value is present, not whether it is non-zero, so a stored 0 stays 0. Absent,
    // NaN and infinite values become null, as JSON has no notation for the last two, and the key
    // stays in the object.
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Null is tested first, so that a missing value does not turn into 0 or an empty string. Whatever
// ResultsReader does not count as a number is passed on as text.
QJsonValue jsonValue(const QVariant& value)
{
    if (value.isNull())
        return QJsonValue::Null;
    if (ResultsReader::holdsNumber(value))
        return jsonNumber(value.toDouble());
    return value.toString();
}

QJsonValue jsonText(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonArray jsonInterval(const Interval& i)
{
    // Always two items, lower then upper; a bound that is not finite becomes null without moving
    // the other.
    return {jsonNumber(i.lower), jsonNumber(i.upper)};
}

QJsonObject jsonEstimate(const ResultsEstimate& e)
{
    return {{QStringLiteral("name"), e.name},
            {QStringLiteral("median"), jsonNumber(e.median)},
            {QStringLiteral("interval"), jsonInterval(e.interval)},
            {QStringLiteral("rhat"), jsonNumber(e.rhat)},
            {QStringLiteral("ess"), jsonNumber(e.ess)}};
}

QJsonObject jsonPosterior(const ResultsPosterior& p)
{
    QJsonArray parameters;
    for (const ResultsEstimate& e : p.parameters)
        parameters << jsonEstimate(e);
    QJsonObject o = {{QStringLiteral("chains"), p.chains},
                     {QStringLiteral("samples"), p.samples},
                     {QStringLiteral("burn_in"), p.burnIn},
                     {QStringLiteral("rhat"), jsonNumber(p.rhat)},
                     {QStringLiteral("ess"), jsonNumber(p.ess)},
                     {QStringLiteral("acceptance"), jsonNumber(p.acceptance)},
                     {QStringLiteral("parameters"), parameters}};
    if (p.phum) {
        QJsonObject phum = jsonEstimate(*p.phum);
        // The key "PHUM" already names this estimate, so the entry differs from those in
        // "parameters" by its missing name.
        phum.remove(QStringLiteral("name"));
        o.insert(QStringLiteral("PHUM"), phum);
    }
    return o;
}

/// A posterior estimate of the parameter `name`, or none.
const ResultsEstimate* estimateOf(const ResultsFit& fit, const QString& name)
{
    // The pointer leads into the fit's own posterior, so it holds only as long as `fit` lives and
    // its parameters are unchanged. csvLines() relies on nullptr for a fit without a posterior and
    // for a parameter without an estimate.
    if (!fit.posterior)
        return nullptr;
    for (const ResultsEstimate& e : fit.posterior->parameters)
        if (e.name == name)
            return &e;
    return nullptr;
}

// ---- ";"-separated text ----

QString csvField(const QString& text)
{
    // Fields without a separator, quote or line break go out as they are. Otherwise the field is
    // quoted and its inner quotes doubled: a;b becomes "a;b", and 5" pot becomes "5"" pot" once a
    // separator or quote calls for it.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString plain(const QVariant& value)
{
    return DisplayTextModel::text(value);
}

// Goes through QVariant so that a plain double is written by the same rules as a stored value.
QString plain(double value)
{
    return DisplayTextModel::text(QVariant(value));
}

QString plain(const std::optional<double>& value)
{
    // An absent value becomes an empty text, which keeps its column in place in both the separated
    // text and the table.
    return value ? plain(*value) : QString();
}

// ---- the table ----

QString aligned(const QList<QStringList>& rows)
{
    // Two passes: the widths must be known from all rows before the first can be padded. Rows may
    // differ in length, and a list without rows gives an empty text, so a section with nothing to
    // show leaves no trace.
    QList<qsizetype> widths;
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (widths.size() <= c)
                widths << 0;
            widths[c] = std::max(widths[c], row[c].size());
        }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // The last cell is not padded, which avoids trailing blanks. Other cells get their
        // column's width plus 2: with "model" as the widest entry, "CCB" is filled up to 7
        // characters.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        // Trimmed only for the test, so the leading blanks of a row with text survive; a row of
        // blank cells becomes an empty line.
        out += line.trimmed().isEmpty() ? QString() : QStringLiteral("  ") + line;
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

ResultsOutput::ResultsOutput(TDataModule1& module) : m_module(module) {}

// Holds all treatments in memory at once, for json(), csv() and table(); the write functions use
// forEach() directly and keep one at a time.
QList<TreatmentResults> ResultsOutput::read(std::optional<int> treatmentId)
{
    QList<TreatmentResults> treatments;
    forEach(treatmentId, [&](const TreatmentResults& t) { treatments << t; });
    return treatments;
}

// The common path of read() and the three write functions. `use` gets a reference to a local that
// is gone after the call, so it must copy what it wants to keep. Errors for a requested id, and
// errors while reading a treatment, pass through to the caller.
void ResultsOutput::forEach(std::optional<int> treatmentId,
                            const std::function<void(const TreatmentResults&)>& use)
{
    ResultsReader reader(m_module);
    QList<int> ids = treatmentId ? reader.treatmentIds({*treatmentId}) : reader.treatmentIds();
    // Also needed when a single treatment is asked for, because lastRunIncomplete is set for it
    // below.
    const QList<int> incomplete = RunRecords(m_module).incompleteTreatments();
    // A treatment whose last run was cut off before any of its fits was stored has no results
    // yet, but the reader must still learn that its run did not complete.
    if (!treatmentId) {
        for (int id : incomplete) {
            if (ids.contains(id))
                continue;
            // Only tarno::Error is swallowed, and only around the id check: a run record that
            // outlived its treatment must not stop the output of the others.
            try {
                ids << reader.treatmentIds({id}); // refuses a treatment deleted since
            } catch (const Error&) {
            }
        }
        // The additions were appended at the end: 1, 4, 6 with an incomplete 3 is 1, 4, 6, 3 until
        // sorted.
        std::sort(ids.begin(), ids.end());
    }
    for (int id : ids) {
        TreatmentResults t = reader.treatment(id);
        t.lastRunIncomplete = incomplete.contains(t.id);
        use(t);
    }
}

// `groups` is written as given, whatever `treatmentId` selects; the caller decides which groups
// belong. The list is written even when empty, so the smallest output is
// {"groups":[],"treatments":[]} and a line end.
void ResultsOutput::writeJson(std::optional<int> treatmentId, const QList<GroupRecord>& groups,
                              const Sink& sink)
{
    // The bytes of json(read(), groups): a compact object lists its keys in order, so
    // "groups" comes before "treatments", whose items follow one by one as they are read.
    QJsonArray groupItems;
    for (const GroupRecord& g : groups)
        groupItems << g.json();
    // Written by hand so that the treatments can follow piece by piece. A further top-level key
    // would have to go in at its alphabetical place here to keep the bytes equal to those of
    // json().
    sink(QByteArrayLiteral("{\"groups\":") +
         QJsonDocument(groupItems).toJson(QJsonDocument::Compact) +
         QByteArrayLiteral(",\"treatments\":["));
    bool first = true;
    forEach(treatmentId, [&](const TreatmentResults& t) {
        // The comma goes before every item but the first, since it is not known here whether
        // another treatment follows.
        sink((first ? QByteArray() : QByteArrayLiteral(",")) +
             QJsonDocument(treatmentJson(t)).toJson(QJsonDocument::Compact));
        first = false;
    });
    sink(QByteArrayLiteral("]}\n"));
}

// Gives the same bytes as csv(read(treatmentId)), header included when there are no treatments. A
// treatment without fits has no lines and passes an empty piece to the sink.
void ResultsOutput::writeCsv(std::optional<int> treatmentId, const Sink& sink)
{
    sink((csvHeader().join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8());
    forEach(treatmentId, [&](const TreatmentResults& t) {
        QString lines;
        for (const QString& line : csvLines(t))
            lines += line + QLatin1Char('\n');
        sink(lines.toUtf8());
    });
}

void ResultsOutput::writeTable(std::optional<int> treatmentId, const Sink& sink)
{
    bool first = true;
    forEach(treatmentId, [&](const TreatmentResults& t) {
        // The blank line stands between treatments and not after the last, as in table().
        sink(((first ? QString() : QStringLiteral("\n")) + tableText(t)).toUtf8());
        first = false;
    });
}

// Has no "groups" key at all, unlike the overload with groups, which writes an empty list.
QByteArray ResultsOutput::json(const QList<TreatmentResults>& treatments)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("treatments"), treatmentsJson(treatments)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

QByteArray ResultsOutput::json(const QList<TreatmentResults>& treatments,
                               const QList<GroupRecord>& groups)
{
    // A group's JSON is written by the group's own record, the same as `fit-group` prints it.
    QJsonArray groupItems;
    for (const GroupRecord& g : groups)
        groupItems << g.json();
    return QJsonDocument(QJsonObject{{QStringLiteral("treatments"), treatmentsJson(treatments)},
                                     {QStringLiteral("groups"), groupItems}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

QJsonArray ResultsOutput::treatmentsJson(const QList<TreatmentResults>& treatments)
{
    QJsonArray treatmentItems;
    for (const TreatmentResults& t : treatments)
        treatmentItems << treatmentJson(t);
    return treatmentItems;
}

// Used by both json() and writeJson(), so a change here reaches both. Figures that belong to every
// fit or treatment keep their key and turn null when absent, while optional tests, intervals and
// notes leave their key out. A treatment without fits has an empty "models" list.
QJsonObject ResultsOutput::treatmentJson(const TreatmentResults& t)
{
    QJsonArray modelItems;
    for (const ResultsFit& m : t.fits) {
        QJsonArray parameterItems;
        for (const ResultsParameter& p : m.parameters) {
            QJsonObject pm = {{QStringLiteral("name"), p.name},
                              {QStringLiteral("value"), jsonValue(p.value)},
                              {QStringLiteral("error"), jsonValue(p.error)}};
            // Left out rather than null, so a reader has to test for the key.
            if (p.interval)
                pm.insert(QStringLiteral("interval"), jsonInterval(*p.interval));
            parameterItems << pm;
        }
        QJsonObject mm = {{QStringLiteral("model"), m.model},
                          {QStringLiteral("engine"), jsonText(m.engine)},
                          {QStringLiteral("RMSE"), jsonNumber(m.rmse)},
                          {QStringLiteral("RRMSE"), jsonNumber(m.rrmse)},
                          {QStringLiteral("AIC"), jsonNumber(m.aic)},
                          {QStringLiteral("logLik"), jsonNumber(m.logLik)},
                          {QStringLiteral("PHUM"), jsonNumber(m.phum)},
                          {QStringLiteral("RSS"), jsonNumber(m.rss)},
                          {QStringLiteral("n"), m.n},
                          {QStringLiteral("replicates"), m.replicates},
                          {QStringLiteral("flags"), QJsonArray::fromStringList(m.flags.raised)},
                          {QStringLiteral("parameters"), parameterItems}};
        if (m.lackOfFitTest)
            mm.insert(QStringLiteral("lack_of_fit"),
                      QJsonObject{{QStringLiteral("F"), jsonNumber(m.lackOfFitTest->first)},
                                  {QStringLiteral("p"), jsonNumber(m.lackOfFitTest->second)}});
        if (m.jarsTest)
            mm.insert(QStringLiteral("jars_test"),
                      QJsonObject{{QStringLiteral("F"), jsonNumber(m.jarsTest->F)},
                                  {QStringLiteral("df1"), m.jarsTest->df1},
                                  {QStringLiteral("df2"), m.jarsTest->df2},
                                  {QStringLiteral("p"), jsonNumber(m.jarsTest->p)}});
        if (m.phumInterval)
            mm.insert(QStringLiteral("PHUM_interval"), jsonInterval(*m.phumInterval));
        // The raised flags are listed under "flags"; this key, named by the same constant, adds
        // the parameters they concern.
        if (!m.flags.onBound.isEmpty())
            mm.insert(ON_BOUND_FLAG, QJsonArray::fromStringList(m.flags.onBound));
        if (!m.flags.weaklyIdentified.isEmpty())
            mm.insert(WEAKLY_IDENTIFIED_FLAG, QJsonArray::fromStringList(m.flags.weaklyIdentified));
        if (!m.intervalMethod.isEmpty())
            mm.insert(QStringLiteral("intervals"), m.intervalMethod);
        if (m.posterior)
            mm.insert(QStringLiteral("posterior"), jsonPosterior(*m.posterior));
        // One of the two is enough to write the object, and the other is then null.
        if (m.retainedLast || m.retained365)
            mm.insert(QStringLiteral("retained_carbon"),
                      QJsonObject{{QStringLiteral("last"), jsonNumber(m.retainedLast)},
                                  {QStringLiteral("d365"), jsonNumber(m.retained365)}});
        modelItems << mm;
    }
    QJsonObject tm = {{QStringLiteral("id"), t.id},
                      {QStringLiteral("name"), t.name},
                      {QStringLiteral("models"), modelItems},
                      {QStringLiteral("PHUM_mean"), jsonValue(t.all.arithmetic)},
                      {QStringLiteral("PHUM_weighted_mean"), jsonValue(t.all.weighted)},
                      {QStringLiteral("PHUM_engines"), QJsonArray::fromStringList(t.all.engines)},
                      {QStringLiteral("engines"), QJsonArray::fromStringList(t.engines)},
                      {QStringLiteral("flags"), QJsonArray::fromStringList(t.flags)}};
    // Written only when true, so a missing key means that no incomplete run is recorded; read it
    // together with "models", which may still hold earlier fits.
    if (t.lastRunIncomplete)
        tm.insert(QStringLiteral("last_run_incomplete"), true);
    // The fits the means do not take, each with its reason.
    if (!t.all.omitted.isEmpty()) {
        QJsonArray omitted;
        for (const OmittedFit& o : t.all.omitted)
            omitted << QJsonObject{{QStringLiteral("model"), o.model},
                                   {QStringLiteral("reason"), OmittedFit::words(o.reason)}};
        tm.insert(QStringLiteral("PHUM_left_out"), omitted);
    }
    // Models whose fit is under way: their figures are those of the earlier fit, and a model
    // fitted for the first time is not among the models yet.
    if (!t.inWork.isEmpty())
        tm.insert(QStringLiteral("being_fitted"), QJsonArray::fromStringList(t.inWork));
    if (t.all.spread) {
        const PhumSpread& s = *t.all.spread;
        tm.insert(QStringLiteral("PHUM_spread"),
                  QJsonObject{{QStringLiteral("n"), s.count},
                              {QStringLiteral("min"), jsonNumber(s.min)},
                              {QStringLiteral("max"), jsonNumber(s.max)},
                              {QStringLiteral("sd"), jsonNumber(s.sd)}});
    }
    // The replicate count goes with the spread by time: without any spread both keys are missing.
    if (!t.jarSpread.isEmpty()) {
        QJsonArray spread;
        for (const TreatmentResults::JarSpread& j : t.jarSpread)
            spread << QJsonObject{{QStringLiteral("time"), jsonNumber(j.time)},
                                  {QStringLiteral("jars"), j.jars},
                                  {QStringLiteral("mean"), jsonNumber(j.mean)},
                                  {QStringLiteral("sd"), jsonNumber(j.sd)}};
        tm.insert(QStringLiteral("replicates"), t.replicates);
        tm.insert(QStringLiteral("replicate_spread"), spread);
    }
    return tm;
}

// The order is a contract with csvLines(), which has no names to match by. The 41 columns are its
// five parts in turn: 17 of `model`, 5 of the parameter, 7 of `modelAfter`, 3 of the parameter's
// posterior and 9 of `treatmentAfter`. A new column has to go into the same place in both
// functions.
QStringList ResultsOutput::csvHeader()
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
            QStringLiteral("hi"),
            QStringLiteral("intervals"),
            QStringLiteral("weakly_identified"),
            QStringLiteral("posterior_rhat"),
            QStringLiteral("posterior_ess"),
            QStringLiteral("posterior_PHUM_median"),
            QStringLiteral("posterior_PHUM_lo"),
            QStringLiteral("posterior_PHUM_hi"),
            QStringLiteral("posterior_median"),
            QStringLiteral("posterior_lo"),
            QStringLiteral("posterior_hi"),
            QStringLiteral("PHUM_engines"),
            QStringLiteral("treatment_flags"),
            QStringLiteral("RSS"),
            QStringLiteral("n"),
            QStringLiteral("lack_of_fit_F"),
            QStringLiteral("lack_of_fit_p"),
            QStringLiteral("jars_F"),
            QStringLiteral("jars_p"),
            QStringLiteral("PHUM_left_out")};
}

QByteArray ResultsOutput::csv(const QList<TreatmentResults>& treatments)
{
    QStringList lines = {csvHeader().join(QLatin1Char(';'))};
    for (const TreatmentResults& t : treatments)
        lines << csvLines(t);
    // Joining leaves the last line open, so its line end is added here; writeCsv() ends each line
    // itself and arrives at the same text.
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// One line per parameter of each fit, with the figures of the fit and treatment repeated: a fit
// with 3 parameters gives 3 lines. Summing or counting a fit's column over the lines therefore
// counts it several times. A treatment without fits gives none.
QStringList ResultsOutput::csvLines(const TreatmentResults& t)
{
    QStringList lines;
    // The fits PHUM_mean and PHUM_weighted_mean do not take: "CCB:missing,CNP:unweighted".
    QStringList omitted;
    for (const OmittedFit& o : t.all.omitted)
        omitted << o.model + QLatin1Char(':') + OmittedFit::words(o.reason);
    // The same text on every line of the treatment, since it describes the treatment's means and
    // not the fit of that line.
    const QString leftOut = omitted.join(QLatin1Char(','));
    for (const ResultsFit& m : t.fits) {
        const QStringList model = {QString::number(t.id),
                                   t.name,
                                   m.model,
                                   m.engine,
                                   plain(m.rmse),
                                   plain(m.rrmse),
                                   plain(m.aic),
                                   plain(m.logLik),
                                   plain(m.phum),
                                   m.phumInterval ? plain(m.phumInterval->lower) : QString(),
                                   m.phumInterval ? plain(m.phumInterval->upper) : QString(),
                                   m.flags.raised.join(QLatin1Char(',')),
                                   m.flags.onBound.join(QLatin1Char(',')),
                                   plain(m.retainedLast),
                                   plain(m.retained365),
                                   plain(t.all.arithmetic),
                                   plain(t.all.weighted)};
        // Empty both without a posterior and with one that has no PHUM estimate, so the three PHUM
        // columns need a single test.
        const std::optional<ResultsEstimate> phum = m.posterior ? m.posterior->phum : std::nullopt;
        const QStringList modelAfter = {m.intervalMethod,
                                        m.flags.weaklyIdentified.join(QLatin1Char(',')),
                                        m.posterior ? plain(m.posterior->rhat) : QString(),
                                        m.posterior ? plain(m.posterior->ess) : QString(),
                                        phum ? plain(phum->median) : QString(),
                                        phum ? plain(phum->interval.lower) : QString(),
                                        phum ? plain(phum->interval.upper) : QString()};
        // Despite the name, the RSS, n and the two tests are figures of the fit; only the engines,
        // flags and left-out list are the treatment's.
        const QStringList treatmentAfter = {
            t.all.engines.join(QLatin1Char(',')),
            t.flags.join(QLatin1Char(',')),
            plain(m.rss),
            QString::number(m.n),
            m.lackOfFitTest ? plain(m.lackOfFitTest->first) : QString(),
            m.lackOfFitTest ? plain(m.lackOfFitTest->second) : QString(),
            m.jarsTest ? plain(m.jarsTest->F) : QString(),
            m.jarsTest ? plain(m.jarsTest->p) : QString(),
            leftOut};
        QList<QStringList> parameterFields;
        QList<QStringList> posteriorFields;
        for (const ResultsParameter& p : m.parameters) {
            parameterFields << QStringList{p.name, plain(p.value), plain(p.error),
                                           p.interval ? plain(p.interval->lower) : QString(),
                                           p.interval ? plain(p.interval->upper) : QString()};
            // Matched by name, not by position, and added even when missing, so that both lists
            // keep the same length and can be read with one index below.
            const ResultsEstimate* e = estimateOf(m, p.name);
            posteriorFields << QStringList{e ? plain(e->median) : QString(),
                                           e ? plain(e->interval.lower) : QString(),
                                           e ? plain(e->interval.upper) : QString()};
        }
        // Without this a fit with no parameters would vanish from the output. It gets one line
        // whose 5 parameter and 3 posterior fields are empty, which keeps the later columns in
        // place.
        if (parameterFields.isEmpty()) {
            parameterFields << QStringList(5);
            posteriorFields << QStringList(3);
        }
        for (qsizetype i = 0; i < parameterFields.size(); ++i) {
            QStringList fields;
            // Quoting happens here, after the fields are put together and before they are joined,
            // so names and comma lists need no care above.
            for (const QString& field : model + parameterFields.at(i) + modelAfter +
                                            posteriorFields.at(i) + treatmentAfter)
                fields << csvField(field);
            lines << fields.join(QLatin1Char(';'));
        }
    }
    return lines;
}

QString ResultsOutput::table(const QList<TreatmentResults>& treatments)
{
    QString out;
    for (const TreatmentResults& t : treatments) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += tableText(t);
    }
    return out;
}

// Each block is aligned by itself, so long parameter names do not widen the table of models.
// Blocks without rows disappear, but the title, the model headers and the lines of the means are
// written for a treatment without fits too.
QString ResultsOutput::tableText(const TreatmentResults& t)
{
    QString out;
    out += QStringLiteral("treatment %1 (%2)\n").arg(t.id).arg(t.column);
    QList<QStringList> rows = {
        {QStringLiteral("model"), QStringLiteral("AIC"), QStringLiteral("RMSE"),
         QStringLiteral("RRMSE"), QStringLiteral("logLik"), QStringLiteral("PHUM"),
         QStringLiteral("engine"), QStringLiteral("intervals"), QStringLiteral("flags")}};
    for (const ResultsFit& m : t.fits) {
        QStringList flags;
        for (const QString& key : m.flags.raised) {
            // A flag that concerns certain parameters lists them after its key, as in "key (a,
            // b)"; without names the key stands alone.
            const QStringList names = m.flags.namesOf(key);
            flags << (names.isEmpty() ? key
                                      : key + QStringLiteral(" (") +
                                            names.join(QStringLiteral(", ")) + QLatin1Char(')'));
        }
        rows << QStringList{m.model,        plain(m.aic),     plain(m.rmse),
                            plain(m.rrmse), plain(m.logLik),  plain(m.phum),
                            m.engine,       m.intervalMethod, flags.join(QStringLiteral(", "))};
    }
    out += aligned(rows);
    QList<QStringList> posteriors;
    for (const ResultsFit& m : t.fits)
        if (m.posterior) {
            const ResultsPosterior& p = *m.posterior;
            QString line = QStringLiteral("%1 chains of %2 draws, R-hat %3, ESS %4")
                               .arg(p.chains)
                               .arg(p.samples)
                               .arg(plain(p.rhat), plain(p.ess));
            if (p.phum)
                line += QStringLiteral(", PHUM %1 [%2, %3]")
                            .arg(plain(p.phum->median), plain(p.phum->interval.lower),
                                 plain(p.phum->interval.upper));
            // The empty first cell serves as an indent: its column is 0 wide plus the gap of 2, so
            // with the 2 blanks aligned() puts before each row the model starts 4 in. The
            // parameter rows below do the same.
            posteriors << QStringList{QString(), m.model, QStringLiteral("posterior:"), line};
        }
    out += aligned(posteriors);
    QList<QStringList> parameters;
    for (const ResultsFit& m : t.fits)
        for (const ResultsParameter& p : m.parameters)
            parameters << QStringList{QString(), m.model, p.name, plain(p.value),
                                      QStringLiteral("error ") + plain(p.error)};
    out += aligned(parameters);
    out += ResultsReader::meansLines(t.name, {t.all.arithmetic, t.all.weighted})
               .join(QLatin1Char('\n')) +
           QLatin1Char('\n');
    if (!t.all.omitted.isEmpty())
        out += QStringLiteral("      left out of the means: %1\n").arg(t.all.omittedText());
    if (!t.inWork.isEmpty())
        out += QStringLiteral("  being fitted now: %1; shown are the earlier fits\n")
                   .arg(t.inWork.join(QStringLiteral(", ")));
    // The two lists can differ: the first names the engines of the treatment, the second those of
    // the fits that the means take.
    if (t.flags.contains(MIXED_ENGINES_FLAG))
        out += QStringLiteral("  treatment flags: %1 (%2); the means take fits of %3\n")
                   .arg(MIXED_ENGINES_FLAG, t.engines.join(QStringLiteral(", ")),
                        t.all.engines.join(QStringLiteral(", ")));
    return out;
}

} // namespace tarno
