// Parsing a part's "K/N" text and taking its fits from a run's ordered list.
#include "fitting/fitshard.h"

#include <QRegularExpression>

namespace tarno {

// Reads a part's text into a FitShard and writes it back as K/N. For "2/8" the part is index 2 of
// 8, whose takes() accepts positions 1, 9, 17 and so on.
std::optional<FitShard> FitShard::parse(const QString& text, QString* why)
{
    const auto fail = [why](const QString& reason) -> std::optional<FitShard> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Nine digits at most keep both numbers within an int, so toInt() cannot overflow.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,9})\\s*/\\s*(\\d{1,9})\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return fail(QStringLiteral("\"%1\" is not a part K/N such as 2/8").arg(text));
    const int index = match.captured(1).toInt();
    const int count = match.captured(2).toInt();
    // Tested before K, so "1/0" gets this message, and takes() never divides by zero.
    if (count < 1)
        return fail(
            QStringLiteral("part %1: a run cannot be split into %2 parts").arg(text).arg(count));
    if (index < 1 || index > count)
        return fail(QStringLiteral("part %1: K must lie between 1 and %2").arg(text).arg(count));
    return FitShard(index, count);
}

QString FitShard::text() const
{
    return QStringLiteral("%1/%2").arg(m_index).arg(m_count);
}

} // namespace tarno
