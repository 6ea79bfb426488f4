// CsvReader and RegionalNumber: lines, quoted fields, header entries and regional numbers of
// lab files, without a database.
#include "data/csvreader.h"

#include "core/errors.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using namespace tarno;

// The static functions of CsvReader are tested from the inside out: splitting a line, naming
// headers, splitting bytes into lines, and telling encodings and kinds of content apart. After
// them comes readFile(), which is given real files with small limits and content it must refuse.
// RegionalNumber and numberText() are tested last, as a pair that must read back what it writes.
// Qt Test runs each _data function before its test function, which fetches the columns by name and
// runs once per row. Files live in a temporary folder made anew for the row, so no row depends on
// another.
class TestCsvReader : public QObject
{
    Q_OBJECT
private slots:
    void splitLine_data();
    void splitLine();
    void headerFields_data();
    void headerFields();
    void lines_data();
    void lines();
    void encoding_data();
    void encoding();
    void content_data();
    void content();
    void readFileLimits_data();
    void readFileLimits();
    void readFileRefusesContentAtOnce_data();
    void readFileRefusesContentAtOnce();
    void regionalNumber_data();
    void regionalNumber();
    void numberTextReadsBack_data();
    void numberTextReadsBack();
};

void TestCsvReader::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("plain") << "a;b;c" << QStringList{"a", "b", "c"};
    QTest::newRow("quoted") << "\"a\";\"b\"" << QStringList{"a", "b"};
    // Inside quotes a doubled quote stands for one. Of the three quotes after hi, the first two
    // give one quote and the third closes the field.
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\";x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("separator inside quotes") << "\"a;b\";c" << QStringList{"a;b", "c"};
    // The first quote opens, the middle two give one quote and the last closes.
    QTest::newRow("only a doubled quote") << "\"\"\"\"" << QStringList{"\""};
    // A trailing separator gives one more empty field here, whereas headerFields() drops it.
    QTest::newRow("trailing separator") << "a;b;" << QStringList{"a", "b", ""};
    QTest::newRow("empty field") << "a;;b" << QStringList{"a", "", "b"};
    // Blanks before the opening quote are dropped, but the blank after the closing quote belongs
    // to the field, which is why "a " is expected.
    QTest::newRow("blanks around quotes") << "  \"a\" ;b" << QStringList{"a ", "b"};
    QTest::newRow("quote inside a plain field") << "a\"b;c" << QStringList{"a\"b", "c"};
    QTest::newRow("unclosed quote runs to the line end") << "\"a;b" << QStringList{"a;b"};
    QTest::newRow("text after the closing quote is kept") << "\"1\"5;2" << QStringList{"15", "2"};
    QTest::newRow("non-ASCII text") << "Bodenprobe Ä;µg" << QStringList{"Bodenprobe Ä", "µg"};
    // An empty line has one empty field, not an empty list.
    QTest::newRow("empty line") << "" << QStringList{""};
}

void TestCsvReader::splitLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(CsvReader::splitLine(line), fields);
}

void TestCsvReader::headerFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("headers");
    QTest::newRow("three names and a trailing separator")
        << "time_d;a;b;" << QStringList{"time_d", "a", "b"};
    // A blank field is named by its place, so later fields keep their names.
    QTest::newRow("an empty field between two names")
        << "time_d;;a" << QStringList{"time_d", "column_2", "a"};
    QTest::newRow("a blank field") << "time_d; ;a" << QStringList{"time_d", "column_2", "a"};
    // Places count from 1, so a blank first field becomes column_1.
    QTest::newRow("a blank first field") << ";a" << QStringList{"column_1", "a"};
    // Blank fields after the last name are dropped rather than numbered, including the one that
    // holds a space.
    QTest::newRow("trailing separators add nothing") << "t;a;; ;" << QStringList{"t", "a"};
    QTest::newRow("no separator") << "time_d" << QStringList{"time_d"};
    QTest::newRow("quoted names lose their quotes")
        << "\"time_d\";\"soil \"\"A\"\"\"" << QStringList{"time_d", "soil \"A\""};
    QTest::newRow("a separator inside a quoted name") << "\"a;b\";c" << QStringList{"a;b", "c"};
    // With no name at all each field is a trailing blank one, and the list is empty.
    QTest::newRow("only separators") << ";;" << QStringList{};
    // The table gives U+FFFE and U+FFFF of a name back as U+FFFD, so the name is made so.
    QTest::newRow("noncharacters") << QStringLiteral("\uFFFFZeit;a\uFFFEb;\u00e4")
                                   << QStringList{QStringLiteral("\uFFFDZeit"),
                                                  QStringLiteral("a\uFFFDb"), QStringLiteral("\u00e4")};
}

void TestCsvReader::headerFields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, headers);
    QCOMPARE(CsvReader::headerFields(line), headers);
}

void TestCsvReader::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("LF") << QByteArray("t;a\n1;2\n") << QStringList{"t;a", "1;2"};
    QTest::newRow("CRLF") << QByteArray("t;a\r\n1;2\r\n") << QStringList{"t;a", "1;2"};
    QTest::newRow("no final line end") << QByteArray("t;a\n1;2") << QStringList{"t;a", "1;2"};
    // The mark must go before the line is split, or the first header would begin with an invisible
    // character and match no name.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBFt;a\n1;2\n") << QStringList{"t;a", "1;2"};
    QTest::newRow("blank lines stay in the preview")
        << QByteArray("t\n\n1\n") << QStringList{"t", "", "1"};
    QTest::newRow("UTF-8 header") << QByteArray("Zeit;Boden \xC3\x84\n")
                                  << QStringList{QStringLiteral("Zeit;Boden Ä")};
    QTest::newRow("lone CR, as old Macintosh files end lines")
        << QByteArray("t;a\r1;2\r3;4\r") << QStringList{"t;a", "1;2", "3;4"};
    QTest::newRow("lone CR without a final line end")
        << QByteArray("t;a\r1;2") << QStringList{"t;a", "1;2"};
    // CRLF is one line end and a lone CR or LF is one too. After "t" the first CR ends the line,
    // the CRLF ends an empty one, LF ends "1" and the next CR ends another empty line before "2".
    QTest::newRow("CR, CRLF and LF mixed")
        << QByteArray("t\r\r\n1\n\r2") << QStringList{"t", "", "1", "", "2"};
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
    // tells the two apart.
    QTest::newRow("Windows-1252 header")
        << QByteArray("time_d;Bodenw\xe4rme;\x80/g\n0;1\n")
        << QStringList{QStringLiteral("time_d;Bodenwärme;€/g"), "0;1"};
    // B5 is a continuation byte with nothing before it, which makes the file invalid as UTF-8. The
    // valid pair C3 84 in the first line is then read as two characters as well.
    QTest::newRow("one bad byte makes the whole file Windows-1252")
        << QByteArray("Boden \xC3\x84\n\xB5g\n")
        << QStringList{QStringLiteral("Boden Ã„"), QStringLiteral("µg")};
}

void TestCsvReader::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(CsvReader::lines(bytes), lines);
}

void TestCsvReader::encoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    // Long ASCII runs before the byte in question go through the eight-byte road first.
    const QByteArray run(37, 'a');
    QTest::newRow("ASCII") << run << true;
    QTest::newRow("two-byte") << run + "\xC3\xA4" << true;
    QTest::newRow("three-byte") << run + "\xE2\x82\xAC" << true;
    QTest::newRow("four-byte") << run + "\xF0\x9F\x98\x80" + run << true;
    QTest::newRow("Latin-1 umlaut") << run + "\xE4rme" << false;
    // E2 announces three bytes and two are there.
    QTest::newRow("cut at the end") << run + "\xE2\x82" << false;
    QTest::newRow("lone continuation byte") << run + "\x80" << false;
    // C0 AF would spell the slash, U+002F, in two bytes where one is enough; UTF-8 forbids such
    // forms.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    // These bytes would give U+D800, half of a surrogate pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    // These bytes would give U+110000, one past the last code point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
}

void TestCsvReader::encoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QCOMPARE(CsvReader::encodingOf(bytes) == CsvReader::Encoding::Utf8, utf8);
    // Agrees with Qt's own decoder, which must then find no error.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoder returns a lazy result, and the conversion to QString does the work. hasError()
    // says something about these bytes only after this line.
    const QString text = decoder(bytes);
    QCOMPARE(!decoder.hasError(), utf8);
    if (utf8)
        QCOMPARE(CsvReader::decode(bytes, CsvReader::Encoding::Utf8), text);
}

using Content = CsvReader::Content;

namespace {

// Gives the text without a byte-order mark. The bytes are taken as they lie in memory, so the
// order is right on a little-endian host, and swapping each pair makes it big-endian.
QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
    if (bigEndian)
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Gives four bytes per code point without a mark, built by shifts and so independent of the host's
// byte order. For ä, U+00E4, k runs over E4 00 00 00 in little-endian order and over 00 00 00 E4
// in big-endian order.
QByteArray utf32(const QString& text, bool bigEndian)
{
    QByteArray bytes;
    for (const char32_t c : text.toUcs4())
        for (int k = 0; k < 4; ++k)
            bytes += char((c >> (8 * (bigEndian ? 3 - k : k))) & 0xFF);
    return bytes;
}

/// Bytes as /dev/urandom gives them, from a fixed seed.
QByteArray randomBytes(qsizetype size)
{
    // The fixed seed gives the same bytes on each run, so a row cannot pass once and fail the next
    // time.
    QRandomGenerator random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace

void TestCsvReader::content_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Content>("content");
    // Mostly ASCII, so about every second byte is NUL in UTF-16 and about three of four are in
    // UTF-32. The euro sign, U+20AC, breaks the pattern, having no NUL among its two UTF-16 bytes.
    const QString text = QStringLiteral("Zeit;Bodenwärme;€/g\r\n0;1,5;2\r\n");
    QTest::newRow("UTF-16 little-endian with its mark")
        << "\xFF\xFE" + utf16(text, false) << Content::Utf16;
    QTest::newRow("UTF-16 big-endian with its mark")
        << "\xFE\xFF" + utf16(text, true) << Content::Utf16;
    QTest::newRow("UTF-16 little-endian without a mark") << utf16(text, false) << Content::Utf16;
    QTest::newRow("UTF-16 big-endian without a mark") << utf16(text, true) << Content::Utf16;
    // UTF-32's little-endian mark begins with UTF-16's.
    QTest::newRow("UTF-32 little-endian with its mark")
        << QByteArray("\xFF\xFE\0\0", 4) + utf32(text, false) << Content::Utf32;
    // The length is passed because a plain literal is read up to its first NUL, which here would
    // leave no bytes.
    QTest::newRow("UTF-32 big-endian with its mark")
        << QByteArray("\0\0\xFE\xFF", 4) + utf32(text, true) << Content::Utf32;
    QTest::newRow("UTF-32 little-endian without a mark") << utf32(text, false) << Content::Utf32;
    QTest::newRow("UTF-32 big-endian without a mark") << utf32(text, true) << Content::Utf32;
    QTest::newRow("UTF-32 mark alone") << QByteArray("\0\0\xFE\xFF", 4) << Content::Utf32;
    QTest::newRow("UTF-8 with its mark") << "\xEF\xBB\xBF" + text.toUtf8() << Content::Text;
    QTest::newRow("Windows-1252") << QByteArray("Zeit;Bodenw\xe4rme\n0;1\n") << Content::Text;
    // Control characters that text files do contain must not make a file binary.
    QTest::newRow("tabs, form feed, ESC and a DOS end mark")
        << QByteArray("t\ta\f\n1\x1b[0m\t2\r\n\x1a") << Content::Text;
    // A stray NUL or two is a damaged value, refused where it is read, not another encoding.
    QTest::newRow("NUL in a value") << QByteArray("t;a\n1;2\0003\n", 11) << Content::Text;
    QTest::newRow("NUL in every header") << QByteArray("t\0;a\0\n1;2\n", 11) << Content::Text;
    // The byte that is tolerated within text makes the content binary when it stands alone.
    QTest::newRow("one NUL alone") << QByteArray(1, '\0') << Content::Binary;
    QTest::newRow("all NUL") << QByteArray(4096, '\0') << Content::Binary;
    QTest::newRow("random bytes") << randomBytes(4096) << Content::Binary;
    QTest::newRow("a PNG image")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 33)
        << Content::Binary;
    QTest::newRow("a spreadsheet (zip) file")
        << QByteArray("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0b\xEE\x9DhO\x01\0\0\x90\x04\0\0\x13\0"
                      "\x08\x02[Content_Types].xml",
                      49)
        << Content::Binary;
    // Empty content counts as text, so it is not refused as a binary file.
    QTest::newRow("empty") << QByteArray() << Content::Text;
}

void TestCsvReader::content()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Content, content);
    QCOMPARE(CsvReader::contentOf(bytes), content);
}

void TestCsvReader::readFileLimits_data()
{
    // The limits made small, so that a few kilobytes show what megabytes would: a chunk of the
    // reader is 1 MiB, so files over it show a line carried from one chunk into the next.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<qint64>("lineBytes");
    QTest::addColumn<QString>("message");       // empty: read whole
    const QByteArray line = "12.5;13.75;0.5\n"; // 15 bytes
    // Rounds down to whole lines: lines(3000) is 200 lines of exactly 3000 bytes, while lines(100)
    // is 6 lines of 90 bytes.
    const auto lines = [&](qsizetype bytes) { return line.repeated(bytes / line.size()); };
    const qint64 mib = qint64(1) << 20;
    QTest::newRow("a file of the largest size") << lines(3000) << qint64(3000) << qint64(100) << "";
    QTest::newRow("a byte beyond it")
        << lines(3000) + "1" << qint64(3000) << qint64(100)
        << "is larger than 3000 bytes, more than a lab file holds (or it has no end); it was "
           "not read";
    // A limit of 8192 is named as 8 KiB in the message, while 3000, no whole number of KiB, is
    // given in bytes.
    QTest::newRow("the limit in KiB")
        << lines(9000) << qint64(8192) << qint64(100) << "is larger than 8 KiB";
    // The line end does not count towards the length: 100 bytes and a line feed pass a limit of
    // 100.
    QTest::newRow("a line of the longest length") << "t;a\n" + QByteArray(100, 'x') + "\n1;2\n"
                                                  << qint64(1000) << qint64(100) << "";
    // The position counts from 0 and names the start of the long line, which follows the four
    // bytes of the header line.
    QTest::newRow("a byte longer")
        << "t;a\n" + QByteArray(101, 'x') + "\n1;2\n"
        << qint64(1000) << qint64(100)
        << "has a line longer than 100 bytes (from byte 4 on), which no lab file has: it is not "
           "a lab file or has lost its line ends; it was not read";
    QTest::newRow("no line end at all")
        << QByteArray(5000, '7') << mib << qint64(1000) << "from byte 0 on";
    // The file has 4000 bytes. If a lone CR did not end a line, the limit of 10 would be passed
    // within the first few lines.
    QTest::newRow("CR line ends count")
        << QByteArray("t;a\r1;2\r").repeated(500) << qint64(mib) << qint64(10) << "";
    // Rounded down this is 3,145,815 bytes, 87 beyond three chunks. The limit of 20 bytes would be
    // broken if the length of a carried line were not reset at its end.
    QTest::newRow("short lines over three chunks")
        << lines(3 * mib + 100) << qint64(4 * mib) << qint64(20) << "";
    // A line begun in the first chunk and ended, too long, in the second.
    const QByteArray head = lines(mib - 150);
    QTest::newRow("a long line across a chunk's end")
        << head + QByteArray(600 * 1024, 'x') + "\n" + lines(100) << qint64(4 * mib)
        << qint64(512 * 1024) << QStringLiteral("from byte %1 on").arg(head.size());
    // The division and multiplication by 15 repeat the rounding in lines(), giving byte 2,097,150
    // as the start of the long line.
    QTest::newRow("a long line inside a chunk")
        << lines(2 * mib) + QByteArray(600 * 1024, 'x') + "\n" + lines(100) << qint64(4 * mib)
        << qint64(512 * 1024) << QStringLiteral("from byte %1 on").arg(2 * mib / 15 * 15);
    // The same split as above, but 500 KiB stays below the limit of 512 KiB: the two parts must be
    // added up without counting the short lines around them.
    QTest::newRow("short lines on both sides of a chunk's end")
        << head + QByteArray(500 * 1024, 'x') + "\n" + lines(mib) << qint64(4 * mib)
        << qint64(512 * 1024) << "";
}

void TestCsvReader::readFileLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, fileBytes);
    QFETCH(qint64, lineBytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("lab.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closed before reading, so that buffered bytes have reached the file.
    file.close();
    try {
        const QByteArray read = CsvReader::readFile(path, {fileBytes, lineBytes});
        // Reached when the file was read, which is right only for rows without a message; the
        // handler below checks the opposite case.
        QVERIFY2(message.isEmpty(), "the file was read whole");
        QCOMPARE(read, bytes);
    } catch (const Error& e) {
        QVERIFY2(!message.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(path + " "), qPrintable(e.message()));
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

void TestCsvReader::readFileRefusesContentAtOnce_data()
{
    QTest::addColumn<QString>("path"); // empty: a file of `bytes`
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString utf32Message = "is UTF-32 text, which cannot be read here; save it as UTF-8";
    const QString binary = "is a binary file, not a text file (its first bytes hold NUL or "
                           "other control bytes): choose the lab file saved as CSV";
    const QString text = QStringLiteral("time_d;Bodenwärme\n0;1.5\n");
    QTest::newRow("UTF-32 little-endian")
        << QString() << QByteArray("\xFF\xFE\0\0", 4) + utf32(text, false) << utf32Message;
    QTest::newRow("UTF-32 big-endian")
        << QString() << QByteArray("\0\0\xFE\xFF", 4) + utf32(text, true) << utf32Message;
    QTest::newRow("UTF-16") << QString() << utf16(text, false)
                            << "is UTF-16 text, which cannot be read here; save it as UTF-8";
    // The length is far below any limit set in this test, as none is passed; the refusal rests on
    // the content.
    QTest::newRow("all NUL") << QString() << QByteArray(100'000, '\0') << binary;
    QTest::newRow("random bytes") << QString() << randomBytes(100'000) << binary;
    // Endless: refused by their first chunk, long before any limit.
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << binary;
    QTest::newRow("/dev/urandom") << "/dev/urandom" << QByteArray() << binary;
}

void TestCsvReader::readFileRefusesContentAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // An empty path means that the row brings its own bytes; otherwise the path names a device to
    // be read as it is.
    if (path.isEmpty()) {
        path = dir.filePath("lab.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    } else if (!QFile::exists(path)) {
        QSKIP("this system has no such device");
    }
    try {
        CsvReader::readFile(path);
        // QFAIL records the failure and returns without throwing, so the handler below does not
        // take it for a refusal.
        QFAIL("the file was read");
    } catch (const Error& e) {
        // Just the beginning is compared, so the message may go on after the expected text.
        QCOMPARE(e.message().left(path.size() + 1 + message.size()), path + " " + message);
    }
}

void TestCsvReader::regionalNumber_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("en point") << en << "12.5" << true << 12.5;
    QTest::newRow("en negative") << en << "-0.25" << true << -0.25;
    QTest::newRow("en exponent") << en << "1.5e3" << true << 1500.0;
    QTest::newRow("en leading point") << en << ".5" << true << 0.5;
    // More digits than a double can hold are rounded to the nearest one, not refused.
    QTest::newRow("en long fraction")
        << en << "0.1000000000000000055511151231257827" << true << 0.1;
    QTest::newRow("en comma refused") << en << "12,5" << false << 0.0;
    // Group separators are refused because the same text can mean two numbers: 1.234 is one
    // thousand two hundred and thirty-four in German notation and a little over one in English.
    QTest::newRow("en grouped refused") << en << "1,234.5" << false << 0.0;
    QTest::newRow("en text refused") << en << "abc" << false << 0.0;
    QTest::newRow("en trailing text refused") << en << "12.5x" << false << 0.0;
    QTest::newRow("en two points refused") << en << "1.2.3" << false << 0.0;
    // Words for missing or infinite values are no numbers here, even those that C's own conversion
    // accepts.
    QTest::newRow("en R's NA refused") << en << "NA" << false << 0.0;
    QTest::newRow("en nan refused") << en << "nan" << false << 0.0;
    QTest::newRow("en inf refused") << en << "inf" << false << 0.0;
    QTest::newRow("de comma") << de << "12,5" << true << 12.5;
    QTest::newRow("de negative") << de << "-3,25" << true << -3.25;
    QTest::newRow("de point refused") << de << "12.5" << false << 0.0;
    QTest::newRow("de grouped refused") << de << "1.234,5" << false << 0.0;
    QTest::newRow("C point") << QLocale::c() << "28.5" << true << 28.5;
    QTest::newRow("C plus sign") << QLocale::c() << "+3" << true << 3.0;
    // Below the smallest double: 0 to every digit a lab measures, and no text.
    QTest::newRow("en underflow") << en << "1e-400" << true << 0.0;
    QTest::newRow("en negative underflow") << en << "-2.5E-400" << true << 0.0;
    QTest::newRow("en underflow with a long exponent") << en << "1e-99999" << true << 0.0;
    // Smaller than the smallest normal double, about 2.2e-308, but still representable with fewer
    // digits, so it must not become 0.
    QTest::newRow("en denormal kept") << en << "1e-310" << true << 1e-310;
    QTest::newRow("de underflow") << de << "1,5e-400" << true << 0.0;
    // The smallest double above 0 is about 4.9e-324, and 1e-324 is less than half of it, so it
    // rounds to 0.
    QTest::newRow("C underflow") << QLocale::c() << "1e-324" << true << 0.0;
    // Too large is refused, while too small becomes 0: there is no finite value near 1e400 to put
    // in its place.
    QTest::newRow("en overflow refused") << en << "1e400" << false << 0.0;
    QTest::newRow("en overflow with a plus refused") << en << "1e+400" << false << 0.0;
    // From here on the exponent looks like an underflow but the text is malformed. Zero is given
    // for a well-formed number and not for whatever ends in a large negative exponent.
    QTest::newRow("en text before an exponent refused") << en << "x1e-400" << false << 0.0;
    QTest::newRow("en blank before an exponent refused") << en << "1 e-400" << false << 0.0;
    QTest::newRow("en exponent without digits refused") << en << "1e-" << false << 0.0;
    QTest::newRow("en exponent alone refused") << en << "e-400" << false << 0.0;
    QTest::newRow("en two exponents refused") << en << "1e5e-400" << false << 0.0;
    QTest::newRow("de point in an underflow refused") << de << "1.5e-400" << false << 0.0;
}

void TestCsvReader::regionalNumber()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const RegionalNumber reader(locale);
    // The byte road (the loader's) and the text road (the editors') must agree.
    const std::optional<double> fromBytes = reader.read(QByteArrayView(text.toUtf8()));
    // Blanks are put around the text here and not for the bytes: the text road has to ignore them.
    const std::optional<double> fromText = reader.read(QStringLiteral(" ") + text + " ");
    QCOMPARE(fromBytes.has_value(), ok);
    QCOMPARE(fromText.has_value(), ok);
    if (ok) {
        QCOMPARE(*fromBytes, value);
        QCOMPARE(*fromText, value);
    }
}

void TestCsvReader::numberTextReadsBack_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de fraction") << de << 12.5 << "12,5";
    QTest::newRow("de no group separator") << de << 1234567.25 << "1234567,25";
    // Large whole numbers are written out, without an exponent or group separators, which
    // RegionalNumber would refuse.
    QTest::newRow("en million") << en << 1e6 << "1000000";
    QTest::newRow("en zero") << en << 0.0 << "0";
    QTest::newRow("en whole") << en << 45.0 << "45";
    // The sum differs from 0.3 in its last bits and needs 17 digits to read back as the same
    // double.
    QTest::newRow("en all digits") << en << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("en tiny") << en << 1.5e-9 << "1.5E-09";
}

void TestCsvReader::numberTextReadsBack()
{
    QFETCH(QLocale, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    // The text is compared as well, because QCOMPARE allows two doubles a small relative
    // difference and would not notice a lost last digit.
    QCOMPARE(numberText(value, locale), text);
    const std::optional<double> back = RegionalNumber(locale).read(text);
    QVERIFY(back.has_value());
    QCOMPARE(*back, value);
}

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csvreader.moc"
