// CsvReader and RegionalNumber: lines, quoted fields, header entries and regional numbers of
// lab files, without a database.
#include "data/csvreader.h"

#include <QStringDecoder>
#include <QtTest>
#include <cmath>

using namespace tarno;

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
    void utf16_data();
    void utf16();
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
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\";x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("separator inside quotes") << "\"a;b\";c" << QStringList{"a;b", "c"};
    QTest::newRow("only a doubled quote") << "\"\"\"\"" << QStringList{"\""};
    QTest::newRow("trailing separator") << "a;b;" << QStringList{"a", "b", ""};
    QTest::newRow("empty field") << "a;;b" << QStringList{"a", "", "b"};
    QTest::newRow("blanks around quotes") << "  \"a\" ;b" << QStringList{"a ", "b"};
    QTest::newRow("quote inside a plain field") << "a\"b;c" << QStringList{"a\"b", "c"};
    QTest::newRow("unclosed quote runs to the line end") << "\"a;b" << QStringList{"a;b"};
    QTest::newRow("text after the closing quote is kept") << "\"1\"5;2" << QStringList{"15", "2"};
    QTest::newRow("non-ASCII text") << "Bodenprobe Ä;µg" << QStringList{"Bodenprobe Ä", "µg"};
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
    QTest::newRow("a blank first field") << ";a" << QStringList{"column_1", "a"};
    QTest::newRow("trailing separators add nothing") << "t;a;; ;" << QStringList{"t", "a"};
    QTest::newRow("no separator") << "time_d" << QStringList{"time_d"};
    QTest::newRow("quoted names lose their quotes")
        << "\"time_d\";\"soil \"\"A\"\"\"" << QStringList{"time_d", "soil \"A\""};
    QTest::newRow("a separator inside a quoted name") << "\"a;b\";c" << QStringList{"a;b", "c"};
    QTest::newRow("only separators") << ";;" << QStringList{};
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
    QTest::newRow("CR, CRLF and LF mixed")
        << QByteArray("t\r\r\n1\n\r2") << QStringList{"t", "", "1", "", "2"};
    QTest::newRow("Windows-1252 header")
        << QByteArray("time_d;Bodenw\xe4rme;\x80/g\n0;1\n")
        << QStringList{QStringLiteral("time_d;Bodenwärme;€/g"), "0;1"};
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
    QTest::newRow("cut at the end") << run + "\xE2\x82" << false;
    QTest::newRow("lone continuation byte") << run + "\x80" << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
}

void TestCsvReader::encoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QCOMPARE(CsvReader::encodingOf(bytes) == CsvReader::Encoding::Utf8, utf8);
    // Agrees with Qt's own decoder, which must then find no error.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(bytes);
    QCOMPARE(!decoder.hasError(), utf8);
    if (utf8)
        QCOMPARE(CsvReader::decode(bytes, CsvReader::Encoding::Utf8), text);
}

void TestCsvReader::utf16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf16");
    const QString text = QStringLiteral("Zeit;Bodenwärme\r\n0;1,5\r\n");
    const auto le = [&](const QString& t) {
        return QByteArray(reinterpret_cast<const char*>(t.utf16()), 2 * t.size());
    };
    QByteArray be = le(text);
    for (qsizetype i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    QTest::newRow("little-endian with its mark") << "\xFF\xFE" + le(text) << true;
    QTest::newRow("big-endian with its mark") << "\xFE\xFF" + be << true;
    QTest::newRow("little-endian without a mark") << le(text) << true;
    QTest::newRow("big-endian without a mark") << be << true;
    QTest::newRow("UTF-8 with its mark") << "\xEF\xBB\xBF" + text.toUtf8() << false;
    QTest::newRow("Windows-1252") << QByteArray("Zeit;Bodenw\xe4rme\n0;1\n") << false;
    // A stray NUL or two is a damaged value, refused where it is read, not another encoding.
    QTest::newRow("NUL in a value") << QByteArray("t;a\n1;2\0003\n", 11) << false;
    QTest::newRow("NUL in every header") << QByteArray("t\0;a\0\n1;2\n", 11) << false;
    QTest::newRow("one NUL alone") << QByteArray(1, '\0') << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestCsvReader::utf16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf16);
    QCOMPARE(CsvReader::isUtf16(bytes), utf16);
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
    QTest::newRow("en long fraction")
        << en << "0.1000000000000000055511151231257827" << true << 0.1;
    QTest::newRow("en comma refused") << en << "12,5" << false << 0.0;
    QTest::newRow("en grouped refused") << en << "1,234.5" << false << 0.0;
    QTest::newRow("en text refused") << en << "abc" << false << 0.0;
    QTest::newRow("en trailing text refused") << en << "12.5x" << false << 0.0;
    QTest::newRow("en two points refused") << en << "1.2.3" << false << 0.0;
    QTest::newRow("en R's NA refused") << en << "NA" << false << 0.0;
    QTest::newRow("en nan refused") << en << "nan" << false << 0.0;
    QTest::newRow("en inf refused") << en << "inf" << false << 0.0;
    QTest::newRow("de comma") << de << "12,5" << true << 12.5;
    QTest::newRow("de negative") << de << "-3,25" << true << -3.25;
    QTest::newRow("de point refused") << de << "12.5" << false << 0.0;
    QTest::newRow("de grouped refused") << de << "1.234,5" << false << 0.0;
    QTest::newRow("C point") << QLocale::c() << "28.5" << true << 28.5;
    QTest::newRow("C plus sign") << QLocale::c() << "+3" << true << 3.0;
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
    QTest::newRow("en million") << en << 1e6 << "1000000";
    QTest::newRow("en zero") << en << 0.0 << "0";
    QTest::newRow("en whole") << en << 45.0 << "45";
    QTest::newRow("en all digits") << en << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("en tiny") << en << 1.5e-9 << "1.5E-09";
}

void TestCsvReader::numberTextReadsBack()
{
    QFETCH(QLocale, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(numberText(value, locale), text);
    const std::optional<double> back = RegionalNumber(locale).read(text);
    QVERIFY(back.has_value());
    QCOMPARE(*back, value);
}

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csvreader.moc"
