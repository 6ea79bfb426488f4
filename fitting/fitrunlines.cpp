// The fixed texts of a fitting run's lists.
#include "fitting/fitrunlines.h"

namespace tarno {

QString FitRunLines::folder(const QString& folder)
{
    return QStringLiteral("folder: ") + folder;
}

QString FitRunLines::treatment(const QString& treatmentText)
{
    return treatmentText + QStringLiteral(" will be processed ");
}

QString FitRunLines::model(const QString& model)
{
    return QStringLiteral("model: ") + model;
}

QString FitRunLines::jobFinished()
{
    return QStringLiteral(" job finished ");
}

QString FitRunLines::separator()
{
    return QString(34, QLatin1Char('='));
}

QStringList FitRunLines::report(const FitOutcome& outcome)
{
    QStringList lines = outcome.lines;
    if (outcome.completed)
        lines << separator();
    else if (outcome.previousKept)
        lines << (outcome.hadPrevious ? QStringLiteral(" previous results of this pair were kept ")
                                      : QStringLiteral(" nothing was stored for this pair "));
    return lines;
}

} // namespace tarno
