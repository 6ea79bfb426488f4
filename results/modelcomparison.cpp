// The comparison tab's texts: the table's cells and the lines of the PHUM means and spread.
#include "results/modelcomparison.h"

#include "core/numberformat.h"
#include "results/resultsreader.h"

namespace tarno {

namespace {

QString percent(const std::optional<double>& share)
{
    return share ? readableNumber(*share * 100) : QString();
}

} // namespace

ModelComparison::ModelComparison(TDataModule1& module) : m_module(module) {}

QList<ModelComparison::Fit> ModelComparison::read(int treatmentId)
{
    return ResultsReader(m_module).treatment(treatmentId).fits;
}

QStringList ModelComparison::summaryLines(const Summary& summary)
{
    const auto value = [](const QVariant& v) {
        return v.isNull() ? QStringLiteral("none") : readableNumber(v.toDouble());
    };
    const auto models = [](int n) {
        return QStringLiteral("%1 model%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    };
    QString means = QStringLiteral("PHUM over ") + models(summary.models);
    if (summary.leftOut > 0)
        means += QStringLiteral(" (%1 flagged left out)").arg(summary.leftOut);
    means += QStringLiteral(":  arithmetic mean %1  weighted mean (1/RMSE²) %2")
                 .arg(value(summary.arithmetic), value(summary.weighted));
    if (!summary.spread)
        return {means, QStringLiteral("spread of PHUM: no model fits better than the mean")};
    const Spread& s = *summary.spread;
    return {means, QStringLiteral("spread over the %1 better than the mean:  min %2  max %3  sd %4")
                       .arg(models(s.count), readableNumber(s.min), readableNumber(s.max),
                            s.sd ? readableNumber(*s.sd) : QStringLiteral("none"))};
}

QStringList ModelComparison::tableHeaders()
{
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
            QStringLiteral("parameter intervals (95 %)")};
}

QString ModelComparison::intervalsText(const Fit& fit)
{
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
            fit.flags.words().join(QStringLiteral("; ")),
            intervalsText(fit)};
}

QString ModelComparison::phumText(const Fit& fit)
{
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
