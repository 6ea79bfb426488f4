// The comparison tab's texts: the table's cells and the lines of the PHUM means and spread.
#include "results/modelcomparison.h"

#include "core/numberformat.h"
#include "results/resultsreader.h"

#include <cmath>

namespace tarno {

namespace {

// Formats fits and PHUM summaries as display strings; the cell texts stay empty where a fit lacks
// the value. Fits from read() go to summarize(), whose Summary feeds summaryLines() and
// omittedLines(), while tableRow() joins the small text methods into one row in the order of
// tableHeaders(). Apart from read(), which goes through ResultsReader, the public methods are
// static and work from their arguments alone. Retained shares are stored as fractions, so 0.25 is
// shown as 25.
QString percent(const std::optional<double>& share)
{
    return share ? readableNumber(*share * 100) : QString();
}

} // namespace

ModelComparison::ModelComparison(TDataModule1& module) : m_module(module) {}

QList<ModelComparison::Fit> ModelComparison::read(int treatmentId)
{
    // Only the fits are passed on; enginesLine() needs the whole TreatmentResults, which this does
    // not return.
    return ResultsReader(m_module).treatment(treatmentId).fits;
}

ModelComparison::Summary ModelComparison::summarize(const QList<Fit>& fits, bool leaveDoubtfulOut)
{
    // The means and the list of omitted fits come from this call on all fits. Summarizing only the
    // kept ones would lose the names of those left out.
    Summary summary = summarizePhum(fits, leaveDoubtfulOut);
    if (leaveDoubtfulOut) {
        QList<Fit> kept;
        for (const Fit& fit : fits)
            if (!fit.flags.doubtful())
                kept << fit;
        // Only the spread is taken from the second call. The flag is false there because the
        // doubtful fits are already gone from the list.
        summary.spread = summarizePhum(kept, false).spread;
    }
    return summary;
}

QString ModelComparison::lackOfFitText(const Fit& fit)
{
    if (!fit.lackOfFitTest)
        return {};
    const auto [f, p] = *fit.lackOfFitTest;
    // The verdict follows the fit's flag and is not worked out from p here, so it agrees with the
    // flags column. In the jars' part below, the two chained arg() calls fill %1 and %2 with the
    // degrees of freedom before the last call fills %3 to %5.
    QString text =
        QStringLiteral("F %1, p %2: %3")
            .arg(readableNumber(f), readableNumber(p),
                 fit.flags.has(LACK_OF_FIT_FLAG) ? QStringLiteral("lack of fit")
                                                              : QStringLiteral("fits the jars"));
    // The jars' own test beside it: one curve for all jars against a curve per jar.
    if (const std::optional<ResultsFit::JarsTest>& j = fit.jarsTest)
        text += QStringLiteral("; jars: F(%1, %2) %3, p %4: %5")
                    .arg(j->df1)
                    .arg(j->df2)
                    .arg(readableNumber(j->F), readableNumber(j->p),
                         fit.flags.has(JARS_DIFFER_FLAG)
                             ? QStringLiteral("jars differ")
                             : QStringLiteral("one curve for all jars"));
    return text;
}

// Errors of 1, 1, 1 give code 1; 1, 2 give none because they differ, and 0.12, 1 give none because
// 0.12 is not whole. An error that is null or not a number also rules the code out.
std::optional<int> ModelComparison::terminationCode(const Fit& fit)
{
    std::optional<double> code;
    for (const ResultsParameter& p : fit.parameters) {
        bool ok = false;
        const double e = p.error.toDouble(&ok);
        // One and the same whole number of MINPACK's info for every parameter; standard
        // errors are never all the same whole number.
        if (!ok || e != std::round(e) || e < 0 || e > 9 || (code && *code != e))
            return std::nullopt;
        code = e;
    }
    // A fit without parameters never sets the code and so gives none.
    return code ? std::optional<int>(int(*code)) : std::nullopt;
}

QString ModelComparison::errorText(const Fit& fit, const QVariant& error)
{
    if (error.isNull())
        return {};
    // This must come before the number is formatted, or a code of 1 would be shown as a standard
    // error of 1.
    if (const std::optional<int> code = terminationCode(fit))
        return QStringLiteral("no SE, code %1").arg(*code);
    bool ok = false;
    const double e = error.toDouble(&ok);
    // Text that is not a number is shown as stored.
    return ok ? readableNumber(e) : error.toString();
}

QString ModelComparison::enginesLine(const TreatmentResults& treatment, bool leaveDoubtfulOut)
{
    if (!treatment.flags.contains(MIXED_ENGINES_FLAG))
        return {};
    // The means' engines must come from the same set of fits as the means on show. They can be
    // fewer than the treatment's engines, or none when no fit enters the means.
    const PhumSummary& means = leaveDoubtfulOut ? treatment.unflagged : treatment.all;
    const QString separator = QStringLiteral(" and ");
    return QStringLiteral("fits from several engines (%1): the means mix %2")
        .arg(treatment.engines.join(separator),
             means.engines.isEmpty() ? QStringLiteral("none") : means.engines.join(separator));
}

QStringList ModelComparison::summaryLines(const Summary& summary)
{
    const auto value = [](const QVariant& v) {
        return v.isNull() ? QStringLiteral("none") : readableNumber(v.toDouble());
    };
    // 1 gives "1 model"; 0 and 3 give "0 models" and "3 models".
    const auto models = [](int n) {
        return QStringLiteral("%1 model%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    };
    QString means = QStringLiteral("PHUM over ") + models(summary.models);
    if (summary.leftOut > 0)
        means += QStringLiteral(" (%1 flagged left out)").arg(summary.leftOut);
    means += QStringLiteral(":  arithmetic mean %1  weighted mean (1/RMSE²) %2")
                 .arg(value(summary.arithmetic), value(summary.weighted));
    // Without a spread a sentence takes its place, so the result has two lines either way.
    if (!summary.spread)
        return {means, QStringLiteral("spread of PHUM: no model fits better than the mean")};
    // The standard deviation can be missing even when min and max are there, and is then shown as
    // "none".
    const Spread& s = *summary.spread;
    return {means, QStringLiteral("spread over the %1 better than the mean:  min %2  max %3  sd %4")
                       .arg(models(s.count), readableNumber(s.min), readableNumber(s.max),
                            s.sd ? readableNumber(*s.sd) : QStringLiteral("none"))};
}

QStringList ModelComparison::omittedLines(const Summary& summary)
{
    // An empty list, not an empty string, so that no blank line is shown.
    if (summary.omitted.isEmpty())
        return {};
    return {QStringLiteral("left out of the means: ") + summary.omittedText()};
}

QStringList ModelComparison::tableHeaders()
{
    // These thirteen headers match the texts of tableRow() by position: a column added, moved or
    // removed here needs the same change there.
    return {QStringLiteral("model"),
            QStringLiteral("engine"),
            QStringLiteral("RMSE"),
            QStringLiteral("RRMSE"),
            QStringLiteral("AIC"),
            QStringLiteral("ΔAIC"),
            QStringLiteral("Akaike weight"),
            QStringLiteral("PHUM (95 % interval)"),
            QStringLiteral("retained at last obs. (%)"),
            QStringLiteral("retained after 365 d (%)"),
            QStringLiteral("flags"),
            QStringLiteral("jars' pure-error test"),
            QStringLiteral("parameter intervals (95 %)")};
}

QString ModelComparison::intervalsText(const Fit& fit)
{
    // Parameters without an interval are skipped, not shown blank, so the cell is empty when none
    // has one.
    QStringList intervals;
    for (const ResultsParameter& p : fit.parameters)
        if (p.interval)
            intervals << QStringLiteral("%1: %2–%3")
                             .arg(p.name, readableNumber(p.interval->lower),
                                  readableNumber(p.interval->upper));
    return intervals.join(QStringLiteral("; "));
}

QStringList ModelComparison::tableRow(const Fit& fit)
{
    return {fit.model,
            fit.engine,
            readableNumber(fit.rmse),
            readableNumber(fit.rrmse),
            readableNumber(fit.aic),
            readableNumber(fit.deltaAic),
            readableNumber(fit.akaikeWeight),
            phumText(fit),
            percent(fit.retainedLast),
            percent(fit.retained365),
            flagsText(fit),
            lackOfFitText(fit),
            intervalsText(fit)};
}

QString ModelComparison::flagsText(const Fit& fit)
{
    return fit.flags.words().join(QStringLiteral("; "));
}

QString ModelComparison::phumText(const Fit& fit)
{
    // Without a PHUM value the cell stays empty even if an interval is present.
    if (!fit.phum)
        return {};
    const QString value = readableNumber(fit.phum);
    if (!fit.phumInterval)
        return value;
    return QStringLiteral("%1 (%2–%3)")
        .arg(value, readableNumber(fit.phumInterval->lower),
             readableNumber(fit.phumInterval->upper));
}

} // namespace tarno
