// The drawers of every picture of fits (ComparisonChart, GroupChart, the styles of modelstyle and
// the curves of FitCurve), rendered into images and read back pixel by pixel: the palette under
// simulated colour blindness, the temperature palette, flagged fits, every jar, the fine curve,
// the axis titles at a small size and the middle elision.
#include "engine/fit.h"
#include "engine/referencedata.h"
#include "results/comparisonchart.h"
#include "results/fitcurve.h"
#include "results/modelstyle.h"
#include "results/posteriorchart.h"
#include "resultsfixture.h"
#include "synthetictreatments.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <array>
#include <cmath>
#include <random>

using namespace tarno;

namespace {

const QStringList MODELS = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};

using Matrix = std::array<std::array<double, 3>, 3>;
// Machado, Oliveira & Fernandes (2009), severity 1.0, on linear RGB.
const Matrix DEUTERANOPIA = {{{0.367322, 0.860646, -0.227968},
                              {0.280085, 0.672501, 0.047413},
                              {-0.011820, 0.042940, 0.968881}}};
const Matrix PROTANOPIA = {{{0.152286, 1.052583, -0.204868},
                            {0.114503, 0.786281, 0.099216},
                            {-0.003882, -0.048116, 1.051998}}};
const Matrix NORMAL = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

double linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double encoded(double c)
{
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

QColor simulate(const QColor& colour, const Matrix& m)
{
    const std::array<double, 3> l = {linear(colour.redF()), linear(colour.greenF()),
                                     linear(colour.blueF())};
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = encoded(m[i][0] * l[0] + m[i][1] * l[1] + m[i][2] * l[2]);
    return QColor::fromRgbF(float(out[0]), float(out[1]), float(out[2]));
}

/// CIE L*a*b* (D65) of an sRGB colour.
std::array<double, 3> lab(const QColor& c)
{
    const double r = linear(c.redF()), g = linear(c.greenF()), b = linear(c.blueF());
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE(const QColor& a, const QColor& b)
{
    const auto la = lab(a), lb = lab(b);
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

/// The ink of an image after the filter: the mean colour of its pixels that are not white.
QColor inkOf(const QImage& image, const Matrix& m)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() > 245)
                continue;
            const QColor s = simulate(c, m);
            r += s.redF();
            g += s.greenF();
            b += s.blueF();
            ++n;
        }
    return n ? QColor::fromRgbF(float(r / n), float(g / n), float(b / n)) : QColor(Qt::white);
}

/// A style's sample as a legend shows it: a line and its marker, in black when `shapeOnly`.
QImage sample(const ModelStyle& style, bool shapeOnly)
{
    QImage image(120, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    ModelStyle s = style;
    if (shapeOnly)
        s.colour = Qt::black;
    p.setPen(s.pen(2));
    p.drawLine(QPointF(0, 15), QPointF(120, 15));
    drawMarker(p, s.marker, QPointF(60, 15), 14, s.colour, Qt::white, s.hollow);
    return image;
}

/// The share of pixels where two black-and-white samples differ.
double shapeDifference(const QImage& a, const QImage& b)
{
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differ +=
                (a.pixelColor(x, y).lightness() < 128) != (b.pixelColor(x, y).lightness() < 128);
    return double(differ) / (a.width() * a.height());
}

QImage render(const std::function<void(QPainter&, const QRectF&)>& paint, QSize size = {640, 420})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paint(p, QRectF(QPointF(0, 0), size));
    return image;
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <=
           tolerance;
}

/// Whether a pixel within `radius` of `at` has (about) `colour`.
bool colourAround(const QImage& image, QPointF at, const QColor& colour, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
            if (image.rect().contains(p) && near(image.pixelColor(p), colour))
                return true;
        }
    return false;
}

ResultsFit flatFit(const QString& model, double level, bool flagged)
{
    ResultsFit fit;
    fit.model = model;
    for (double t : {0.0, 10.0, 20.0, 30.0, 40.0}) {
        fit.observed << QPointF(t, level);
        fit.predicted << QPointF(t, level);
        fit.residuals << QPointF(t, 0);
    }
    if (flagged)
        fit.flags.set(NO_BETTER_THAN_MEAN_FLAG);
    return fit;
}

/// Maps data onto the pixels of the curves' plot laid out in `area`.
QPointF mapped(const ComparisonChart& chart, const ComparisonChart::Layout& layout, QPointF p)
{
    const auto& x = chart.timeAxis();
    const auto& y = chart.releasedAxis();
    return {layout.plot.left() + (p.x() - x.min) / (x.max - x.min) * layout.plot.width(),
            layout.plot.bottom() - (p.y() - y.min) / (y.max - y.min) * layout.plot.height()};
}

} // namespace

class TestComparisonChart : public QObject
{
    Q_OBJECT
private slots:
    void modelsApartUnderColourBlindness_data();
    void modelsApartUnderColourBlindness();
    void temperaturePaletteIsSequential();
    void groupChartDrawsEachTemperatureInItsStyle();
    void flaggedFitsAreLighterDashedAndSaidSo();
    void everyJarAndTheFineCurveAreDrawn();
    void axisTitlesAndLabelsFitAtASmallSize();
    void namesAreElidedInTheMiddle();
    void fineCurveIsTheModelsSimulation();
    void posteriorHistogramAndPairs();
};

void TestComparisonChart::modelsApartUnderColourBlindness_data()
{
    QTest::addColumn<int>("vision");
    QTest::newRow("normal") << 0;
    QTest::newRow("deuteranopia") << 1;
    QTest::newRow("protanopia") << 2;
}

void TestComparisonChart::modelsApartUnderColourBlindness()
{
    QFETCH(int, vision);
    const Matrix& m = vision == 0 ? NORMAL : vision == 1 ? DEUTERANOPIA : PROTANOPIA;
    const QList<ModelStyle> styles = modelStyles(MODELS);
    for (int i = 0; i < MODELS.size(); ++i)
        for (int j = i + 1; j < MODELS.size(); ++j) {
            const QString pair = MODELS[i] + " / " + MODELS[j];
            // The rendered colour after the filter: at least a clearly visible distance (ΔE*ab).
            const double colour =
                deltaE(inkOf(sample(styles[i], false), m), inkOf(sample(styles[j], false), m));
            QVERIFY2(colour >= 12, qPrintable(pair + QString(": ΔE %1").arg(colour)));
            // And without colour at all, marker and line tell them apart.
            QVERIFY2(styles[i].marker != styles[j].marker, qPrintable(pair));
            QVERIFY2(styles[i].dashes != styles[j].dashes, qPrintable(pair));
            QVERIFY2(shapeDifference(sample(styles[i], true), sample(styles[j], true)) > 0.01,
                     qPrintable(pair));
        }
}

void TestComparisonChart::temperaturePaletteIsSequential()
{
    // Given out of order, with one temperature twice and one unknown.
    const QList<std::optional<double>> temperatures = {30.0, 4.0, 16.0, std::nullopt, 16.0, 10.0};
    const QList<ModelStyle> styles = temperatureStyles(temperatures);
    QCOMPARE(styles.size(), temperatures.size());
    for (int i = 0; i < styles.size(); ++i)
        for (int j = i + 1; j < styles.size(); ++j) {
            QVERIFY2(deltaE(styles[i].colour, styles[j].colour) > 5,
                     qPrintable(QString::number(j)));
            QVERIFY(styles[i].marker != styles[j].marker);
        }
    // Sequential: lighter from the coldest to the warmest (4, 10, 16, 16, 30, unknown).
    const QList<int> byTemperature = {1, 5, 2, 4, 0, 3};
    for (int k = 1; k < byTemperature.size(); ++k)
        QVERIFY(lab(styles[byTemperature[k]].colour)[0] >
                lab(styles[byTemperature[k - 1]].colour)[0]);
    // The report's old fault: 4 °C and 30 °C the same grey and marker.
    QVERIFY(deltaE(styles[0].colour, styles[1].colour) > 40);
}

void TestComparisonChart::groupChartDrawsEachTemperatureInItsStyle()
{
    GroupChart::Series cold{"treatment 1 (4 °C)", 4.0, {{{10, 10}}, {{20, 12}}}, {}, {}};
    GroupChart::Series warm{"treatment 2 (30 °C)", 30.0, {{{30, 30}}}, {}, {}};
    const GroupChart chart({cold, warm});
    const QList<ModelStyle> styles = chart.styles();
    const QList<ModelStyle> expected = temperatureStyles({4.0, 30.0});
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(styles[i].colour, expected[i].colour);
        QCOMPARE(styles[i].marker, expected[i].marker);
    }
    const QImage image = render([&](QPainter& p, const QRectF& a) { chart.paint(p, a); });
    // Both of the cold treatment's jars and the warm one, each at its point in its colour.
    ComparisonChart::Layout layout;
    {
        QImage probe(640, 420, QImage::Format_ARGB32);
        QPainter p(&probe);
        // The same axes and legend height as the group chart: its legend has four entries.
        ResultsFit a = flatFit("A", 0, false), b = flatFit("B", 0, false);
        a.observed = {{0, 0}, {30, 30}};
        a.predicted = a.residuals = {};
        b.observed = b.predicted = b.residuals = {};
        layout = ComparisonChart({a, b}).curvesLayout(p, QRectF(0, 0, 640, 420));
    }
    const auto at = [&](QPointF d) {
        return QPointF(layout.plot.left() + (d.x() - chart.timeAxis().min) /
                                                (chart.timeAxis().max - chart.timeAxis().min) *
                                                layout.plot.width(),
                       layout.plot.bottom() -
                           (d.y() - chart.releasedAxis().min) /
                               (chart.releasedAxis().max - chart.releasedAxis().min) *
                               layout.plot.height());
    };
    QVERIFY(colourAround(image, at({10, 10}), styles[0].colour, 3));
    QVERIFY(colourAround(image, at({20, 12}), styles[0].colour, 3));
    QVERIFY(colourAround(image, at({30, 30}), styles[1].colour, 3));
    QVERIFY(!colourAround(image, at({30, 30}), styles[0].colour, 3));
}

namespace {

/// The share of the plot's row at `y` (from x0 to x1) that is not white.
double inked(const QImage& image, double y, double x0, double x1)
{
    int ink = 0, all = 0;
    for (int x = int(x0); x < int(x1); ++x, ++all)
        if (image.pixelColor(x, int(std::lround(y))).lightness() < 240)
            ++ink;
    return double(ink) / std::max(1, all);
}

} // namespace

void TestComparisonChart::flaggedFitsAreLighterDashedAndSaidSo()
{
    ComparisonChart::Data data;
    data.fits = {flatFit("ICBM", 20, false), flatFit("CTOOL", 40, true)};
    // No observations, so that only the curves lie on their rows.
    for (ResultsFit& f : data.fits)
        f.observed.clear();
    const ComparisonChart chart(data);
    QCOMPARE(chart.legendNames(), QStringList({"ICBM", "CTOOL (flagged)"}));
    const QImage image = render([&](QPainter& p, const QRectF& a) { chart.paintCurves(p, a); });
    QPainter probe;
    QImage device(640, 420, QImage::Format_ARGB32);
    probe.begin(&device);
    const ComparisonChart::Layout layout = chart.curvesLayout(probe, QRectF(0, 0, 640, 420));
    probe.end();
    const double x0 = layout.plot.left() + 5, x1 = layout.plot.right() - 5;
    const double trusted = inked(image, mapped(chart, layout, {0, 20}).y(), x0, x1);
    const double flagged = inked(image, mapped(chart, layout, {0, 40}).y(), x0, x1);
    QVERIFY2(trusted > 0.97, qPrintable(QString::number(trusted)));
    // Dashed: gaps along the line; markers fill some of them.
    QVERIFY2(flagged < 0.85 && flagged > 0.3, qPrintable(QString::number(flagged)));
    // Lighter: the flagged colour is the model's half way to white.
    const ModelStyle ctool = modelStyles({"CTOOL"})[0];
    const QColor lighter = flaggedStyle(ctool).colour;
    QVERIFY(lighter.lightness() > ctool.colour.lightness() + 40);
    const QPointF mid = mapped(chart, layout, {20, 40});
    bool found = false;
    for (int dx = -40; dx <= 40 && !found; ++dx)
        found = near(image.pixelColor(int(mid.x()) + dx, int(std::lround(mid.y()))), lighter, 30);
    QVERIFY(found);
    QVERIFY(!colourAround(image, mid, ctool.colour, 1));
}

void TestComparisonChart::everyJarAndTheFineCurveAreDrawn()
{
    // Stored at two times only: the chord would pass through (20, 20); the model curves.
    ResultsFit fit;
    fit.model = "ICBM";
    fit.predicted = {{0, 0}, {40, 40}};
    ComparisonChart::Data data;
    data.fits = {fit};
    for (int i = 0; i <= 80; ++i) {
        const double t = i * 0.5;
        data.curves["ICBM"] << QPointF(t, 40 * (1 - std::exp(-t / 5)) / (1 - std::exp(-8.0)));
    }
    data.jars = {{{10, 10}, {30, 30}}, {{10, 14}, {30, 26}}, {{10, 6}, {30, 34}}};
    const ComparisonChart chart(data);
    QCOMPARE(chart.legendNames().first(), QString("observed, 3 jars"));
    QCOMPARE(chart.observedPoints().size(), 6);
    QCOMPARE(chart.curveOf(data.fits[0]), data.curves["ICBM"]);
    const QImage image = render([&](QPainter& p, const QRectF& a) { chart.paintCurves(p, a); });
    QImage device(640, 420, QImage::Format_ARGB32);
    QPainter probe(&device);
    const ComparisonChart::Layout layout = chart.curvesLayout(probe, QRectF(0, 0, 640, 420));
    for (const QList<QPointF>& jar : data.jars)
        for (const QPointF& p : jar)
            QVERIFY2(colourAround(image, mapped(chart, layout, p), Qt::black, 1),
                     qPrintable(QString("%1, %2").arg(p.x()).arg(p.y())));
    const QColor icbm = modelStyles({"ICBM"})[0].colour;
    const double onCurve = 40 * (1 - std::exp(-4.0)) / (1 - std::exp(-8.0));
    QVERIFY(colourAround(image, mapped(chart, layout, {20, onCurve}), icbm, 2));
    QVERIFY(!colourAround(image, mapped(chart, layout, {20, 20}), icbm, 3));
}

void TestComparisonChart::axisTitlesAndLabelsFitAtASmallSize()
{
    ResultsFit fit = flatFit("CCB", 1234.5, false);
    const ComparisonChart chart({fit});
    QImage device(500, 500, QImage::Format_ARGB32);
    QPainter p(&device);
    for (const QSizeF size : {QSizeF(600, 700), QSizeF(420, 190)}) {
        const ComparisonChart::Layout layout = chart.curvesLayout(p, QRectF(QPointF(0, 0), size));
        QVERIFY(layout.tickLabelWidth > 0 && layout.tickLabelWidth <= layout.tickLabelRoom);
        // Every word of the title is drawn, on one line or broken over two.
        QCOMPARE(layout.yTitle.join(' '), QString("CO2-C released (% of added C)"));
        for (const QString& line : layout.yTitle)
            QVERIFY2(QFontMetricsF(QFont(), &device).horizontalAdvance(line) > 0, qPrintable(line));
        QCOMPARE(layout.yTitle.size(), size.height() > 400 ? 1 : 2);
    }
}

void TestComparisonChart::namesAreElidedInTheMiddle()
{
    const QFontMetricsF fm((QFont()));
    const QString cold = "loam with wheat straw, second replicate series at 4 °C";
    const QString warm = "loam with wheat straw, second replicate series at 30 °C";
    const double width = fm.horizontalAdvance(cold) / 2;
    const QString a = ComparisonChart::elided(cold, fm, width);
    const QString b = ComparisonChart::elided(warm, fm, width);
    QVERIFY(a.contains(QChar(0x2026)));
    QVERIFY(a != b);
    QVERIFY(a.startsWith("loam") && a.endsWith("4 °C"));
    QVERIFY(b.endsWith("30 °C"));
    QVERIFY(fm.horizontalAdvance(a) <= width);
}

void TestComparisonChart::fineCurveIsTheModelsSimulation()
{
    test::ResultsFixture fx;
    test::SyntheticTreatment t;
    t.id = 5;
    t.model = "ICBM";
    t.name = "loam";
    t.truth = test::syntheticTruth(t.model);
    QVERIFY(test::makeSyntheticSeries(t, 11, 0.3));
    test::insertSyntheticSubstrate(*DataModule1);
    test::insertSyntheticTreatment(*DataModule1, t);
    engine::FitProblem reference =
        engine::referenceProblem(t.model, t.temp, t.clay, t.silt, t.soc, t.cFom);
    ResultsFit fit;
    fit.model = "ICBM";
    std::vector<double> x;
    for (const engine::VariableParameter& v : reference.variableParameters) {
        test::ResultsFixture::bounded(t.id, "ICBM", QString::fromStdString(v.name), v.minimum,
                                      v.maximum, t.truth.at(v.name));
        fit.parameters.append({QString::fromStdString(v.name), t.truth.at(v.name), 0.01, {}});
        x.push_back(t.truth.at(v.name));
    }
    const QList<QPointF> curve = FitCurve(*DataModule1).onGrid(t.id, fit, 56);
    QCOMPARE(curve.size(), FitCurve::GRID_POINTS);
    QCOMPARE(curve.first().x(), 0.0);
    QCOMPARE(curve.last().x(), 56.0);
    // The engine's own simulation at the same times, from the reference problem.
    reference.observations.clear();
    for (const QPointF& p : curve)
        reference.observations.push_back({p.x(), 0, false});
    const std::vector<double> expected = engine::predictAt(reference, x);
    QCOMPARE(expected.size(), std::size_t(curve.size()));
    for (int i = 0; i < curve.size(); i += 20)
        QVERIFY2(
            test::fuzzyCompare(curve[i].y(), expected[i], 1e-9),
            qPrintable(
                QString("%1: %2 against %3").arg(curve[i].x()).arg(curve[i].y()).arg(expected[i])));

    // A parameter that was not stored: no curve, the chart draws the stored series.
    ResultsFit partial = fit;
    partial.parameters.removeLast();
    QVERIFY(FitCurve(*DataModule1).onGrid(t.id, partial, 56).isEmpty());
    QVERIFY(FitCurve(*DataModule1).onGrid(999, fit, 56).isEmpty());
}

void TestComparisonChart::posteriorHistogramAndPairs()
{
    // Draws of a normal PHUM at a fixed seed (NaN where a draw has no PHUM) and a parameter.
    ResultsPosterior posterior;
    posterior.drawNames = {"k10", "PHUM"};
    std::mt19937_64 rng(7);
    std::normal_distribution<double> phum(0.3, 0.02), k10(0.05, 0.005);
    for (int i = 0; i < 400; ++i)
        posterior.draws.append({k10(rng), i % 50 == 0 ? qQNaN() : phum(rng)});
    posterior.phum = ResultsEstimate{"PHUM", 0.3, Interval{0.26, 0.34}, 1.0, 400.0};
    const PosteriorChart chart(posterior);
    QCOMPARE(chart.drawsOf("PHUM").size(), 392);
    QVERIFY(!chart.has("k12"));
    // Counts in equal bins, the last closed; values outside are not counted.
    QCOMPARE(PosteriorChart::histogram({0, 0.1, 0.5, 0.99, 1, 1.5, -0.1}, 4, 0, 1),
             QList<int>({2, 0, 1, 2}));
    QCOMPARE(PosteriorChart::binsFor(392), 20);
    // About 95 % of the draws between the interval's ends (a normal's ±2 sd).
    int inside = 0;
    for (double v : chart.drawsOf("PHUM"))
        inside += v >= 0.26 && v <= 0.34;
    QVERIFY(inside > 0.9 * 392);
    const QColor colour = modelStyles({"CCB"})[0].colour;
    const QImage image = render([&](QPainter& p, const QRectF& a) {
        chart.paintHistogram(p, a, "PHUM", colour, "PHUM of CCB");
    });
    // Bars in the colour: tall beside the median (drawn over the middle), few at the edges.
    const auto columnInk = [&](int x) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            n += near(image.pixelColor(x, y), colour, 20);
        return n;
    };
    // Summed over a band, so that a bar's edge does not decide.
    const auto bandInk = [&](double from, double to) {
        int n = 0;
        for (int x = int(image.width() * from); x < int(image.width() * to); ++x)
            n += columnInk(x);
        return n;
    };
    const int middle = bandInk(0.35, 0.45), edge = bandInk(0.0, 0.1);
    QVERIFY2(middle > 3 * std::max(1, edge), qPrintable(QString("%1 %2").arg(middle).arg(edge)));
    const QImage pairs =
        render([&](QPainter& p, const QRectF& a) { chart.paintPairs(p, a, colour); }, {400, 400});
    int inked = 0;
    for (int y = 0; y < pairs.height(); ++y)
        for (int x = 0; x < pairs.width(); ++x)
            inked += pairs.pixelColor(x, y).lightness() < 230;
    QVERIFY(inked > 500);
}

QTEST_MAIN(TestComparisonChart)
#include "test_comparisonchart.moc"
