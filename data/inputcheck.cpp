// Number fields, physical ranges and message quotations shared by the treatment store, the
// substrate editor and the impdat loader, so that every road in refuses the same values.
#include "data/inputcheck.h"

#include "core/errors.h"

#include <QLocale>

namespace tarno {

namespace {

/// Bytes enough for excerptLength characters and one more in any encoding we read.
constexpr qsizetype EXCERPT_BYTES = 4 * (excerptLength + 1);

QString escaped(QChar c)
{
    switch (c.unicode()) {
    case 0:
        return QStringLiteral("\\0");
    case '\t':
        return QStringLiteral("\\t");
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    default:
        return QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
}

} // namespace

QString excerpt(QStringView text)
{
    const bool cut = text.size() > excerptLength;
    QStringView shown = text.first(cut ? excerptLength : text.size());
    // A surrogate pair split by the cut would leave half a character.
    if (cut && shown.back().isHighSurrogate())
        shown.chop(1);
    QString result;
    result.reserve(shown.size() + 8);
    for (const QChar c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            result += escaped(c);
        else
            result += c;
    }
    if (cut)
        result += QChar(0x2026);
    return result;
}

QString excerpt(QByteArrayView bytes, CsvReader::Encoding encoding)
{
    return excerpt(CsvReader::decode(bytes.first(std::min(bytes.size(), EXCERPT_BYTES)), encoding));
}

std::optional<double> readFormNumber(const QString& text)
{
    static const RegionalNumber plain(QLocale::c());
    QString number = text.trimmed();
    if (number.count(QLatin1Char(',')) + number.count(QLatin1Char('.')) > 1)
        return std::nullopt;
    return plain.read(number.replace(QLatin1Char(','), QLatin1Char('.')));
}

FieldRule::FieldRule(const QString& field, double low, double high, bool lowIncluded,
                     const QString& unit)
    : m_field(field), m_low(low), m_high(high), m_lowIncluded(lowIncluded), m_unit(unit)
{
}

FieldRule FieldRule::percent(const QString& field)
{
    return FieldRule(field, 0, 100, true, QStringLiteral("%"));
}

FieldRule FieldRule::between(const QString& field, double low, double high, const QString& unit)
{
    return FieldRule(field, low, high, true, unit);
}

FieldRule FieldRule::positive(const QString& field)
{
    return FieldRule(field, 0, std::numeric_limits<double>::infinity(), false, QString());
}

void FieldRule::check(double value, const QString& typed) const
{
    // Written as "not inside", so that a NaN is refused as well.
    const bool aboveLow = m_lowIncluded ? value >= m_low : value > m_low;
    if (aboveLow && value <= m_high)
        return;
    if (!m_lowIncluded)
        throw Error(QStringLiteral("%1: \"%2\" must be greater than %3; nothing was written")
                        .arg(m_field, excerpt(typed), numberText(m_low, QLocale::c())));
    throw Error(QStringLiteral("%1: \"%2\" is outside %3 to %4 %5; nothing was written")
                    .arg(m_field, excerpt(typed), numberText(m_low, QLocale::c()),
                         numberText(m_high, QLocale::c()), m_unit));
}

namespace rules {

FieldRule clay()
{
    return FieldRule::percent(QStringLiteral("soil clay %"));
}

FieldRule silt()
{
    return FieldRule::percent(QStringLiteral("soil silt %"));
}

FieldRule soilCarbon()
{
    return FieldRule::percent(QStringLiteral("soil SOC %"));
}

FieldRule temperature()
{
    // Incubations run between deep frost and the heat a soil survives; a value outside is a
    // typing error, and the models' temperature functions were never fitted there.
    return FieldRule::between(QStringLiteral("temperature"), -30, 60, QStringLiteral("°C"));
}

FieldRule maximumTime()
{
    return FieldRule::positive(QStringLiteral("maximum time (days)"));
}

FieldRule dryMatter()
{
    return FieldRule::percent(QStringLiteral("DM cont. (%)"));
}

FieldRule carbonInDryMatter()
{
    return FieldRule::percent(QStringLiteral("C in DM (%)"));
}

FieldRule cnRatio()
{
    return FieldRule::positive(QStringLiteral("C/N ratio"));
}

FieldRule cpRatio()
{
    return FieldRule::positive(QStringLiteral("C/P ratio"));
}

void checkClayAndSilt(double clay, double silt)
{
    const double sum = clay + silt;
    if (sum <= 100)
        return;
    throw Error(
        QStringLiteral("%1 and %2 add up to %3 %, more than 100 %; nothing was written")
            .arg(rules::clay().field(), rules::silt().field(), numberText(sum, QLocale::c())));
}

} // namespace rules

} // namespace tarno
