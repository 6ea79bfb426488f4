// The two R programs a fit through R needs beside the database: the fitting script and the
// model library.
#pragma once

#include <QString>

namespace tarno {

/// Where the two R programs of a run come from: the program's resources, or (in tests) a
/// stand-in for the fitting script.
struct FitScripts
{
    QString fittingScript = QStringLiteral(":/Resource_7");
    QString modelLibrary = QStringLiteral(":/Resource_3");

    /// Writes both into `folder` as c_inkub_opt15.R and ensmodlib_4.r, replacing earlier
    /// files; raises tarno::Error when one cannot be read or written.
    void writeTo(const QString& folder) const;
};

} // namespace tarno
