// The fitting run window with the real fitting script and R: the failure paths in a folder named
// with shell characters, beside a pair that completes there. Every model through R is the
// cross-road test's and the fitting script's own tests' (tests/rscripts) concern.
#include "fitfixture.h"

#include <QFileInfo>
#include <QtTest>

using namespace tarno;
using test::FitFixture;

namespace {

// A cumulative CO2-C series at fourteen times up to day 56.
const QList<double> TIMES = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56};
const QList<double> VALUES = {0,    9.1,  16.4, 22.3, 27.2, 33.7, 38.9,
                              42.8, 46.9, 49.4, 51.3, 52.9, 54.2, 55.4};
const QString SEPARATOR = QString(34, QLatin1Char('='));
const QString MARKER_HEADER = QStringLiteral("\"\",\"model\",\"trtmnt\",\"opterr\"");

} // namespace

class TestFitRunR : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_dialogs = new test::ScriptedDialogs; }
    void cleanup()
    {
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join('\n')));
        delete m_dialogs;
    }
    void failuresInAFolderWithShellCharacters();

private:
    test::ScriptedDialogs* m_dialogs = nullptr;
};

void TestFitRunR::failuresInAFolderWithShellCharacters()
{
    FitFixture f(QStringLiteral("my data & results (2024) $HOME 'x'"));
    f.addTreatment(1, "straw on loam", "straw", TIMES, VALUES);
    f.addTreatment(2, "lost substrate", "lost", TIMES, VALUES, 7);
    // A model code that the model library does not know.
    test::exec("insert into master_mod_list (ID, model, state) values (9, 'XYZ', 0)");
    f.form->show();
    FitFixture::check(f.form->treatments, {"straw on loam", "lost substrate"});
    FitFixture::check(f.form->modsel, {"ICBM", "XYZ"});
    QVERIFY(f.run(300000));

    const QStringList lines = FitFixture::lines(f.form->ListBox3);
    QCOMPARE(lines.size(), 15);
    // (1, ICBM) completes in this folder.
    QCOMPARE(lines.mid(0, 3), QStringList({MARKER_HEADER, lines.at(1), SEPARATOR}));
    QVERIFY(lines.at(1).startsWith("\"1\",\"ICBM\",\"1\",\"RMSE="));
    QVERIFY(QFileInfo::exists(f.folder + "out/ICBM_1_straw.jpg"));
    const QStringList failed = {" please check your data ! ", " R script produced an error "};
    const QString ended = QStringLiteral("R ended without completing the fit (exit code 1): ");
    const QString nothingStored = QStringLiteral(" nothing was stored for this pair ");
    // (1, XYZ): the script stops before its log exists.
    QCOMPARE(lines.mid(3, 4),
             QStringList({failed.at(0), failed.at(1), ended + "Error: unknown model code 'XYZ'",
                          nothingStored}));
    QVERIFY(!QFileInfo::exists(f.folder + "out/rout1XYZ.txt"));
    // (2, ICBM): no treatment row without its substrate; the rows prepared for the fit, with
    // the -111 marks R wrote, are taken away again.
    QCOMPARE(lines.mid(7, 2), failed);
    QVERIFY2(lines.at(9).startsWith(ended + "Error") && lines.at(9).contains("substrate"),
             qPrintable(lines.at(9)));
    QCOMPARE(lines.at(10), nothingStored);
    QCOMPARE(test::scalar("select count(*) from cink_varprm where id = 2").toInt(), 0);
    QCOMPARE(test::scalar("select count(*) from master_res_stat where id = 2").toInt(), 0);
    QCOMPARE(lines.mid(11, 2), failed);
    QCOMPARE(lines.at(14), nothingStored);
    // The completed pair keeps its rows.
    QCOMPARE(test::scalar("select count(*) from cink_varprm where id = 1 and model = 'ICBM' and "
                          "error <> -111")
                 .toInt(),
             2);
}

QTEST_MAIN(TestFitRunR)
#include "test_fitrun_r.moc"
