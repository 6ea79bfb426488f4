// The CNP parameter record of a treatment: its statement and the name of its export file.
#pragma once

#include <QString>

namespace tarno {

class TDataModule1;

/// Builds the one-row CNP record of a treatment and names the file it is saved to.
class CnpRecord
{
public:
    /// The record's statement with the treatment id appended to its eighth line.
    static QString statement(int treatmentId);
    /// The statement that reads the record as the database holds it now: for a treatment whose
    /// CNP fit is in work, the earlier fit's parameters (a first fit in work has no record).
    static QString statement(TDataModule1& module, int treatmentId);
    /// `name` with every character a Windows file name may not hold replaced by "_".
    static QString safeFileName(const QString& name);
    /// Working folder + safe trimmed name + ".csv"; an empty name gives the treatment id, so
    /// that the file is still found by its treatment.
    static QString fileName(const QString& workingFolder, const QString& name, int treatmentId);
    /// Runs the record's statement and writes its grid text as the results window saves it,
    /// ";"-separated, to `target`, or when that is empty to fileName() in `workingFolder`.
    /// Gives the file written. Throws tarno::Error when the treatment has no record (its CNP
    /// parameters or its substrate are missing; no file is written) or the file cannot be
    /// written.
    static QString save(TDataModule1& module, int treatmentId, const QString& workingFolder,
                        const QString& target = {});
};

} // namespace tarno
