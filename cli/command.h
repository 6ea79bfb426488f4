// What the subcommands share inside tarno-cli: a command's entry in the table (its words,
// arguments and options), the usage error, and the run of each command by its group.
#pragma once

#include "cli/commands.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace tarno::cli {

inline const QString PROGRAM = QStringLiteral("tarno-cli");

/// "-" for a file: standard input or standard output.
inline const QString STANDARD_STREAM = QStringLiteral("-");

/// A mistake in the command line itself.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

/// A positional argument: its name in the usage line and its description.
struct Positional
{
    QString name;
    QString description;
    bool repeated = false; ///< one or more
};

/// How a command runs: the parsed options and the positional arguments; gives the exit code.
using CommandRun = std::function<int(const QCommandLineParser&, const QStringList&)>;

/// One subcommand as the help lists it and the dispatcher runs it.
struct Command
{
    QString name;
    QString summary;
    QList<Positional> positionals;
    QList<QCommandLineOption> options;
    QStringList required; ///< options that must be given
    CommandRun run;
    /// Options that may be given more than once; any other option given twice is refused, since
    /// keeping only the last value would hide a mistake.
    QStringList repeatable = {};
};

/// Every subcommand, in the order the help lists them (commandtable.cpp).
const QList<Command>& commands();

// The data commands (datacommands.cpp).
int createDatabase(const QCommandLineParser& parser, const QStringList& args);
int importFile(const QCommandLineParser& parser, const QStringList& args);
int addSubstrate(const QCommandLineParser& parser, const QStringList& args);
int listSubstrates(const QCommandLineParser& parser, const QStringList& args);
int addTreatment(const QCommandLineParser& parser, const QStringList& args);
int deleteTreatment(const QCommandLineParser& parser, const QStringList& args);
int listTreatments(const QCommandLineParser& parser, const QStringList& args);
int exportCnp(const QCommandLineParser& parser, const QStringList& args);

// The fitting commands (fitcommands.cpp, groupcommand.cpp).
int fit(const QCommandLineParser& parser, const QStringList& args);
int merge(const QCommandLineParser& parser, const QStringList& args);
int fitGroup(const QCommandLineParser& parser, const QStringList& args);

// The output commands (outputcommands.cpp).
int results(const QCommandLineParser& parser, const QStringList& args);
int writeReport(const QCommandLineParser& parser, const QStringList& args);

} // namespace tarno::cli
