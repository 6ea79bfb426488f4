// Tests of the model comparison: reading fits with quality records or derived flags, the
// Akaike weights, the PHUM means with and without the flagged fits, the spread and the texts.
#include "results/modelcomparison.h"
#include "results/resultsreader.h"
#include "resultsfixture.h"

#include <QTest>
#include <cmath>

using namespace tarno;
using tarno::test::ResultsFixture;

namespace {

using Fit = ModelComparison::Fit;

// Checks how fits are read from the results tables and turned into flags, Akaike weights, PHUM
// means, a spread and display texts. The reading tests first write rows through a ResultsFixture
// and then read treatment 1 through DataModule1, often with rows of another engine or treatment
// beside them that must not leak in. The weight, summary and text tests build their fits in memory
// instead, so the expected numbers can be worked out by hand. Fits are looked up by model name
// where a test holds several, which keeps it independent of their order.
const ModelComparison::Fit* find(const QList<Fit>& fits, const QString& model)
{
    for (const Fit& fit : fits)
        if (fit.model == model)
            return &fit;
    return nullptr;
}

bool near(const std::optional<double>& actual, double expected, double tol = 1e-9)
{
    // An empty optional never matches, so a value that was not read fails the check instead of
    // being dereferenced.
    return actual && test::fuzzyCompare(*actual, expected, tol);
}

// A fit for the summary: PHUM, RMSE (NaN for none) and its flags.
Fit fit(double phum, double rmse, bool onBound = false, bool worse = false)
{
    Fit f;
    if (!std::isnan(phum))
        f.phum = phum;
    if (!std::isnan(rmse))
        f.rmse = rmse;
    // The bound flag has two parts, the key in raised and the parameter names in onBound. Both are
    // set here, as a fit read from the tables has them.
    if (onBound) {
        f.flags.onBound = QStringList{"k10"};
        f.flags.raised << "on_bound";
    }
    if (worse)
        f.flags.raised << "no_better_than_mean";
    return f;
}

} // namespace

// Lets QFETCH and addColumn carry QList<Fit> inside a QVariant. The macro must stand outside every
// namespace, hence the full name and the place after the anonymous namespace.
Q_DECLARE_METATYPE(tarno::ModelComparison::Fit)

class TestModelComparison : public QObject
{
    Q_OBJECT
private slots:
    void qualityRecordOfTheCurrentEngine();
    void flagsDerivedWithoutRecord();
    void misfitAndPhumFlags();
    void seriesAndResiduals();
    void noFitsAndNoQualityTables();
    void akaikeWeights_data();
    void akaikeWeights();
    void summary_data();
    void summary();
    void meansAgreeWithResultsList();
    void texts();
    void terminationCode_data();
    void terminationCode();
    void enginesLineOfAMixedTreatment_data();
    void enginesLineOfAMixedTreatment();
};

void TestModelComparison::qualityRecordOfTheCurrentEngine()
{
    ResultsFixture fx;
    fx.stat(1, "ICBM", 2.0, 0.31, 40, 0.2);
    fx.bounded(1, "ICBM", "k10", 0, 0.5, 0.2);
    fx.parameter(1, "ICBM", "k1", 0.7, 0.1);
    fx.parameter(1, "ICBM", "k2", 0.02, 0.001);
    fx.engine(1, "ICBM", "native");
    ResultsFixture::Quality q;
    // The record keeps the names as one comma-separated text; the test expects them back as two
    // trimmed entries.
    q.onBound = "k1, k2";
    q.notIdentifiable = 1;
    q.betterOptimumFound = 1;
    q.phumLo = 0.29;
    q.phumHi = 0.335;
    q.retainedLast = 0.55;
    q.retained365 = 0.4;
    fx.quality(1, "ICBM", "native", q);
    // A record an earlier engine left for the same pair describes replaced results.
    ResultsFixture::Quality stale;
    // If this record were read, no_better_than_mean would turn up in the raised list compared
    // below.
    stale.noBetterThanMean = 1;
    fx.quality(1, "ICBM", "R", stale);
    // k2 is written before k1 so that matching by position would swap the intervals. The 9–9 row
    // belongs to another engine and the 8–8 row to another treatment; neither may reach a
    // parameter.
    fx.interval(1, "ICBM", "native", "k2", 0.01, 0.03);
    fx.interval(1, "ICBM", "native", "k1", 0.5, 0.9);
    fx.interval(1, "ICBM", "R", "k1", 9, 9);
    fx.interval(2, "ICBM", "native", "k1", 8, 8);

    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    QCOMPARE(fits.size(), 1);
    const Fit& f = fits.first();
    QCOMPARE(f.engine, QString("native"));
    QVERIFY(!f.flags.derived);
    // The record's bound list wins over the parameter table, which shows nothing on a bound.
    QCOMPARE(f.flags.onBound, QStringList({"k1", "k2"}));
    QCOMPARE(f.flags.raised, QStringList({"on_bound", "not_identifiable", "better_optimum_found"}));
    QCOMPARE(f.flags.words(),
             QStringList({"on bound: k1/k2", "not identifiable", "better optimum found"}));
    QVERIFY(f.phumInterval && test::fuzzyCompare(f.phumInterval->lower, 0.29) &&
            test::fuzzyCompare(f.phumInterval->upper, 0.335));
    QVERIFY(near(f.retainedLast, 0.55) && near(f.retained365, 0.4) && near(f.lastTime, 42));
    // The intervals of the pair's engine go to the parameters they belong to.
    QCOMPARE(f.parameters.size(), 3);
    // k10 has bounds but no interval row, so its interval stays empty and intervalsText() passes
    // over it.
    QVERIFY(!f.parameters.at(0).interval);
    QCOMPARE(f.parameters.at(1).name, QString("k1"));
    QVERIFY(test::fuzzyCompare(f.parameters.at(1).interval->lower, 0.5));
    QVERIFY(test::fuzzyCompare(f.parameters.at(2).interval->upper, 0.03));
    QCOMPARE(ModelComparison::intervalsText(f), QString("k1: 0.5–0.9; k2: 0.01–0.03"));
}

void TestModelComparison::misfitAndPhumFlags()
{
    // ICBM misses its series and has no PHUM, though its record holds an interval; CNP's PHUM is
    // pinned at 1. Both flags make a fit doubtful, and the comparison's means leave both out.
    ResultsFixture fx;
    fx.stat(1, "ICBM", 2.0, QVariant());
    fx.stat(1, "CNP", 1.0, 1.0);
    fx.stat(1, "CCB", 1.0, 0.3);
    for (const char* model : {"ICBM", "CNP", "CCB"})
        fx.engine(1, model, "native");
    ResultsFixture::Quality misfit;
    misfit.lackOfFit = 1;
    misfit.phumLo = 0.2;
    misfit.phumHi = 0.4;
    fx.quality(1, "ICBM", "native", misfit);
    ResultsFixture::Quality pinned;
    pinned.phumAtLimit = 1;
    pinned.phumLo = 1.0;
    pinned.phumHi = 1.0;
    fx.quality(1, "CNP", "native", pinned);
    // A record with nothing set still counts as a record: CCB ends up without flags and with
    // derived false.
    fx.quality(1, "CCB", "native", {});

    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    QCOMPARE(fits.size(), 3);
    const Fit* icbm = find(fits, "ICBM");
    const Fit* cnp = find(fits, "CNP");
    const Fit* ccb = find(fits, "CCB");
    // QVERIFY returns from the test on failure, so the pointers are not dereferenced below when a
    // model is missing.
    QVERIFY(icbm && cnp && ccb);
    QCOMPARE(icbm->flags.words(),
             QStringList({"lack of fit", "no PHUM: the humus falls in the short run"}));
    QVERIFY(icbm->flags.doubtful());
    // The record holds 0.2–0.4, but an interval without a PHUM to belong to is dropped.
    QVERIFY(!icbm->phumInterval);
    QCOMPARE(ModelComparison::phumText(*icbm), QString());
    QCOMPARE(cnp->flags.words(), QStringList({"PHUM at limit"}));
    QVERIFY(cnp->flags.doubtful());
    QCOMPARE(ModelComparison::phumText(*cnp), QString("1 (1–1)"));
    QVERIFY(!ccb->flags.has("lack_of_fit") && !ccb->flags.derived);
    QVERIFY(!ccb->flags.doubtful());
    const ModelComparison::Summary kept = ModelComparison::summarize(fits, true);
    // Only CCB is kept, so the mean is its 0.3. With every fit it is (1.0 + 0.3) / 2 = 0.65,
    // because ICBM has no PHUM to add.
    QCOMPARE(kept.leftOut, 2);
    QVERIFY(test::fuzzyCompare(kept.arithmetic.toDouble(), 0.3));
    QVERIFY(
        test::fuzzyCompare(ModelComparison::summarize(fits, false).arithmetic.toDouble(), 0.65));
}

void TestModelComparison::flagsDerivedWithoutRecord()
{
    ResultsFixture fx;
    // R fitted CCB: k10 ended on its upper bound, and the fit is worse than the mean.
    fx.stat(1, "CCB", 3.0, 0.2, 50, 1.22);
    fx.bounded(1, "CCB", "k10", 0.001, 0.5, 0.5);
    fx.bounded(1, "CCB", "k12", 0.001, 0.5, 0.2);
    // The value 0 equals the lower bound, so k21 counts as on a bound just as k10 does at its
    // upper one; k12 at 0.2 lies inside.
    fx.bounded(1, "CCB", "k21", 0, 1, 0);
    fx.engine(1, "CCB", "R");
    // Native fitted CNP, but its only record belongs to the R road before it.
    fx.stat(1, "CNP", 1.0, 0.3, 30, 1.0);
    // These two rows bracket the tolerance of the bound test: a relative distance of 1e-12 is
    // rounding and counts as on the bound, while 1e-6 counts as inside.
    fx.bounded(1, "CNP", "k10", 0.001, 0.5, 0.5 * (1 - 1e-12));
    fx.bounded(1, "CNP", "k12", 0.001, 0.5, 0.5 * (1 - 1e-6));
    fx.engine(1, "CNP", "native");
    fx.quality(1, "CNP", "R", {});
    fx.interval(1, "CNP", "R", "k10", 0.1, 0.2);
    // YASSO predates the engine record.
    fx.stat(1, "YASSO", 1.0, 0.3, 30, 0.99);
    fx.bounded(1, "YASSO", "pw", 0, 1, 0.7);
    // Bounds of another treatment do not count.
    fx.bounded(2, "YASSO", "pw", 0, 1, 1);

    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    QCOMPARE(fits.size(), 3);
    const Fit* ccb = find(fits, "CCB");
    QVERIFY(ccb && ccb->flags.derived);
    QCOMPARE(ccb->flags.onBound, QStringList({"k10", "k21"}));
    QCOMPARE(ccb->flags.raised, QStringList({"on_bound", "no_better_than_mean"}));
    QCOMPARE(ccb->flags.words(), QStringList({"on bound: k10/k21", "worse than mean"}));
    QVERIFY(ccb->flags.doubtful());

    const Fit* cnp = find(fits, "CNP");
    QVERIFY(cnp && cnp->flags.derived);
    QCOMPARE(cnp->flags.onBound, QStringList({"k10"}));
    QVERIFY2(cnp->flags.has("no_better_than_mean"),
             "an RRMSE of exactly 1 is no better than the mean");
    // The only interval row is R's, and CNP now belongs to the native engine, so the parameter
    // must not take it.
    for (const ResultsParameter& p : cnp->parameters)
        QVERIFY(!p.interval);
    QVERIFY(!cnp->phumInterval && !cnp->retainedLast);

    const Fit* yasso = find(fits, "YASSO");
    QVERIFY(yasso && yasso->flags.derived);
    // A pair without an engine row reads as an empty engine name and is still listed as a fit.
    QCOMPARE(yasso->engine, QString());
    QVERIFY(yasso->flags.words().isEmpty());
    QVERIFY(!yasso->flags.doubtful());
}

void TestModelComparison::seriesAndResiduals()
{
    ResultsFixture fx;
    fx.stat(1, "CNP", 1.0, 0.3);
    fx.stat(1, "ICBM", 1.0, 0.3);
    fx.stat(1, "YASSO", 1.0, 0.3);
    // Written out of time order on purpose: the series are expected sorted by time.
    fx.point(1, "CNP", 14, 20.5, 19);
    fx.point(1, "CNP", 0, 0, 0.5);
    fx.point(1, "CNP", 7, 12, 12.25);
    // Time 3 has no observation and time 5 no prediction, so each goes into one series only and
    // gives no residual. The row without a time goes nowhere.
    fx.run("insert into master_rslts(time,observed,predicted,model,id) "
           "values(3,null,6,'CNP',1),(5,9,null,'CNP',1),(null,1,1,'CNP',1)");
    fx.point(1, "ICBM", 7, 12, 11);
    fx.point(2, "CNP", 7, 99, 99);

    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    const Fit* cnp = find(fits, "CNP");
    QVERIFY(cnp);
    QCOMPARE(cnp->observed, QList<QPointF>({{0, 0}, {5, 9}, {7, 12}, {14, 20.5}}));
    QCOMPARE(cnp->predicted, QList<QPointF>({{0, 0.5}, {3, 6}, {7, 12.25}, {14, 19}}));
    // A residual is observed minus predicted, where both exist: 0 − 0.5 = −0.5, 12 − 12.25 =
    // −0.25, 20.5 − 19 = 1.5.
    QCOMPARE(cnp->residuals, QList<QPointF>({{0, -0.5}, {7, -0.25}, {14, 1.5}}));
    QCOMPARE(find(fits, "ICBM")->residuals, QList<QPointF>({{7, 1}}));
    // A fit without measured points is still returned, with empty series.
    QVERIFY(find(fits, "YASSO")->observed.isEmpty());
}

void TestModelComparison::noFitsAndNoQualityTables()
{
    ResultsFixture fx;
    // A parameter row alone makes no fit; the pair appears once it has a statistics row, as added
    // below.
    fx.bounded(1, "CNP", "k10", 0, 1, 0.5);
    QVERIFY(ModelComparison(*DataModule1).read(1).isEmpty());
    // The underscore is a wildcard for one character in LIKE, so the pattern also covers names
    // that continue "fit" with something else. The count of 0 holds all the same.
    QCOMPARE(test::scalar("select count(*) from sqlite_master where name like 'fit_%'").toInt(), 0);
    fx.stat(1, "CNP", 1.0, 0.3);
    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    QCOMPARE(fits.size(), 1);
    QVERIFY(fits.first().flags.derived);
    // Reading creates nothing.
    QCOMPARE(test::scalar("select count(*) from sqlite_master where name like 'fit_%'").toInt(), 0);
}

// AIC values (NaN for none) and the expected weights (NaN for none).
void TestModelComparison::akaikeWeights_data()
{
    QTest::addColumn<QList<double>>("aic");
    QTest::addColumn<QList<double>>("weights");
    const double nan = qQNaN();
    // A weight is exp(−Δ/2) divided by the sum over the models, where Δ is the distance to the
    // lowest AIC: Δ 2 gives e1 and Δ 4 gives e2.
    const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
    QTest::newRow("one model takes all") << QList<double>{123.4} << QList<double>{1};
    // The best model stands second, so Δ is 2, 0, 4 in list order. The sum is about 1.503 and the
    // weights about 0.245, 0.665 and 0.090.
    QTest::newRow("deltas 0, 2, 4")
        << QList<double>{12, 10, 14}
        << QList<double>{e1 / (1 + e1 + e2), 1 / (1 + e1 + e2), e2 / (1 + e1 + e2)};
    QTest::newRow("equal AIC share equally") << QList<double>{-5, -5} << QList<double>{0.5, 0.5};
    // exp(−1000) is 0 in a double, so the weights can only come out if the lowest AIC is
    // subtracted before the exponential is taken.
    QTest::newRow("large AIC does not underflow")
        << QList<double>{2000, 2002} << QList<double>{1 / (1 + e1), e1 / (1 + e1)};
    // The missing AIC must stay out of both the minimum and the sum; the other two share the
    // weight as if they were alone.
    QTest::newRow("model without AIC has no weight")
        << QList<double>{10, nan, 12} << QList<double>{1 / (1 + e1), nan, e1 / (1 + e1)};
    QTest::newRow("no AIC at all") << QList<double>{nan, nan} << QList<double>{nan, nan};
}

void TestModelComparison::akaikeWeights()
{
    QFETCH(QList<double>, aic);
    QFETCH(QList<double>, weights);
    // The fits start empty, so a NaN in the row simply leaves that fit's AIC unset.
    QList<Fit> fits(aic.size());
    double best = qInf();
    for (int i = 0; i < aic.size(); ++i)
        if (!std::isnan(aic.at(i))) {
            fits[i].aic = aic.at(i);
            best = std::min(best, aic.at(i));
        }
    // Works on the list in place, filling deltaAic and akaikeWeight.
    weighFits(fits);
    double sum = 0;
    for (int i = 0; i < fits.size(); ++i) {
        if (std::isnan(weights.at(i))) {
            QVERIFY(!fits.at(i).akaikeWeight && !fits.at(i).deltaAic);
            continue;
        }
        QVERIFY2(near(fits.at(i).akaikeWeight, weights.at(i), 1e-12),
                 qPrintable(QString::number(i)));
        QVERIFY(near(fits.at(i).deltaAic, aic.at(i) - best, 1e-12));
        sum += *fits.at(i).akaikeWeight;
    }
    // The sum stays 0 only when no fit has an AIC, and then there is no total of 1 to check.
    if (sum > 0)
        QVERIFY(test::fuzzyCompare(sum, 1, 1e-12));
}

// Each fit is (PHUM, RMSE, on a bound, worse than the mean); NaN stands for a missing value.
// Expected: the two means over all fits and with the flagged ones left out (NaN: none), and the
// spread's count, min, max and sd (NaN: none) over the fits not worse than the mean, of every fit
// and with the flagged ones left out.
void TestModelComparison::summary_data()
{
    QTest::addColumn<QList<Fit>>("fits");
    QTest::addColumn<QList<double>>("all");
    QTest::addColumn<QList<double>>("unflagged");
    // Either four numbers or an empty list; the empty list means that no spread is expected at
    // all.
    QTest::addColumn<QList<double>>("spread");
    QTest::addColumn<QList<double>>("unflaggedSpread");
    const double nan = qQNaN();

    // Weights 1, 1/4, 1: ari (0.2+0.6+0.4)/3 = 0.4; weighted (0.2+0.15+0.4)/2.25 = 1/3.
    // Left out: the bound fit (0.6): ari 0.3, weighted 0.3. Spread over 0.2, 0.6, 0.4.
    QTest::newRow("bound fit left out")
        << QList<Fit>{fit(0.2, 1), fit(0.6, 2, true), fit(0.4, 1)} << QList<double>{0.4, 1.0 / 3}
        << QList<double>{0.3, 0.3} << QList<double>{3, 0.2, 0.6, 0.2}
        << QList<double>{2, 0.2, 0.4, std::sqrt(0.02)};
    // The fit worse than the mean leaves the spread always, the means only when asked.
    QTest::newRow("worse than the mean")
        << QList<Fit>{fit(0.2, 1), fit(0.8, 1, false, true), fit(0.3, 1)}
        << QList<double>{13.0 / 30, 13.0 / 30} << QList<double>{0.25, 0.25}
        << QList<double>{2, 0.2, 0.3, std::sqrt(0.005)}
        << QList<double>{2, 0.2, 0.3, std::sqrt(0.005)};
    // A fit without PHUM counts in neither mean, not even by its weight.
    QTest::newRow("null PHUM") << QList<Fit>{fit(0.2, 1), fit(nan, 0.5), fit(0.6, 2)}
                               << QList<double>{0.4, 0.28} << QList<double>{0.4, 0.28}
                               << QList<double>{2, 0.2, 0.6, std::sqrt(0.08)}
                               << QList<double>{2, 0.2, 0.6, std::sqrt(0.08)};
    // A weight of 1/RMSE² cannot be formed from 0 or from nothing, so the weighted mean is the
    // first fit's 0.2 alone, while the arithmetic mean is (0.2 + 0.8 + 0.5) / 3 = 0.5. The sd
    // divides by n − 1: sqrt((0.09 + 0.09 + 0) / 2) = 0.3.
    QTest::newRow("RMSE 0 or none: arithmetic mean only")
        << QList<Fit>{fit(0.2, 1), fit(0.8, 0), fit(0.5, nan)} << QList<double>{0.5, 0.2}
        << QList<double>{0.5, 0.2} << QList<double>{3, 0.2, 0.8, 0.3}
        << QList<double>{3, 0.2, 0.8, 0.3};
    // With n − 1 = 0 there is no sd, but count, min and max are still given.
    QTest::newRow("one fit: no sd")
        << QList<Fit>{fit(0.25, 1)} << QList<double>{0.25, 0.25} << QList<double>{0.25, 0.25}
        << QList<double>{1, 0.25, 0.25, nan} << QList<double>{1, 0.25, 0.25, nan};
    // Without the flagged fits nothing remains, so both means and the spread are missing. Over
    // every fit the spread still drops the one worse than the mean and covers 0.2 alone.
    QTest::newRow("every fit flagged")
        << QList<Fit>{fit(0.2, 1, true), fit(0.4, 1, false, true)} << QList<double>{0.3, 0.3}
        << QList<double>{nan, nan} << QList<double>{1, 0.2, 0.2, nan} << QList<double>{};
    QTest::newRow("no fits") << QList<Fit>{} << QList<double>{nan, nan} << QList<double>{nan, nan}
                             << QList<double>{} << QList<double>{};
}

void TestModelComparison::summary()
{
    QFETCH(QList<Fit>, fits);
    QFETCH(QList<double>, all);
    QFETCH(QList<double>, unflagged);
    QFETCH(QList<double>, spread);
    QFETCH(QList<double>, unflaggedSpread);
    for (const bool leaveOut : {false, true}) {
        const ModelComparison::Summary s = ModelComparison::summarize(fits, leaveOut);
        const QList<double>& expected = leaveOut ? unflagged : all;
        for (const auto& [mean, value] :
             {std::pair{s.arithmetic, expected.at(0)}, std::pair{s.weighted, expected.at(1)}}) {
            // A missing mean is a null QVariant, not 0 or NaN.
            QCOMPARE(mean.isNull(), std::isnan(value));
            if (!std::isnan(value))
                QVERIFY2(test::fuzzyCompare(mean.toDouble(), value, 1e-12),
                         qPrintable(mean.toString()));
        }
        // Counted here from the flags, so leftOut is checked against the fits themselves and not
        // against a number in the table.
        int doubtful = 0;
        for (const Fit& f : fits)
            doubtful += f.flags.doubtful() ? 1 : 0;
        QCOMPARE(s.leftOut, leaveOut ? doubtful : 0);
        // Counts fits without a PHUM too: the "null PHUM" row gives 3 models although its means
        // rest on 2.
        QCOMPARE(s.models, int(fits.size()) - s.leftOut);
        // The spread follows the box as the means do.
        const QList<double>& range = leaveOut ? unflaggedSpread : spread;
        QCOMPARE(s.spread.has_value(), !range.isEmpty());
        if (!s.spread)
            continue;
        QCOMPARE(s.spread->count, int(range.at(0)));
        QVERIFY(test::fuzzyCompare(s.spread->min, range.at(1)));
        QVERIFY(test::fuzzyCompare(s.spread->max, range.at(2)));
        QCOMPARE(s.spread->sd.has_value(), !std::isnan(range.at(3)));
        if (s.spread->sd)
            QVERIFY2(test::fuzzyCompare(*s.spread->sd, range.at(3), 1e-12),
                     qPrintable(QString::number(*s.spread->sd)));
    }
}

void TestModelComparison::meansAgreeWithResultsList()
{
    ResultsFixture fx;
    // Each row is a special case: CCB will sit on its bound, CNP has an RMSE of 0, ICBM an RRMSE
    // above 1, ROTHC no PHUM and YASSO no RMSE.
    fx.stat(1, "CCB", 1.5, 0.31);
    fx.stat(1, "CNP", 0.0, 0.5);
    fx.stat(1, "ICBM", 2.5, 0.22, 10, 1.4);
    fx.stat(1, "ROTHC", 0.7, QVariant());
    fx.stat(1, "YASSO", QVariant(), 0.4);
    fx.bounded(1, "CCB", "k10", 0, 0.5, 0.5);
    const QList<Fit> fits = ModelComparison(*DataModule1).read(1);
    QCOMPARE(fits.size(), 5);
    const ModelComparison::Summary s = ModelComparison::summarize(fits, false);
    // The results list shows the same two means through another class, so the values are compared
    // with each other and not with fixed numbers.
    const ResultsReader::Means list = ResultsReader(*DataModule1).phumMeans(1);
    QVERIFY(test::fuzzyCompare(s.arithmetic.toDouble(), list.arithmetic.toDouble()));
    QVERIFY(test::fuzzyCompare(s.weighted.toDouble(), list.weighted.toDouble()));
    // Left out: CCB on its bound and ICBM worse than the mean.
    const ModelComparison::Summary u = ModelComparison::summarize(fits, true);
    QCOMPARE(u.leftOut, 2);
    // CNP and YASSO remain with a PHUM: (0.5 + 0.4) / 2 = 0.45. Neither has a usable RMSE, hence
    // no weighted mean.
    QVERIFY(test::fuzzyCompare(u.arithmetic.toDouble(), 0.45));
    QVERIFY(u.weighted.isNull());
}

void TestModelComparison::texts()
{
    Fit f;
    f.model = "CCB";
    f.engine = "native";
    f.rmse = 1.23456;
    f.rrmse = 0.0512;
    f.aic = 101.26;
    f.deltaAic = 2.5;
    f.akaikeWeight = 0.1234;
    f.phum = 0.3124;
    f.phumInterval = Interval{0.2904, 0.3351};
    f.retainedLast = 0.623;
    f.retained365 = 0.4149;
    // plts has no interval and must be missing from the last cell of the row, without leaving an
    // empty entry between k10 and k12.
    f.parameters = {{"k10", 0.03, 0.001, Interval{0.0215, 0.0342}},
                    {"plts", 0.5, 0.1, std::nullopt},
                    {"k12", 2, 0.1, Interval{1.5, 2}}};
    f.flags.onBound = QStringList{"k10", "k12"};
    f.flags.raised = QStringList{"on_bound", "no_better_than_mean"};
    const QStringList row = ModelComparison::tableRow(f);
    QCOMPARE(row.size(), ModelComparison::tableHeaders().size());
    // Numbers are cut to four significant digits (1.23456 gives 1.235, 101.26 gives 101.3), and
    // the retained shares are shown in percent, 0.623 as 62.3.
    QCOMPARE(row, QStringList({"CCB", "native", "1.235", "0.0512", "101.3", "2.5", "0.1234",
                               "0.3124 (0.2904–0.3351)", "62.3", "41.49",
                               "on bound: k10/k12; worse than mean", "",
                               "k10: 0.0215–0.0342; k12: 1.5–2"}));

    // A fit of replicate jars: the pure-error test and its verdict.
    Fit jars = f;
    jars.lackOfFitTest = std::pair{3.21, 0.0123};
    QCOMPARE(ModelComparison::lackOfFitText(jars), QString("F 3.21, p 0.0123: fits the jars"));
    // The verdict follows the flag and not the p value: F and p stay the same while the words
    // change.
    jars.flags.set("lack_of_fit");
    QCOMPARE(ModelComparison::lackOfFitText(jars), QString("F 3.21, p 0.0123: lack of fit"));
    QCOMPARE(ModelComparison::tableRow(jars).at(11), QString("F 3.21, p 0.0123: lack of fit"));

    // Without interval, retained carbon, AIC or flags the cells stay empty.
    Fit bare;
    bare.model = "ICBM";
    bare.phum = 0.3;
    const QStringList plain = ModelComparison::tableRow(bare);
    QCOMPARE(plain.at(7), QString("0.3"));
    // Cells 0 and 7 hold the model and the PHUM set above; cell 3, the RRMSE, is not checked here.
    for (int c : {1, 2, 4, 5, 6, 8, 9, 10, 11, 12})
        QCOMPARE(plain.at(c), QString());
    bare.phum.reset();
    QCOMPARE(ModelComparison::phumText(bare), QString());

    // Filled by hand for the wording alone, so 3 models beside a spread over 4 is no matter. The
    // weighted mean is left null and reads as "none".
    ModelComparison::Summary s;
    s.models = 3;
    s.leftOut = 2;
    s.arithmetic = 0.6038571428571429;
    s.spread = ModelComparison::Spread{4, 0.2, 0.45, 0.1};
    QCOMPARE(
        ModelComparison::summaryLines(s),
        QStringList({"PHUM over 3 models (2 flagged left out):  arithmetic mean 0.6039  "
                     "weighted mean (1/RMSE²) none",
                     "spread over the 4 models better than the mean:  min 0.2  max 0.45  sd 0.1"}));
    // One model takes the singular, and with nothing left out the part in brackets disappears.
    s.models = 1;
    s.leftOut = 0;
    s.spread.reset();
    QCOMPARE(
        ModelComparison::summaryLines(s),
        QStringList({"PHUM over 1 model:  arithmetic mean 0.6039  weighted mean (1/RMSE²) none",
                     "spread of PHUM: no model fits better than the mean"}));
}

void TestModelComparison::terminationCode_data()
{
    QTest::addColumn<QVariantList>("errors");
    QTest::addColumn<int>("code"); // -1: none
    QTest::addColumn<QString>("shown");
    QTest::newRow("standard errors") << QVariantList{0.01, 0.2} << -1 << "0.01";
    // Standard errors that are all the same whole number are read as a code, and the text then
    // shows the code in place of the error.
    QTest::newRow("code 1") << QVariantList{1.0, 1.0} << 1 << "no SE, code 1";
    QTest::newRow("code 0, one parameter") << QVariantList{0.0} << 0 << "no SE, code 0";
    QTest::newRow("whole but different") << QVariantList{1.0, 2.0} << -1 << "1";
    // Equal whole numbers are not enough: −111 lies outside the accepted codes and is shown as an
    // ordinary value.
    QTest::newRow("beyond the codes") << QVariantList{-111.0, -111.0} << -1 << "-111";
    QTest::newRow("a null error") << QVariantList{QVariant(), 1.0} << -1 << "";
}

void TestModelComparison::terminationCode()
{
    QFETCH(QVariantList, errors);
    QFETCH(int, code);
    QFETCH(QString, shown);
    Fit f;
    // Only the errors differ between the parameters, since the code is looked for in them alone.
    for (const QVariant& e : errors)
        f.parameters.append({"p", 0.5, e, std::nullopt});
    const std::optional<int> found = ModelComparison::terminationCode(f);
    QCOMPARE(found.value_or(-1), code);
    QCOMPARE(ModelComparison::errorText(f, errors.first()), shown);
}

void TestModelComparison::enginesLineOfAMixedTreatment_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<bool>("leaveOut");
    QTest::addColumn<QString>("line");
    // The treatment built below always lists two engines, so the empty line here shows that the
    // flag decides and not the number of engines.
    QTest::newRow("one engine") << QStringList() << false << QString();
    QTest::newRow("mixed, every fit")
        << QStringList{MIXED_ENGINES_FLAG} << false
        << "fits from several engines (R and native): the means mix R and native";
    // The brackets still name every engine of the treatment; only the part after the colon follows
    // the fits that were kept.
    QTest::newRow("mixed, the flagged R fit left out")
        << QStringList{MIXED_ENGINES_FLAG} << true
        << "fits from several engines (R and native): the means mix native";
}

void TestModelComparison::enginesLineOfAMixedTreatment()
{
    QFETCH(QStringList, flags);
    QFETCH(bool, leaveOut);
    QFETCH(QString, line);
    TreatmentResults t;
    t.engines = {"R", "native"};
    t.flags = flags;
    // The engines behind each set of means: leaveOut picks unflagged, otherwise all is used.
    t.all.engines = {"R", "native"};
    t.unflagged.engines = {"native"};
    QCOMPARE(ModelComparison::enginesLine(t, leaveOut), line);
}

QTEST_MAIN(TestModelComparison)
#include "test_modelcomparison.moc"
