// The comparison of a treatment's models as a delimited file: every value at full precision,
// each 95 % interval as two columns of its own.
#pragma once

#include "results/modelcomparison.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarno {

/// The comparison tab's table for a spreadsheet: the same fits, but numbers as stored (not
/// rounded for reading) and intervals split into a lower and an upper column, so that they can
/// be computed with.
class ComparisonCsv
{
public:
    /// The header: the statistics, PHUM with "PHUM lo" and "PHUM hi", the retained shares, the
    /// flags, the jars with their pure-error F, p and lack-of-fit verdict (1 or 0; empty
    /// without jars), then "<parameter> lo" and "<parameter> hi" for every parameter that has an
    /// interval in any fit, in the order they first appear.
    static QStringList headers(const QList<ModelComparison::Fit>& fits);
    /// One row per fit under those headers; empty cells where a value is missing.
    static QList<QStringList> rows(const QList<ModelComparison::Fit>& fits);
    /// The file's bytes (CsvExport's form: byte-order mark, ";" separated, CR LF).
    static QByteArray encode(const QList<ModelComparison::Fit>& fits);
};

} // namespace tarno
