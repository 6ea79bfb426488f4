// Finds an installed R on Linux, where there is no registry: R on PATH or in the usual
// install folders, asked for its home with `R RHOME`.
#pragma once

#include <QString>
#include <QStringList>

namespace tarno {

class ProcessRunner;

/// Locates R's home folder (the folder below which bin/R and bin/Rscript lie).
class RLocator
{
public:
    /// Folders searched after PATH; tests may replace them.
    static QStringList installFolders;

    /// Candidate R programs: `R` on PATH first, then in the install folders; no duplicates.
    static QStringList candidates();

    /// Asks each candidate for its home through `runner`; every line the runner reports goes to
    /// the caller through the runner's signals. Gives the first home below which bin/R exists,
    /// or an empty string.
    static QString locate(ProcessRunner& runner);

    /// Whether `folder` holds an R installation (bin/R, or bin\R.exe on Windows).
    static bool isRHome(const QString& folder);
};

} // namespace tarno
