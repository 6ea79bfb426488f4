// Reading the lab's semicolon-separated text files: lines, fields and numbers in the user's
// regional format. No database and no widgets, so the rules can be tested on their own.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarno {

/// Splits semicolon-separated text into lines and fields: ";" separates, a field may be
/// enclosed in double quotes, and a doubled quote inside such a field stands for one.
class CsvReader
{
public:
    static constexpr char separator = ';';
    static constexpr char delimiter = '"';

    /// The file's bytes without a UTF-8 byte-order mark; throws Error when it cannot be read.
    static QByteArray readFile(const QString& path);
    /// Removes a leading UTF-8 byte-order mark, which spreadsheet programs write.
    static QByteArray withoutByteOrderMark(QByteArray bytes);
    /// The text's lines, CRLF and LF both ending a line, decoded in the system's encoding
    /// (UTF-8 on Linux). A final line end does not start another line.
    static QStringList lines(const QByteArray& bytes);
    /// The fields of one line: enclosing quotes removed, doubled quotes made single, blanks
    /// outside quotes before a quoted field dropped; values are not trimmed otherwise.
    static QStringList splitLine(const QString& line);
    /// The column headers of a header line: fields that are blank after trimming give none,
    /// so a trailing separator or an empty field between two names adds nothing.
    static QStringList headerFields(const QString& line);

    /// Splits one line of bytes into `fields`. The views point into `line` or into this
    /// reader's own buffer and stay valid until the next call.
    void split(QByteArrayView line, QList<QByteArrayView>& fields);

private:
    QByteArray m_unquoted;
};

/// Reads numbers written in a regional format. Group separators are refused: in a lab file
/// "1,234" is far more often a decimal comma of another locale than a thousands mark, and
/// reading it as 1234 would corrupt the series without a word.
class RegionalNumber
{
public:
    explicit RegionalNumber(const QLocale& locale);

    /// The number in `text` (blanks around it allowed), or nothing when it is not a finite
    /// number in this format.
    std::optional<double> read(const QString& text) const;
    /// The same for trimmed UTF-8 bytes; plain digit strings take a fast road.
    std::optional<double> read(QByteArrayView text) const;
    const QLocale& locale() const { return m_locale; }

private:
    QLocale m_locale;
    char m_decimalPoint = 0; ///< the ASCII decimal point of the fast road, 0 when there is none
};

/// The text of a number in a regional format without group separators, with the digits
/// needed to read it back unchanged.
QString numberText(double value, const QLocale& locale);

} // namespace tarno
