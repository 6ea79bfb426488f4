// The subcommands of tarno-cli: their options, and the run of each through the same classes the
// windows call.
#pragma once

#include <QString>
#include <QStringList>

namespace tarno::cli {

/// The exit codes of tarno-cli.
enum ExitCode {
    Done = 0,    ///< everything was done
    Refused = 1, ///< a fit did not complete, or the data or a file was refused
    Usage = 2,   ///< the command line itself is wrong
};

/// Runs the command line `arguments` (the program's name first) and gives the exit code.
int run(const QStringList& arguments);

/// The subcommands' names ("create", "substrate add", ...), in the order the help lists them.
QStringList commandNames();

} // namespace tarno::cli
