// One fit's plain parts: the time limit, R's last error message, the database preparation and
// the R programs written beside the database.
#include "core/appcontext.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/fitjob.h"
#include "testutil.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Checks the parts of a fit that can be tested without starting R. The first two tests are table
// driven: Qt Test calls the slot with the _data suffix first, then runs the test slot once for
// each row. The two database tests share the global DataModule1, which makeModule creates and each
// of them deletes at its end. The script test works on plain files in a temporary folder.
class TestFitJob : public QObject
{
    Q_OBJECT
private slots:
    void isTimeLimit_data();
    void isTimeLimit();
    void lastErrorMessage_data();
    void lastErrorMessage();
    void prepareDatabaseRebuildsThePair();
    void prepareDatabaseBindsTheModelCode();
    void writeScriptsReplacesFiles();

private:
    // Points the global DataModule1 at a new database inside dir. The caller must keep dir alive
    // while the module is in use, then delete the module and reset the pointer.
    void makeModule(QTemporaryDir& dir);
    // Runs through the module's shared hqry, so each call replaces the statement set before it.
    // makeModule must have run first.
    static QVariant scalar(const QString& sql)
    {
        DataModule1->hqry.setSQL(sql);
        return DataModule1->hqry.scalar();
    }
    static void exec(const QString& sql)
    {
        DataModule1->hqry.setSQL(sql);
        DataModule1->hqry.execSQL();
    }
};

void TestFitJob::isTimeLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("integer") << "999" << true;
    QTest::newRow("decimal") << "30.5" << true;
    QTest::newRow("trailing point") << "7." << true;
    QTest::newRow("leading point") << ".5" << true;
    QTest::newRow("empty") << "" << false;
    // A point may stand before or after the digits, as in the two rows above, but at least one
    // digit is required.
    QTest::newRow("point only") << "." << false;
    QTest::newRow("two points") << "1.2.3" << false;
    QTest::newRow("sign") << "-5" << false;
    QTest::newRow("exponent") << "1e3" << false;
    QTest::newRow("comma") << "12,5" << false;
    QTest::newRow("inner blank") << "1 2" << false;
}

void TestFitJob::isTimeLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(FitJob::isTimeLimit(text), valid);
}

void TestFitJob::lastErrorMessage_data()
{
    QTest::addColumn<QStringList>("errorLines");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("top-level stop")
        << QStringList{"Error: unknown model code 'XYZ'", "Execution halted"} << true << 1
        << "Error: unknown model code 'XYZ'";
    // The warning text also contains the word "error", so finding that word is not enough. The
    // message starts at "Error in", takes in the indented continuation with the blanks between
    // them reduced to one, and ends before "Calls:".
    QTest::newRow("error in a call, with the call stack and warnings before")
        << QStringList{"Loading required package: DBI",
                       "Warning message:",
                       "In f() : a warning that is not the error",
                       "Error in ink_opt_soil(varprm, fixprm) : ",
                       "  ink_opt_soil: the solver stopped before the last output time (CCB)",
                       "Calls: nls.lm -> fn -> ink_opt_soil",
                       "Execution halted"}
        << true << 1
        << "Error in ink_opt_soil(varprm, fixprm) : ink_opt_soil: the solver stopped before the "
           "last output time (CCB)";
    // Here "In addition:" ends the message, so the warning text after it is not reported as part
    // of the error.
    QTest::newRow("error followed by warnings")
        << QStringList{"Error in library(minpack.lm) : there is no package called 'minpack.lm'",
                       "In addition: Warning message:", "package 'x' was built under R 4.3",
                       "Execution halted"}
        << true << 1 << "Error in library(minpack.lm) : there is no package called 'minpack.lm'";
    // No line starts with "Error", so the shell's own line becomes the message, not the exit code
    // 127.
    QTest::newRow("the shell could not find R")
        << QStringList{"tmp_modcall.sh: 3: exec: /opt/R/bin/Rscript: not found"} << true << 127
        << "tmp_modcall.sh: 3: exec: /opt/R/bin/Rscript: not found";
    QTest::newRow("silent non-zero exit")
        << QStringList{} << true << 2 << "R ended with exit code 2 and no error message";
    QTest::newRow("silent success without marker")
        << QStringList{} << true << 0 << "R ended without writing optresult.csv";
}

void TestFitJob::lastErrorMessage()
{
    QFETCH(QStringList, errorLines);
    QFETCH(bool, started);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    ProcessRunner::Outcome outcome;
    outcome.started = started;
    outcome.exitCode = exitCode;
    outcome.errorLines = errorLines;
    QCOMPARE(FitJob::lastErrorMessage(outcome), expected);
}

void TestFitJob::makeModule(QTemporaryDir& dir)
{
    DataModule1 = new TDataModule1;
    DataModule1->setDatabaseFile(test::makeDatabase(dir.filePath("inkubation.sqlite")));
    // Treatment 2 starts with state -1 and the others with -99, so a test can see both a mark
    // being set and an old one being cleared.
    exec("insert into master_treatments (ID, trtmnt, dauer, state, long_name, substrat_id, c_fom) "
         "values (1, 'A', 56, -99, 'A', 1, 100), (2, 'B', 30, -1, 'B', 1, 100), "
         "(3, 'C', 12, -99, 'C', 1, 100)");
}

void TestFitJob::prepareDatabaseRebuildsThePair()
{
    QTemporaryDir dir;
    makeModule(dir);
    // Rows of an earlier fit of the pair, one of a parameter the template no longer has, and
    // rows of other pairs that must stay.
    exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) values "
         "(1, 'CCB', 'k12', 0, 1, 0.9, 42, 0.01), (1, 'CCB', 'old', 0, 1, 0.5, 42, -111), "
         "(1, 'ICBM', 'k10', 0, 1, 0.2, 42, 0.02), (2, 'CCB', 'k12', 0, 1, 0.3, 42, 0.03)");
    // The second round meets the rows written by the first; a preparation that only appended would
    // leave duplicates.
    for (int round = 0; round < 2; ++round)
        FitJob::prepareDatabase(1, "CCB");

    QSqlQuery q = DataModule1->fdc().exec(
        "select pname, MINIMUM, MAXIMUM, PVAL, tmax, error from cink_varprm "
        "where ID = 1 and model = 'CCB' order by pname");
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1 %2 %3 %4 %5 %6")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString(), q.value(4).toString(),
                         q.value(5).isNull() ? "null" : q.value(5).toString());
    // The old k12 row had PVAL 0.9, tmax 42 and error 0.01; it comes back with 0.26, 56 and null,
    // where 56 is the dauer of treatment 1. The row 'old' is gone and k10 is added.
    QCOMPARE(rows, QStringList({"k10 1e-05 0.5 0.066 56 null", "k12 1e-05 2.5 0.26 56 null"}));
    // Two rebuilt rows plus the two of other pairs: treatment 1 with ICBM and treatment 2 with
    // CCB.
    QCOMPARE(scalar("select count(*) from cink_varprm").toInt(), 4);
    // Only the prepared treatment carries -1. Treatment 2 loses its earlier -1, and treatment 3
    // goes from -99 to 0. The inner select fixes the order in which group_concat joins the rows.
    QCOMPARE(scalar("select group_concat(ID || ':' || state, ' ') from "
                    "(select ID, state from master_treatments order by ID)")
                 .toString(),
             QStringLiteral("1:-1 2:0 3:0"));
    // The module goes before dir leaves scope and removes the database file.
    delete DataModule1;
    DataModule1 = nullptr;
}

void TestFitJob::prepareDatabaseBindsTheModelCode()
{
    QTemporaryDir dir;
    makeModule(dir);
    exec("insert into cink_varprm (ID, model, pname) values (1, 'ICBM', 'k10'), (1, 'CCB', 'k12')");
    // A model code from a foreign database file is a value, never statement text.
    FitJob::prepareDatabase(1, "ICBM' or model <> '");
    // Pasted between quotes, the code would turn the condition into model = 'ICBM' or model <> '',
    // which is true for both rows. Bound as a value it equals neither model, so both rows stay.
    QCOMPARE(scalar("select count(*) from cink_varprm").toInt(), 2);
    QCOMPARE(scalar("select count(*) from master_treatments where state = -1").toInt(), 1);
    delete DataModule1;
    DataModule1 = nullptr;
}

void TestFitJob::writeScriptsReplacesFiles()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    // The old content is long, so that a write which did not truncate the file would leave x bytes
    // behind a shorter script and fail the comparison.
    test::writeFile(folder + "c_inkub_opt15.R", QByteArray(200000, 'x'));
    FitScripts scripts;
    scripts.writeTo(folder);
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QCOMPARE(bytes(folder + "c_inkub_opt15.R"),
             bytes(test::sourceDir() + "/rscripts/c_inkub_opt15.R"));
    QCOMPARE(bytes(folder + "ensmodlib_4.r"), bytes(test::sourceDir() + "/rscripts/ensmodlib_4.r"));

    // fittingScript is the path writeTo reads from, so a missing source must raise an Error even
    // though the target folder already holds a copy.
    scripts.fittingScript = dir.filePath("missing.R");
    QVERIFY_THROWS_EXCEPTION(Error, scripts.writeTo(folder));
    // The default sources were readable above, so this Error comes from the target: writeTo does
    // not create a missing folder.
    QVERIFY_THROWS_EXCEPTION(Error, FitScripts{}.writeTo(dir.filePath("no such folder/")));
}

QTEST_MAIN(TestFitJob)
#include "test_fitjob.moc"
