// How a model, a treatment of a temperature series and a flagged fit are drawn wherever fits are
// pictured (the results window's tabs, their exported pictures and the experiment report): one
// colour, marker shape and line style each, and the one painter of the markers.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QString>
#include <optional>

class QPainter;

namespace tarno {

/// A marker shape, drawn by drawMarker wherever the model is shown.
enum class MarkerShape { Circle, Square, TriangleUp, Diamond, TriangleDown, Cross, Star };

/// A model's (or a treatment's) colour, marker and line.
struct ModelStyle
{
    QColor colour;
    MarkerShape marker = MarkerShape::Circle;
    /// The line's dash pattern in units of its width (QPen::setDashPattern); empty: solid.
    QList<qreal> dashes;
    /// Markers outlined in the colour on white instead of filled: a flagged fit's.
    bool hollow = false;

    /// The line of this style, `width` device units wide.
    QPen pen(double width) const;
};

/// The style of the models of the model list: a palette that stays apart under deuteranopia
/// and protanopia (Okabe & Ito 2008, with their yellow replaced by Tol's wine), a marker shape
/// and a dash pattern of its own per model, so that no two models rely on colour alone. Models
/// outside the list take the further styles in the order of `models`.
QList<ModelStyle> modelStyles(const QStringList& models);

/// How a flagged (doubtful) fit of `style` is drawn: lighter, dashed with wide gaps and with
/// hollow markers, so that it reads as "not to be trusted" on screen, on paper and in grey.
ModelStyle flaggedStyle(const ModelStyle& style);

/// The styles of the treatments of a temperature series: one sequential palette (plasma's dark
/// blue to orange, without its pale yellow) from the coldest to the warmest, and a marker per
/// treatment. Colours and markers follow the rank of the temperature (ties and unknown ones in
/// the order given, unknown last), so that no two treatments share a colour, and none of the
/// first seven a marker.
QList<ModelStyle> temperatureStyles(const QList<std::optional<double>>& temperatures);

/// The colour of the observed points: black, which no model uses.
QColor observedColour();

/// Draws `shape` centred on `centre`, `size` device units across: filled with `fill` and
/// outlined in `outline`, or (`hollow`) white inside and outlined in `fill`.
void drawMarker(QPainter& painter, MarkerShape shape, const QPointF& centre, double size,
                const QColor& fill, const QColor& outline, bool hollow = false);

/// A style's marker alone as an image of `size` pixels, for a table row or a legend of a
/// widget.
QImage markerImage(const ModelStyle& style, int size);

} // namespace tarno
