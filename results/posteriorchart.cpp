// Histograms and pairs plots of posterior draws, in points of the painter's device as the other
// charts are, so that the window and the PDF page show the same proportions.
#include "results/posteriorchart.h"

#include "core/numberformat.h"
#include "results/comparisonchart.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

constexpr double LABEL_SIZE = 7.5; // points

double pointSize(const QPainter& painter)
{
    return chartPointSize(painter);
}

QFont labelFont(const QPainter& painter)
{
    return chartFont(painter, LABEL_SIZE);
}

// `values` must not be empty, because both ends are dereferenced: paintHistogram() returns first
// when there are no draws, and paintPairs() keeps only names that has() accepts. Equal values are
// spread by half their size to each side, so that the callers can divide by hi - lo. Draws all at
// 4 give 2 to 6, and draws all at 0 still give a range 1e-12 wide.
std::pair<double, double> rangeOf(const QList<double>& values)
{
    const auto [lo, hi] = std::minmax_element(values.cbegin(), values.cend());
    double a = *lo, b = *hi;
    if (!(b > a)) {
        a -= 0.5 * std::max(1e-12, std::abs(a));
        b += 0.5 * std::max(1e-12, std::abs(b));
    }
    return {a, b};
}

/// Bars of `values` in `plot`, scaled to the tallest.
void drawBars(QPainter& painter, const QRectF& plot, const QList<double>& values, double lo,
              double hi, const QColor& colour)
{
    const QList<int> counts =
        PosteriorChart::histogram(values, PosteriorChart::binsFor(int(values.size())), lo, hi);
    // Kept at 1 or more, so that a histogram that counted nothing draws flat bars instead of
    // dividing by zero. With a tallest bin of 20, a bin of 5 reaches a quarter of the plot's
    // height.
    const int tallest = std::max(1, *std::max_element(counts.cbegin(), counts.cend()));
    const double width = plot.width() / counts.size();
    painter.setPen(QPen(colour.darker(130), 0));
    painter.setBrush(colour);
    for (qsizetype i = 0; i < counts.size(); ++i) {
        const double h = plot.height() * counts[i] / tallest;
        painter.drawRect(QRectF(plot.left() + i * width, plot.bottom() - h, width, h));
    }
}

} // namespace

// An unknown name and a column without a finite number both give an empty list, which is what
// has() tests. Short rows and non-finite values are dropped, so the result may be shorter than the
// stored draws and index i of two columns need not be the same draw; paintPairs() goes back to the
// rows for that reason.
QList<double> PosteriorChart::drawsOf(const QString& name) const
{
    QList<double> values;
    const qsizetype column = m_posterior.drawNames.indexOf(name);
    if (column < 0)
        return values;
    for (const QList<double>& row : m_posterior.draws)
        if (column < row.size() && std::isfinite(row[column]))
            values << row[column];
    return values;
}

// Values must be finite, as drawsOf() delivers them, because the bin comes from a conversion to
// int. Fewer than one bin is raised to one, and an empty or reversed range gives all zeros; values
// outside the range are not counted.
QList<int> PosteriorChart::histogram(const QList<double>& values, int bins, double lo, double hi)
{
    QList<int> counts(std::max(1, bins), 0);
    if (!(hi > lo))
        return counts;
    for (double v : values) {
        if (v < lo || v > hi)
            continue;
        // The minimum closes the last bin: over 0 to 10 with 5 bins, 4 falls in bin 2, while 10
        // works out as 5 and is put back into bin 4.
        const int bin = std::min(int(counts.size()) - 1, int((v - lo) / (hi - lo) * counts.size()));
        ++counts[bin];
    }
    return counts;
}

int PosteriorChart::binsFor(int draws)
{
    // 50 draws give a root of 7 and are raised to 8 bins, 1000 draws give 32, and from 1600 draws
    // on the count stays at 40.
    return std::clamp(int(std::lround(std::sqrt(double(std::max(draws, 0))))), 8, 40);
}

void PosteriorChart::paintHistogram(QPainter& painter, const QRectF& area, const QString& name,
                                    const QColor& colour, const QString& title) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont(painter);
    painter.setFont(font);
    const double line = QFontMetricsF(font, painter.device()).height();
    const double pt = pointSize(painter);
    painter.setPen(Qt::black);
    painter.drawText(
        QRectF(area.left(), area.top(), area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(font, painter.device()).elidedText(title, Qt::ElideMiddle, area.width()));
    // The title takes the first line of text and the range labels the space below the plot, 1.4
    // lines high. The lower limit of 1 keeps the plot's width and height positive in an area too
    // small for its text.
    const QRectF plot(area.left() + line * 0.3, area.top() + line * 1.2,
                      std::max(1.0, area.width() - line * 0.6),
                      std::max(1.0, area.height() - line * 2.6));
    const QList<double> values = drawsOf(name);
    if (values.isEmpty()) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("no draws"));
        painter.restore();
        return;
    }
    const auto [lo, hi] = rangeOf(values);
    drawBars(painter, plot, values, lo, hi, colour);
    const auto x = [&](double v) { return plot.left() + (v - lo) / (hi - lo) * plot.width(); };
    // The stored estimate: median and central 95 % interval.
    std::optional<ResultsEstimate> estimate =
        name == QLatin1String("PHUM") ? m_posterior.phum : std::nullopt;
    // PHUM is stored apart from the parameters, hence the separate start value above. Without an
    // entry of this name the bars are drawn with no median or interval lines.
    for (const ResultsEstimate& e : m_posterior.parameters)
        if (e.name == name)
            estimate = e;
    if (estimate) {
        painter.setPen(QPen(Qt::black, 1.2 * pt));
        painter.drawLine(QPointF(x(estimate->median), plot.top()),
                         QPointF(x(estimate->median), plot.bottom()));
        painter.setPen(QPen(Qt::black, 0.8 * pt, Qt::DashLine));
        for (double v : {estimate->interval.lower, estimate->interval.upper})
            painter.drawLine(QPointF(x(v), plot.top()), QPointF(x(v), plot.bottom()));
    }
    painter.setPen(QPen(Qt::black, 0.6 * pt));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawText(QRectF(plot.left(), plot.bottom() + line * 0.1, plot.width(), line),
                     Qt::AlignLeft | Qt::AlignTop, readableNumber(lo));
    painter.drawText(QRectF(plot.left(), plot.bottom() + line * 0.1, plot.width(), line),
                     Qt::AlignRight | Qt::AlignTop, readableNumber(hi));
    painter.restore();
}

void PosteriorChart::paintPairs(QPainter& painter, const QRectF& area, const QColor& colour) const
{
    QStringList names;
    for (const ResultsEstimate& e : m_posterior.parameters)
        if (has(e.name))
            names << e.name;
    // Without usable parameter estimates the column names stand in, less PHUM, which is not a
    // fitted parameter. Both lists pass through has(), so rangeOf() below gets at least one value
    // per name and the later indexOf() calls find their columns.
    if (names.isEmpty())
        for (const QString& n : m_posterior.drawNames)
            if (n != QLatin1String("PHUM") && has(n))
                names << n;
    const qsizetype n = names.size();
    // Must come before the cell size, which divides by n, and before save(), so that leaving here
    // needs no restore().
    if (n == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont(painter);
    painter.setFont(font);
    const double line = QFontMetricsF(font, painter.device()).height();
    const double pt = pointSize(painter);
    const double cell = std::min(area.width(), area.height()) / n;
    // One range per parameter, shared by its histogram on the diagonal and by the scatters in its
    // column (as x) and row (as y), so the scales agree across the grid.
    QList<std::pair<double, double>> ranges;
    for (const QString& name : names)
        ranges << rangeOf(drawsOf(name));
    const qsizetype columns = m_posterior.drawNames.size();
    for (qsizetype r = 0; r < n; ++r)
        for (qsizetype c = 0; c <= r; ++c) {
            const QRectF box(area.left() + c * cell, area.top() + r * cell, cell, cell);
            const QRectF plot = box.adjusted(line * 0.3, line * 0.3, -line * 0.3, -line * 1.2);
            painter.setPen(QPen(Qt::gray, 0.5 * pt));
            // The previous cell leaves its bar or dot brush set, which would fill this frame.
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(plot);
            if (r == c) {
                drawBars(painter, plot, drawsOf(names[r]), ranges[r].first, ranges[r].second,
                         colour);
                painter.setPen(Qt::black);
                painter.drawText(QRectF(box.left(), plot.bottom(), box.width(), line * 1.2),
                                 Qt::AlignCenter, names[r]);
                continue;
            }
            const qsizetype xi = m_posterior.drawNames.indexOf(names[c]);
            const qsizetype yi = m_posterior.drawNames.indexOf(names[r]);
            painter.setPen(Qt::NoPen);
            QColor dot = colour;
            dot.setAlphaF(0.35f);
            painter.setBrush(dot);
            for (const QList<double>& row : m_posterior.draws) {
                // Both coordinates have to come from the same row, so a draw with either one
                // missing or not finite is left out whole.
                if (row.size() < columns || !std::isfinite(row[xi]) || !std::isfinite(row[yi]))
                    continue;
                const double x = plot.left() + (row[xi] - ranges[c].first) /
                                                   (ranges[c].second - ranges[c].first) *
                                                   plot.width();
                // Device y grows downwards, so the value is measured up from the bottom edge.
                const double y = plot.bottom() - (row[yi] - ranges[r].first) /
                                                     (ranges[r].second - ranges[r].first) *
                                                     plot.height();
                painter.drawEllipse(QPointF(x, y), 1.1 * pt, 1.1 * pt);
            }
        }
    painter.restore();
}

} // namespace tarno
