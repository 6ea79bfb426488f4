// The check that what a fit reads from the database as numbers is numbers: a text or a blob in
// a numeric column (a tampered or damaged file) is refused, not read as 0.
#pragma once

#include <QString>
#include <QVariant>

namespace tarno {

class TDataModule1;

/// Checks the values a fit of a pair reads as numbers: the treatment's observations, its soil
/// values and carbon, its substrate's dry matter, carbon and ratios, the model's fixed parameters and the bounds and start values
/// its fitted parameters are prepared from. SQLite keeps a text that does not read as a number
/// as text even in a numeric column, so a value whose type is neither integer, real nor null
/// is one that the fit would silently read as 0.
class NumberCheck
{
public:
    /// The first value that is not a number, as "table row R, column C holds text 'x', not a
    /// number"; empty when every value is one. Raises DbError for a failing statement.
    static QString pairProblem(TDataModule1& module, int treatmentId, const QString& model);
    /// The treatment's part of pairProblem(): its observations, soil values and substrate.
    static QString treatmentProblem(TDataModule1& module, int treatmentId);
    /// The model's part of pairProblem(): its fixed parameters and its template's bounds.
    static QString modelProblem(TDataModule1& module, const QString& model);
    /// A stored value that is no number as a message names it: "the text 'abc'" or "a blob of
    /// 12 bytes" (a long text cut at 40 characters).
    static QString described(const QVariant& value);
};

} // namespace tarno
