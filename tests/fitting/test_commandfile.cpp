// The command file of one fit: its text for sh and for cmd, with blanks, quotes and shell
// characters quoted for each (test_commandfile_r runs it through sh and R).
#include "core/errors.h"
#include "core/processrunner.h"
#include "fitting/r/commandfile.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Compares the text CommandFile produces for one fit with exact expected strings, once for sh and
// once for cmd. The two whole-text tests fix the line layout, the variable names and the line
// endings; the data-driven ones fix how a single value is quoted; the last expects an Error for
// values that batchText() cannot write. Nothing is executed and the tests share no state, so their
// order does not matter.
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
};

void TestCommandFile::shellText()
{
    // The R folder has a blank on either side here and none in the expected exec line, so
    // shellText() must trim it before it appends /bin/Rscript.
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
    // A single-quoted sh string cannot hold its own delimiter, so each inner quote becomes '\''
    // (close, escaped quote, reopen). The value's last character is a quote, so the string
    // reopened after it closes at once.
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
    // A percent sign in a batch file stays literal only when doubled, hence 100%% in the set
    // lines. base_path ends in a backslash that would escape the closing quote of its argument, so
    // the RScript line adds a second one after %base_path%.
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
    // An inner double quote would end the quoted part of the set line early.
    FitCommand c{"C:\\a\"b\\", "C:\\a\"b\\x.sqlite", "C:\\R", "CCB", "1", "999"};
    QVERIFY_THROWS_EXCEPTION(Error, CommandFile::batchText(c));
    // A line break would cut the command line in two, whatever the quoting.
    c = FitCommand{"C:\\a\\", "C:\\a\\x.sqlite", "C:\\R", "CC\r\nB", "1", "999"};
    QVERIFY_THROWS_EXCEPTION(Error, CommandFile::batchText(c));
}

QTEST_MAIN(TestCommandFile)
#include "test_commandfile.moc"
