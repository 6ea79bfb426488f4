// The comparison tab's texts: the table's cells and the lines of the PHUM means and spread.
#include "results/modelcomparison.h"

#include "results/resultsreader.h"

namespace tarno {

namespace {

QString percent(const std::optional<double>& share)
{
    return share ? ModelComparison::number(*share * 100, 1) : QString();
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
        return v.isNull() ? QStringLiteral("none") : number(v.toDouble(), 3);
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
                       .arg(models(s.count), number(s.min, 3), number(s.max, 3),
                            s.sd ? number(*s.sd, 3) : QStringLiteral("none"))};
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
                             .arg(p.name, QString::number(p.interval->lo, 'g', 4),
                                  QString::number(p.interval->hi, 'g', 4));
    return intervals.join(QStringLiteral("; "));
}

QStringList ModelComparison::tableRow(const Fit& fit)
{
    return {fit.model,
            fit.engine,
            number(fit.rmse, 3),
            number(fit.rrmse, 3),
            number(fit.aic, 1),
            number(fit.deltaAic, 2),
            number(fit.akaikeWeight, 3),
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
    const QString value = number(fit.phum, 3);
    if (!fit.phumInterval)
        return value;
    return QStringLiteral("%1 (%2–%3)")
        .arg(value, number(fit.phumInterval->lo, 3), number(fit.phumInterval->hi, 3));
}

QString ModelComparison::number(const std::optional<double>& value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QString();
}

} // namespace tarno
