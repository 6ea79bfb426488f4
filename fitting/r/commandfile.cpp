// The command file of one fit in its two forms, POSIX shell and Windows cmd, with the quoting
// that keeps a folder name from being split into several arguments or run as a command.
#include "fitting/r/commandfile.h"

#include "core/errors.h"

namespace tarno {
namespace {

// cmd expands %name% when it reads a line, before it sees any quote, so a literal percent sign
// in a value must be doubled.
QString batchEscape(const QString& value)
{
    if (value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\r')) ||
        value.contains(QLatin1Char('\n')))
        throw Error(QStringLiteral("a double quote or a line break in \"%1\" cannot be passed to R "
                                   "on a cmd command line")
                        .arg(value));
    QString escaped = value;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped;
}

// The argument parser of a Windows program reads a backslash before a double quote as an
// escaped quote; a value ending in backslashes (a folder) keeps them only when they are doubled.
QString trailingBackslashes(const QString& value)
{
    qsizetype n = 0;
    while (n < value.size() && value.at(value.size() - 1 - n) == QLatin1Char('\\'))
        ++n;
    return QString(n, QLatin1Char('\\'));
}

// A cmd argument that expands the variable `name`, which holds `value`.
QString batchVariableArgument(const QString& name, const QString& value)
{
    return QStringLiteral("\"%") + name + QLatin1Char('%') + trailingBackslashes(value) +
           QLatin1Char('"');
}

} // namespace

const QString CommandFile::scriptName = QStringLiteral("c_inkub_opt15.R");

QString CommandFile::shellQuote(const QString& value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString CommandFile::batchQuote(const QString& value)
{
    return QLatin1Char('"') + batchEscape(value) + trailingBackslashes(value) + QLatin1Char('"');
}

QString CommandFile::shellText(const FitCommand& c)
{
    // exec puts R in the shell's place, so that ending the child process ends R itself.
    const QString command =
        QStringLiteral("exec ") + shellQuote(c.rpath.trimmed() + QStringLiteral("/bin/Rscript")) +
        QStringLiteral("  ") + scriptName + QStringLiteral("  \"$base_path\"   \"$inkb_db\"    ") +
        shellQuote(c.model) + QStringLiteral("   ") + shellQuote(c.treatmentId) +
        QStringLiteral("   ") + shellQuote(c.tMax);
    const QString marker = c.marker.isEmpty() ? QString()
                                              : QStringLiteral("export TARNO_MARKER=") +
                                                    shellQuote(c.marker) + QLatin1Char('\n');
    return QStringLiteral("base_path=") + shellQuote(c.basePath) + QLatin1Char('\n') +
           QStringLiteral("inkb_db=") + shellQuote(c.databasePath) + QLatin1Char('\n') + marker +
           command + QLatin1Char('\n');
}

QString CommandFile::batchText(const FitCommand& c)
{
    const QString crlf = QStringLiteral("\r\n");
    // `set "name=value"` keeps &, |, <, > and blanks of the value from the interpreter.
    const QString command =
        QLatin1Char('"') + batchEscape(c.rpath.trimmed()) +
        QStringLiteral("\\bin\\RScript.exe\"  c_inkub_opt15.r  ") +
        batchVariableArgument(QStringLiteral("base_path"), c.basePath) + QStringLiteral("   ") +
        batchVariableArgument(QStringLiteral("inkb_db"), c.databasePath) + QStringLiteral("    ") +
        batchQuote(c.model) + QStringLiteral("   ") + batchQuote(c.treatmentId) +
        QStringLiteral("   ") + batchQuote(c.tMax) + QStringLiteral("  ");
    const QString marker = c.marker.isEmpty() ? QString()
                                              : QStringLiteral("set \"TARNO_MARKER=") +
                                                    batchEscape(c.marker) + QLatin1Char('"') + crlf;
    return QStringLiteral("set \"base_path=") + batchEscape(c.basePath) + QLatin1Char('"') + crlf +
           QStringLiteral("set \"inkb_db=") + batchEscape(c.databasePath) + QLatin1Char('"') +
           crlf + marker + command + crlf;
}

QString CommandFile::fileName(const QString& run)
{
    const QString stem =
        run.isEmpty() ? QStringLiteral("tmp_modcall") : QStringLiteral("tmp_modcall_") + run;
#ifdef Q_OS_WIN
    return stem + QStringLiteral(".bat");
#else
    return stem + QStringLiteral(".sh");
#endif
}

QString CommandFile::text(const FitCommand& command)
{
#ifdef Q_OS_WIN
    return batchText(command);
#else
    return shellText(command);
#endif
}

QString CommandFile::program()
{
#ifdef Q_OS_WIN
    return QStringLiteral("cmd.exe");
#else
    return QStringLiteral("/bin/sh");
#endif
}

QStringList CommandFile::arguments(const QString& run)
{
#ifdef Q_OS_WIN
    // No AutoRun commands and no delayed expansion, whatever the registry says: "!" in a
    // folder name stays a plain character.
    return {QStringLiteral("/d"), QStringLiteral("/v:off"), QStringLiteral("/c"), fileName(run)};
#else
    return {fileName(run)};
#endif
}

} // namespace tarno
