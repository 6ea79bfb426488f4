// The palette: Okabe & Ito's colours without black (kept for the observations) and with their
// yellow darkened so that it shows on white paper.
#include "results/modelstyle.h"

#include <algorithm>
#include <utility>

namespace tarno {
namespace {

const QList<std::pair<QString, ModelStyle>> KNOWN = {
    {QStringLiteral("ICBM"), {QColor(0xE6, 0x9F, 0x00), MarkerShape::Circle}},
    {QStringLiteral("YASSO"), {QColor(0x56, 0xB4, 0xE9), MarkerShape::Square}},
    {QStringLiteral("CCB"), {QColor(0x00, 0x9E, 0x73), MarkerShape::TriangleUp}},
    {QStringLiteral("CTOOL"), {QColor(0x8C, 0x7E, 0x00), MarkerShape::Diamond}},
    {QStringLiteral("ROTHC"), {QColor(0x00, 0x72, 0xB2), MarkerShape::TriangleDown}},
    {QStringLiteral("CENTURY"), {QColor(0xD5, 0x5E, 0x00), MarkerShape::Cross}},
    {QStringLiteral("CNP"), {QColor(0xCC, 0x79, 0xA7), MarkerShape::Star}}};
const QList<ModelStyle> OTHERS = {{QColor(0x66, 0x66, 0x66), MarkerShape::Circle},
                                  {QColor(0x88, 0x44, 0x99), MarkerShape::Square},
                                  {QColor(0x99, 0x33, 0x33), MarkerShape::TriangleUp},
                                  {QColor(0x33, 0x66, 0x33), MarkerShape::Diamond}};

} // namespace

QList<ModelStyle> modelStyles(const QStringList& models)
{
    QList<ModelStyle> styles;
    int other = 0;
    for (const QString& model : models) {
        auto known = std::find_if(KNOWN.begin(), KNOWN.end(),
                                  [&](const auto& entry) { return entry.first == model; });
        if (known != KNOWN.end())
            styles << known->second;
        else
            styles << OTHERS[other++ % OTHERS.size()];
    }
    return styles;
}

QColor observedColour()
{
    return Qt::black;
}

} // namespace tarno
