// Tests of the experiment report: the PDF's text as poppler reads it (every treatment, model,
// PHUM and retained carbon, a page per treatment, long tables continued under their header),
// its pages rendered with the charts in the models' colours, the refusals, and the chart's axes.
#include "core/errors.h"
#include "core/numberformat.h"
#include "db/owntables.h"
#include "pdfutil.h"
#include "results/comparisonchart.h"
#include "results/modelstyle.h"
#include "results/pdfreport.h"
#include "resultsfixture.h"

#include <QFile>
#include <QImage>
#include <QTest>
#include <cmath>

using namespace tarno;
using tarno::test::ResultsFixture;

namespace {

const QStringList MODELS = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};

double phumOf(int id, int m)
{
    return 0.2 + 0.01 * id + 0.0371 * m;
}

double retainedOf(int id, int m)
{
    return 0.3 + 0.005 * id + 0.0413 * m;
}

/// `treatments` treatments with `models` of MODELS each: statistics, a series, a quality record
/// with a PHUM interval and retained carbon; model 1 of each is worse than the mean.
void fill(int treatments, int models)
{
    // One transaction: a commit per row would make the fixture the slowest part of the test.
    TDataModule1::Transaction transaction(*DataModule1);
    ResultsFixture::substrate(1, "wheat straw", 91.5, 45, 80, 400);
    for (int id = 1; id <= treatments; ++id) {
        ResultsFixture::treatment(id, QStringLiteral("T%1").arg(id), "wheat straw",
                                  QStringLiteral("loam %1 with straw").arg(id), 1);
        ResultsFixture::run("update master_treatments set ink_temp = 20, clay = 12.5, silt = 40, "
                            "soc_soil = 1.3 where id = :id",
                            {{"ID", id}});
        for (int m = 0; m < models; ++m) {
            const QString model = MODELS[m];
            ResultsFixture::stat(id, model, 0.5 + 0.1 * m, phumOf(id, m), 20 + m,
                                 m == 1 ? 1.2 : 0.3);
            ResultsFixture::parameter(id, model, "k10", 0.05 + 0.01 * m, 0.001);
            for (int t = 0; t <= 42; t += 7)
                ResultsFixture::point(id, model, t, 50 * (1 - std::exp(-0.07 * t)),
                                      (50 + m) * (1 - std::exp(-0.065 * t)));
            ResultsFixture::engine(id, model, "native");
            ResultsFixture::Quality q;
            q.noBetterThanMean = m == 1 ? 1 : 0;
            q.phumLo = phumOf(id, m) - 0.02;
            q.phumHi = phumOf(id, m) + 0.02;
            q.retainedLast = retainedOf(id, m) + 0.1;
            q.retained365 = retainedOf(id, m);
            ResultsFixture::quality(id, model, "native", q);
        }
    }
    transaction.commit();
}

/// Pixels within `tolerance` of `colour` on each channel.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 40)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

double inkShare(const QImage& image)
{
    return 1.0 - double(pixelsNear(image, Qt::white, 10)) / (image.width() * image.height());
}

} // namespace

class TestPdfReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void textNamesEveryTreatmentAndModel();
    void pagesRenderWithTheCharts();
    void jointFitGroupGetsAPage();
    void longSummaryContinuesUnderItsHeader();
    void refusesUnknownTreatments();
    void flagsNoteNamesEveryDoubtfulKind();
    void namesElidedInTheMiddleAndJarsTested();
    void posteriorPageWithPairs();
    void treatmentIds_data();
    void treatmentIds();
    void engineLines();
    void niceAxis_data();
    void niceAxis();
    void chartAxesCoverEverySeries();
};

void TestPdfReport::initTestCase()
{
    for (const char* tool : {"pdftotext", "pdftoppm"})
        QVERIFY2(!test::popplerTool(tool).isEmpty(),
                 "poppler-utils is missing: scripts/install-deps.sh installs it");
}

void TestPdfReport::textNamesEveryTreatmentAndModel()
{
    ResultsFixture fx;
    fill(3, 7);
    const QString pdf = fx.dir.filePath("report.pdf");
    QList<std::pair<int, int>> progress;
    PdfReport(*DataModule1).write(pdf, {}, [&](int done, int total) {
        progress.append({done, total});
    });
    QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

    const QString text = test::pdfText(pdf);
    QStringList pages = text.split('\f');
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    // A summary page, then one page per treatment.
    QCOMPARE(pages.size(), 4);
    QVERIFY(pages[0].contains("Experiment report: experiment"));
    QVERIFY(pages[0].contains("native, 16 starts, 200 bootstrap refits: 21 fits"));
    QVERIFY(pages[0].contains(QFileInfo(DataModule1->databaseFile()).absoluteFilePath()));
    for (int p = 0; p < pages.size(); ++p)
        QVERIFY2(pages[p].contains(QStringLiteral("page %1").arg(p + 1)), qPrintable(pages[p]));
    for (int id = 1; id <= 3; ++id) {
        const QString& page = pages[id];
        QVERIFY2(page.contains(QStringLiteral("Treatment %1 T%1: loam %1 with straw").arg(id)),
                 qPrintable(page));
        QVERIFY(page.contains("clay 12.5 %, silt 40 %, organic C 1.3 %"));
        QVERIFY(page.contains("wheat straw (dry matter 91.5 %, C 45 % of dry matter, C/N 80"));
        QVERIFY(page.contains("temperature: 20 °C"));
        QVERIFY(page.contains("CO2-C released") && page.contains("residual"));
        for (int m = 0; m < 7; ++m) {
            // The model in the legend and in the table, with its PHUM, interval and carbon.
            QVERIFY2(page.count(MODELS[m]) >= 2, qPrintable(MODELS[m]));
            const QString phum = readableNumber(phumOf(id, m));
            QVERIFY2(page.contains(QStringLiteral("%1 (%2–%3)")
                                       .arg(phum, readableNumber(phumOf(id, m) - 0.02),
                                            readableNumber(phumOf(id, m) + 0.02))),
                     qPrintable(phum + "\n" + page));
            QVERIFY2(page.contains(readableNumber(retainedOf(id, m) * 100)),
                     qPrintable(readableNumber(retainedOf(id, m) * 100)));
            // The summary names the fit too.
            QVERIFY(pages[0].contains(phum));
        }
        QVERIFY(page.contains("worse than mean"));
        QVERIFY(page.contains("PHUM without the 1 flagged fits"));
    }
}

void TestPdfReport::jointFitGroupGetsAPage()
{
    ResultsFixture fx;
    fill(3, 2);
    tarno::OwnTables::ensure(*DataModule1);
    // Treatments 1-3 at 10, 20 and 30 °C fitted jointly with ICBM, in both temperature modes.
    for (const char* sql :
         {"update master_treatments set ink_temp = 10 * id",
          "insert into fit_group values (1, '2026-12-15')",
          "insert into fit_group_member values (1, 1, 0), (1, 2, 1), (1, 3, 2)",
          // Columns named: the design tables gain columns over time.
          "insert into fit_group_fit (group_id, model, temperature, rss, n, k, aic, "
          "separate_aic, delta_aic, info, bootstrap, fitted_at) values (1, 'ICBM', 'model', "
          "12.3456, 60, 3, 101.2345, "
          "95.55, 5.6845, 1, 0, '2026-12-15'), (1, 'ICBM', 'q10', 9.87654, 60, 4, 90.12345, "
          "95.55, -5.42655, 1, 20, '2026-12-15')",
          "insert into fit_group_parameter (group_id, model, temperature, position, pname, "
          "value, minimum, maximum, lo, hi) values (1, 'ICBM', 'q10', 0, 'k1', 0.5, 0, 1, 0.4, "
          "0.6), (1, 'ICBM', 'q10', 1, 'Q10', 2.123456, 1, 10, 1.87654, 2.45678)"})
        ResultsFixture::run(sql);
    // Curves of the Q10 fit only: that fit gets a chart, the other none.
    for (int id = 1; id <= 3; ++id)
        for (int day = 0; day <= 56; day += 7)
            for (const char* kind : {"joint", "separate"})
                ResultsFixture::run(QStringLiteral("insert into fit_group_curve values (1, 'ICBM', "
                                                   "'q10', %1, '%2', %3, %4)")
                                        .arg(id)
                                        .arg(kind)
                                        .arg(day)
                                        .arg(10 * id * (1 - std::exp(-0.05 * day))));
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf, {}, {});
    QStringList pages = test::pdfText(pdf).split('\f');
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    // The summary, three treatments, then the group's page.
    QCOMPARE(pages.size(), 5);
    QVERIFY2(pages[0].contains("joint fits: 1 group"), qPrintable(pages[0]));
    const QString& page = pages[4];
    QVERIFY2(page.contains("Joint fit of group 1"), qPrintable(page));
    for (int id = 1; id <= 3; ++id)
        QVERIFY2(page.contains(QStringLiteral("loam %1 with straw").arg(id)), qPrintable(page));
    for (const char* text : {"ICBM", "ΔAIC", "ΔAICc", "flags", "Q10", "model's", "30"})
        QVERIFY2(page.contains(QString::fromUtf8(text)), text);
    // Rounded as the windows round, Q10 with its interval, ΔAIC of both modes.
    for (double v : {12.3456, 101.2345, 5.6845, -5.42655, 95.55})
        QVERIFY2(page.contains(readableNumber(v)), qPrintable(readableNumber(v)));
    QVERIFY2(page.contains(QStringLiteral("%1 (%2–%3)")
                               .arg(readableNumber(2.123456), readableNumber(1.87654),
                                    readableNumber(2.45678))),
             qPrintable(page));
    // The Q10 fit's chart: its title, axes and a legend naming each treatment.
    for (const char* text : {"ICBM, temperature by Q10", "time (days)", "joint fit", "own fit",
                             "treatment 1 (10 °C)", "treatment 3 (30 °C)"})
        QVERIFY2(page.contains(QString::fromUtf8(text)), text);
    QVERIFY(!page.contains("the model's temperature function"));
    // Each treatment's curve in a colour of its own.
    const QImage picture = test::pdfPages(pdf, 60).at(4);
    // One sequential palette by temperature, as the temperature-series tab draws it.
    const QList<ModelStyle> styles = temperatureStyles({10.0, 20.0, 30.0});
    for (const ModelStyle& style : styles)
        QVERIFY2(pixelsNear(picture, style.colour, 30) > 20, qPrintable(style.colour.name()));
}

void TestPdfReport::pagesRenderWithTheCharts()
{
    ResultsFixture fx;
    fill(2, 7);
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf);
    const QList<QImage> pages = test::pdfPages(pdf, 60);
    QCOMPARE(pages.size(), 3);
    // YASSO, worse than the mean, is drawn in its lighter flagged colour.
    QList<ModelStyle> styles = modelStyles(MODELS);
    styles[1] = flaggedStyle(styles[1]);
    for (int p = 0; p < pages.size(); ++p) {
        const QImage& page = pages[p];
        // A4 portrait.
        QVERIFY(test::fuzzyCompare(double(page.height()) / page.width(), 297.0 / 210, 0.01));
        QVERIFY2(inkShare(page) > 0.01, qPrintable(QString::number(inkShare(page))));
        // The treatment pages carry every model's curve in its own colour.
        for (int m = 0; m < 7 && p > 0; ++m) {
            const int found = pixelsNear(page, styles[m].colour, 30);
            QVERIFY2(
                found > 20,
                qPrintable(QStringLiteral("page %1 %2: %3").arg(p + 1).arg(MODELS[m]).arg(found)));
        }
    }
}

void TestPdfReport::longSummaryContinuesUnderItsHeader()
{
    ResultsFixture fx;
    fill(40, 7);
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf);
    QStringList pages = test::pdfText(pdf).split('\f');
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    // 280 summary rows take more than one page; every treatment still has its own page.
    const int summaryPages = int(pages.size()) - 40;
    QVERIFY2(summaryPages >= 2, qPrintable(QString::number(pages.size())));
    for (int p = 0; p < summaryPages; ++p)
        QVERIFY2(pages[p].contains("AIC weight"), qPrintable(pages[p]));
    QVERIFY(pages[summaryPages - 1].contains("40 T40"));
    for (int id = 1; id <= 40; ++id)
        QVERIFY(pages[summaryPages + id - 1].contains(QStringLiteral("Treatment %1 T%1:").arg(id)));
}

void TestPdfReport::flagsNoteNamesEveryDoubtfulKind()
{
    const QString note = PdfReport::flagsNote();
    for (const FitFlagKind& kind : fitFlagKinds())
        QVERIFY2(note.contains(kind.words) == kind.doubtful, qPrintable(kind.words));
    ResultsFixture fx;
    fill(1, 2);
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf);
    // pdftotext breaks the note's lines where the page does.
    const QString text = test::pdfText(pdf).simplified();
    QVERIFY2(text.contains(note.left(40)), qPrintable(text));
}

void TestPdfReport::namesElidedInTheMiddleAndJarsTested()
{
    ResultsFixture fx;
    fill(2, 2);
    // Two treatments of one soil whose long names differ only at their ends.
    ResultsFixture::run("update master_treatments set trtmnt = 'loam_with_wheat_straw_second_"
                        "replicate_series_at_4C' where id = 1");
    ResultsFixture::run("update master_treatments set trtmnt = 'loam_with_wheat_straw_second_"
                        "replicate_series_at_30C' where id = 2");
    OwnTables::ensure(*DataModule1);
    ResultsFixture::run("insert into treatment_replicate values (1, 1, 'A'), (1, 2, 'B')");
    ResultsFixture::run("insert into fit_replicate (id, model, engine, replicates, lof_f, lof_p, "
                        "lack_of_fit) values (1, 'ICBM', 'native', 2, 4.5, 0.0123, 1)");
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf);
    QStringList pages = test::pdfText(pdf).split('\f');
    const QString summary = pages[0];
    QVERIFY2(summary.contains(QChar(0x2026)), qPrintable(summary));
    QVERIFY2(summary.contains("4C") && summary.contains("30C"), qPrintable(summary));
    QVERIFY(summary.contains("1 loam_"));
    QVERIFY(summary.contains("2 loam_"));
    // The jars' test on the treatment's page, F, p and verdict.
    QVERIFY2(pages[1].contains("F 4.5,") && pages[1].contains("p 0.0123:"), qPrintable(pages[1]));
    QVERIFY(!pages[2].contains("lack of fit"));
}

void TestPdfReport::posteriorPageWithPairs()
{
    ResultsFixture fx;
    fill(2, 3);
    OwnTables::ensure(*DataModule1);
    // Treatment 1's ICBM and CCB drew posteriors; ICBM has the lowest AIC (20).
    for (const char* model : {"ICBM", "CCB"}) {
        QList<QList<double>> draws;
        for (int i = 0; i < 200; ++i)
            draws.append({0.05 + 0.0002 * (i % 17), 0.2 + 0.001 * (i % 31)});
        test::exec("insert into fit_posterior (id, model, engine, chains, samples, burn_in, "
                   "draw_names, draws) values (1, :m, 'native', 4, 50, 100, 'k10,PHUM', :d)",
                   {{"m", model}, {"d", OwnTables::packDraws(draws, 2)}});
    }
    const QString pdf = fx.dir.filePath("report.pdf");
    PdfReport(*DataModule1).write(pdf);
    QStringList pages = test::pdfText(pdf).split('\f');
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    // Summary, treatment 1, its posteriors, treatment 2 (none).
    QCOMPARE(pages.size(), 4);
    QVERIFY2(pages[2].contains("Posteriors of treatment 1 T1"), qPrintable(pages[2]));
    QVERIFY(pages[2].contains("Pairs of the parameters of ICBM"));
    QVERIFY(pages[2].contains("k10"));
    QVERIFY(!pages[3].contains("Posteriors"));
    // The histograms in the models' colours (YASSO drew none).
    const QImage page = test::pdfPages(pdf, 60).at(2);
    const QList<ModelStyle> styles = modelStyles({"ICBM", "CCB"});
    for (const ModelStyle& style : styles)
        QVERIFY2(pixelsNear(page, style.colour, 30) > 50, qPrintable(style.colour.name()));
}

void TestPdfReport::refusesUnknownTreatments()
{
    ResultsFixture fx;
    fill(1, 2);
    const QString pdf = fx.dir.filePath("report.pdf");
    QVERIFY_THROWS_EXCEPTION(Error, PdfReport(*DataModule1).write(pdf, {1, 9}));
    QVERIFY(!QFile::exists(pdf));
    // A folder that does not exist: no file, an error naming it.
    const QString nowhere = fx.dir.filePath("missing/report.pdf");
    QVERIFY_THROWS_EXCEPTION(Error, PdfReport(*DataModule1).write(nowhere));
}

void TestPdfReport::treatmentIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ids"); // {-1}: refused
    QTest::newRow("all") << "all" << QList<int>{};
    QTest::newRow("All, spaced") << " All " << QList<int>{};
    QTest::newRow("nothing") << "" << QList<int>{};
    QTest::newRow("list and range") << "4, 1-3,2" << QList<int>{4, 1, 2, 3};
    QTest::newRow("reversed range") << "3-1" << QList<int>{-1};
    QTest::newRow("a name") << "T1" << QList<int>{-1};
    QTest::newRow("an empty item") << "1,,2" << QList<int>{-1};
}

void TestPdfReport::treatmentIds()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ids);
    if (ids == QList<int>{-1})
        QVERIFY_THROWS_EXCEPTION(Error, PdfReport::treatmentIds(text));
    else
        QCOMPARE(PdfReport::treatmentIds(text), ids);
}

void TestPdfReport::engineLines()
{
    ResultsFixture fx;
    fill(2, 2);
    // One pair refitted by R without options, one from before engines were recorded.
    ResultsFixture::engine(2, "YASSO", "R");
    ResultsFixture::run("delete from fit_engine where id = 1 and model = 'ICBM'");
    QCOMPARE(PdfReport(*DataModule1).engineLines(),
             QStringList({"R: 1 fit", "native, 16 starts, 200 bootstrap refits: 2 fits",
                          "engine not recorded: 1 fit"}));
    // The interval method, where recorded, says how the intervals were made.
    ResultsFixture::run("update fit_quality set interval_method = 'profile', bootstrap = 0 "
                        "where id = 1");
    ResultsFixture::run("update fit_quality set interval_method = 'none', bootstrap = 0 "
                        "where id = 2 and model = 'ICBM'");
    QCOMPARE(PdfReport(*DataModule1).engineLines(),
             QStringList({"R: 1 fit", "native, 16 starts, no intervals: 1 fit",
                          "native, 16 starts, profile intervals: 1 fit",
                          "engine not recorded: 1 fit"}));
}

void TestPdfReport::niceAxis_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<QList<double>>("expected"); // min, max, step
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("days") << 0.0 << 42.0 << 8 << QList<double>{0, 45, 5}
                          << QStringList{"0", "5", "10", "15", "20", "25", "30", "35", "40", "45"};
    QTest::newRow("tenths") << 0.0 << 0.55 << 6 << QList<double>{0, 0.6, 0.1}
                            << QStringList{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6"};
    QTest::newRow("below zero") << -1.3 << 2.1 << 3 << QList<double>{-2, 3, 1}
                                << QStringList{"-2", "-1", "0", "1", "2", "3"};
    QTest::newRow("a tick a rounding error away")
        << 0.0 << 30.000000001 << 6 << QList<double>{0, 30, 5}
        << QStringList{"0", "5", "10", "15", "20", "25", "30"};
    QTest::newRow("no span: one unit") << 2.0 << 2.0 << 4 << QList<double>{2, 3, 0.2}
                                       << QStringList{"2", "2.2", "2.4", "2.6", "2.8", "3"};
}

void TestPdfReport::niceAxis()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, intervals);
    QFETCH(QList<double>, expected);
    QFETCH(QStringList, labels);
    const ComparisonChart::Axis axis = ComparisonChart::niceAxis(lo, hi, intervals);
    QVERIFY(test::fuzzyCompare(axis.min + 10, expected[0] + 10));
    QVERIFY(test::fuzzyCompare(axis.max, expected[1]));
    QVERIFY(test::fuzzyCompare(axis.step, expected[2]));
    QStringList texts;
    for (double t : axis.ticks())
        texts << ComparisonChart::tickText(t, axis.step);
    QCOMPARE(texts, labels);
}

void TestPdfReport::chartAxesCoverEverySeries()
{
    // One model fitted to a shorter series than the other, one curve running below zero.
    ResultsFit a, b;
    a.observed = {{0, 0}, {7, 20}, {14, 31}};
    a.predicted = {{0, 1}, {7, 18}, {14, 33}};
    a.residuals = {{0, -1}, {7, 2}, {14, -2}};
    b.observed = {{0, 0}, {42, 52.9}};
    b.predicted = {{0, -3}, {42, 48.4}};
    b.residuals = {{0, 3}, {42, 4.5}};
    const ComparisonChart chart({a, b});
    QCOMPARE(chart.timeAxis().min, 0.0);
    QVERIFY(test::fuzzyCompare(chart.timeAxis().max, 45));
    // 5 % beyond the lowest and highest value, at round ticks.
    QVERIFY(test::fuzzyCompare(chart.releasedAxis().min + 100, -10 + 100));
    QVERIFY(test::fuzzyCompare(chart.releasedAxis().max, 60));
    // 1.1 × the largest residual (4.95) rounded up to a tick: −5, 0, 5.
    QVERIFY(test::fuzzyCompare(chart.residualAxis().max, 5));
    QVERIFY(test::fuzzyCompare(chart.residualAxis().min, -5));
    QCOMPARE(chart.residualAxis().ticks().size(), 3);
}

QTEST_MAIN(TestPdfReport)
#include "test_pdfreport.moc"
