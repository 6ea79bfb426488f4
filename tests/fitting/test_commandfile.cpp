// The command file of one fit: its text for sh and for cmd, and a real run through sh and R in
// folders whose names hold blanks, quotes and shell characters.
#include "core/errors.h"
#include "core/processrunner.h"
#include "fitting/r/commandfile.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestCommandFile : public QObject
{
    Q_OBJECT
private slots:
    void shellText();
    void shellQuote_data();
    void shellQuote();
    void batchText();
    void batchQuote_data();
    void batchQuote();
    void batchRefusesWhatCmdCannotQuote();
    void scriptReceivesFiveArguments_data();
    void scriptReceivesFiveArguments();
};

void TestCommandFile::shellText()
{
    const FitCommand c{"/data/exp/", "/data/exp/inkubation.sqlite", " /usr/lib/R ", "CCB", "12",
                       "30.5"};
    QCOMPARE(CommandFile::shellText(c),
             QStringLiteral("base_path='/data/exp/'\n"
                            "inkb_db='/data/exp/inkubation.sqlite'\n"
                            "exec '/usr/lib/R/bin/Rscript'  c_inkub_opt15.R  \"$base_path\"   "
                            "\"$inkb_db\"    'CCB'   '12'   '30.5'\n"));
}

void TestCommandFile::shellQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "/data/exp/"
                           << "'/data/exp/'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("blanks and shell characters") << "a & b (1) $HOME `x` ; | *"
                                                 << "'a & b (1) $HOME `x` ; | *'";
    QTest::newRow("single quotes") << "it's 'x'"
                                   << "'it'\\''s '\\''x'\\'''";
}

void TestCommandFile::shellQuote()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(CommandFile::shellQuote(value), quoted);
}

void TestCommandFile::batchText()
{
    const FitCommand c{"C:\\my data & 100%\\",
                       "C:\\my data & 100%\\inkubation.sqlite",
                       "C:\\Program Files\\R\\R-4.2.2",
                       "CCB",
                       "12",
                       "999"};
    QCOMPARE(
        CommandFile::batchText(c),
        QStringLiteral("set \"base_path=C:\\my data & 100%%\\\"\r\n"
                       "set \"inkb_db=C:\\my data & 100%%\\inkubation.sqlite\"\r\n"
                       "\"C:\\Program Files\\R\\R-4.2.2\\bin\\RScript.exe\"  c_inkub_opt15.r  "
                       "\"%base_path%\\\"   \"%inkb_db%\"    \"CCB\"   \"12\"   \"999\"  \r\n"));
}

void TestCommandFile::batchQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "CCB"
                           << "\"CCB\"";
    QTest::newRow("percent") << "50%x%"
                             << "\"50%%x%%\"";
    QTest::newRow("shell characters") << "a & b | c ^ <d>"
                                      << "\"a & b | c ^ <d>\"";
    // A Windows program reads \" as an escaped quote; doubled, the backslash stays one.
    QTest::newRow("trailing backslash") << "C:\\data\\"
                                        << "\"C:\\data\\\\\"";
}

void TestCommandFile::batchQuote()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(CommandFile::batchQuote(value), quoted);
}

void TestCommandFile::batchRefusesWhatCmdCannotQuote()
{
    FitCommand c{"C:\\a\"b\\", "C:\\a\"b\\x.sqlite", "C:\\R", "CCB", "1", "999"};
    QVERIFY_THROWS_EXCEPTION(Error, CommandFile::batchText(c));
    c = FitCommand{"C:\\a\\", "C:\\a\\x.sqlite", "C:\\R", "CC\r\nB", "1", "999"};
    QVERIFY_THROWS_EXCEPTION(Error, CommandFile::batchText(c));
}

void TestCommandFile::scriptReceivesFiveArguments_data()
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

void TestCommandFile::scriptReceivesFiveArguments()
{
    QFETCH(QString, folderName);
    QFETCH(QString, rFolderName);
    QTemporaryDir dir;
    const QString folder = dir.filePath(folderName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    QString rpath = qEnvironmentVariable("TARNO_R_HOME", QStringLiteral("/usr/lib/R"));
    if (!rFolderName.isEmpty()) {
        const QString link = dir.filePath(rFolderName);
        QVERIFY(QFile::link(rpath, link));
        rpath = link;
    }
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
    const QStringList fields = QString::fromUtf8(calls.readAll()).chopped(1).split('\t');
    QCOMPARE(fields.mid(0, 6),
             QStringList({"5", folder, folder + "inkubation.sqlite", "CENTURY", "4", "42"}));
    QVERIFY(QFile::exists(folder + "optresult.csv"));
}

QTEST_MAIN(TestCommandFile)
#include "test_commandfile.moc"
