// How one fit ended, as an engine reports it and the fitting run completes it.
#pragma once

#include <QString>
#include <QStringList>

namespace tarno {

/// What a fit reported: whether it completed, why not, and what the fitting list shows of it.
struct FitOutcome
{
    bool completed = false;
    QString reason;    ///< one line telling why the fit did not complete; empty when it did
    QString logPath;   ///< the fit's log file where there is one
    QStringList lines; ///< the lines the fitting list shows (for R: the marker's two lines)
    /// The pair's rows from before the fit were put back, because the fit did not complete.
    bool previousKept = false;
    /// ...and among them were the results of an earlier completed fit (else there were none).
    bool hadPrevious = false;
};

} // namespace tarno
