// How a model is drawn wherever fits are pictured (the comparison tab, its exported pictures and
// the experiment report): one colour and one marker shape per model, so that the pictures agree.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace tarno {

/// A marker shape, drawn by whichever painter shows the model.
enum class MarkerShape { Circle, Square, TriangleUp, Diamond, TriangleDown, Cross, Star };

/// A model's colour and marker.
struct ModelStyle
{
    QColor colour;
    MarkerShape marker = MarkerShape::Circle;
};

/// The style of the models of the model list, in a colour-blind-safe palette (Okabe & Ito
/// 2008) with a marker shape of its own per model, so that no two models rely on colour alone.
/// Models outside the list take the further styles in the order of `models`.
QList<ModelStyle> modelStyles(const QStringList& models);

/// The colour of the observed points: black, which no model uses.
QColor observedColour();

} // namespace tarno
