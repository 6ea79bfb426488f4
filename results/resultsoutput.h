// The results of an experiment's treatments as one report for programs and people: every
// fitted model's statistics, parameters and fit quality, the PHUM means, written as JSON, as
// ";"-separated text or as a plain table. The figures come from ResultsReader.
#pragma once

#include "results/storedresults.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarno {

class TDataModule1;
struct GroupRecord;

/// Writes treatments' results, as ResultsReader reads them, in the three report formats.
class ResultsOutput
{
public:
    explicit ResultsOutput(TDataModule1& module);

    /// Every treatment with results, in id order; or only `treatmentId`, which must exist (it
    /// may have no results). Throws tarno::Error for a treatment that does not exist.
    QList<TreatmentResults> read(std::optional<int> treatmentId = std::nullopt);

    /// One JSON object {"treatments":[...]}; keys of values that are unknown are left out.
    static QByteArray json(const QList<TreatmentResults>& treatments);
    /// The same object with a list "groups" of the joint fits beside "treatments".
    static QByteArray json(const QList<TreatmentResults>& treatments,
                           const QList<GroupRecord>& groups);
    /// ";"-separated text with a header line, one line per fitted parameter (a model without
    /// parameters has one line with the parameter fields empty).
    static QByteArray csv(const QList<TreatmentResults>& treatments);
    /// A plain table per treatment for reading on a terminal, with the results window's lines
    /// for the means.
    static QString table(const QList<TreatmentResults>& treatments);

    /// The CSV's header fields.
    static QStringList csvHeader();

    /// Where a streamed output goes, a piece at a time.
    using Sink = std::function<void(const QByteArray&)>;
    /// The outputs of what read() reads, written to `sink` treatment by treatment as each is
    /// read, so that memory does not grow with the treatments: the bytes of json(read(),
    /// groups), csv(read()) and table(read()). Throws as read() does, for an unknown id before
    /// anything is written.
    void writeJson(std::optional<int> treatmentId, const QList<GroupRecord>& groups,
                   const Sink& sink);
    void writeCsv(std::optional<int> treatmentId, const Sink& sink);
    void writeTable(std::optional<int> treatmentId, const Sink& sink);

private:
    /// Reads the treatments read() reads, one at a time, and hands each to `use`.
    void forEach(std::optional<int> treatmentId,
                 const std::function<void(const TreatmentResults&)>& use);
    static QJsonArray treatmentsJson(const QList<TreatmentResults>& treatments);
    static QJsonObject treatmentJson(const TreatmentResults& t);
    static QStringList csvLines(const TreatmentResults& t);
    /// A treatment's block of the table, ending in a new line.
    static QString tableText(const TreatmentResults& t);

    TDataModule1& m_module;
};

} // namespace tarno
