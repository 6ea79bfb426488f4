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

    /// The means with or without the doubtful fits (see summarizePhum), and the spread over
    /// the same fits: summarizePhum's spread takes every fit better than the mean either way,
    /// so with `leaveDoubtfulOut` it is taken over the undoubted fits here.
    static Summary summarize(const QList<Fit>& fits, bool leaveDoubtfulOut);
    /// The lines that show a summary: the means and the spread.
    static QStringList summaryLines(const Summary& summary);
    /// The line under them that names the fits the means do not take, "left out of the means:
    /// CCB (missing), YASSO (flagged)"; none when they take every fit.
    static QStringList omittedLines(const Summary& summary);
    /// The line a treatment whose fits come from several engines shows beside its means: which
    /// engines its fits and its means (with or without the doubtful fits) take; empty when the
    /// treatment carries no mixed_engines flag.
    static QString enginesLine(const TreatmentResults& treatment, bool leaveDoubtfulOut);

    /// The comparison table: headers and one row of texts per fit.
    static QStringList tableHeaders();
    static QStringList tableRow(const Fit& fit);
    /// "0.3124 (0.2904–0.3351)", or the value alone without an interval; empty without PHUM.
    static QString phumText(const Fit& fit);
    /// The fit's raised flags in their words, "on bound: k10; worse than mean".
    static QString flagsText(const Fit& fit);
    /// "k10: 0.0215–0.0342; k12: 1.5–2": the parameters' intervals.
    static QString intervalsText(const Fit& fit);
    /// The jars' pure-error test of a fit: "F 3.21, p 0.0123: lack of fit" or "…: fits the
    /// jars"; empty for a fit without one (a single series).
    static QString lackOfFitText(const Fit& fit);
    /// The fit's termination code when its stored "error" column holds that code instead of
    /// standard errors (the R road and the engine store it when no standard error could be
    /// computed: every parameter then carries the same whole number of MINPACK's info, 0 to
    /// 9); none when the errors are standard errors.
    static std::optional<int> terminationCode(const Fit& fit);
    /// A parameter's "error" as the windows show it: the standard error as a number, or
    /// "no SE, code 1" where the fit stored its termination code.
    static QString errorText(const Fit& fit, const QVariant& error);

private:
    TDataModule1& m_module;
};

} // namespace tarno
