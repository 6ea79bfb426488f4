// The experiment report: one PDF to hand on, with a summary page of every treatment and model
// and a page per treatment with its setting, comparison chart, residuals and table.
#pragma once

#include "results/grouprecord.h"

#include "results/storedresults.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarno {

class TDataModule1;

/// Writes the report of an experiment's treatments as an A4 PDF.
class PdfReport
{
public:
    /// Called after each treatment's page with the treatments done and their total.
    using Progress = std::function<void(int done, int total)>;

    explicit PdfReport(TDataModule1& module);

    /// Writes the report of the treatments `ids` (empty: every treatment with results) to
    /// `fileName`, whole or not at all. Throws tarno::Error for an id that no treatment has or
    /// a file that cannot be written.
    void write(const QString& fileName, const QList<int>& ids = {}, const Progress& progress = {});

    /// The treatments a text names: "all" (or nothing) for every treatment with results, else
    /// ids and ranges such as "1,3-5", each once in the order given. Throws tarno::Error for
    /// any other text.
    static QList<int> treatmentIds(const QString& text);

    /// The experiment's name: the treatments' experiment, else the database file's base name.
    QString experimentName();
    /// One line per engine and options the stored fits were made with, with their count:
    /// "native, 16 starts, 200 bootstrap refits: 14 fits".
    QStringList engineLines();

    /// The summary table's headers, and its row of one fit (the treatment's text in the first).
    static QStringList summaryHeaders();
    static QStringList summaryRow(const QString& treatment, const ResultsFit& fit);
    /// The PHUM means table's headers and its row of one treatment.
    static QStringList meansHeaders();
    static QStringList meansRow(const TreatmentResults& t);
    /// A treatment page's table: headers and one row per fit.
    static QStringList treatmentHeaders();
    static QStringList treatmentRow(const ResultsFit& fit);
    /// The table of a joint fit group's page: one row per model and temperature mode.
    static QStringList groupHeaders();
    static QStringList groupRow(const GroupRecord::Fit& fit);
    /// The note under the summary: every doubtful kind of fitFlagKinds() in its words.
    static QString flagsNote();
    /// The setting of a treatment: soil, substrate and temperature, one line each.
    static QStringList settingLines(const TreatmentResults& t);
    /// "3 T3": how the report names a treatment.
    static QString treatmentText(const TreatmentResults& t);

private:
    TDataModule1& m_module;
};

} // namespace tarno
