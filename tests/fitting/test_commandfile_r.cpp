// The command file of one fit run for real through sh and R, in folders whose names hold blanks,
// quotes and shell characters: the fitting script (the stand-in) receives its five arguments.
#include "core/processrunner.h"
#include "fitting/r/commandfile.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Runs the sh command file of a fit through ProcessRunner and checks which arguments reached the R
// script. Each data row names a working folder and, if wanted, an awkwardly named link to the R
// installation. The test fills the folder, runs the command file in it, then reads calls.txt and
// looks for optresult.csv, so it needs an R that can be started.
class TestCommandFileR : public QObject
{
    Q_OBJECT
private slots:
    void scriptReceivesFiveArguments_data();
    void scriptReceivesFiveArguments();
};

void TestCommandFileR::scriptReceivesFiveArguments_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("rFolderName");
    QTest::newRow("plain") << "experiment"
                           << "";
    QTest::newRow("blanks and shell characters") << "my data & results (2024) $HOME 'x'"
                                                 << "";
    QTest::newRow("R in such a folder too") << "a;b"
                                            << "R & co $(id) 'r'";
}

void TestCommandFileR::scriptReceivesFiveArguments()
{
    QFETCH(QString, folderName);
    QFETCH(QString, rFolderName);
    QTemporaryDir dir;
    const QString folder = dir.filePath(folderName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    QString rpath = qEnvironmentVariable("TARNO_R_HOME", QStringLiteral("/usr/lib/R"));
    if (!rFolderName.isEmpty()) {
        // The link gives R a path with blanks, quotes and $(id) without copying the installation.
        // Left unquoted, sh would run id as a command.
        const QString link = dir.filePath(rFolderName);
        QVERIFY(QFile::link(rpath, link));
        rpath = link;
    }
    // The copy takes the name that the command file passes to Rscript. That name has no folder, so
    // it is found through the working directory set below.
    QFile::copy(test::sourceDir() + "/tests/fitting/standin_opt.R", folder + "c_inkub_opt15.R");
    const FitCommand c{folder, folder + "inkubation.sqlite", rpath, "CENTURY", "4", "42"};
    test::writeFile(folder + CommandFile::fileName(), CommandFile::shellText(c).toUtf8());

    ProcessRunner runner;
    runner.setWorkingDirectory(folder);
    const ProcessRunner::Outcome outcome =
        runner.run(CommandFile::program(), CommandFile::arguments());
    QVERIFY2(outcome.ok(), qPrintable(outcome.errorLines.join('\n') + outcome.errorString));

    QFile calls(folder + "calls.txt");
    QVERIFY(calls.open(QIODevice::ReadOnly | QIODevice::Text));
    // The last character is cut off so that it does not stick to the last field. The first field
    // is the argument count, the next five are the arguments; later fields are not compared.
    const QStringList fields = QString::fromUtf8(calls.readAll()).chopped(1).split('\t');
    QCOMPARE(fields.mid(0, 6),
             QStringList({"5", folder, folder + "inkubation.sqlite", "CENTURY", "4", "42"}));
    QVERIFY(QFile::exists(folder + "optresult.csv"));
}

QTEST_GUILESS_MAIN(TestCommandFileR)
#include "test_commandfile_r.moc"
