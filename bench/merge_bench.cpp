// The merge of a run's parts through the command line, process start included: two parts of a
// run on 2,000 synthetic treatments × 7 models (1,000 treatments' worth of pairs each, plain
// fits by `tarno-cli fit --shard K/2`), their fitting time against `tarno-cli merge` of both;
// and a merge of 70,000 pairs (10,000 treatments, rows written by SQL in two parts) with its
// peak memory.
#include "benchutil.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>


using namespace tarno;
using tarno::bench::makeBenchDatabase;

namespace {

// Printed to standard output for --help and to standard error after an unknown option. The pair
// counts are plain text and must follow the constants in main(): 2,000 treatments x 7 models / 2
// parts = 7,000, and 10,000 x 7 / 2 = 35,000.
const char* const HELP =
    "Usage: merge_bench [--no-large]\n"
    "\n"
    "Times the merge of a run's parts through tarno-cli, process start included:\n"
    "  - a database of 2,000 synthetic treatments fitted as two parts (tarno-cli fit --shard 1/2\n"
    "    and 2/2, --engine native --starts 0 --intervals none, 7,000 pairs each), and tarno-cli\n"
    "    merge of both parts into the database: the parts' fitting time, the merge's, and their\n"
    "    ratio (goal: at most 0.25);\n"
    "  - a merge of 70,000 pairs: a database of 10,000 synthetic treatments, each part given the\n"
    "    rows of 35,000 fits by SQL: the merge's time and its peak memory (goal: at most 150 MB).\n"
    "\n"
    "  --no-large  skip the merge of 70,000 pairs\n"
    "  --help      show this text\n";

/// One child process to its end: wall seconds and its peak resident memory.
struct Run
{
    double wall = 0;
    // Counted in units of 1024 KiB, so a child with a peak of 153,600 KiB shows as 150.0.
    double peakMb = 0;
    int exitCode = 0;
    QString error; ///< the end of its standard error when it failed
};

/// Runs tarno-cli with `arguments`, its output in files of `scratchDir`.
Run runCli(const QStringList& arguments, const QString& scratchDir)
{
    // TARNO_CLI has to be a string literal set by the build, since QStringLiteral accepts nothing
    // else. Both output files are truncated on each call, so they hold the output of the latest
    // run only.
    const bench::ChildRun child =
        bench::runMeasured(QStringLiteral(TARNO_CLI), arguments,
                           QDir(scratchDir).filePath(QStringLiteral("cli.out")),
                           QDir(scratchDir).filePath(QStringLiteral("cli.err")));
    // A program that cannot be started ends the bench, while one that starts and fails is reported
    // below and returned, leaving the decision to the caller.
    if (!child.started)
        qFatal("tarno-cli did not start: %s", qPrintable(child.errorTail));
    Run run;
    run.wall = child.wall;
    run.peakMb = double(child.peakKiB) / 1024;
    run.exitCode = child.exitCode;
    if (run.exitCode != 0) {
        run.error = child.errorTail;
        std::printf("  tarno-cli %s ended with %d: %s\n", qPrintable(arguments.value(0)),
                    run.exitCode, qPrintable(run.error));
    }
    return run;
}

// QFile::copy refuses to overwrite, so the target is removed first. This lets the second
// measurement reuse the file names of the first.
void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s", qPrintable(from));
}

// Opens the database anew for each query, and the module lives only for this call. The result is
// an int, which is ample for the 1,400,000 rows of the large case.
int count(const QString& database, const QString& sql)
{
    TDataModule1 module;
    ExperimentSession::open(module, database);
    return module.scalar(sql).toInt();
}

// The rows of a plain native fit of every pair of treatments with id ≡ `parity` (mod 2), written
// by SQL: 5 parameters, the series' 12 predictions, the statistics, the engine and the quality
// row, as a fit stores them.
const QStringList SYNTHETIC_FITS_SQL = {
    QStringLiteral("create temp table bench_pair as with m(model) as (values ('ICBM'), "
                   "('YASSO'), ('CCB'), ('CTOOL'), ('ROTHC'), ('CENTURY'), ('CNP')) "
                   "select t.ID as id, m.model as model from master_treatments t, m "
                   "where t.ID % 2 = :parity"),
    QStringLiteral("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, "
                   "error) with p(k) as (values (1), (2), (3), (4), (5)) select id, model, "
                   "'k' || k, 0, 1, 0.1 * k, 42, 0.01 from bench_pair, p"),
    QStringLiteral("insert into master_rslts (rownames, time, observed, predicted, y1, y2, "
                   "model, id) with recursive s(i) as (select 0 union all select i + 1 from s "
                   "where i < 11) select i, 7 * i, 2.5 * i, 2.4 * i, 1.0 * i, 0.5 * i, model, id "
                   "from bench_pair, s"),
    QStringLiteral("insert into master_res_stat (model, id, tmax, AIC, RMSE, RRMSE, logLik, "
                   "PHUM) select model, id, 42, 12.5, 0.3, 0.1, -4.2, 0.4 from bench_pair"),
    QStringLiteral("insert or replace into fit_engine (id, model, engine, fitted_at) select id, "
                   "model, 'native', strftime('%Y-%m-%dT%H:%M:%fZ', 'now') from bench_pair"),
    QStringLiteral("insert or replace into fit_quality (id, model, engine, starts, rss, "
                   "interval_method) select id, model, 'native', 0, 0.9, 'none' from bench_pair"),
    QStringLiteral("drop table bench_pair")};

// Runs the statements in list order on one module: the first creates the temporary table of pairs,
// which exists only on that connection, the next five read it, and the last drops it. Each pair
// gets 5 + 12 + 1 + 1 + 1 = 20 rows. With 10,000 treatments, one parity covers 5,000 of them, so
// 35,000 pairs and 700,000 rows.
void writeSyntheticFits(const QString& database, int parity)
{
    TDataModule1 module;
    ExperimentSession::open(module, database);
    // One transaction spans all statements, so the rows are committed together instead of
    // statement by statement.
    TDataModule1::Transaction transaction(module);
    // Only the statement that picks the treatments contains :parity; the others get an empty
    // parameter list, so no value is bound that the SQL does not name.
    for (const QString& sql : SYNTHETIC_FITS_SQL)
        module.exec(sql, sql.contains(QLatin1String(":parity"))
                             ? Params{{QStringLiteral("parity"), parity}}
                             : Params{});
    transaction.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    // mid(1) skips the program name. Any argument other than --no-large stops the bench with exit
    // code 2 before a database is made.
    for (const QString& a : args.mid(1))
        if (a != QStringLiteral("--no-large")) {
            std::fprintf(stderr, "merge_bench: unknown option %s\n%s", qPrintable(a), HELP);
            return 2;
        }
    const bool large = !args.contains(QStringLiteral("--no-large"));
    constexpr int TREATMENTS = 2000;
    constexpr int LARGE_TREATMENTS = 10000;

    QTemporaryDir dir;
    const QString scratch = dir.path();
    const QString base = dir.filePath(QStringLiteral("base.sqlite"));
    const QString out = dir.filePath(QStringLiteral("out.sqlite"));
    const QString part1 = dir.filePath(QStringLiteral("part1.sqlite"));
    const QString part2 = dir.filePath(QStringLiteral("part2.sqlite"));
    makeBenchDatabase(base, TREATMENTS);
    // The target and both parts are copies of one base, so they hold the same treatments and the
    // series are simulated only once.
    copyFile(base, out);
    copyFile(base, part1);
    copyFile(base, part2);

    std::printf("tarno-cli merge of a run's parts, process start included; %d cores, load %s\n",
                QThread::idealThreadCount(), qPrintable([] {
                    // The file starts with the load averages over 1, 5 and 15 minutes; sections 0
                    // to 2 keep just these. A line "0.52 0.58 0.59 1/467 1234" gives "0.52 0.58
                    // 0.59". The load is printed because other work on the machine affects the
                    // times.
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly)
                               ? QString::fromUtf8(f.readAll()).section(QLatin1Char(' '), 0, 2)
                               : QStringLiteral("unknown");
                }()));
    // Both parts are fitted with these same options: no further starts and no intervals. This
    // keeps the fitting time low, which makes the ratio to the merge time a strict measure.
    const QStringList plain = {QStringLiteral("--engine"),    QStringLiteral("native"),
                               QStringLiteral("--starts"),    QStringLiteral("0"),
                               QStringLiteral("--intervals"), QStringLiteral("none")};
    // The parts run one after the other, and their wall times are added up, so this is the total
    // fitting time and not that of the slower part.
    double fitting = 0;
    int k = 1;
    for (const QString& part : {part1, part2}) {
        // k moves along with the part file: part1 is fitted with --shard 1/2 and part2 with 2/2.
        const Run run = runCli(QStringList{QStringLiteral("fit"), part, QStringLiteral("--shard"),
                                           QStringLiteral("%1/2").arg(k)} +
                                   plain,
                               scratch);
        std::printf("part %d/2: %d pairs fitted in %.2f s wall, peak %.1f MB\n", k,
                    count(part, QStringLiteral("select count(*) from fit_engine")), run.wall,
                    run.peakMb);
        fitting += run.wall;
        ++k;
    }
    // The first file is the target that receives the results, and the two after it are the parts.
    const Run merge = runCli({QStringLiteral("merge"), out, part1, part2}, scratch);
    const int merged = count(out, QStringLiteral("select count(*) from fit_engine"));
    std::printf("merge of both parts: %d pairs in %.2f s wall, peak %.1f MB\n", merged, merge.wall,
                merge.peakMb);
    // A merge of 2.5 s after 20 s of fitting gives 0.125, within the goal. The goal is only
    // printed and does not change the exit code. A fitting time of zero prints 0 instead of
    // dividing by it.
    std::printf("goal: merge at most 0.25 of the parts' fitting time: %.2f s / %.2f s = %.3f\n",
                merge.wall, fitting, fitting > 0 ? merge.wall / fitting : 0.0);
    if (!large) {
        std::printf("merge of 70,000 pairs: skipped (--no-large)\n");
        return merge.exitCode;
    }

    // The base is written again with more treatments, and the copies replace the files of the
    // first measurement, so none of the earlier fits remain.
    makeBenchDatabase(base, LARGE_TREATMENTS);
    copyFile(base, out);
    copyFile(base, part1);
    copyFile(base, part2);
    // Even ids go to the first part and odd ids to the second, so no pair is in both parts and
    // together they hold 70,000.
    writeSyntheticFits(part1, 0);
    writeSyntheticFits(part2, 1);
    const Run big = runCli({QStringLiteral("merge"), out, part1, part2}, scratch);
    const int bigMerged = count(out, QStringLiteral("select count(*) from fit_engine"));
    // Adds up the five tables that writeSyntheticFits() fills. The two parts hold 70,000 x 20 =
    // 1,400,000 such rows, the number to expect here when the merge brings over every row.
    const int rows = count(out, QStringLiteral("select (select count(*) from cink_varprm) + "
                                               "(select count(*) from master_rslts) + (select "
                                               "count(*) from master_res_stat) + (select count(*) "
                                               "from fit_engine) + (select count(*) from "
                                               "fit_quality)"));
    std::printf("merge of %d pairs (%d treatments, %d rows): %.2f s wall, peak %.1f MB (goal: at "
                "most 150 MB)\n",
                bigMerged, LARGE_TREATMENTS, rows, big.wall, big.peakMb);
    // A failure of the first merge takes precedence; otherwise the exit code of the large merge is
    // passed on.
    return merge.exitCode != 0 ? merge.exitCode : big.exitCode;
}
