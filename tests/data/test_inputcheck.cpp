// Message quotations, the form number rule and the physical ranges of treatment and substrate
// fields, without a database.
#include "core/errors.h"
#include "data/inputcheck.h"

#include <QtTest>

using namespace tarno;

// Checks how texts and bytes are quoted in messages, how number texts are read, and which values
// the field rules accept. Each test has a partner ending in _data, which Qt Test runs first to
// fill a table. The test then runs once per row and takes the columns by name with QFETCH, so
// names and types must agree on both sides. A rule refuses a value by throwing Error, whose
// message the tests compare with the expected text. No state passes from one row to the next.
class TestInputCheck : public QObject
{
    Q_OBJECT
private slots:
    void excerptOfText_data();
    void excerptOfText();
    void excerptOfBytes_data();
    void excerptOfBytes();
    void formNumber_data();
    void formNumber();
    void ranges_data();
    void ranges();
    void clayAndSilt_data();
    void clayAndSilt();
};

void TestInputCheck::excerptOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString sixty(60, QLatin1Char('x'));
    QTest::newRow("short") << "n.d."
                           << "n.d.";
    QTest::newRow("exactly sixty") << sixty << sixty;
    // The sixty-first character is replaced by an ellipsis, so the result is again 61 characters
    // long but ends in U+2026 instead of y.
    QTest::newRow("sixty-one") << sixty + "y" << sixty + QChar(0x2026);
    QTest::newRow("ten megabytes") << QString(10'000'000, QLatin1Char('9')) + "x"
                                   << QString(60, QLatin1Char('9')) + QChar(0x2026);
    // The length 5 is passed because fromUtf16 would otherwise stop at the NUL and the row would
    // test only "ab".
    QTest::newRow("NUL does not end the text")
        << QString::fromUtf16(u"ab\0cd", 5) << QStringLiteral("ab\\0cd");
    // The escape character stands last because a C++ \x escape swallows every hex digit that
    // follows it.
    QTest::newRow("control characters") << "a\tb\r\nc\x1b"
                                        << "a\\tb\\r\\nc\\x1b";
    // The emoji takes two UTF-16 units, here units 60 and 61. A plain cut after 60 would leave
    // half a pair, so the excerpt must stop at 59.
    QTest::newRow("a pair is not cut in half")
        << QString(59, QLatin1Char('x')) + QStringLiteral("\U0001F600") + "tail"
        << QString(59, QLatin1Char('x')) + QChar(0x2026);
}

void TestInputCheck::excerptOfText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(excerpt(text), shown);
}

void TestInputCheck::excerptOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("shown");
    const int utf8 = int(CsvReader::Encoding::Utf8);
    const int cp1252 = int(CsvReader::Encoding::Windows1252);
    // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
    // tells the two decodings apart.
    QTest::newRow("Windows-1252") << QByteArray("Bodenw\xe4rme \x80") << cp1252
                                  << QStringLiteral("Bodenwärme €");
    // 59 letters and three two-byte characters make 65 bytes. Cutting at 60 bytes would split the
    // first ä; the sixtieth character ends only at byte 61.
    QTest::newRow("UTF-8 cut inside a character beyond sixty")
        << QByteArray(59, 'a') + QByteArray("\xC3\xA4\xC3\xA4\xC3\xA4") << utf8
        << QString(59, QLatin1Char('a')) + QStringLiteral("ä") + QChar(0x2026);
    QTest::newRow("ten megabytes")
        << QByteArray(10'000'000, 'q') << utf8 << QString(60, QLatin1Char('q')) + QChar(0x2026);
    // An octal escape takes at most three digits, so this is '1', NUL, '2'. The explicit length 3
    // keeps the bytes after the NUL.
    QTest::newRow("NUL byte") << QByteArray("1\0002", 3) << utf8 << QStringLiteral("1\\02");
}

void TestInputCheck::excerptOfBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QString, shown);
    QCOMPARE(excerpt(bytes, CsvReader::Encoding(encoding)), shown);
}

void TestInputCheck::formNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Refused rows carry 0.0 only as a filler, which formNumber does not compare.
    QTest::addColumn<double>("value");
    QTest::newRow("point") << "28.5" << true << 28.5;
    QTest::newRow("comma") << "28,5" << true << 28.5;
    QTest::newRow("blanks around") << " -3,25 " << true << -3.25;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("whole") << "200" << true << 200.0;
    QTest::newRow("grouped German") << "1.234,5" << false << 0.0;
    QTest::newRow("grouped English") << "1,234.5" << false << 0.0;
    QTest::newRow("two commas") << "1,3,1" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("text") << "warm" << false << 0.0;
    // Qt's own number conversion accepts "inf" and "nan", so the form rule has to refuse them
    // itself.
    QTest::newRow("infinity") << "inf" << false << 0.0;
    // The largest double is about 1.8e308, so this text has no finite value.
    QTest::newRow("overflow") << "1e309" << false << 0.0;
    // Below the smallest double: a number, 0, which the field's range then judges.
    QTest::newRow("underflow") << "1e-400" << true << 0.0;
    QTest::newRow("underflow with a comma") << "-1,5E-400" << true << 0.0;
    // The end of the word looks like the exponent e-400. It must not pass for an underflow and be
    // read as 0.
    QTest::newRow("text with an exponent") << "warme-400" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
}

void TestInputCheck::formNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const std::optional<double> read = readFormNumber(text);
    // QCOMPARE leaves the function on a mismatch, so the dereference below is reached only when a
    // value was read.
    QCOMPARE(read.has_value(), ok);
    // qFuzzyCompare is relative to the smaller operand. For an expected 0 its tolerance is 0 as
    // well, so the underflow rows pass only with an exact zero, of either sign.
    if (ok)
        QVERIFY(qFuzzyCompare(*read, value));
}

void TestInputCheck::ranges_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error"); // empty: accepted
    // Every ordered comparison with NaN is false, so a rule that only asks whether the value is
    // below or above a limit would accept it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("clay 0") << "clay" << 0.0 << "";
    QTest::newRow("clay 100") << "clay" << 100.0 << "";
    QTest::newRow("clay -5") << "clay" << -5.0
                             << "soil clay %: \"-5\" is outside 0 to 100 %; nothing was written";
    QTest::newRow("silt 150") << "silt" << 150.0 << "soil silt %: \"150\" is outside 0 to 100 %";
    // The expected text stops after the first digit, which leaves open how numberText writes so
    // large a value.
    QTest::newRow("SOC 1e308") << "soc" << 1e308 << "soil SOC %: \"1";
    QTest::newRow("SOC NaN") << "soc" << nan << "soil SOC %";
    QTest::newRow("temperature -30") << "temperature" << -30.0 << "";
    QTest::newRow("temperature 60") << "temperature" << 60.0 << "";
    QTest::newRow("temperature -30.5")
        << "temperature" << -30.5 << "temperature: \"-30.5\" is outside -30 to 60 °C";
    QTest::newRow("temperature 1e308") << "temperature" << 1e308 << "temperature: \"1";
    QTest::newRow("maximum time 0.5") << "maxTime" << 0.5 << "";
    // The lower bound is exclusive here, unlike the percentages: 0.5 passes and 0 does not.
    QTest::newRow("maximum time 0")
        << "maxTime" << 0.0
        << "maximum time (days): \"0\" must be greater than 0; nothing was written";
    QTest::newRow("maximum time -5") << "maxTime" << -5.0 << "maximum time (days): \"-5\"";
    QTest::newRow("dry matter 100") << "dm" << 100.0 << "";
    QTest::newRow("dry matter 100.5") << "dm" << 100.5 << "DM cont. (%): \"100.5\" is outside";
    QTest::newRow("C in DM -1") << "cdm" << -1.0 << "C in DM (%): \"-1\" is outside";
    QTest::newRow("C/N 0") << "cnr" << 0.0 << "C/N ratio: \"0\" must be greater than 0";
    QTest::newRow("C/N 0.01") << "cnr" << 0.01 << "";
    QTest::newRow("C/P -400") << "cpr" << -400.0 << "C/P ratio: \"-400\" must be greater";
    QTest::newRow("C/P NaN") << "cpr" << nan << "C/P ratio";
}

void TestInputCheck::ranges()
{
    QFETCH(QString, rule);
    QFETCH(double, value);
    QFETCH(QString, error);
    // A rule name that is missing here gives a null function pointer, which the call below would
    // run into. Add new names of ranges_data here too.
    const QHash<QString, FieldRule (*)()> all = {{"clay", rules::clay},
                                                 {"silt", rules::silt},
                                                 {"soc", rules::soilCarbon},
                                                 {"temperature", rules::temperature},
                                                 {"maxTime", rules::maximumTime},
                                                 {"dm", rules::dryMatter},
                                                 {"cdm", rules::carbonInDryMatter},
                                                 {"cnr", rules::cnRatio},
                                                 {"cpr", rules::cpRatio}};
    const FieldRule checked = all.value(rule)();
    // The message quotes the text as typed; here the shortest text of the value.
    const QString typed = numberText(value, QLocale::c());
    // Acceptance means that check returns; an exception leaving the test would fail it.
    if (error.isEmpty()) {
        checked.check(value, typed);
        return;
    }
    try {
        checked.check(value, typed);
        QFAIL("the value was accepted");
    } catch (const Error& e) {
        QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
    }
}

void TestInputCheck::clayAndSilt_data()
{
    QTest::addColumn<double>("clay");
    QTest::addColumn<double>("silt");
    QTest::addColumn<bool>("ok");
    QTest::newRow("sum 100") << 60.0 << 40.0 << true;
    // Each share is within 0 to 100 on its own; only the sum of 100.5 is refused.
    QTest::newRow("sum 100.5") << 60.5 << 40.0 << false;
    QTest::newRow("both 0") << 0.0 << 0.0 << true;
}

void TestInputCheck::clayAndSilt()
{
    QFETCH(double, clay);
    QFETCH(double, silt);
    QFETCH(bool, ok);
    try {
        rules::checkClayAndSilt(clay, silt);
        QVERIFY(ok);
    } catch (const Error& e) {
        QVERIFY2(!ok, qPrintable(e.message()));
        // The sum 100.5 is fixed in the text, so a second refused row with another sum would need
        // its own expected message.
        QCOMPARE(e.message(), "soil clay % and soil silt % add up to 100.5 %, more than 100 %; "
                              "nothing was written");
    }
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
QTEST_GUILESS_MAIN(TestInputCheck)
#include "test_inputcheck.moc"
