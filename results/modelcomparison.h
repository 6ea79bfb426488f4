// The comparison tab's view of a treatment's fits: its table's texts and the lines of the PHUM
// means and spread. The fits and figures come from ResultsReader.
#pragma once

#include "results/storedresults.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarno {

class TDataModule1;

/// The texts that compare a treatment's models side by side.
class ModelComparison
{
public:
    using Fit = ResultsFit;
    using Flags = ResultsFlags;
    using Summary = PhumSummary;
    using Spread = PhumSpread;

    explicit ModelComparison(TDataModule1& module);

    /// The treatment's fits as ResultsReader reads them.
    QList<Fit> read(int treatmentId);

    /// The means with or without the doubtful fits (see summarizePhum).
    static Summary summarize(const QList<Fit>& fits, bool leaveDoubtfulOut)
    {
        return summarizePhum(fits, leaveDoubtfulOut);
    }
    /// The lines that show a summary.
    static QStringList summaryLines(const Summary& summary);

    /// The comparison table: headers and one row of texts per fit.
    static QStringList tableHeaders();
    static QStringList tableRow(const Fit& fit);
    /// "0.3124 (0.2904–0.3351)", or the value alone without an interval; empty without PHUM.
    static QString phumText(const Fit& fit);
    /// "k10: 0.0215–0.0342; k12: 1.5–2": the parameters' intervals.
    static QString intervalsText(const Fit& fit);

private:
    TDataModule1& m_module;
};

} // namespace tarno
