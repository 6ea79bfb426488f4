// Lines, quoted fields and regional numbers of semicolon-separated lab files.
// The byte-level splitter and the number fast road carry the bulk load of large files.
#include "data/csvreader.h"

#include "core/errors.h"

#include <QFile>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Runs of ASCII,
/// nearly all of a lab file, are passed eight bytes at a time.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int continuation = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            code = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (end - p <= continuation)
            return false;
        for (int i = 1; i <= continuation; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += continuation + 1;
    }
    return true;
}

/// Windows-1252 at 0x80 to 0x9F; the five unassigned bytes keep their C1 code points, as
/// web browsers decode them. Every other byte is its Latin-1 code point.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QByteArray CsvReader::readFile(const QString& path, const ReadLimits& limits)
{
    QFile file(path);
    // Unbuffered: the bytes go straight into the result, and a pipe is read as it comes.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return readDevice(file, path, limits);
}

QByteArray CsvReader::readDevice(QIODevice& device, const QString& name, const ReadLimits& limits)
{
    // A file is read once, in chunks: a pipe can be read only once, and /dev/zero has no end,
    // so the content and the limits are checked as the bytes arrive, not after.
    constexpr qint64 CHUNK = qint64(1) << 20;
    QByteArray bytes;
    // A file's size is known: room for it and one byte more, which finds its end (or that it
    // grew), so that nothing is copied while it is read.
    const qint64 known = device.isSequential() ? -1 : device.size() - device.pos();
    if (known >= 0)
        bytes.reserve(qsizetype(std::min(known, limits.fileBytes) + 1));
    bool sampled = false;
    qint64 lineStart = 0;
    while (true) {
        const qint64 size = bytes.size();
        // One byte beyond the limit tells a file of exactly the limit from a larger one.
        qint64 wanted = std::min(CHUNK, limits.fileBytes + 1 - size);
        if (size <= known)
            wanted = std::min(wanted, known + 1 - size);
        bytes.resize(qsizetype(size + wanted));
        const qint64 got = device.read(bytes.data() + size, wanted);
        if (got < 0)
            throw Error(QStringLiteral("cannot read %1: %2").arg(name, device.errorString()));
        bytes.resize(qsizetype(size + got));
        const bool end = got == 0;
        if (!sampled && (end || bytes.size() >= sampleBytes)) {
            sampled = true;
            checkContent(bytes, name);
        }
        // Every line ended in this chunk, and the one still open at its end, which may go on
        // in the next.
        const char* data = bytes.constData();
        for (qint64 i = size; i < bytes.size(); ++i) {
            if (data[i] != '\n' && data[i] != '\r')
                continue;
            if (i - lineStart > limits.lineBytes)
                break;
            lineStart = i + 1;
        }
        if (bytes.size() - lineStart > limits.lineBytes)
            throw Error(QStringLiteral("%1 has a line longer than %2 (from byte %3 on), which no "
                                       "lab file has: it is not a lab file or has lost its line "
                                       "ends; it was not read")
                            .arg(name, sizeText(limits.lineBytes), QString::number(lineStart)));
        if (bytes.size() > limits.fileBytes)
            throw Error(QStringLiteral("%1 is larger than %2, more than a lab file holds (or it "
                                       "has no end); it was not read")
                            .arg(name, sizeText(limits.fileBytes)));
        if (end)
            break;
    }
    return withoutByteOrderMark(std::move(bytes));
}

void CsvReader::checkContent(QByteArrayView bytes, const QString& name)
{
    switch (contentOf(bytes)) {
    case Content::Text:
        return;
    case Content::Utf16:
        throw Error(QStringLiteral("%1 is UTF-16 text, which cannot be read here; save it as "
                                   "UTF-8 (in a spreadsheet: \"CSV UTF-8\") and open it again")
                        .arg(name));
    case Content::Utf32:
        throw Error(QStringLiteral("%1 is UTF-32 text, which cannot be read here; save it as "
                                   "UTF-8 (in a spreadsheet: \"CSV UTF-8\") and open it again")
                        .arg(name));
    case Content::Binary:
        throw Error(QStringLiteral("%1 is a binary file, not a text file (its first bytes hold NUL "
                                   "or other control bytes): choose the lab file saved as CSV")
                        .arg(name));
    }
}

QString CsvReader::sizeText(qint64 bytes)
{
    if (bytes > 0 && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

CsvReader::Content CsvReader::contentOf(QByteArrayView bytes)
{
    // Explicit lengths: a literal would end at its first NUL.
    if (bytes.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)) ||
        bytes.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
        return Content::Utf32;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return Content::Utf16;
    const QByteArrayView sample = bytes.first(std::min(bytes.size(), sampleBytes));
    // NUL counts per byte of a 4-byte unit: "mostly" at least three quarters of the units,
    // "rarely" at most a quarter.
    std::array<qsizetype, 4> nul{};
    for (qsizetype i = 0; i < sample.size(); ++i)
        nul[i % 4] += sample[i] == 0;
    const qsizetype units = sample.size() / 4;
    const auto mostly = [](qsizetype count, qsizetype of) { return 4 * count >= 3 * of; };
    const auto rarely = [](qsizetype count, qsizetype of) { return 4 * count <= of; };
    if (units >= 2) {
        // Little-endian: the two high bytes of every BMP character are NUL, the low one seldom.
        if (mostly(nul[2], units) && mostly(nul[3], units) && rarely(nul[0], units))
            return Content::Utf32;
        if (mostly(nul[0], units) && mostly(nul[1], units) && rarely(nul[3], units))
            return Content::Utf32;
    }
    const qsizetype pairs = sample.size() / 2;
    if (pairs >= 2) {
        const qsizetype even = nul[0] + nul[2];
        const qsizetype odd = nul[1] + nul[3];
        if ((mostly(even, pairs) && rarely(odd, pairs)) ||
            (mostly(odd, pairs) && rarely(even, pairs)))
            return Content::Utf16;
    }
    qsizetype control = 0;
    for (const char c : sample) {
        const auto byte = static_cast<unsigned char>(c);
        control += byte < 0x20 && !(byte >= '\t' && byte <= '\r') && byte != 0x1A && byte != 0x1B;
    }
    if (!sample.isEmpty() &&
        (control == sample.size() || (control >= 4 && 32 * control >= sample.size())))
        return Content::Binary;
    return Content::Text;
}

QByteArray CsvReader::withoutByteOrderMark(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

CsvReader::Encoding CsvReader::encodingOf(QByteArrayView bytes)
{
    return isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252;
}

QString CsvReader::decode(QByteArrayView bytes, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ =
            QChar(byte >= 0x80 && byte < 0xA0 ? WINDOWS_1252_HIGH[byte - 0x80] : char16_t(byte));
    }
    return text;
}

QByteArrayView CsvReader::nextLine(QByteArrayView bytes, qsizetype& pos)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    const qsizetype start = pos;
    qsizetype end = start;
    while (end < size && data[end] != '\n' && data[end] != '\r')
        ++end;
    pos = end + 1;
    if (end < size && data[end] == '\r' && pos < size && data[pos] == '\n')
        ++pos;
    return QByteArrayView(data + start, end - start);
}

QStringList CsvReader::lines(const QByteArray& bytes)
{
    const QByteArray text = withoutByteOrderMark(bytes);
    const Encoding encoding = encodingOf(text);
    QStringList result;
    for (qsizetype pos = 0; pos < text.size();)
        result << decode(nextLine(text, pos), encoding);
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
    QStringList result = splitLine(line);
    while (!result.isEmpty() && result.last().trimmed().isEmpty())
        result.removeLast();
    // SQLite reads the noncharacters U+FFFE and U+FFFF of a name back as U+FFFD: a column is
    // named as the table will give its name back, or a lookup by the name would miss it.
    for (QString& field : result) {
        field.replace(QChar(0xFFFE), QChar::ReplacementCharacter);
        field.replace(QChar(0xFFFF), QChar::ReplacementCharacter);
    }
    for (qsizetype i = 0; i < result.size(); ++i)
        if (result[i].trimmed().isEmpty())
            result[i] = blankHeaderName(i);
    return result;
}

QString CsvReader::blankHeaderName(qsizetype position)
{
    return QStringLiteral("column_%1").arg(position + 1);
}

bool CsvReader::split(QByteArrayView line, QList<QByteArrayView>& fields)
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
    bool closed = true;
    while (true) {
        qsizetype q = pos;
        while (q < end && isBlank(data[q]))
            ++q;
        if (q < end && data[q] == delimiter) {
            ++q;
            const qsizetype from = m_unquoted.size();
            closed = false;
            while (q < end) {
                if (data[q] == delimiter) {
                    if (q + 1 < end && data[q + 1] == delimiter) {
                        m_unquoted.append(delimiter);
                        q += 2;
                        continue;
                    }
                    ++q;
                    closed = true;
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
    return closed;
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
    const QString trimmed = text.trimmed();
    if (trimmed.size() > longestNumber)
        return std::nullopt;
    bool ok = false;
    const double value = m_locale.toDouble(trimmed, &ok);
    if (ok && std::isfinite(value))
        return value;
    if (!ok && underflows(trimmed))
        return 0.0;
    return std::nullopt;
}

bool RegionalNumber::underflows(const QString& text) const
{
    // QLocale refuses a number below the smallest double ("1e-400") as it refuses text. Such a
    // value is 0 to every digit a lab measures: read it so, once the mantissa and the exponent
    // are each a number of this format and the exponent is negative (a positive one overflows,
    // and infinity is no measurement).
    const qsizetype mark = text.lastIndexOf(m_locale.exponential(), -1, Qt::CaseInsensitive);
    if (mark <= 0 || mark + 1 >= text.size())
        return false;
    const QString mantissa = text.first(mark);
    if (mantissa.contains(m_locale.exponential(), Qt::CaseInsensitive))
        return false;
    const QString exponent = text.sliced(mark + m_locale.exponential().size());
    if (mantissa != mantissa.trimmed() || exponent != exponent.trimmed())
        return false;
    bool ok = false;
    const double significand = m_locale.toDouble(mantissa, &ok);
    if (!ok || !std::isfinite(significand))
        return false;
    const qlonglong power = m_locale.toLongLong(exponent, &ok);
    return ok && power < 0;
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
    if (text.size() > 4 * longestNumber)
        return std::nullopt;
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
