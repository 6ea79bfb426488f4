// Numbers as the windows show them: rounded for reading while the models beneath, and so the
// database and every export, keep each digit.
#pragma once

#include <QStyledItemDelegate>

namespace tarno {

/// Draws a grid's fractional numbers with readableNumber (4 significant digits); whole numbers
/// (ids, counts) and texts stay as they are. Only the drawing changes: the model, which the
/// exports read, still holds the full value.
class ReadableNumberDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override;

    /// The text shown for `value`: a double, or a text that is a number with a point or an
    /// exponent, rounded; anything else as Qt shows it.
    static QString readable(const QVariant& value);
};

} // namespace tarno
