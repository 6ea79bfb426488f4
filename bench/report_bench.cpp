// The outputs of stored results as a user runs them: `tarno-cli results` in its three formats and
// `tarno-cli report`, each as a child process whose wall time and peak memory (ru_maxrss from
// wait4) are measured, on databases of 100, 1,000 and 10,000 synthetic treatments × 7 models.
// The 100 are fitted once by tarno-cli; the larger databases repeat their rows under new ids by
// SQL copying (a fit of 10,000 treatments would take minutes and measure the fit, not the output).
#include "benchutil.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>


using namespace tarno;

namespace {

constexpr int kFitted = 100;

const char* const HELP =
    "usage: report_bench [--no-large] [--report-large]\n"
    "\n"
    "Fits 100 synthetic treatments x 7 models with tarno-cli (--starts 0, profile intervals),\n"
    "copies their rows by SQL into databases of 1,000 and 10,000 treatments, and runs as child\n"
    "processes `tarno-cli results --format json|csv|table` on 100, 1,000 and 10,000 treatments\n"
    "and `tarno-cli report` on 100 and 1,000. For each it prints the wall time, the child's\n"
    "processor time and peak memory (ru_utime + ru_stime, ru_maxrss) and the output's size,\n"
    "then the ratio of the peak memory on 1,000 to that on 100 treatments (goal: at most 1.5)\n"
    "and the JSON of 10,000 against its goal (under 10 s).\n"
    "\n"
    "  --no-large       leave out the 10,000 treatments\n"
    "  --report-large   also write the report of 10,000 treatments (some minutes)\n";

/// One child's run: wall and processor seconds, peak resident memory in KiB, bytes written to
/// its output.
struct Measured
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; ///< the child's user and system time: its own cost on a busy machine
    long maxRssKiB = 0;
    qint64 outputBytes = 0;
};

/// Runs tarno-cli with `arguments`, its standard output into `output`, and waits for it with
/// wait4, whose rusage is the child's own (RUSAGE_CHILDREN would be the largest of all).
Measured runCli(const QStringList& arguments, const QString& output)
{
    Measured m;
    const bench::ChildRun child = bench::runMeasured(QStringLiteral(TARNO_CLI), arguments, output,
                                                     QStringLiteral("/dev/null"));
    if (!child.started) {
        std::printf("tarno-cli could not be started: %s\n", qPrintable(child.errorTail));
        return m;
    }
    m.seconds = child.wall;
    m.maxRssKiB = child.peakKiB;
    m.cpuSeconds = child.cpu;
    m.outputBytes = QFileInfo(output).size();
    m.ok = child.exitCode == 0;
    if (!m.ok)
        std::printf("tarno-cli %s failed (exit %d)\n", qPrintable(arguments.join(' ')),
                    child.exitCode);
    return m;
}

/// The tables that hold rows per treatment (a column "id"), but for the fitting runs' records,
/// which describe the run that fitted the first 100.
QStringList perTreatmentTables(TDataModule1& module)
{
    QStringList tables;
    QStringList names = module.fdc().tables(QSql::Tables);
    names.sort();
    for (const QString& table : names) {
        if (table.startsWith(QLatin1String("sqlite_")) || table.startsWith(QLatin1String("fit_run")))
            continue;
        for (QSqlQuery c = module.query(QStringLiteral("pragma table_info(\"%1\")").arg(table));
             c.next();)
            if (c.value(1).toString().compare(QLatin1String("id"), Qt::CaseInsensitive) == 0) {
                tables << table;
                break;
            }
    }
    return tables;
}

/// Copies the database `fitted` of kFitted treatments to `path` and repeats their rows of every
/// per-treatment table under ids shifted by kFitted, 2·kFitted, … up to `treatments`.
QString repeatedDatabase(const QString& fitted, const QString& path, int treatments)
{
    QFile::remove(path);
    if (!QFile::copy(fitted, path))
        qFatal("cannot copy %s", qPrintable(fitted));
    TDataModule1 module;
    ExperimentSession::open(module, path);
    TDataModule1::Transaction transaction(module);
    for (const QString& table : perTreatmentTables(module)) {
        QStringList columns, selected;
        for (QSqlQuery c = module.query(QStringLiteral("pragma table_info(\"%1\")").arg(table));
             c.next();) {
            const QString column = QStringLiteral("\"%1\"").arg(c.value(1).toString());
            columns << column;
            selected << (c.value(1).toString().compare(QLatin1String("id"), Qt::CaseInsensitive) ==
                                 0
                             ? column + QStringLiteral(" + :shift")
                             : column);
        }
        const QString sql =
            QStringLiteral("insert into \"%1\" (%2) select %3 from \"%1\" where \"id\" <= :last")
                .arg(table, columns.join(QLatin1Char(',')), selected.join(QLatin1Char(',')));
        for (int shift = kFitted; shift < treatments; shift += kFitted)
            module.exec(sql, {{QStringLiteral("shift"), shift}, {QStringLiteral("last"), kFitted}});
    }
    transaction.commit();
    return path;
}

void print(const char* what, int treatments, const Measured& m)
{
    std::printf("  %-14s %6d treatments: %7.2f s wall, %7.2f s processor, peak memory %6.1f MiB, "
                "output %8.1f KiB\n",
                what, treatments, m.seconds, m.cpuSeconds, double(m.maxRssKiB) / 1024,
                double(m.outputBytes) / 1024);
}

} // namespace

int main(int argc, char* argv[])
{
    // Fonts need a GUI application; the bench draws nothing itself.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList options = app.arguments().mid(1);
    if (options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    for (const QString& o : options)
        if (o != QLatin1String("--no-large") && o != QLatin1String("--report-large")) {
            std::fprintf(stderr, "report_bench: unknown option %s\n%s", qPrintable(o), HELP);
            return 2;
        }
    const bool large = !options.contains(QStringLiteral("--no-large"));
    const bool reportLarge = options.contains(QStringLiteral("--report-large"));

    QTemporaryDir dir;
    const QString fitted =
        bench::makeBenchDatabase(dir.filePath(QStringLiteral("fitted.sqlite")), kFitted);
    QElapsedTimer clock;
    clock.start();
    if (!runCli({QStringLiteral("fit"), fitted, QStringLiteral("--starts"), QStringLiteral("0")},
                dir.filePath(QStringLiteral("fit.out")))
             .ok)
        return 1;
    std::printf("outputs of stored results: %d synthetic treatments x 7 models fitted by tarno-cli "
                "(--starts 0, profile intervals) in %.1f s, repeated by SQL copying\n",
                kFitted, double(clock.nsecsElapsed()) / 1e9);

    QList<int> sizes = {100, 1000};
    if (large)
        sizes << 10000;
    QHash<QString, QHash<int, Measured>> figures;
    for (int n : sizes) {
        const QString db =
            n == kFitted
                ? fitted
                : repeatedDatabase(fitted, dir.filePath(QStringLiteral("%1.sqlite").arg(n)), n);
        for (const QString format :
             {QStringLiteral("json"), QStringLiteral("csv"), QStringLiteral("table")}) {
            const Measured m = runCli({QStringLiteral("results"), db, QStringLiteral("--format"),
                                       format, QStringLiteral("--quiet")},
                                      dir.filePath(QStringLiteral("out.") + format));
            if (!m.ok)
                return 1;
            figures[format][n] = m;
            print(qPrintable(QStringLiteral("results ") + format), n, m);
        }
        if (n <= 1000 || reportLarge) {
            const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
            Measured m = runCli({QStringLiteral("report"), db, QStringLiteral("--out"), pdf},
                                dir.filePath(QStringLiteral("report.out")));
            if (!m.ok)
                return 1;
            m.outputBytes = QFileInfo(pdf).size();
            figures[QStringLiteral("report")][n] = m;
            print("report (PDF)", n, m);
        }
    }
    std::printf("peak memory, 1,000 treatments / 100 (goal: at most 1.5):\n");
    for (const QString what : {QStringLiteral("json"), QStringLiteral("csv"),
                               QStringLiteral("table"), QStringLiteral("report")})
        std::printf("  %-7s %.2f\n", qPrintable(what),
                    double(figures[what][1000].maxRssKiB) / double(figures[what][100].maxRssKiB));
    if (large)
        std::printf("results --format json of 10,000 treatments: %.2f s wall, %.2f s processor "
                    "(goal: under 10 s)\n",
                    figures[QStringLiteral("json")][10000].seconds,
                    figures[QStringLiteral("json")][10000].cpuSeconds);
    return 0;
}
