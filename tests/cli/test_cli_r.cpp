// tarno-cli with the R engine: a treatment fitted through R from the command line stores what
// the native engine stores for it, within the tolerance by which the two roads agree.
#include "db/datamodule.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

namespace {

// The tests run the command line program as a child process in a temporary folder, first to build
// one database and then to fit it twice: natively in place, and through R on a copy. The stored
// parameters and statistics are then read straight from both database files and compared pair by
// pair. The order of steps matters: the import, the substrate and the treatment must be in the
// database before it is copied, and both fits must have ended before their results are read.
const QByteArray LAB_FILE = "time_d;T1\n0;0\n1;9.1\n2;16.4\n3;22.3\n5;27.2\n7;33.7\n10;38.9\n"
                            "14;42.8\n21;46.9\n28;49.4\n35;51.3\n42;52.9\n";
/// Fitted values of the R road and of the native engine agree to this relative tolerance.
constexpr double CROSS_ROAD = 1e-3;

struct Run
{
    // Stays -1 when the program does not start, does not end in time or crashes, so that a
    // comparison with 0 or with an expected refusal code of 1 fails.
    int code = -1;
    QString out;
    QString err;
};

Run cli(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // The spy must exist before the start: a short run can end while waitForStarted() still waits,
    // and that signal would otherwise be missed.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(TARNO_CLI, arguments);
    Run run;
    // An end already recorded is looked for first, because wait() waits for a further signal and
    // would run its full 15 minutes after it.
    if (!process.waitForStarted(30000) || (finished.isEmpty() && !finished.wait(900000)))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

/// "pname=value" and "STAT=value" of a pair, in a fixed order.
QList<std::pair<QString, double>> stored(const QString& database, const QString& model)
{
    TDataModule1 module;
    module.setDatabaseFile(database);
    const Params pair = {{"id", 1}, {"model", model}};
    QList<std::pair<QString, double>> values;
    // Sorting by name lets the caller compare two databases by list index.
    for (QSqlQuery q = module.query("select pname, pval from cink_varprm where id = :id and "
                                    "model = :model order by pname",
                                    pair);
         q.next();)
        values.append({q.value(0).toString(), q.value(1).toDouble()});
    QSqlQuery q = module.query(
        "select RMSE, PHUM from master_res_stat where id = :id and model = :model", pair);
    // Without a statistics row the list is two entries shorter, which the caller's size comparison
    // reports.
    if (q.next()) {
        values.append({"RMSE", q.value(0).toDouble()});
        values.append({"PHUM", q.value(1).toDouble()});
    }
    return values;
}

} // namespace

class TestCliR : public QObject
{
    Q_OBJECT
private slots:
    void rRoadAgreesWithTheNativeEngine();
};

void TestCliR::rRoadAgreesWithTheNativeEngine()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    test::writeFile(dir.filePath("lab.csv"), LAB_FILE);
    QCOMPARE(cli({"create", "native.sqlite"}, folder).code, 0);
    QCOMPARE(cli({"import", "native.sqlite", "lab.csv", "--locale", "C"}, folder).code, 0);
    QCOMPARE(cli({"substrate", "add", "native.sqlite", "--name", "straw", "--dm", "91.5", "--c-dm",
                  "45", "--cn", "80", "--cp", "400", "--locale", "C"},
                 folder)
                 .code,
             0);
    QCOMPARE(cli({"treatment", "add", "native.sqlite", "--column", "T1", "--substrate", "straw",
                  "--temp", "20", "--clay", "15", "--silt", "40", "--soc", "1.3"},
                 folder)
                 .code,
             0);
    // Each engine on its own copy in its own folder, as parts of a run are.
    QVERIFY(QDir(folder).mkpath("r"));
    // Copied after the set-up and before either fit, so both engines start from the same data and
    // the copy holds no native results. The folder has to exist, as QFile::copy() creates none.
    QVERIFY(QFile::copy(dir.filePath("native.sqlite"), dir.filePath("r/r.sqlite")));
    const QStringList models = {"--models", "ICBM,CNP"};
    QCOMPARE(cli(QStringList{"fit", "native.sqlite"} + models, folder).code, 0);
    const Run r = cli(QStringList{"fit", "r.sqlite", "--engine", "r", "--r-home", test::rHome(),
                                  "--verbose", "--logs", "all"} +
                          models,
                      dir.filePath("r"));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // QString::count() counts overlapping matches, so a rule one sign longer would already count
    // twice.
    QCOMPARE(r.err.count("=================================="), 2);
    QVERIFY(QFile::exists(dir.filePath("r/out/rout1ICBM.txt")));

    for (const QString& model : {"ICBM", "CNP"}) {
        const auto ours = stored(dir.filePath("native.sqlite"), model);
        const auto theirs = stored(dir.filePath("r/r.sqlite"), model);
        QCOMPARE(ours.size(), theirs.size());
        // RMSE and PHUM alone make two entries; more than two means that at least one parameter
        // was stored.
        QVERIFY(ours.size() > 2);
        for (qsizetype i = 0; i < ours.size(); ++i) {
            QCOMPARE(ours[i].first, theirs[i].first);
            QVERIFY2(test::fuzzyCompare(ours[i].second, theirs[i].second, CROSS_ROAD),
                     qPrintable(QStringLiteral("%1 %2: %3 against %4")
                                    .arg(model, ours[i].first)
                                    .arg(ours[i].second)
                                    .arg(theirs[i].second)));
        }
    }
    const Run results = cli({"results", "r.sqlite", "--format", "csv"}, dir.filePath("r"));
    QCOMPARE(results.code, 0);
    // 2 ICBM and 3 CNP parameter lines, each by the engine R.
    int rLines = 0;
    // Sections count from 0, so this is the fourth field; a match adds 1.
    for (const QString& line : results.out.split('\n', Qt::SkipEmptyParts))
        rLines += line.section(';', 3, 3) == QStringLiteral("R");
    QCOMPARE(rLines, 5);

    // A folder without R is refused before anything is written.
    const Run none =
        cli({"fit", "native.sqlite", "--engine", "r", "--r-home", dir.filePath("nothing")}, folder);
    QCOMPARE(none.code, 1);
    QVERIFY2(none.err.contains("no R in"), qPrintable(none.err));
}

QTEST_GUILESS_MAIN(TestCliR)
#include "test_cli_r.moc"
