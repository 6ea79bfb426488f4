// Painting the comparison: axes with round ticks, the curves, lines and markers of modelStyles,
// the legend and the residual plot; and the joint fit of a group of treatments on the same axes.
// Sizes are given in points and turned into the painter's device units, so a PDF page, a PNG, an
// SVG and the window show the same proportions.
#include "results/comparisonchart.h"

#include "core/numberformat.h"
#include "results/modelstyle.h"

#include <QFontMetricsF>
#include <QMap>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace tarno {

double chartPointSize(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return device ? device->logicalDpiY() / 72.0 : 96.0 / 72.0;
}

QFont chartFont(const QPainter& painter, double points)
{
    QFont font = painter.font();
    // A pixel size, not a point size: the device's own resolution is already in
    // chartPointSize().
    font.setPixelSize(std::max(1, int(std::lround(points * chartPointSize(painter)))));
    // Whatever the text before the chart was set in.
    font.setBold(false);
    // No ligatures, so that the titles copied out of a PDF read as typed.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

namespace {

const QString TIME_TITLE = QStringLiteral("time (days)");
const QString RELEASED_TITLE = QStringLiteral("CO2-C released (% of added C)");
const QString RESIDUAL_TITLE = QStringLiteral("residual");
const QString OBSERVED_NAME = QStringLiteral("observed");
const QString JOINT_NAME = QStringLiteral("joint fit");
const QString SEPARATE_NAME = QStringLiteral("own fit");
const QString FLAGGED_SUFFIX = QStringLiteral(" (flagged)");
// A legend entry's name takes at most this share of the chart's width.
constexpr double LEGEND_NAME_SHARE = 0.4;
// In points.
constexpr double LABEL_SIZE = 8;
constexpr double CURVE_WIDTH = 1.3;
constexpr double RESIDUAL_WIDTH = 0.9;
constexpr double GRID_WIDTH = 0.4;
constexpr double MARKER_SIZE = 5;
constexpr double OBSERVED_SIZE = 5.5;
// About this many markers along each curve: enough to tell the models apart without colour,
// few enough not to hide the curve.
constexpr int MARKERS_PER_CURVE = 6;
const QColor GRID_COLOUR(0xDD, 0xDD, 0xDD);

double pointSize(const QPainter& painter)
{
    return chartPointSize(painter);
}

QFont labelFont(const QPainter& painter)
{
    return chartFont(painter, LABEL_SIZE);
}

/// Maps data onto a plot rectangle.
struct Frame
{
    QRectF plot;
    ComparisonChart::Axis x, y;

    QPointF map(const QPointF& p) const
    {
        return {plot.left() + (p.x() - x.min) / (x.max - x.min) * plot.width(),
                plot.bottom() - (p.y() - y.min) / (y.max - y.min) * plot.height()};
    }
};

/// The title broken at the space nearest its middle when it is longer than `room`.
QStringList titleLines(const QString& title, const QFontMetricsF& fm, double room)
{
    if (fm.horizontalAdvance(title) <= room)
        return {title};
    int best = -1;
    for (int i = 0; i < title.size(); ++i)
        if (title[i] == QLatin1Char(' ') &&
            (best < 0 || std::abs(i - title.size() / 2) < std::abs(best - title.size() / 2)))
            best = i;
    if (best < 0)
        return {title};
    return {title.left(best), title.mid(best + 1)};
}

/// The plot rectangle left inside `area` by the axes' labels and titles, and `bottomExtra`
/// below them, with the vertical title's lines and the widest tick label.
ComparisonChart::Layout plotLayout(const QPainter& painter, const QRectF& area,
                                   const ComparisonChart::Axis& y, const QString& yTitle,
                                   double bottomExtra)
{
    const QFontMetricsF fm(labelFont(painter), painter.device());
    ComparisonChart::Layout layout;
    for (double t : y.ticks())
        layout.tickLabelWidth = std::max(
            layout.tickLabelWidth, fm.horizontalAdvance(ComparisonChart::tickText(t, y.step)));
    const double line = fm.height();
    const double bottom = line * 2.4 + bottomExtra;
    const double height = std::max(1.0, area.height() - bottom - line * 0.6);
    // The title may reach a little beyond the plot's ends, into the margins above and below.
    layout.yTitleRoom = height + line;
    layout.yTitle = titleLines(yTitle, fm, layout.yTitleRoom);
    const double titles = line * (0.3 + 1.05 * layout.yTitle.size());
    layout.tickLabelRoom = layout.tickLabelWidth + line * 0.4;
    const double left = titles + layout.tickLabelRoom;
    layout.plot = QRectF(area.left() + left, area.top() + line * 0.6,
                         std::max(1.0, area.width() - left - line * 1.2), height);
    return layout;
}

/// Grid, frame, tick labels and titles; the vertical title centred on `titleX`.
void drawAxes(QPainter& painter, const Frame& f, const QString& xTitle, const QStringList& yTitle,
              double titleLeft)
{
    const double pt = pointSize(painter);
    const QFont font = labelFont(painter);
    painter.setFont(font);
    const QFontMetricsF fm(font, painter.device());
    const double line = fm.height();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(GRID_COLOUR, GRID_WIDTH * pt));
    for (double t : f.x.ticks())
        painter.drawLine(f.map({t, f.y.min}), f.map({t, f.y.max}));
    for (double t : f.y.ticks())
        painter.drawLine(f.map({f.x.min, t}), f.map({f.x.max, t}));
    painter.setPen(QPen(Qt::black, GRID_WIDTH * 1.5 * pt));
    painter.drawRect(f.plot);
    for (double t : f.x.ticks()) {
        const QPointF at = f.map({t, f.y.min});
        painter.drawText(QRectF(at.x() - 4 * line, at.y() + line * 0.15, 8 * line, line),
                         Qt::AlignHCenter | Qt::AlignTop, ComparisonChart::tickText(t, f.x.step));
    }
    for (double t : f.y.ticks()) {
        const QPointF at = f.map({f.x.min, t});
        painter.drawText(
            QRectF(at.x() - 10 * line - line * 0.3, at.y() - line / 2, 10 * line, line),
            Qt::AlignRight | Qt::AlignVCenter, ComparisonChart::tickText(t, f.y.step));
    }
    painter.drawText(QRectF(f.plot.left(), f.plot.bottom() + line * 1.2, f.plot.width(), line),
                     Qt::AlignHCenter | Qt::AlignTop, xTitle);
    painter.save();
    // Read from the bottom up, beside the tick labels; a second line nearer the plot.
    for (qsizetype i = 0; i < yTitle.size(); ++i) {
        painter.save();
        painter.translate(titleLeft + line * (0.65 + 1.05 * i), f.plot.center().y());
        painter.rotate(-90);
        painter.drawText(
            QRectF(-f.plot.height() / 2 - 4 * line, -line / 2, f.plot.height() + 8 * line, line),
            Qt::AlignCenter, yTitle[i]);
        painter.restore();
    }
    painter.restore();
}

/// One entry of a legend: a line sample (when `line` is not Qt::NoPen), a marker (when `size`
/// is above 0), and the name.
struct LegendEntry
{
    QString name;
    ModelStyle style;
    bool line = true;          ///< a line sample in the style's pen
    double size = MARKER_SIZE; ///< the marker's, in points; 0 for none
    double width = 0;          ///< device units, set by Legend
};

/// A legend flowing in centred rows below a plot; its height is known before the plot is
/// placed.
class Legend
{
public:
    Legend(const QPainter& painter, QList<LegendEntry> entries, double maxWidth)
        : m_font(labelFont(painter)), m_line(QFontMetricsF(m_font, painter.device()).height())
    {
        const QFontMetricsF fm(m_font, painter.device());
        double used = 0;
        for (LegendEntry& e : entries) {
            e.name = ComparisonChart::elided(e.name, fm, maxWidth * LEGEND_NAME_SHARE);
            m_names << e.name;
            e.width = sample() + fm.horizontalAdvance(e.name) + m_line;
            if (m_rows.isEmpty() || used + e.width > maxWidth * 0.95) {
                m_rows.append(QList<LegendEntry>());
                used = 0;
            }
            m_rows.last() << e;
            used += e.width;
        }
    }
    double height() const { return m_rows.size() * m_line * 1.25; }
    const QStringList& names() const { return m_names; }

    /// Draws the rows from `top`, centred on `centreX`.
    void paint(QPainter& painter, double centreX, double top) const
    {
        const double pt = pointSize(painter);
        painter.setFont(m_font);
        double y = top;
        for (const QList<LegendEntry>& row : m_rows) {
            double width = 0;
            for (const LegendEntry& e : row)
                width += e.width;
            double x = centreX - width / 2;
            const double middle = y + m_line * 0.6;
            for (const LegendEntry& e : row) {
                if (e.line) {
                    painter.setPen(e.style.pen(CURVE_WIDTH * pt));
                    painter.drawLine(QPointF(x + m_line * 0.2, middle),
                                     QPointF(x + sample() - m_line * 0.2, middle));
                }
                if (e.size > 0)
                    drawMarker(painter, e.style.marker, QPointF(x + sample() / 2, middle),
                               e.size * pt, e.style.colour, Qt::white, e.style.hollow);
                painter.setPen(Qt::black);
                painter.drawText(QRectF(x + sample(), y, e.width - sample(), m_line * 1.2),
                                 Qt::AlignLeft | Qt::AlignVCenter, e.name);
                x += e.width;
            }
            y += m_line * 1.25;
        }
    }

private:
    double sample() const { return 2.8 * m_line; }

    QFont m_font;
    double m_line = 0;
    QList<QList<LegendEntry>> m_rows;
    QStringList m_names;
};

/// The released-carbon axis from 0 (or below) over `points`, 5 % beyond their extremes.
ComparisonChart::Axis releasedAxisOver(const QList<QPointF>& points)
{
    double lowY = 0, highY = 0;
    for (const QPointF& p : points) {
        lowY = std::min(lowY, p.y());
        highY = std::max(highY, p.y());
    }
    const double margin = 0.05 * std::max(highY - lowY, 1e-9);
    return ComparisonChart::niceAxis(lowY < 0 ? lowY - margin : 0, highY + margin, 6);
}

/// The time axis from 0 over `points`.
ComparisonChart::Axis timeAxisOver(const QList<QPointF>& points)
{
    double lastTime = 0;
    for (const QPointF& p : points)
        lastTime = std::max(lastTime, p.x());
    return ComparisonChart::niceAxis(0, lastTime > 0 ? lastTime : 1, 8);
}

} // namespace

QList<double> ComparisonChart::Axis::ticks() const
{
    QList<double> result;
    const int n = int(std::lround((max - min) / step));
    for (int i = 0; i <= n && i <= 100; ++i)
        result << min + i * step;
    return result;
}

ComparisonChart::Axis ComparisonChart::niceAxis(double lo, double hi, int intervals)
{
    if (!(hi > lo))
        hi = lo + 1;
    const double raw = (hi - lo) / std::max(1, intervals);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normalised = raw / magnitude;
    const double factor = normalised < 1.5 ? 1 : normalised < 3 ? 2 : normalised < 7 ? 5 : 10;
    Axis axis;
    axis.step = factor * magnitude;
    // Values a rounding error beyond a tick do not take a step of their own.
    axis.min = std::floor(lo / axis.step + 1e-9) * axis.step;
    axis.max = std::ceil(hi / axis.step - 1e-9) * axis.step;
    return axis;
}

QString ComparisonChart::tickText(double value, double step)
{
    const double rounded = std::round(value / step) * step;
    return readableNumber(std::abs(rounded) < step * 1e-6 ? 0.0 : rounded, 6);
}

QString ComparisonChart::elided(const QString& text, const QFontMetricsF& metrics, double width)
{
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

ComparisonChart::ComparisonChart(const Data& data) : m_data(data)
{
    QList<QPointF> all;
    double largestResidual = 0;
    if (!data.jars.isEmpty()) {
        for (const QList<QPointF>& jar : data.jars)
            m_observed << jar;
    } else {
        // Every model's check run carries the observations it was fitted to; a model fitted to
        // a shorter series carries fewer, so the points are gathered over all of them.
        QMap<double, double> observed;
        for (const ResultsFit& fit : data.fits)
            for (const QPointF& p : fit.observed)
                if (!observed.contains(p.x()))
                    observed.insert(p.x(), p.y());
        for (auto it = observed.cbegin(); it != observed.cend(); ++it)
            m_observed << QPointF(it.key(), it.value());
    }
    all << m_observed;
    for (const ResultsFit& fit : data.fits) {
        all << curveOf(fit);
        for (const QPointF& p : fit.residuals)
            largestResidual = std::max(largestResidual, std::abs(p.y()));
    }
    // The time axis spans the whole series from the start of the incubation, in both plots.
    m_time = timeAxisOver(all);
    m_released = releasedAxisOver(all);
    // Symmetric about zero with a single tick each side: the plot is short, and what it shows
    // is whether the residuals run in a pattern, not their values.
    const double r = largestResidual > 0 ? 1.1 * largestResidual : 1;
    const Axis half = niceAxis(0, r, 1);
    m_residual = {-half.max, half.max, half.max};
}

QList<QPointF> ComparisonChart::curveOf(const ResultsFit& fit) const
{
    const auto curve = m_data.curves.constFind(fit.model);
    return curve != m_data.curves.cend() && !curve->isEmpty() ? *curve : fit.predicted;
}

QList<QPointF> ComparisonChart::observedPoints() const
{
    return m_observed;
}

namespace {

/// The style a fit is drawn in: its model's, or the flagged variant of it.
QList<ModelStyle> fitStyles(const QList<ResultsFit>& fits)
{
    QStringList models;
    for (const ResultsFit& fit : fits)
        models << fit.model;
    QList<ModelStyle> styles = modelStyles(models);
    for (qsizetype i = 0; i < fits.size(); ++i)
        if (fits[i].flags.doubtful())
            styles[i] = flaggedStyle(styles[i]);
    return styles;
}

QPolygonF mapped(const Frame& f, const QList<QPointF>& points)
{
    QPolygonF polygon;
    for (const QPointF& p : points)
        polygon << f.map(p);
    return polygon;
}

} // namespace

QStringList ComparisonChart::legendNames() const
{
    QStringList names;
    if (!m_observed.isEmpty())
        names << (m_data.jars.size() > 1
                      ? OBSERVED_NAME + QStringLiteral(", %1 jars").arg(m_data.jars.size())
                      : OBSERVED_NAME);
    for (const ResultsFit& fit : m_data.fits)
        names << fit.model + (fit.flags.doubtful() ? FLAGGED_SUFFIX : QString());
    return names;
}

namespace {

QList<LegendEntry> comparisonLegend(const QStringList& names, bool observed,
                                    const QList<ModelStyle>& styles)
{
    QList<LegendEntry> entries;
    qsizetype n = 0;
    if (observed)
        entries.append(
            {names[n++], {observedColour(), MarkerShape::Circle, {}, false}, false, OBSERVED_SIZE});
    for (const ModelStyle& style : styles)
        entries.append({names[n++], style});
    return entries;
}

} // namespace

ComparisonChart::Layout ComparisonChart::curvesLayout(const QPainter& painter,
                                                      const QRectF& area) const
{
    const Legend legend(
        painter, comparisonLegend(legendNames(), !m_observed.isEmpty(), fitStyles(m_data.fits)),
        area.width());
    Layout layout = plotLayout(painter, area, m_released, RELEASED_TITLE, legend.height());
    layout.legend = legend.names();
    return layout;
}

void ComparisonChart::paint(QPainter& painter, const QRectF& area) const
{
    const double curves = area.height() * 0.74;
    paintCurves(painter, QRectF(area.left(), area.top(), area.width(), curves));
    paintResiduals(painter,
                   QRectF(area.left(), area.top() + curves, area.width(), area.height() - curves));
}

void ComparisonChart::paintCurves(QPainter& painter, const QRectF& area) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double pt = pointSize(painter);
    const double line = QFontMetricsF(labelFont(painter), painter.device()).height();
    const QList<ModelStyle> styles = fitStyles(m_data.fits);
    const Legend legend(painter, comparisonLegend(legendNames(), !m_observed.isEmpty(), styles),
                        area.width());
    const Layout layout = plotLayout(painter, area, m_released, RELEASED_TITLE, legend.height());
    Frame f{layout.plot, m_time, m_released};
    drawAxes(painter, f, TIME_TITLE, layout.yTitle, area.left());

    painter.save();
    painter.setClipRect(f.plot.adjusted(-pt, -pt, pt, pt));
    // Flagged fits first, so that the trusted curves lie on top of them.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < m_data.fits.size(); ++i)
        if (m_data.fits[i].flags.doubtful())
            order << i;
    for (qsizetype i = 0; i < m_data.fits.size(); ++i)
        if (!m_data.fits[i].flags.doubtful())
            order << i;
    for (qsizetype i : order) {
        const QPolygonF curve = mapped(f, curveOf(m_data.fits[i]));
        if (curve.isEmpty())
            continue;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(styles[i].pen(CURVE_WIDTH * pt));
        painter.drawPolyline(curve);
        // Markers spread along the curve, each model starting at a different place, so that
        // curves lying on one another still show every model's shape.
        const double every = std::max(1.0, double(curve.size()) / MARKERS_PER_CURVE);
        for (double at = every * (0.2 + 0.6 * double(i % 7) / 7); at < curve.size(); at += every)
            drawMarker(painter, styles[i].marker, curve[int(at)], MARKER_SIZE * pt,
                       styles[i].colour, Qt::white, styles[i].hollow);
    }
    // Last, so the points lie on top of every curve: every jar's.
    for (const QPointF& p : m_observed)
        drawMarker(painter, MarkerShape::Circle, f.map(p), OBSERVED_SIZE * pt, observedColour(),
                   Qt::white);
    painter.restore();

    legend.paint(painter, f.plot.center().x(), f.plot.bottom() + line * 2.4);
    painter.restore();
}

void ComparisonChart::paintResiduals(QPainter& painter, const QRectF& area) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double pt = pointSize(painter);
    const QList<ModelStyle> styles = fitStyles(m_data.fits);

    // The same left edge as the curves above, whose labels are the wider ones, so that a
    // residual lies below its point.
    const Layout above = plotLayout(painter, area, m_released, RELEASED_TITLE, 0);
    const Layout own = plotLayout(painter, area, m_residual, RESIDUAL_TITLE, 0);
    Frame f{QRectF(above.plot.left(), own.plot.top(), above.plot.width(), own.plot.height()),
            m_time, m_residual};
    drawAxes(painter, f, TIME_TITLE, own.yTitle,
             area.left() + (above.plot.left() - own.plot.left()));

    painter.save();
    painter.setClipRect(f.plot.adjusted(-pt, -pt, pt, pt));
    painter.setPen(QPen(Qt::gray, RESIDUAL_WIDTH * pt, Qt::DashLine));
    painter.drawLine(f.map({f.x.min, 0}), f.map({f.x.max, 0}));
    for (qsizetype i = 0; i < m_data.fits.size(); ++i) {
        const QPolygonF points = mapped(f, m_data.fits[i].residuals);
        if (points.isEmpty())
            continue;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(styles[i].pen(RESIDUAL_WIDTH * pt));
        painter.drawPolyline(points);
        for (const QPointF& p : points)
            drawMarker(painter, styles[i].marker, p, MARKER_SIZE * 0.7 * pt, styles[i].colour,
                       Qt::white, styles[i].hollow);
    }
    painter.restore();
    painter.restore();
}

GroupChart::GroupChart(const QList<Series>& series) : m_series(series)
{
    QList<QPointF> all;
    for (const Series& s : series) {
        all << s.joint << s.separate;
        for (const QList<QPointF>& jar : s.observed)
            all << jar;
    }
    m_time = timeAxisOver(all);
    m_released = releasedAxisOver(all);
}

QList<ModelStyle> GroupChart::styles() const
{
    QList<std::optional<double>> temperatures;
    for (const Series& s : m_series)
        temperatures << s.temperature;
    return temperatureStyles(temperatures);
}

void GroupChart::paint(QPainter& painter, const QRectF& area) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double pt = pointSize(painter);
    const double line = QFontMetricsF(labelFont(painter), painter.device()).height();
    const QList<ModelStyle> styles = this->styles();

    QList<LegendEntry> entries;
    for (qsizetype i = 0; i < m_series.size(); ++i)
        entries.append({m_series[i].name, styles[i]});
    entries.append({JOINT_NAME, {Qt::black, MarkerShape::Circle, {}, false}, true, 0});
    entries.append({SEPARATE_NAME, {Qt::black, MarkerShape::Circle, {4, 2}, false}, true, 0});
    const Legend legend(painter, entries, area.width());

    const ComparisonChart::Layout layout =
        plotLayout(painter, area, m_released, RELEASED_TITLE, legend.height());
    Frame f{layout.plot, m_time, m_released};
    drawAxes(painter, f, TIME_TITLE, layout.yTitle, area.left());

    painter.save();
    painter.setClipRect(f.plot.adjusted(-pt, -pt, pt, pt));
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        ModelStyle own = styles[i];
        own.dashes = {4, 2};
        painter.setPen(own.pen(RESIDUAL_WIDTH * pt));
        painter.drawPolyline(mapped(f, m_series[i].separate));
        painter.setPen(styles[i].pen(CURVE_WIDTH * pt));
        painter.drawPolyline(mapped(f, m_series[i].joint));
    }
    // Last, so the points lie on top of every curve: each jar in its treatment's marker.
    for (qsizetype i = 0; i < m_series.size(); ++i)
        for (const QList<QPointF>& jar : m_series[i].observed)
            for (const QPointF& p : jar)
                drawMarker(painter, styles[i].marker, f.map(p), MARKER_SIZE * pt, styles[i].colour,
                           Qt::white);
    painter.restore();

    legend.paint(painter, f.plot.center().x(), f.plot.bottom() + line * 2.4);
    painter.restore();
}

} // namespace tarno
