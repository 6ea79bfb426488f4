// Experiment database files: a new one made from the template database, and the check that a
// file the user picked is one before the connection is moved to it.
#pragma once

#include <QString>

namespace tarno {

/// Writes the template database (resource Resource_1) byte for byte to `path`. Refuses an
/// empty name, a folder, a name a file may not have on every platform (such as the unchanged
/// default "*.sqlite"), and a path where a file exists already: an existing file is never
/// replaced. Gives false, and the reason in `why`, when no database was written; a partly
/// written file is removed.
bool createExperimentDatabase(const QString& path, QString* why = nullptr);

/// Whether `path` is an experiment database that can be opened: ExperimentSession::connect() on
/// a connection of its own (which undoes a cut write and changes nothing else, so an empty file
/// is not turned into a database). Gives the reason in `why` when it is not one or cannot be
/// opened.
bool isExperimentDatabase(const QString& path, QString* why = nullptr);

} // namespace tarno
