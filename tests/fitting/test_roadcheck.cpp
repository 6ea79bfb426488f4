// The built-in engine's check of a fit stored by another road: the quality rows of the stored
// parameters, better_optimum_found against the engine's own optimum, and the refusals.
#include "db/datamodule.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/roadcheck.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarno;

class TestRoadCheck : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storedParametersAreAssessed_data();
    void storedParametersAreAssessed();
    void missingValueIsRefused();

private:
    // Fits treatment 1 with the built-in engine and hands its rows to "R": the fit_engine row
    // says R, and the built-in engine's quality rows are gone.
    void storeAsIfByR();
    QVariantList quality(const QString& columns);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
};

void TestRoadCheck::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_module = std::make_unique<TDataModule1>();
    m_module->setDatabaseFile(test::makeDatabase(m_dir->filePath("inkubation.sqlite")));
    test::insertSyntheticSubstrate(*m_module);
    test::SyntheticTreatment t;
    t.id = 1;
    t.model = "ICBM";
    t.name = QStringLiteral("soil A + straw");
    t.truth = test::syntheticTruth(t.model);
    QVERIFY(test::makeSyntheticSeries(t, 31, 0.3));
    test::insertSyntheticTreatment(*m_module, t);
}

void TestRoadCheck::cleanup()
{
    m_module.reset();
    m_dir.reset();
}

void TestRoadCheck::storeAsIfByR()
{
    NativeFitEngine engine(*m_module);
    FitRun run(*m_module, engine);
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start({{1, QStringLiteral("soil A + straw")}}, {QStringLiteral("ICBM")},
              QStringLiteral("999"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 60000);
    QCOMPARE(m_module->scalar("select count(*) from master_res_stat where id = 1").toInt(), 1);
    m_module->exec("update fit_engine set engine = 'R' where id = 1");
    m_module->exec("delete from fit_quality");
    m_module->exec("delete from fit_interval");
}

QVariantList TestRoadCheck::quality(const QString& columns)
{
    const QList<QVariantList> rows = m_module->rows(
        "select " + columns + " from fit_quality where id = 1 and model = 'ICBM' and engine = 'R'");
    return rows.size() == 1 ? rows.first() : QVariantList();
}

void TestRoadCheck::storedParametersAreAssessed_data()
{
    QTest::addColumn<double>("k10Factor"); // the stored k10 times this
    QTest::addColumn<bool>("betterFound");
    QTest::newRow("the engine's own optimum") << 1.0 << false;
    QTest::newRow("a fit stopped short of the optimum") << 1.5 << true;
}

void TestRoadCheck::storedParametersAreAssessed()
{
    QFETCH(double, k10Factor);
    QFETCH(bool, betterFound);
    storeAsIfByR();
    m_module->exec(QStringLiteral("update cink_varprm set pval = pval * %1 where ID = 1 and "
                                  "model = 'ICBM' and pname = 'k10'")
                       .arg(k10Factor));
    const std::vector<double> stored = {
        m_module->scalar("select pval from cink_varprm where ID = 1 and pname = 'k10'").toDouble(),
        m_module->scalar("select pval from cink_varprm where ID = 1 and pname = 'k12'").toDouble()};

    engine::FitOptions options;
    QString why;
    QVERIFY2(RoadCheck(*m_module, options).check(1, QStringLiteral("ICBM"), 999, "R", &why),
             qPrintable(why));
    const QVariantList q = quality("starts, rss, rss_single, better_optimum_found, "
                                   "gradient_norm, interval_method, retained_365");
    QCOMPARE(q.size(), 7);
    QCOMPARE(q[0].toInt(), options.starts);
    // rss_single is the stored fit's RSS, rss the engine's own optimum: never above it.
    QVERIFY(q[1].toDouble() <= q[2].toDouble() * (1 + 1e-9));
    QCOMPARE(q[3].toBool(), betterFound);
    // The gradient is the stored point's: about 0 at the optimum, clearly not 1.5 times off it.
    QCOMPARE(q[4].toDouble() < 1e-2, !betterFound);
    QCOMPARE(q[5].toString(), QStringLiteral("profile"));
    QVERIFY(q[6].toDouble() > 0 && q[6].toDouble() < 1);

    // The stored parameters' own RSS, computed independently of the check.
    const std::optional<engine::FitResult> assessed =
        RoadCheck(*m_module, options).assess(1, QStringLiteral("ICBM"), 999, &why);
    QVERIFY(assessed.has_value());
    QCOMPARE(assessed->parameters.size(), stored.size());
    for (std::size_t k = 0; k < stored.size(); ++k)
        QVERIFY(test::fuzzyCompare(assessed->parameters[k].value, stored[k], 1e-12));
    QVERIFY(test::fuzzyCompare(q[2].toDouble(), assessed->statistics.rss, 1e-9));
}

void TestRoadCheck::missingValueIsRefused()
{
    storeAsIfByR();
    m_module->exec("update cink_varprm set pval = null where ID = 1 and pname = 'k12'");
    QString why;
    QVERIFY(!RoadCheck(*m_module, engine::FitOptions()).check(1, "ICBM", 999, "R", &why));
    QVERIFY2(why.contains("k12"), qPrintable(why));
    QVERIFY(quality("starts").isEmpty());
}

QTEST_GUILESS_MAIN(TestRoadCheck)
#include "test_roadcheck.moc"
