// What one fit of one model to one treatment needs, whichever engine performs it, and the
// treatments and models of a fitting run.
#pragma once

#include <QString>

namespace tarno {

/// A treatment chosen for a run: its id and the text of its list entry.
struct FitTreatment
{
    int id = 0;
    QString text;
};

/// One fit's inputs.
struct FitRequest
{
    int treatmentId = 0;
    QString treatmentText; ///< the treatment's list entry, for messages
    QString model;         ///< model code
    QString tMax;          ///< the latest observation time to fit, as the user typed it
    QString databasePath;  ///< the database file, absolute, native separators
    QString folder;        ///< the database's folder, with trailing separator

    /// Whether `text` is a time limit: digits with at most one decimal point.
    static bool isTimeLimit(const QString& text);
    /// What the user is told about a text that is not a time limit.
    static QString timeLimitMessage();
    /// The folder part of `databasePath`, with its trailing separator, native separators.
    static QString folderOf(const QString& databasePath);
};

} // namespace tarno
