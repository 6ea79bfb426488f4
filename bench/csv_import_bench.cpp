// Times TARNO's impdat loader on a generated lab file of 100,000 lines and 20 columns beside
// the sqlite3 shell's .import of the same file into the same table, and prints both figures.
#include "core/processrunner.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <string_view>

using namespace tarno;

namespace {

// Data lines only; the header line comes on top, so the file has 100,001 lines in all.
constexpr int LINES = 100000;
constexpr int COLUMNS = 20;
constexpr int RUNS = 3;

// The same names head the file and build the table for both programs, so the columns always match.
// columnTotal() reads "trt 7", so COLUMNS must stay at 8 or more.
QStringList headers()
{
    QStringList names{QStringLiteral("time_d")};
    for (int c = 1; c < COLUMNS; ++c)
        names << QStringLiteral("trt %1").arg(c);
    return names;
}

void writeLabFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QTextStream out(&file);
    out << headers().join(QLatin1Char(';')) << '\n';
    // The fixed seed makes every run of the bench load the same values, so figures from different
    // runs can be compared.
    QRandomGenerator random(20241215);
    for (int line = 0; line < LINES; ++line) {
        out << QString::number(line * 0.25, 'f', 2);
        for (int c = 1; c < COLUMNS; ++c)
            out << ';' << QString::number(random.bounded(100000.0), 'f', 4);
        out << '\n';
    }
}

void copyTemplate(const QString& path)
{
    // QFile::copy does not overwrite, so an older file at this path has to go first.
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(":/Resource_1"), path))
        qFatal("cannot copy the template database");
    // A file copied out of the Qt resources is read-only, and both programs must write to it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Folds the row count and the sum of one column into a single number for comparing the two tables.
// Two rows with 1.5 and 2.5 give 2 * 1000000 + 4 = 2000004.
double columnTotal(TDataModule1& module)
{
    return module.scalar(QStringLiteral("select count(*) * 1000000 + sum(\"trt 7\") from impdat"))
        .toDouble();
}

// Takes the smallest time, the run least disturbed by other work on the machine. The list must not
// be empty, because the end iterator would be dereferenced.
double best(QList<double> times)
{
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char** argv)
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: csv_import_bench\n"
                        "Times the impdat loader on a generated lab file of 100,000 lines and 20 "
                        "columns beside\n"
                        "the sqlite3 shell's .import of the same file, and prints both figures.\n");
            return 0;
        }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("lab.csv"));
    writeLabFile(csv);
    std::printf("file: %d lines x %d columns, %lld bytes\n", LINES, COLUMNS, QFile(csv).size());

    // TARNO: the loader with the import window's table, one transaction per load.
    const QString tarnoDb = dir.filePath(QStringLiteral("tarno.sqlite"));
    copyTemplate(tarnoDb);
    TDataModule1 module;
    ExperimentSession::open(module, tarnoDb);
    ImpdatLoader loader(module, QLocale::c());
    QList<double> tarnoTimes;
    double tarnoTotal = 0;
    for (int run = 0; run < RUNS; ++run) {
        // Dropping and creating the table happens before the timer starts, so each run loads into
        // an empty table and only the load is timed.
        module.exec(QStringLiteral("drop table if exists impdat"));
        module.exec(ImpdatColumns::createStatement(headers()));
        QElapsedTimer timer;
        timer.start();
        const qint64 rows = loader.load(csv);
        tarnoTimes << timer.nsecsElapsed() / 1e6;
        // A load with a different row count ends the bench, as its time would not be comparable.
        if (rows != LINES)
            qFatal("loaded %lld rows", rows);
        tarnoTotal = columnTotal(module);
    }
    module.close();
    std::printf("TARNO loader:        best %8.1f ms of %d runs\n", best(tarnoTimes), RUNS);

    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // Without the shell there is nothing to compare with, so the bench ends normally with TARNO's
    // figure alone.
    if (shell.isEmpty()) {
        std::printf("sqlite3 shell not found: install the Debian package sqlite3\n");
        return 0;
    }
    const QString shellDb = dir.filePath(QStringLiteral("shell.sqlite"));
    copyTemplate(shellDb);
    ProcessRunner runner;
    runner.setWorkingDirectory(dir.path());
    // Each call starts a new sqlite3 process that gets the database and then the commands as
    // arguments. The time returned therefore includes process start and opening the file.
    auto runShell = [&](const QStringList& commands) {
        QElapsedTimer timer;
        timer.start();
        const ProcessRunner::Outcome outcome = runner.run(shell, QStringList{shellDb} + commands);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!outcome.ok())
            qFatal("sqlite3 failed: %s", qPrintable(outcome.errorLines.join(QLatin1Char('\n'))));
        return ms;
    };
    const QString create = ImpdatColumns::createStatement(headers());
    QList<double> shellTimes;
    QList<double> startTimes;
    for (int run = 0; run < RUNS; ++run) {
        runShell({QStringLiteral("drop table if exists impdat"), create});
        // The shell's own start and open, timed apart so that only .import is compared.
        startTimes << runShell({QStringLiteral("select 1")});
        // The table already exists, so .import would store the header line as data; --skip 1
        // leaves it out.
        shellTimes << runShell(
            {QStringLiteral(".mode csv"), QStringLiteral(".separator ;"),
             QStringLiteral(".import --skip 1 ") + csv + QStringLiteral(" impdat")});
    }
    TDataModule1 check;
    check.setDatabaseFile(shellDb);
    const double shellTotal = columnTotal(check);
    // Best import run minus best empty run: with 210 ms and 10 ms the import counts as 200 ms, and
    // a TARNO time of 250 ms gives a ratio of 1.25.
    const double shellImport = best(shellTimes) - best(startTimes);
    std::printf("sqlite3 .import:     best %8.1f ms of %d runs (process start %.1f ms "
                "subtracted; %.1f ms with it)\n",
                shellImport, RUNS, best(startTimes), best(shellTimes));
    std::printf("ratio TARNO / shell: %.2f (goal <= 1.50)\n", best(tarnoTimes) / shellImport);
    // The totals and the goal are only printed; neither changes the exit code.
    std::printf("same table contents: %s\n", tarnoTotal == shellTotal ? "yes" : "NO");
    return 0;
}
