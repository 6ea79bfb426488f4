// The fitting list's lines of one fit, whichever engine reported it, and the count a run ends
// with.
#include "fitting/fitrunlines.h"

#include <QtTest>

using namespace tarno;

// Qt Test runs each slot once per row of the _data slot of the same name, so a new case is just a
// new row. The expected texts are compared whole, blanks at their ends included.
class TestFitRunLines : public QObject
{
    Q_OBJECT
private slots:
    void report_data();
    void report();
    void tally_data();
    void tally();
    void progress_data();
    void progress();
};

void TestFitRunLines::report_data()
{
    // The first four columns are what the fit reported and the last is what the list must show.
    // The order of the << values in the rows must follow these columns.
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("hadPrevious");
    QTest::addColumn<QStringList>("shown");
    // Taken from the class itself, so the rows fix only where the separator stands, not its text.
    const QString sep = FitRunLines::separator();
    // A completed fit's lines pass unchanged and the separator closes them. The failed rows below
    // end with a line on what is stored instead.
    QTest::newRow("completed") << true << QString() << QStringList{"marker", "RMSE=1.2"} << false
                               << QStringList{"marker", "RMSE=1.2", sep};
    // R's lines already carry the reason: it is not repeated.
    QTest::newRow("R failed") << false << "R ended without completing the fit (exit code 1)"
                              << QStringList{" please check your data ! ",
                                             " R script produced an error ",
                                             "R ended without completing the fit (exit code 1)"}
                              << false
                              << QStringList{" please check your data ! ",
                                             " R script produced an error ",
                                             "R ended without completing the fit (exit code 1)",
                                             " nothing was stored for this pair "};
    // The built-in engine's reason used to reach only its log.
    QTest::newRow("native refused")
        << false << "treatment 9 was not found together with its substrate" << QStringList{}
        << false
        << QStringList{" did not complete: treatment 9 was not found together with its "
                       "substrate ",
                       " nothing was stored for this pair "};
    // With no lines of its own the engine's reason gets a line, set between blanks. The earlier
    // results change only the closing line.
    QTest::newRow("native failed, earlier results kept")
        << false << "the fit's results could not be stored: disk full" << QStringList{} << true
        << QStringList{" did not complete: the fit's results could not be stored: disk full ",
                       " previous results of this pair were kept "};
}

void TestFitRunLines::report()
{
    QFETCH(bool, completed);
    QFETCH(QString, reason);
    QFETCH(QStringList, lines);
    QFETCH(bool, hadPrevious);
    QFETCH(QStringList, shown);
    FitOutcome outcome;
    outcome.completed = completed;
    outcome.reason = reason;
    outcome.lines = lines;
    // Set for every failure, even where there was nothing to keep, so in these rows hadPrevious
    // alone decides between the two closing lines.
    outcome.previousKept = !completed;
    outcome.hadPrevious = hadPrevious;
    QCOMPARE(FitRunLines::report(outcome), shown);
}

void TestFitRunLines::tally_data()
{
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    // Parts with a count of zero are left out, here both the failures and the fits not run.
    QTest::newRow("all completed") << 14 << 0 << 14 << "14 of 14 fits completed";
    QTest::newRow("some failed") << 12 << 2 << 14 << "12 of 14 fits completed, 2 did not complete";
    // 3 completed and 1 failed make 4 of 14, which leaves 10 not run. In the row above 12 + 2 =
    // 14, so that part is missing.
    QTest::newRow("stopped early")
        << 3 << 1 << 14 << "3 of 14 fits completed, 1 did not complete, 10 not run";
    // The completed count is written even when it is zero.
    QTest::newRow("none") << 0 << 7 << 7 << "0 of 7 fits completed, 7 did not complete";
}

void TestFitRunLines::tally()
{
    QFETCH(int, completed);
    QFETCH(int, failed);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(FitRunLines::tally(completed, failed, total), text);
}

void TestFitRunLines::progress_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("treatment");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("line");
    // The index counts from 1, so the last fit of a run reads "700 of 700".
    QTest::newRow("completed") << 37 << 700 << "CNP" << 5 << true
                               << "fit 37 of 700: CNP on treatment 5: completed";
    QTest::newRow("failed") << 1 << 1 << "ICBM" << 12 << false
                            << "fit 1 of 1: ICBM on treatment 12: failed";
    // A model code is a value from the database, never part of the pattern.
    QTest::newRow("model code holding a place marker")
        << 2 << 9 << "X%1" << 3 << true << "fit 2 of 9: X%1 on treatment 3: completed";
}

void TestFitRunLines::progress()
{
    QFETCH(int, index);
    QFETCH(int, total);
    QFETCH(QString, model);
    QFETCH(int, treatment);
    QFETCH(bool, completed);
    QFETCH(QString, line);
    // Only the fields the line needs are filled in; the word at its end comes from completed, as
    // no reason is given.
    FitRequest request;
    request.treatmentId = treatment;
    request.model = model;
    FitOutcome outcome;
    outcome.completed = completed;
    // Chained QString::arg calls would fail the row with "X%1": once the model is in the text, its
    // %1 is the lowest marker left and would take the treatment number.
    QCOMPARE(FitRunLines::progress(index, total, request, outcome), line);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestFitRunLines)
#include "test_fitrunlines.moc"
