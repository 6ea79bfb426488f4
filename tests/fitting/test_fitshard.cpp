// Parts of a fitting run: the "K/N" texts a part is named by (which fits a part takes is
// test_fitplan's).
#include "fitting/fitshard.h"

#include <QtTest>

using namespace tarno;

class TestFitShard : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestFitShard::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index"); // 0: refused
    QTest::addColumn<int>("count");
    QTest::newRow("first of three") << "1/3" << 1 << 3;
    QTest::newRow("last of three") << "3/3" << 3 << 3;
    QTest::newRow("whole run") << "1/1" << 1 << 1;
    QTest::newRow("blanks") << " 2 / 8 " << 2 << 8;
    QTest::newRow("K zero") << "0/3" << 0 << 0;
    QTest::newRow("K beyond N") << "4/3" << 0 << 0;
    QTest::newRow("N zero") << "1/0" << 0 << 0;
    QTest::newRow("negative") << "-1/3" << 0 << 0;
    QTest::newRow("no N") << "3" << 0 << 0;
    QTest::newRow("three parts") << "1/3/4" << 0 << 0;
    QTest::newRow("words") << "a/b" << 0 << 0;
    QTest::newRow("fraction") << "1.5/3" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("beyond int") << "1/99999999999" << 0 << 0;
}

void TestFitShard::parse()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, count);
    QString why;
    const std::optional<FitShard> shard = FitShard::parse(text, &why);
    QCOMPARE(shard.has_value(), index > 0);
    if (!shard) {
        // The reason quotes what was given, so that a job log says which argument was wrong.
        QVERIFY2(why.contains(text.trimmed()), qPrintable(why));
        return;
    }
    QVERIFY(why.isEmpty());
    QCOMPARE(shard->index(), index);
    QCOMPARE(shard->count(), count);
    QCOMPARE(shard->text(), QStringLiteral("%1/%2").arg(index).arg(count));
}

QTEST_GUILESS_MAIN(TestFitShard)
#include "test_fitshard.moc"
