// The rounding delegate of the windows' grids.
#include "gui/readablenumbers.h"

#include "core/numberformat.h"

namespace tarno {

QString ReadableNumberDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    const QString text = readable(value);
    return text.isNull() ? QStyledItemDelegate::displayText(value, locale) : text;
}

QString ReadableNumberDelegate::readable(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float)
        return readableNumber(value.toDouble());
    if (value.metaType().id() != QMetaType::QString)
        return value.toString();
    // The grids show the query's values as text (DisplayTextModel), always with a point.
    const QString text = value.toString();
    const bool fractional = text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e')) ||
                            text.contains(QLatin1Char('E'));
    bool ok = false;
    const double number = fractional ? text.trimmed().toDouble(&ok) : 0.0;
    return ok ? readableNumber(number) : text;
}

} // namespace tarno
