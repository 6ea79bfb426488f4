// The dispatch of tarno-cli: the overview, a command line matched to its command, the command's
// options parsed and checked, and its errors turned into messages and exit codes.
#include "cli/commands.h"

#include "cli/command.h"
#include "cli/console.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <algorithm>

namespace tarno::cli {

namespace {

// Turns a command line into one call of a command from commands(), and the outcome of that call
// into an exit code. run() answers the version and the general help itself, then compares the
// leading words with each command's name and hands the rest to runCommand(). That builds a parser
// from the command's entry, checks the counts of arguments and options, and calls the entry's
// function only when they hold. Wrong usage leaves through usage() with code 2, and an Error
// caught from the function gives code 1.
QString overview()
{
    QString text = QStringLiteral("Usage: %1 <command> [options] [arguments]\n"
                                  "TARNO without a window: experiment databases, lab files, "
                                  "treatments, fits and results.\n\nCommands:\n")
                       .arg(PROGRAM);
    // The longest name keeps two spaces before its summary, as the others do.
    qsizetype width = 0;
    for (const Command& c : commands())
        width = std::max(width, c.name.size());
    // Name and summary go in by one two-argument arg(), so a percent sign and digit in a summary
    // would not be taken for a placeholder. The longest name, "treatment delete", has 16
    // characters, so "fit" gets 13 blanks and then the two of the format.
    for (const Command& c : commands())
        text += QStringLiteral("  %1  %2\n").arg(c.name.leftJustified(width), c.summary);
    text += QStringLiteral("\n%1 <command> --help (or %1 help <command>) lists a command's "
                           "options; every command takes --quiet.\n"
                           "Data goes to standard output; progress, summaries and errors to "
                           "standard error.\n"
                           "Exit codes: 0 done, 1 a fit did not complete or the data was "
                           "refused, 2 a usage error.\n")
                .arg(PROGRAM);
    return text;
}

// Returns the exit code so that a caller can report and leave in one statement. Both lines go
// through err(), which --quiet does not silence; the second points to the command's own help, or
// to the general help when no command is given.
int usage(const QString& message, const QString& command = {})
{
    const QString where = command.isEmpty() ? PROGRAM : PROGRAM + QLatin1Char(' ') + command;
    // The message may quote what the user typed; arg() fills both places in one pass, so a "%1" in
    // that text stays as it is.
    err(QStringLiteral("%1: %2").arg(where, message));
    err(QStringLiteral("see %1 --help").arg(where));
    return Usage;
}

int runCommand(const Command& command, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(command.summary);
    // Reads -locale as --locale; Qt's default would take it as the single-letter options l, o, c
    // and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("No progress or summaries on standard error; errors are still written."));
    parser.addOption(quiet);
    parser.addOptions(command.options);
    for (const Positional& p : command.positionals)
        parser.addPositionalArgument(p.name, p.description,
                                     p.repeated ? p.name + QStringLiteral("...") : p.name);
    // parse() skips the first element as the program's name, so without PROGRAM the first real
    // argument would be lost. Unlike process(), it returns on an error and leaves the message and
    // exit code to this function.
    if (!parser.parse(QStringList{PROGRAM} + arguments))
        return usage(parser.errorText(), command.name);
    // Answered before the counts and required options are checked, so "fit --help" works without a
    // database. addHelpOption() also adds help-all, which the option it returns does not cover.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the command, which Qt's help does not know of.
        QString text = parser.helpText();
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        // Replaces what stands before " [options]" and keeps the rest; a text of another shape is
        // printed as Qt made it.
        if (text.startsWith(QStringLiteral("Usage: ")) && options > 0)
            text = QStringLiteral("Usage: ") + PROGRAM + QLatin1Char(' ') + command.name +
                   text.mid(options);
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        outRaw(text.toUtf8());
        return Done;
    }
    // Must come before the command runs, because a Progress reads the quiet flag in its
    // constructor.
    setQuiet(parser.isSet(quiet));
    for (const QCommandLineOption& o : command.options) {
        const QString name = o.names().first();
        // For an option not given, values() yields its default, one value at most, so only real
        // repeats exceed 1. Flags have no value name and may be repeated.
        if (!o.valueName().isEmpty() && !command.repeatable.contains(name) &&
            parser.values(name).size() > 1)
            return usage(QStringLiteral("--%1 was given %2 times; it takes one value")
                             .arg(name)
                             .arg(parser.values(name).size()),
                         command.name);
    }
    const QStringList positional = parser.positionalArguments();
    const bool repeated = !command.positionals.isEmpty() && command.positionals.last().repeated;
    // create declares one argument and takes exactly one; merge declares two with the last
    // repeated, so it takes two or more.
    if (positional.size() < command.positionals.size() ||
        (!repeated && positional.size() > command.positionals.size())) {
        QStringList names;
        for (const Positional& p : command.positionals)
            names << (p.repeated ? p.name + QStringLiteral("...") : p.name);
        return usage(QStringLiteral("expects %1, got %2 arguments")
                         .arg(names.join(QLatin1Char(' ')))
                         .arg(positional.size()),
                     command.name);
    }
    // isSet() looks at the command line alone, so a default value does not satisfy a required
    // option.
    for (const QString& name : command.required)
        if (!parser.isSet(name))
            return usage(QStringLiteral("--%1 is required").arg(name), command.name);
    // A UsageError from the command ends with code 2 like the checks above, any other Error with
    // code 1. Exceptions of other types pass on to the caller of run().
    try {
        return command.run(parser, positional);
    } catch (const UsageError& e) {
        return usage(e.message(), command.name);
    } catch (const Error& e) {
        err(QStringLiteral("%1 %2: %3").arg(PROGRAM, command.name, e.message()));
        return Refused;
    }
}

} // namespace

QStringList commandNames()
{
    QStringList names;
    for (const Command& c : commands())
        names << c.name;
    return names;
}

int run(const QStringList& arguments)
{
    const QStringList args = arguments.mid(1);
    if (args.isEmpty()) {
        // err() adds its own newline, so the final one is trimmed. A missing command is wrong
        // usage: same text as --help, but on standard error and with code 2.
        err(overview().trimmed());
        return Usage;
    }
    if (args.first() == QLatin1String("--version")) {
        out(PROGRAM + QLatin1Char(' ') + QCoreApplication::applicationVersion());
        return Done;
    }
    const bool helpWord = args.first() == QLatin1String("help");
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        (helpWord && args.size() == 1)) {
        outRaw(overview().toUtf8());
        return Done;
    }
    // The words after help must be the whole name: "help substrate add" matches, "help substrate"
    // ends in the message below.
    if (helpWord) {
        // "help CMD" is "CMD --help".
        for (const Command& c : commands())
            if (args.mid(1) == c.name.split(QLatin1Char(' ')))
                return runCommand(c, {QStringLiteral("--help")});
        return usage(QStringLiteral("no command \"%1\"").arg(args.mid(1).join(QLatin1Char(' '))));
    }
    // Whole words are compared, so "fit-group" does not match "fit". Of "substrate add x.db", only
    // x.db is passed on.
    for (const Command& c : commands()) {
        const QStringList words = c.name.split(QLatin1Char(' '));
        if (args.size() >= words.size() && args.mid(0, words.size()) == words)
            return runCommand(c, args.mid(words.size()));
    }
    // Reached when a two-word command lacks its second word or has an unknown one, such as
    // "treatment show".
    if (args.first() == QLatin1String("substrate") || args.first() == QLatin1String("treatment"))
        return usage(args.first() == QLatin1String("treatment")
                         ? QStringLiteral("treatment takes add, delete or list")
                         : QStringLiteral("substrate takes add or list"));
    return usage(QStringLiteral("unknown command \"%1\"").arg(args.first()));
}

} // namespace tarno::cli
