// Lines, quoted fields and regional numbers of semicolon-separated lab files.
// The byte-level splitter and the number fast road carry the bulk load of large files.
#include "data/csvreader.h"

#include "core/errors.h"

#include <QFile>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <charconv>
#include <cmath>

namespace tarno {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// Digits with at most one decimal point and an optional leading minus: the form nearly every
/// measured value has. Anything else goes to QLocale, which knows every other form.
bool isPlainNumber(QByteArrayView text, char decimalPoint)
{
    qsizetype i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == decimalPoint && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

} // namespace

QByteArray CsvReader::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return withoutByteOrderMark(std::move(bytes));
}

QByteArray CsvReader::withoutByteOrderMark(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

QStringList CsvReader::lines(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    const QString text = decoder(withoutByteOrderMark(bytes));
    QStringList result = text.split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    for (QString& line : result)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return result;
}

QStringList CsvReader::splitLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    CsvReader reader;
    QList<QByteArrayView> fields;
    reader.split(bytes, fields);
    QStringList result;
    result.reserve(fields.size());
    for (QByteArrayView field : fields)
        result << QString::fromUtf8(field);
    return result;
}

QStringList CsvReader::headerFields(const QString& line)
{
    QStringList result;
    for (const QString& field : splitLine(line))
        if (!field.trimmed().isEmpty())
            result << field;
    return result;
}

void CsvReader::split(QByteArrayView line, QList<QByteArrayView>& fields)
{
    // Quoted fields are copied into m_unquoted; the views into it are made at the end, once
    // the buffer can no longer move.
    struct Span
    {
        qsizetype offset;
        qsizetype length;
        bool unquoted;
    };
    QVarLengthArray<Span, 32> spans;
    m_unquoted.resize(0);
    const char* data = line.data();
    const qsizetype end = line.size();
    qsizetype pos = 0;
    while (true) {
        qsizetype q = pos;
        while (q < end && isBlank(data[q]))
            ++q;
        if (q < end && data[q] == delimiter) {
            ++q;
            const qsizetype from = m_unquoted.size();
            while (q < end) {
                if (data[q] == delimiter) {
                    if (q + 1 < end && data[q + 1] == delimiter) {
                        m_unquoted.append(delimiter);
                        q += 2;
                        continue;
                    }
                    ++q;
                    break;
                }
                m_unquoted.append(data[q++]);
            }
            // Text after the closing quote stays part of the field rather than being lost.
            while (q < end && data[q] != separator)
                m_unquoted.append(data[q++]);
            spans.append({from, m_unquoted.size() - from, true});
        } else {
            while (q < end && data[q] != separator)
                ++q;
            spans.append({pos, q - pos, false});
        }
        if (q >= end)
            break;
        pos = q + 1;
    }
    fields.clear();
    for (const Span& span : spans)
        fields.append(span.unquoted
                          ? QByteArrayView(m_unquoted.constData() + span.offset, span.length)
                          : QByteArrayView(data + span.offset, span.length));
}

RegionalNumber::RegionalNumber(const QLocale& locale) : m_locale(locale)
{
    m_locale.setNumberOptions(m_locale.numberOptions() | QLocale::RejectGroupSeparator);
    const QString point = m_locale.decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 128)
        m_decimalPoint = char(point.at(0).unicode());
    // A locale that writes other digits or signs than ASCII ones cannot take the fast road.
    if (m_locale.zeroDigit() != QStringLiteral("0") ||
        m_locale.negativeSign() != QStringLiteral("-"))
        m_decimalPoint = 0;
}

std::optional<double> RegionalNumber::read(const QString& text) const
{
    bool ok = false;
    const double value = m_locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> RegionalNumber::read(QByteArrayView text) const
{
    if (m_decimalPoint == '.' && !text.isEmpty() && text.front() != '+') {
        // from_chars reads exactly the forms QLocale takes with a decimal point ("1.5",
        // "-2", ".5", "1e3"); its "inf" and "nan" are refused below like any non-finite value.
        double value = 0;
        const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
        if (error == std::errc() && end == text.end())
            return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    } else if (m_decimalPoint && text.size() < 64 && isPlainNumber(text, m_decimalPoint)) {
        char buffer[64];
        for (qsizetype i = 0; i < text.size(); ++i)
            buffer[i] = text[i] == m_decimalPoint ? '.' : text[i];
        double value = 0;
        const auto [end, error] = std::from_chars(buffer, buffer + text.size(), value);
        if (error == std::errc() && end == buffer + text.size() && std::isfinite(value))
            return value;
    }
    return read(QString::fromUtf8(text));
}

QString numberText(double value, const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    const double magnitude = std::fabs(value);
    // Fixed notation for the usual magnitudes, so that 1000000 does not read "1E+06".
    const char format = (value == 0 || (magnitude >= 1e-4 && magnitude < 1e15)) ? 'f' : 'g';
    return plain.toString(value, format, QLocale::FloatingPointShortest);
}

} // namespace tarno
