// The results window's tab "temperature series": one soil at three temperatures fitted jointly
// in both modes, shown as points, joint and dashed separate curves and a table of ΔAIC and Q10,
// and exported; an experiment without joint fits says how to make one.
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "engine/referencedata.h"
#include "fitting/groupfit.h"
#include "gui/chartwidget.h"
#include "gui/temperaturetab.h"
#include "guitestutil.h"
#include "results/modelstyle.h"
#include "synthetictreatments.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

using namespace tarno;

class TestTemperatureTab : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheJointFits();
    void exports();
    void withoutJointFits();

private:
    void fitGroup();
    test::WindowDatabase* m_db = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TemperatureTab* m_tab = nullptr;
    QList<GroupFitOutcome> m_outcomes;
};

void TestTemperatureTab::init()
{
    m_dialogs = new test::ScriptedDialogs;
    m_db = new test::WindowDatabase;
    m_tab = new TemperatureTab;
    m_tab->resize(900, 600);
}

void TestTemperatureTab::cleanup()
{
    delete m_tab;
    delete m_db;
    delete m_dialogs;
}

void TestTemperatureTab::fitGroup()
{
    test::insertSyntheticSubstrate(*DataModule1);
    int id = 0;
    for (double temp : {5.0, 15.0, 25.0}) {
        test::SyntheticTreatment t;
        t.id = ++id;
        t.model = "CCB";
        t.name = QStringLiteral("soil at %1").arg(temp);
        t.temp = temp;
        t.soc = 1.2;
        t.truth = test::syntheticTruth(t.model);
        QVERIFY(test::makeSyntheticSeries(t, 40 + id, 0.3));
        test::insertSyntheticTreatment(*DataModule1, t);
    }
    engine::FitOptions options;
    options.bootstrap = 20;
    GroupFitRequest request;
    request.treatments = {1, 2, 3};
    request.models = {"CCB"};
    request.modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
    m_outcomes = GroupFitRun(*DataModule1, options).run(request);
    QCOMPARE(m_outcomes.size(), 2);
    QVERIFY(m_outcomes[0].stored && m_outcomes[1].stored);
}

void TestTemperatureTab::showsTheJointFits()
{
    fitGroup();
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    QCOMPARE(m_tab->fitChoice->count(), 2);
    QCOMPARE(m_tab->fitChoice->itemText(1), "group 1 (1, 2, 3): CCB, q10");
    const QAbstractItemModel* table = m_tab->fitTable->model();
    QCOMPARE(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const engine::JointResult& r = m_outcomes[row].result;
        QCOMPARE(table->index(row, 6).data().toString(), readableNumber(r.deltaAic));
        QCOMPARE(table->index(row, 7).data().toString(), readableNumber(r.deltaAicc));
        QCOMPARE(table->index(row, 3).data().toString(), QString::number(r.n));
        // The flags column names what the fit raised, Q10 on its bound included.
        QCOMPARE(table->index(row, 11).data().toString().contains("Q10 at bound"),
                 r.q10AtBound);
        bool anyOnBound = false;
        for (const engine::JointParameter& p : r.parameters)
            anyOnBound = anyOnBound || p.onBound;
        QCOMPARE(table->index(row, 11).data().toString().contains("on bound: "), anyOnBound);
    }
    QVERIFY(table->index(0, 8).data().toString().isEmpty());
    QCOMPARE(table->index(1, 8).data().toString(),
             readableNumber(m_outcomes[1].result.q10()->value));

    // Points, the joint curve and the own fit for each of the three treatments, named with
    // their temperatures and coloured by them on one sequential palette, as in the report.
    const QList<GroupChart::Series>& series = m_tab->series();
    QCOMPARE(series.size(), 3);
    QStringList names;
    for (const GroupChart::Series& s : series) {
        names << s.name;
        QVERIFY(!s.joint.isEmpty() && !s.separate.isEmpty());
        QCOMPARE(s.observed.size(), 1);
        QVERIFY(s.observed[0].size() >= 10);
    }
    QCOMPARE(names,
             QStringList({"treatment 1 (5 °C)", "treatment 2 (15 °C)", "treatment 3 (25 °C)"}));
    const QList<ModelStyle> styles = GroupChart(series).styles();
    const QList<ModelStyle> expected = temperatureStyles({5.0, 15.0, 25.0});
    for (int i = 0; i < 3; ++i)
        QCOMPARE(styles[i].colour, expected[i].colour);
    QVERIFY(styles[0].colour != styles[2].colour && styles[0].marker != styles[2].marker);
    // The coldest treatment's points are on screen in its colour.
    const QImage screen = m_tab->chart->grab().toImage();
    int cold = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            cold += screen.pixelColor(x, y) == styles[0].colour;
    QVERIFY2(cold > 30, qPrintable(QString::number(cold)));
    QVERIFY(m_tab->groupLabel->text().contains("its own temperature factor"));
    m_tab->fitChoice->setCurrentIndex(1);
    QVERIFY(m_tab->groupLabel->text().contains("Q10 " +
                                               readableNumber(m_outcomes[1].result.q10()->value)));
    // A refresh keeps the chosen fit.
    m_tab->refresh();
    QCOMPARE(m_tab->fitChoice->currentIndex(), 1);
}

void TestTemperatureTab::exports()
{
    fitGroup();
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    const QString png = m_db->filePath("series.png");
    const QString svg = m_db->filePath("series.svg");
    const QString csv = m_db->filePath("series.csv");
    m_dialogs->saveAnswers << png << svg << csv;
    m_tab->exportPng->click();
    m_tab->exportSvg->click();
    m_tab->exportCsv->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // The file is the picture on screen.
    const QImage file = QImage(png).convertToFormat(QImage::Format_ARGB32);
    const QImage screen = m_tab->chart->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(file.size(), m_tab->chart->size());
    int differ = 0;
    for (int y = 0; y < file.height(); ++y)
        for (int x = 0; x < file.width(); ++x)
            differ += file.pixel(x, y) != screen.pixel(x, y);
    QVERIFY2(differ < file.width() * file.height() / 500, qPrintable(QString::number(differ)));
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QVERIFY(svgFile.readAll().contains("<svg"));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("model;temperature;RSS;n;AIC"));
    QVERIFY(lines[2].startsWith("CCB;q10;"));
}

void TestTemperatureTab::withoutJointFits()
{
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    QCOMPARE(m_tab->fitChoice->count(), 0);
    QVERIFY(m_tab->groupLabel->text().startsWith("no joint fits yet"));
    QVERIFY(m_tab->series().isEmpty());
    QVERIFY(!m_tab->chart->hasDrawer());
    QCOMPARE(m_tab->fitTable->model()->rowCount(), 0);
}

QTEST_MAIN(TestTemperatureTab)
#include "test_temperaturetab.moc"
