// Finds an installed R on Linux, where there is no registry: R on PATH or in the usual
// install folders, asked for its home with `R RHOME`; and resolves an R the user entered.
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

    /// R's home for what a user entered: R's program itself (such as /usr/bin/R), a folder
    /// holding bin/R (R's home, or a prefix such as /usr), or R's bin folder. R is asked for
    /// its home with `R RHOME`; a folder holding bin/R whose R gives no home is taken as it is.
    /// Gives an empty string when no R is there.
    static QString resolveHome(const QString& entered, ProcessRunner& runner);

    /// Whether `folder` holds an R installation (bin/R, or bin\R.exe on Windows).
    static bool isRHome(const QString& folder);

private:
    /// R's answer to `program RHOME` when it names an R home, else an empty string.
    static QString askHome(const QString& program, ProcessRunner& runner);
};

} // namespace tarno
