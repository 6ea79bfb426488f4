// Builds the template experiment database from its description: the schema statements
// and the reference rows.
#pragma once

#include <QString>

namespace tarno {

/// Writes a new database at `outPath` (which must not exist) from `schemaSql` (statements
/// separated by ";" at line ends) and `referenceRows` (tab-separated sections, see
/// db/reference_rows.tsv). Values are bound with the type of their column's declared affinity,
/// so every number is stored exactly as C++ parses it. Throws tarno::Error on failure.
void buildTemplateDatabase(const QString& schemaSql, const QString& referenceRows,
                           const QString& outPath);

/// Reads a text file whole; throws tarno::Error when it cannot.
QString readTextFile(const QString& path);

} // namespace tarno
