// Full-precision rows of the model comparison, intervals in two columns.
#include "results/comparisoncsv.h"

#include "results/csvexport.h"

#include <QLocale>

namespace tarno {

namespace {

/// A number as stored: the shortest text that reads back to the same double.
QString full(const std::optional<double>& value)
{
    // A missing value gives an empty cell, so it stays distinct from a stored 0, which is written
    // as "0".
    return value ? QString::number(*value, 'g', QLocale::FloatingPointShortest) : QString();
}

// Gathers the columns shared by headers() and rows(), first seen first. If one fit has intervals
// for a and b and the next for b and c, the result is a, b, c. Parameters without an interval add
// no column.
QStringList parameterNames(const QList<ModelComparison::Fit>& fits)
{
    QStringList names;
    for (const ModelComparison::Fit& fit : fits)
        for (const ResultsParameter& p : fit.parameters)
            if (p.interval && !names.contains(p.name))
                names << p.name;
    return names;
}

} // namespace

QStringList ComparisonCsv::headers(const QList<ModelComparison::Fit>& fits)
{
    // These names match the cells in rows() by position alone, so a column added, moved or dropped
    // here needs the same change there.
    QStringList headers = {QStringLiteral("model"),
                           QStringLiteral("engine"),
                           QStringLiteral("RMSE"),
                           QStringLiteral("RRMSE"),
                           QStringLiteral("AIC"),
                           QStringLiteral("delta AIC"),
                           QStringLiteral("Akaike weight"),
                           QStringLiteral("PHUM"),
                           QStringLiteral("PHUM lo"),
                           QStringLiteral("PHUM hi"),
                           QStringLiteral("retained at last obs. (share)"),
                           QStringLiteral("retained after 365 d (share)"),
                           QStringLiteral("flags"),
                           QStringLiteral("jars"),
                           QStringLiteral("pure-error F"),
                           QStringLiteral("pure-error p"),
                           QStringLiteral("lack of fit")};
    for (const QString& name : parameterNames(fits))
        headers << name + QStringLiteral(" lo") << name + QStringLiteral(" hi");
    return headers;
}

QList<QStringList> ComparisonCsv::rows(const QList<ModelComparison::Fit>& fits)
{
    // The names come from the whole list, as in headers(), so both must be given the same fits for
    // the cells to fall under their titles.
    const QStringList names = parameterNames(fits);
    QList<QStringList> rows;
    for (const ModelComparison::Fit& fit : fits) {
        // Two or more flags are joined with "; ", which holds the separator of encode(), so that
        // cell ends up in quotes. The last cell has three states: empty without a test, "0" for a
        // test that raised no flag, "1" for one that did.
        QStringList row = {
            fit.model,
            fit.engine,
            full(fit.rmse),
            full(fit.rrmse),
            full(fit.aic),
            full(fit.deltaAic),
            full(fit.akaikeWeight),
            full(fit.phum),
            full(fit.phumInterval ? std::optional(fit.phumInterval->lower) : std::nullopt),
            full(fit.phumInterval ? std::optional(fit.phumInterval->upper) : std::nullopt),
            full(fit.retainedLast),
            full(fit.retained365),
            fit.flags.words().join(QStringLiteral("; ")),
            QString::number(fit.replicates),
            full(fit.lackOfFitTest ? std::optional(fit.lackOfFitTest->first) : std::nullopt),
            full(fit.lackOfFitTest ? std::optional(fit.lackOfFitTest->second) : std::nullopt),
            fit.lackOfFitTest ? (fit.flags.has(LACK_OF_FIT_FLAG) ? QStringLiteral("1")
                                                                              : QStringLiteral("0"))
                              : QString()};
        // A fit that lacks the parameter or its interval still adds two empty cells, otherwise the
        // later intervals would slide under another parameter's title.
        for (const QString& name : names) {
            std::optional<double> lo, hi;
            for (const ResultsParameter& p : fit.parameters)
                if (p.name == name && p.interval) {
                    lo = p.interval->lower;
                    hi = p.interval->upper;
                }
            row << full(lo) << full(hi);
        }
        rows << row;
    }
    return rows;
}

QByteArray ComparisonCsv::encode(const QList<ModelComparison::Fit>& fits)
{
    // The numbers carry a decimal point whatever the locale, so the comma replacement in
    // escapeCell() leaves them unchanged.
    return CsvExport::encode(headers(fits), rows(fits), QLatin1Char(';'));
}

} // namespace tarno
