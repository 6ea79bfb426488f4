// The results of an experiment's treatments as one report for programs and people: every
// fitted model's statistics, parameters and fit quality, the PHUM means, written as JSON, as
// ";"-separated text or as a plain table. The figures come from ResultsReader.
#pragma once

#include "results/storedresults.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarno {

class TDataModule1;
struct GroupReport;

/// Writes treatments' results, as ResultsReader reads them, in the three report formats.
class ResultsReport
{
public:
    explicit ResultsReport(TDataModule1& module);

    /// Every treatment with results, in id order; or only `treatmentId`, which must exist (it
    /// may have no results). Throws tarno::Error for a treatment that does not exist.
    QList<TreatmentResults> read(std::optional<int> treatmentId = std::nullopt);

    /// One JSON object {"treatments":[...]}; keys of values that are unknown are left out.
    static QByteArray json(const QList<TreatmentResults>& treatments);
    /// The same object with a list "groups" of the joint fits beside "treatments".
    static QByteArray json(const QList<TreatmentResults>& treatments,
                           const QList<GroupReport>& groups);
    /// ";"-separated text with a header line, one line per fitted parameter (a model without
    /// parameters has one line with the parameter fields empty).
    static QByteArray csv(const QList<TreatmentResults>& treatments);
    /// A plain table per treatment for reading on a terminal, with the results window's lines
    /// for the means.
    static QString table(const QList<TreatmentResults>& treatments);

    /// The CSV's header fields.
    static QStringList csvHeader();

private:
    static QJsonArray treatmentsJson(const QList<TreatmentResults>& treatments);

    TDataModule1& m_module;
};

} // namespace tarno
