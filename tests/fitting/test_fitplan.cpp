// A run's plan: the N parts of a run take every fit exactly once and in the run's order, each
// fit's request as the run's list of treatments × models makes it, and a resumed run leaves out
// the pairs that ended.
#include "core/errors.h"
#include "fitting/fitplan.h"

#include <QtTest>

using namespace tarno;

namespace {

const QStringList MODELS = {QStringLiteral("ICBM"), QStringLiteral("CCB"), QStringLiteral("CNP")};

QList<FitTreatment> treatmentsOf(int count)
{
    QList<FitTreatment> treatments;
    // Ids out of order and apart, so that a position is never mistaken for an id.
    for (int i = 0; i < count; ++i)
        treatments.append({100 - 7 * i, QStringLiteral("treatment %1").arg(100 - 7 * i)});
    return treatments;
}

} // namespace

class TestFitPlan : public QObject
{
    Q_OBJECT
private slots:
    void partsTakeEveryFitOnce_data();
    void partsTakeEveryFitOnce();
    void requestsOfTheRun();
    void resumedRunLeavesOutTheEnded();
    void badTimeLimitNamesTheTreatment();
};

void TestFitPlan::partsTakeEveryFitOnce_data()
{
    QTest::addColumn<int>("treatments");
    QTest::addColumn<int>("parts");
    for (const int treatments : {1, 2, 3, 100})
        for (const int parts : {1, 2, 3, 4, 8})
            QTest::addRow("%d treatments in %d parts", treatments, parts) << treatments << parts;
}

void TestFitPlan::partsTakeEveryFitOnce()
{
    QFETCH(int, treatments);
    QFETCH(int, parts);
    const QList<FitTreatment> list = treatmentsOf(treatments);
    const int fits = treatments * int(MODELS.size());
    QList<int> owner(fits, 0);
    for (int k = 1; k <= parts; ++k) {
        const FitShard shard = *FitShard::parse(QStringLiteral("%1/%2").arg(k).arg(parts));
        const FitPlan plan(list, MODELS, QStringLiteral("999"), {}, QStringLiteral("/d/x.sqlite"),
                           shard);
        QCOMPARE(plan.pairCount(), qsizetype(fits));
        qsizetype taken = 0;
        for (qsizetype p = 0; p < plan.pairCount(); ++p)
            taken += plan.partTakes(p);
        QCOMPARE(plan.size(), taken);
        for (qsizetype j = 0; j < plan.size(); ++j) {
            // The j-th fit of part K is the run's fit K-1 + j*N: the first treatment with every
            // model, then the next.
            const int position = (k - 1) + int(j) * parts;
            const FitRequest r = plan.at(j);
            QCOMPARE(r.treatmentId, list.at(position / MODELS.size()).id);
            QCOMPARE(r.model, MODELS.at(position % MODELS.size()));
            QCOMPARE(plan.pair(position), std::pair(r.treatmentId, r.model));
            QCOMPARE(plan.treatmentIndex(j), qsizetype(position / MODELS.size()));
            QCOMPARE(plan.treatment(j).id, r.treatmentId);
            QVERIFY(plan.partTakes(position));
            ++owner[position];
        }
    }
    QCOMPARE(owner, QList<int>(fits, 1));
}

void TestFitPlan::requestsOfTheRun()
{
    // Each treatment named in the limits is fitted up to its own time, the others up to the
    // run's; every request carries the treatment's text, the database and its folder.
    const QList<FitTreatment> list = treatmentsOf(3);
    const FitPlan plan(list, MODELS, QStringLiteral("365"), {{list.at(1).id, QStringLiteral("90.5")}},
                       QStringLiteral("/data/trial.sqlite"));
    QCOMPARE(plan.size(), qsizetype(9));
    for (qsizetype k = 0; k < plan.size(); ++k) {
        const FitRequest r = plan.at(k);
        const FitTreatment& t = list.at(k / 3);
        QCOMPARE(r.treatmentId, t.id);
        QCOMPARE(r.treatmentText, t.text);
        QCOMPARE(r.tMax, k / 3 == 1 ? QStringLiteral("90.5") : QStringLiteral("365"));
        QCOMPARE(r.databasePath, QStringLiteral("/data/trial.sqlite"));
        QCOMPARE(r.folder, FitRequest::folderOf(QStringLiteral("/data/trial.sqlite")));
    }
    // An empty run: no treatment or no model.
    QCOMPARE(FitPlan({}, MODELS, QStringLiteral("365"), {}, QStringLiteral("/d/x.sqlite")).size(),
             qsizetype(0));
    QVERIFY(FitPlan().isEmpty());
}

void TestFitPlan::resumedRunLeavesOutTheEnded()
{
    // Part 2 of 3 of 4 treatments × 3 models takes positions 1, 4, 7, 10; two of them ended
    // (and one pair of another part, which changes nothing).
    const QList<FitTreatment> list = treatmentsOf(4);
    FitPlan plan(list, MODELS, QStringLiteral("999"), {}, QStringLiteral("/d/x.sqlite"),
                 *FitShard::parse(QStringLiteral("2/3")));
    const FitPlan before = plan;
    QCOMPARE(plan.size(), qsizetype(4));
    plan.leaveOut({plan.pair(4), plan.pair(10), plan.pair(0)});
    QCOMPARE(plan.size(), qsizetype(2));
    QCOMPARE(std::pair(plan.at(0).treatmentId, plan.at(0).model), plan.pair(1));
    QCOMPARE(std::pair(plan.at(1).treatmentId, plan.at(1).model), plan.pair(7));
    QCOMPARE(plan.treatmentIndex(1), qsizetype(2));
    // A copy taken before keeps every fit of its part: copies share data until one changes.
    QCOMPARE(before.size(), qsizetype(4));
    // Nothing ended: nothing left out.
    FitPlan whole = before;
    whole.leaveOut({});
    QCOMPARE(whole.size(), qsizetype(4));
}

void TestFitPlan::badTimeLimitNamesTheTreatment()
{
    const QList<FitTreatment> list = treatmentsOf(2);
    try {
        FitPlan(list, MODELS, QStringLiteral("365"), {{list.at(1).id, QStringLiteral("ninety")}},
                QStringLiteral("/d/x.sqlite"));
        QFAIL("a limit that is no time limit was taken");
    } catch (const Error& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("treatment %1: ").arg(list.at(1).id)),
                 qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestFitPlan)
#include "test_fitplan.moc"
