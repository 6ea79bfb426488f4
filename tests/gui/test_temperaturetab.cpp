// The results window's tab "temperature series": one soil at three temperatures fitted jointly
// in both modes, shown as points, joint and dashed separate curves and a table of ΔAIC and Q10,
// and exported; an experiment without joint fits says how to make one.
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "engine/referencedata.h"
#include "fitting/groupfit.h"
#include "gui/temperaturetab.h"
#include "guitestutil.h"
#include "synthetictreatments.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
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
        QCOMPARE(table->index(row, 3).data().toString(), QString::number(r.n));
    }
    QVERIFY(table->index(0, 7).data().toString().isEmpty());
    QCOMPARE(table->index(1, 7).data().toString(),
             readableNumber(m_outcomes[1].result.q10()->value));

    // Points, the joint curve and the separate fit, dashed, for each of the three treatments.
    const QList<QAbstractSeries*> series = m_tab->chart->chart()->series();
    QCOMPARE(series.size(), 9);
    int dashed = 0;
    for (QAbstractSeries* s : series)
        if (auto* line = qobject_cast<QLineSeries*>(s); line && line->pen().style() == Qt::DashLine)
            ++dashed;
    QCOMPARE(dashed, 3);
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
    QCOMPARE(QImage(png).size(), m_tab->chart->size());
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
    QCOMPARE(m_tab->chart->chart()->series().size(), 0);
    QCOMPARE(m_tab->fitTable->model()->rowCount(), 0);
}

QTEST_MAIN(TestTemperatureTab)
#include "test_temperaturetab.moc"
