// Shared test fixtures: fresh experiment databases, the data module's one-step runs, file
// writing, a stand-in R and a fuzzy compare of doubles. No widgets: gui/ tests add guitestutil.h.
#pragma once

#include "db/datamodule.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tarno::test {

/// A fresh experiment database in a scratch folder, served by a new DataModule1; the data module
/// and the folder go when the fixture does.
class ScratchDatabase
{
public:
    ScratchDatabase();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    /// A path in the scratch folder.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

/// The template database's bytes (the program's resource Resource_1).
QByteArray templateBytes();
/// Writes a fresh experiment database at `path`; returns `path`.
QString makeDatabase(const QString& path);
/// Writes `bytes` to `path` (replacing it).
void writeFile(const QString& path, const QByteArray& bytes);
/// Makes a stand-in R home below `folder` and returns it: its bin/R answers `R RHOME` with the
/// home, and `R CMD Rscript <script> <package>...` with each package's name and TRUE, or FALSE
/// for the package named in FAKE_R_MISSING, after FAKE_R_SLEEP seconds when that is set; each
/// such run adds a line to the file FAKE_R_LOG when that is set. Like R it reads the script from
/// the path given (relative to its current folder) and fails as R does when that is not the
/// package check script.
QString makeFakeR(const QString& folder);
/// Rows of `sql` run on DataModule1, each as "v1|v2|..." with null written as "null".
QStringList queryRows(const QString& sql, const Params& params = {});
/// Runs `sql` on DataModule1; gives the number of rows it changed.
int exec(const QString& sql, const Params& params = {});
/// The first value of `sql` run on DataModule1 (null when no row).
QVariant scalar(const QString& sql, const Params& params = {});
/// The first value of `sql` run on DataModule1 as a whole number (a count, an id); 0 when no row.
int count(const QString& sql, const Params& params = {});
/// R's folder for the tests, as CMake found it.
QString rHome();
/// The stand-in for the fitting script (tests/fitting/standin_opt.R).
QString standInScript();
/// The project's source folder.
QString sourceDir();
/// |a - b| <= tol * max(1, |a|, |b|).
bool fuzzyCompare(double a, double b, double tol = 1e-9);

} // namespace tarno::test
