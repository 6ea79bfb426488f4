// The fixed texts of a fitting run's lists.
#include "fitting/fitrunlines.h"

#include <algorithm>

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

QString FitRunLines::tally(int completed, int failed, int total)
{
    QString text = QStringLiteral("%1 of %2 fits completed").arg(completed).arg(total);
    if (failed > 0)
        text += QStringLiteral(", %1 did not complete").arg(failed);
    if (completed + failed < total)
        text += QStringLiteral(", %1 not run").arg(total - completed - failed);
    return text;
}

QString FitRunLines::outcomeWord(const FitOutcome& outcome)
{
    return outcome.completed ? QStringLiteral("completed") : QStringLiteral("failed");
}

QString FitRunLines::progress(int index, int total, const FitRequest& request,
                              const FitOutcome& outcome)
{
    // One pass over the pattern: a model code read from the database may hold a "%1" itself.
    return QStringLiteral("fit %1 of %2: %3 on treatment %4: %5")
        .arg(QString::number(index), QString::number(total), request.model,
             QString::number(request.treatmentId), outcomeWord(outcome));
}

QString FitRunLines::separator()
{
    return QString(34, QLatin1Char('='));
}

QStringList FitRunLines::report(const FitOutcome& outcome)
{
    QStringList lines = outcome.lines;
    if (outcome.completed) {
        lines << separator();
        return lines;
    }
    // Why it did not complete, whichever engine refused: R's lines carry the reason already,
    // another engine's would otherwise reach only its log file.
    const QString reason = outcome.reason.trimmed();
    if (!reason.isEmpty() &&
        std::none_of(lines.cbegin(), lines.cend(),
                     [&reason](const QString& line) { return line.contains(reason); }))
        lines << QStringLiteral(" did not complete: ") + reason + QLatin1Char(' ');
    if (outcome.previousKept)
        lines << (outcome.hadPrevious ? QStringLiteral(" previous results of this pair were kept ")
                                      : QStringLiteral(" nothing was stored for this pair "));
    return lines;
}

} // namespace tarno
