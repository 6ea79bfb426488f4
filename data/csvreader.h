// Reading the lab's semicolon-separated text files: lines, fields and numbers in the user's
// regional format. No database and no widgets, so the rules can be tested on their own.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarno {

/// How much of a file readFile() takes. A lab file of 100,000 lines and 20 columns has about
/// 10 MB and its lines a few hundred bytes; the limits stop an endless stream (/dev/zero, a
/// pipe that never closes) or a file without line ends long before memory runs out.
struct ReadLimits
{
    /// The largest file read, in bytes.
    qint64 fileBytes = qint64(256) << 20;
    /// The longest line read, in bytes without its line end.
    qint64 lineBytes = qint64(16) << 20;
};

/// Splits semicolon-separated text into lines and fields: ";" separates, a field may be
/// enclosed in double quotes, and a doubled quote inside such a field stands for one.
class CsvReader
{
public:
    static constexpr char separator = ';';
    static constexpr char delimiter = '"';
    /// The bytes at a file's start from which contentOf() tells text from the rest.
    static constexpr qsizetype sampleBytes = 1024;

    /// How a file's bytes become text.
    enum class Encoding { Utf8, Windows1252 };
    /// What a file's first bytes say it holds.
    enum class Content { Text, Utf16, Utf32, Binary };

    /// The file's bytes without a UTF-8 byte-order mark, read once from start to end, so that
    /// a pipe or a process substitution ("<(...)") is read as a file is. Throws Error when it
    /// cannot be read, is not 8-bit text (contentOf), or goes beyond `limits`; such a file is
    /// refused as soon as its first bytes or the limit are read.
    static QByteArray readFile(const QString& path, const ReadLimits& limits = {});
    /// The same for an open device (standard input), named `name` in a message.
    static QByteArray readDevice(QIODevice& device, const QString& name,
                                 const ReadLimits& limits = {});
    /// What the first sampleBytes of a file hold:
    /// - Utf32: a UTF-32 byte-order mark, or in at least three quarters of the 4-byte units
    ///   two NUL bytes at the high end and few at the low one, as ASCII text has in UTF-32;
    /// - Utf16: a UTF-16 byte-order mark, or NUL in at least three quarters of the odd or the
    ///   even bytes and in at most a quarter of the others, as ASCII text has in UTF-16;
    /// - Binary: control bytes (NUL, or below 32 other than tab, line ends, form feed, ESC and
    ///   the DOS end-of-file mark) and nothing else, or at least four of them making one byte
    ///   in 32 or more: no text has them, and a stray NUL or two is a damaged value, refused
    ///   where it is read;
    /// - Text otherwise. Read as 8-bit text, UTF-16 or UTF-32 would carry a NUL in every
    ///   character and every header would reach SQL with one.
    static Content contentOf(QByteArrayView bytes);
    /// Removes a leading UTF-8 byte-order mark, which spreadsheet programs write.
    static QByteArray withoutByteOrderMark(QByteArray bytes);
    /// UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise: lab instruments and
    /// spreadsheets on Windows write that, and no other 8-bit encoding is nearly as common.
    static Encoding encodingOf(QByteArrayView bytes);
    /// The bytes as text in `encoding`.
    static QString decode(QByteArrayView bytes, Encoding encoding);
    /// The line that starts at `pos`, without its line end; moves `pos` past that end. LF,
    /// CRLF and a lone CR (old Macintosh files) each end a line.
    static QByteArrayView nextLine(QByteArrayView bytes, qsizetype& pos);
    /// The text's lines, decoded as encodingOf() says. A final line end does not start
    /// another line.
    static QStringList lines(const QByteArray& bytes);
    /// The fields of one line: enclosing quotes removed, doubled quotes made single, blanks
    /// outside quotes before a quoted field dropped; values are not trimmed otherwise.
    static QStringList splitLine(const QString& line);
    /// The column headers of a header line, one per field up to the last non-blank one, so a
    /// trailing separator adds nothing. A blank field between names is named by its place
    /// ("column_2"): the fields are taken by position, and leaving it out would put every
    /// later field under the name of the one before.
    static QStringList headerFields(const QString& line);
    /// The name headerFields() gives the blank field at 0-based `position`.
    static QString blankHeaderName(qsizetype position);

    /// Splits one line of bytes into `fields`. The views point into `line` or into this
    /// reader's own buffer and stay valid until the next call. False when the last field opens
    /// a quote that the line does not close: a field never spans lines here, so the rest of
    /// the line would be read as one value, and the file is damaged or cut off.
    bool split(QByteArrayView line, QList<QByteArrayView>& fields);

private:
    /// Throws Error naming the content when the sample's content is not text.
    static void checkContent(QByteArrayView sample, const QString& name);
    /// A limit as a message gives it: "256 MiB", "4 KiB" or "1000 bytes".
    static QString sizeText(qint64 bytes);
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
    /// number in this format. A number too small for a double ("1e-400") is read as 0.
    std::optional<double> read(const QString& text) const;
    /// The same for trimmed UTF-8 bytes; plain digit strings take a fast road.
    std::optional<double> read(QByteArrayView text) const;
    const QLocale& locale() const { return m_locale; }

    /// Longer texts are no number on the locale road. No locale writes a number in more than
    /// a few dozen characters, and QLocale takes over a second on a 10 MB cell of text, which
    /// a stray file can hold.
    static constexpr qsizetype longestNumber = 400;

private:
    /// Whether `text` is a number of this format too small for a double (QLocale refuses it).
    bool underflows(const QString& text) const;
    QLocale m_locale;
    char m_decimalPoint = 0; ///< the ASCII decimal point of the fast road, 0 when there is none
};

/// The text of a number in a regional format without group separators, with the digits
/// needed to read it back unchanged.
QString numberText(double value, const QLocale& locale);

} // namespace tarno
