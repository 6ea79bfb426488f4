// The palettes, dash patterns and the marker painter. The model palette is Okabe & Ito's without
// black (kept for the observations), with Tol's wine for CTOOL: their darkened yellow fell onto
// CENTURY's vermillion under simulated deuteranopia and protanopia (Machado et al. 2009).
#include "results/modelstyle.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tarno {
namespace {

using Dashes = QList<qreal>;

// Decides how curves and markers look and paints the markers. modelStyles() takes a model's style
// from KNOWN or, for other names, from OTHERS; temperatureStyles() ranks treatments by temperature
// and colours them along plasma(); flaggedStyle() derives a paler variant of a given style. The
// styles then serve ModelStyle::pen() for lines and drawMarker() for points, which markerImage()
// also uses. The tables are constant, so the results depend on the arguments alone.
const QList<std::pair<QString, ModelStyle>> KNOWN = {
    {QStringLiteral("ICBM"), {QColor(0xE6, 0x9F, 0x00), MarkerShape::Circle, {}}},
    {QStringLiteral("YASSO"), {QColor(0x56, 0xB4, 0xE9), MarkerShape::Square, Dashes{6, 2}}},
    {QStringLiteral("CCB"), {QColor(0x00, 0x9E, 0x73), MarkerShape::TriangleUp, Dashes{1, 1.5}}},
    {QStringLiteral("CTOOL"),
     {QColor(0x88, 0x22, 0x55), MarkerShape::Diamond, Dashes{6, 1.5, 1, 1.5}}},
    {QStringLiteral("ROTHC"),
     {QColor(0x00, 0x72, 0xB2), MarkerShape::TriangleDown, Dashes{10, 2.5}}},
    {QStringLiteral("CENTURY"),
     {QColor(0xD5, 0x5E, 0x00), MarkerShape::Cross, Dashes{6, 1.5, 1, 1.5, 1, 1.5}}},
    {QStringLiteral("CNP"), {QColor(0xCC, 0x79, 0xA7), MarkerShape::Star, Dashes{3, 1.5}}}};
const QList<ModelStyle> OTHERS = {
    {QColor(0x66, 0x66, 0x66), MarkerShape::Circle, Dashes{2, 2}},
    {QColor(0x88, 0x44, 0x99), MarkerShape::Square, Dashes{8, 2, 2, 2}},
    {QColor(0x99, 0x33, 0x33), MarkerShape::TriangleUp, Dashes{4, 4}},
    {QColor(0x33, 0x66, 0x33), MarkerShape::Diamond, Dashes{12, 2}}};
// Marker shapes by temperature rank; the eighth rank starts again at the circle.
const QList<MarkerShape> SHAPES = {
    MarkerShape::Circle,       MarkerShape::Square, MarkerShape::TriangleUp, MarkerShape::Diamond,
    MarkerShape::TriangleDown, MarkerShape::Cross,  MarkerShape::Star};
// Plasma (van der Walt & Smith's perceptually uniform map) from 0 to 0.8: its last fifth is a
// pale yellow that vanishes on white paper.
const QList<QColor> PLASMA = {QColor(0x0D, 0x08, 0x87), QColor(0x6A, 0x00, 0xA8),
                              QColor(0xB1, 0x2A, 0x90), QColor(0xE1, 0x64, 0x62),
                              QColor(0xFC, 0xA6, 0x36)};

QColor plasma(double t)
{
    // Scales t to the four steps between the five colours: 0.3 becomes 1.2, a fifth of the way
    // from the second colour to the third.
    t = std::clamp(t, 0.0, 1.0) * (PLASMA.size() - 1);
    // The cap keeps i + 1 inside the list. For t = 1 the scaled value is 4, so i is 3 and f is 1,
    // which gives exactly the last colour.
    const int i = std::min(int(t), int(PLASMA.size()) - 2);
    const double f = t - i;
    const QColor& a = PLASMA[i];
    const QColor& b = PLASMA[i + 1];
    return QColor::fromRgbF(float(a.redF() + f * (b.redF() - a.redF())),
                            float(a.greenF() + f * (b.greenF() - a.greenF())),
                            float(a.blueF() + f * (b.blueF() - a.blueF())));
}

} // namespace

QPen ModelStyle::pen(double width) const
{
    QPen pen(colour, width);
    // Qt's default square cap lengthens each dash by half a pen width at both ends. The pattern 1,
    // 1.5 would then show dashes of 2 and gaps of 0.5.
    pen.setCapStyle(Qt::FlatCap);
    // An empty pattern stands for a solid line, which the pen already draws. Dash lengths count in
    // pen widths, so the pattern grows with the line.
    if (!dashes.isEmpty())
        pen.setDashPattern(dashes);
    return pen;
}

QList<ModelStyle> modelStyles(const QStringList& models)
{
    QList<ModelStyle> styles;
    // Counts only the names not in KNOWN, so such a model's style depends on its place among them:
    // in ICBM, A, B the model A gets the first of OTHERS and B the second. The fifth unknown name
    // starts again at the first.
    int other = 0;
    for (const QString& model : models) {
        // The name must match exactly, including its case.
        auto known = std::find_if(KNOWN.begin(), KNOWN.end(),
                                  [&](const auto& entry) { return entry.first == model; });
        if (known != KNOWN.end())
            styles << known->second;
        else
            styles << OTHERS[other++ % OTHERS.size()];
    }
    return styles;
}

ModelStyle flaggedStyle(const ModelStyle& style)
{
    ModelStyle flagged = style;
    // Half way to white: still the model's hue, clearly not its full line.
    const QColor c = style.colour;
    // Each channel is averaged with 255, rounded down: ICBM's 230, 159, 0 becomes 242, 207, 127.
    flagged.colour = QColor((c.red() + 255) / 2, (c.green() + 255) / 2, (c.blue() + 255) / 2);
    // The model's own pattern with every gap widened; a solid line becomes plain dashes.
    if (style.dashes.isEmpty()) {
        flagged.dashes = {4, 3};
    } else {
        // Odd positions hold the gaps and even ones the dashes, which keep their length. The
        // pattern 6, 2 becomes 6, 5; the floor of 3 takes effect for gaps under 1.2.
        for (qsizetype i = 1; i < flagged.dashes.size(); i += 2)
            flagged.dashes[i] = std::max(3.0, flagged.dashes[i] * 2.5);
    }
    flagged.hollow = true;
    return flagged;
}

QList<ModelStyle> temperatureStyles(const QList<std::optional<double>>& temperatures)
{
    const qsizetype n = temperatures.size();
    // Positions are sorted in place of the temperatures, so that each style can be written back to
    // its treatment's place in the input.
    QList<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Ascending, with missing temperatures last; the stable sort keeps equal or missing ones in
    // input order. For 20, none, 5 the order is 2, 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto& ta = temperatures[a];
        const auto& tb = temperatures[b];
        if (ta && tb)
            return *ta < *tb;
        // Two missing temperatures compare as equal, as the sort's strict ordering requires.
        return ta.has_value() && !tb.has_value();
    });
    QList<ModelStyle> styles(n);
    for (qsizetype rank = 0; rank < n; ++rank) {
        ModelStyle& s = styles[order[rank]];
        // The colour follows the rank, not the distance between temperatures: 5, 10 and 40 degrees
        // get 0, 0.5 and 1. A single treatment takes the middle, which also avoids dividing 0 by
        // 0.
        s.colour = plasma(n > 1 ? double(rank) / double(n - 1) : 0.5);
        s.marker = SHAPES[rank % SHAPES.size()];
    }
    return styles;
}

QColor observedColour()
{
    return Qt::black;
}

void drawMarker(QPainter& painter, MarkerShape shape, const QPointF& c, double size,
                const QColor& fill, const QColor& outline, bool hollow)
{
    const double r = size / 2;
    // Paired with restore() at the end, so the caller's pen and brush come back unchanged.
    painter.save();
    painter.setBrush(hollow ? QColor(Qt::white) : fill);
    // A hollow marker is white with its own colour as the edge, and the outline argument plays no
    // part.
    painter.setPen(hollow ? QPen(fill, size / 5) : QPen(outline, size / 6));
    switch (shape) {
    case MarkerShape::Circle:
        painter.drawEllipse(c, r, r);
        break;
    case MarkerShape::Square:
        // The side is 0.85 of the size, which brings the area near the circle's: for size 10 about
        // 72 against 79.
        painter.drawRect(QRectF(c.x() - r * 0.85, c.y() - r * 0.85, 1.7 * r, 1.7 * r));
        break;
    case MarkerShape::TriangleUp:
        // The painter's y axis points down, so the tip at the top has the smaller y.
        painter.drawPolygon(QPolygonF(
            {{c.x(), c.y() - r}, {c.x() + r, c.y() + 0.8 * r}, {c.x() - r, c.y() + 0.8 * r}}));
        break;
    case MarkerShape::TriangleDown:
        painter.drawPolygon(QPolygonF(
            {{c.x(), c.y() + r}, {c.x() + r, c.y() - 0.8 * r}, {c.x() - r, c.y() - 0.8 * r}}));
        break;
    case MarkerShape::Diamond:
        painter.drawPolygon(QPolygonF(
            {{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}}));
        break;
    case MarkerShape::Cross:
        // Lines only: drawn in the fill colour, thick enough to read as a shape; a hollow one
        // thinner.
        painter.setPen(QPen(fill, hollow ? size / 7 : size / 4));
        painter.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
        painter.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
        break;
    case MarkerShape::Star: {
        QPolygonF star;
        // Ten corners in steps of 36 degrees, tips at even i and notches at odd i. The first lies
        // straight above the centre, as the sine is subtracted.
        for (int i = 0; i < 10; ++i) {
            const double angle = M_PI / 2 + i * M_PI / 5;
            const double radius = i % 2 == 0 ? r * 1.15 : r * 0.5;
            star << QPointF(c.x() + radius * std::cos(angle), c.y() - radius * std::sin(angle));
        }
        painter.drawPolygon(star);
        break;
    }
    }
    painter.restore();
}

QImage markerImage(const ModelStyle& style, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting; transparent lets
    // the background show around the marker.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // For size 20 the marker is 16 wide; a hollow circle's edge is 3.2 thick and so reaches 9.6
    // from the centre, within the 10 available.
    painter.setRenderHint(QPainter::Antialiasing);
    // A little inside the image, so that the outline is not cut.
    drawMarker(painter, style.marker, QPointF(size / 2.0, size / 2.0), size * 0.8, style.colour,
               Qt::white, style.hollow);
    return image;
}

} // namespace tarno
