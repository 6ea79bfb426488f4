// The command file that starts one fit: the database folder and file as two variables and the
// command line that runs R's script runner on the fitting script with its five arguments.
#pragma once

#include <QString>
#include <QStringList>

namespace tarno {

/// What one fit's command file passes to R.
struct FitCommand
{
    QString basePath;     ///< the database's folder, with trailing separator
    QString databasePath; ///< the database file
    QString rpath;        ///< R's folder (R home)
    QString model;        ///< model code
    QString treatmentId;  ///< treatment id as decimal text
    QString tMax;         ///< the latest observation time to fit, as the user typed it
    /// The file name of the completion marker the script writes into the folder; empty for
    /// the script's own default, optresult.csv. Passed in the environment (TARNO_MARKER), so
    /// that the script's five arguments stay as they are.
    QString marker = {};
};

/// Builds the command file of one fit, every value quoted for the interpreter that reads it, so
/// that the fitting script receives exactly five arguments whatever the folder is called.
class CommandFile
{
public:
    /// The fitting script's file name, as it is written into the working folder.
    static const QString scriptName;

    /// POSIX shell form (`tmp_modcall.sh`), lines ended by LF.
    static QString shellText(const FitCommand& command);
    /// Windows command interpreter form (`tmp_modcall.bat`), lines ended by CR LF.
    /// Raises tarno::Error for a value that cmd cannot quote (a double quote or a line break).
    static QString batchText(const FitCommand& command);

    /// The command file's name on this platform; with a `run` name, the run's own file
    /// (tmp_modcall_<run>.sh), so that two programs never write one file.
    static QString fileName(const QString& run = {});
    /// The command file's text on this platform.
    static QString text(const FitCommand& command);
    /// The interpreter that runs the command file, and its arguments, with the working folder
    /// as current folder.
    static QString program();
    static QStringList arguments(const QString& run = {});

    /// `value` as one single-quoted shell word.
    static QString shellQuote(const QString& value);
    /// `value` as one double-quoted argument on a cmd command line.
    static QString batchQuote(const QString& value);
};

} // namespace tarno
