// Shared test fixtures: a scripted dialog answerer, fresh experiment databases, file writing
// and a fuzzy compare of doubles.
#pragma once

#include "core/dialogs.h"
#include "db/datamodule.h"

#include <QByteArray>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace tarno::test {

/// Answers every dialog from queues the test fills, and records what was shown.
/// An empty queue answers Cancel / No / nothing.
class ScriptedDialogs : public Dialogs
{
public:
    ScriptedDialogs() { setDialogs(this); }
    ~ScriptedDialogs() override { setDialogs(nullptr); }

    QQueue<QString> fileAnswers;                 ///< openFile answers; "" cancels
    QQueue<QString> saveAnswers;                 ///< saveFile answers; "" cancels
    QQueue<std::optional<QString>> inputAnswers; ///< input answers; nullopt cancels
    QQueue<bool> confirmAnswers;                 ///< confirm answers; true is Yes
    QQueue<Answer> askAnswers;                   ///< three-button answers; empty answers No

    QStringList filters;   ///< filters of the open dialogs shown
    QStringList folders;   ///< folders the open dialogs opened in
    QStringList proposed;  ///< "filter|path" of the save dialogs shown
    QStringList inputs;    ///< "caption|label|text" of the input dialogs shown
    QStringList questions; ///< confirmation and three-button questions asked
    QStringList others;    ///< the third buttons' captions of the three-button questions
    QStringList messages;  ///< information messages shown
    QStringList errors;    ///< error box texts shown

    QString openFileIn(QWidget*, const QString& filter, const QString& folder) override;
    QString saveFileAs(QWidget*, const QString& filter, const QString& proposed) override;
    std::optional<QString> input(QWidget*, const QString& caption, const QString& label,
                                 const QString& text) override;
    bool confirm(QWidget*, const QString& question) override;
    Answer ask(QWidget*, const QString& question, const QString& other) override;
    void message(QWidget*, const QString& text) override;
    void error(QWidget*, const QString& text) override;
};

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
/// home, and `R CMD Rscript <script> <package>` with TRUE, or FALSE for the package named in
/// FAKE_R_MISSING, after FAKE_R_SLEEP seconds when that is set. Like R it reads the script from
/// the path given (relative to its current folder) and fails as R does when that is not the
/// package check script.
QString makeFakeR(const QString& folder);
/// Rows of `sql` run on DataModule1, each as "v1|v2|..." with null written as "null".
QStringList queryRows(const QString& sql, const Params& params = {});
/// Runs `sql` on DataModule1; gives the number of rows it changed.
int exec(const QString& sql, const Params& params = {});
/// The first value of `sql` run on DataModule1 (null when no row).
QVariant scalar(const QString& sql, const Params& params = {});
/// R's folder for the tests, as CMake found it.
QString rHome();
/// The stand-in for the fitting script (tests/fitting/standin_opt.R).
QString standInScript();
/// The project's source folder.
QString sourceDir();
/// |a - b| <= tol * max(1, |a|, |b|).
bool fuzzyCompare(double a, double b, double tol = 1e-9);

} // namespace tarno::test
