// The texts a fitting run shows, whoever shows them: the fitting window's two lists and the
// command line print the same lines.
#pragma once

#include "fitting/fitoutcome.h"
#include "fitting/fitrequest.h"

#include <QString>
#include <QStringList>

namespace tarno {

/// The lines of a fitting run: the progress list (the run's folder, each treatment taken, each
/// model started, the end) and the report list (each fit's lines and what became of its pair);
/// and, for a program without the lists, one line per ended fit.
class FitRunLines
{
public:
    static QString folder(const QString& folder);
    /// A treatment taken, by the text of its list entry.
    static QString treatment(const QString& treatmentText);
    static QString model(const QString& model);
    /// The last progress line of a run that went through.
    static QString jobFinished();
    /// The report lines of a fit: a completed fit's lines and the separator; for one that did
    /// not complete, its lines, the reason when they do not hold it already, and whether the
    /// pair kept earlier results or has none.
    static QStringList report(const FitOutcome& outcome);
    /// The end of a run counted: "12 of 14 fits completed, 2 did not complete" (and how many
    /// were not run when the run stopped early).
    static QString tally(int completed, int failed, int total);
    /// How a fit ended, in one word: "completed" or "failed".
    static QString outcomeWord(const FitOutcome& outcome);
    /// One ended fit in one line: "fit 37 of 700: CNP on treatment 5: completed". `index`
    /// counts the run's fits from 1 (FitRun::done() once the fit has ended), `total` is
    /// FitRun::total().
    static QString progress(int index, int total, const FitRequest& request,
                            const FitOutcome& outcome);
    /// The separator that ends a completed fit's report lines.
    static QString separator();
};

} // namespace tarno
