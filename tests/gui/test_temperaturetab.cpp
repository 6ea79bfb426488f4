// The results window's tab "temperature series": one soil at three temperatures fitted jointly
// in both modes, shown as points, joint and dashed separate curves and a table of ΔAIC and Q10,
// and exported; fitted from the tab itself with each treatment's part shown, its exports with
// every digit, a held database refused and a close during the run asked; an experiment without
// joint fits says how to make one.
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "engine/referencedata.h"
#include "fitting/groupfit.h"
#include "gui/chartwidget.h"
#include "gui/temperaturetab.h"
#include "guitestutil.h"
#include "results/modelstyle.h"
#include "synthetictreatments.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

using namespace tarno;

// Exercises TemperatureTab on a synthetic series, treatments 1, 2 and 3 at 5, 15 and 25 °C, with a
// fourth treatment that belongs to no series. Joint fits reach the tab by two roads: fitGroup()
// runs GroupFitRun directly and keeps its outcomes as the reference for what the tab shows and
// exports, while startFromTheTab() works the tab's own controls and leaves the caller to judge the
// run. Dialogs are answered from lists filled beforehand, and their errors and questions are read
// back afterwards. Database, dialogs and tab are made anew for each test, so no stored group
// carries over from one to the next.
class TestTemperatureTab : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheJointFits();
    void exports();
    void withoutJointFits();
    void fitsFromTheTab();
    void exportsKeepEveryDigit_data();
    void exportsKeepEveryDigit();
    void heldDatabaseRefusesTheRun();
    void closeDuringTheRunAsks();

private:
    void insertSeries();
    void fitGroup();
    /// Checks the series and CCB, chooses `mode` and starts the run with few starts.
    void startFromTheTab(const QString& mode);
    static QList<QStringList> csvRows(const QString& path);
    test::WindowDatabase* m_db = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TemperatureTab* m_tab = nullptr;
    // Filled by fitGroup() alone, in the order of the requested modes: index 0 is the model's own
    // temperature factor, index 1 is Q10. The tests use the same index for the tab's fit choice
    // and table rows.
    QList<GroupFitOutcome> m_outcomes;
};

void TestTemperatureTab::init()
{
    // Created first and deleted last, so the scripted dialogs are in place for as long as the tab
    // exists.
    m_dialogs = new test::ScriptedDialogs;
    m_db = new test::WindowDatabase;
    OwnTables::ensure(*DataModule1);
    m_tab = new TemperatureTab;
    m_tab->resize(900, 600);
}

void TestTemperatureTab::cleanup()
{
    delete m_tab;
    delete m_db;
    delete m_dialogs;
}

void TestTemperatureTab::insertSeries()
{
    test::insertSyntheticSubstrate(*DataModule1);
    QVERIFY(test::insertTemperatureSeries(*DataModule1, 40));
    // Another soil at one temperature: no series of its own.
    test::SyntheticTreatment other;
    // Id 4 follows the series' 1 to 3. It adds a fourth entry to the treatment list but must not
    // add a second series to the series choice.
    other.id = 4;
    other.model = "CCB";
    other.name = QStringLiteral("another soil");
    other.clay = 30;
    other.truth = test::syntheticTruth(other.model);
    QVERIFY(test::makeSyntheticSeries(other, 50, 0.3));
    test::insertSyntheticTreatment(*DataModule1, other);
}

// Fits and stores the group without using the tab. The tab was built in init(), before these rows
// existed, so the tests call show() after this and expect the fits to be there without a
// refresh().
void TestTemperatureTab::fitGroup()
{
    insertSeries();
    engine::FitOptions options;
    options.bootstrap = 20;
    GroupFitRequest request;
    request.treatments = {1, 2, 3};
    request.models = {"CCB"};
    // One model in two modes makes two joint fits, hence two outcomes, stored as one group.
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
    // Table rows come in the order of the outcomes. The columns are addressed by position here: 3
    // is n, 6 and 7 are ΔAIC and ΔAICc, 8 is Q10 and 11 the flags, so a column inserted in the
    // tab's table shifts these numbers.
    for (int row = 0; row < 2; ++row) {
        const engine::JointResult& r = m_outcomes[row].result;
        QCOMPARE(table->index(row, 6).data().toString(), readableNumber(r.deltaAic));
        QCOMPARE(table->index(row, 7).data().toString(), readableNumber(r.deltaAicc));
        QCOMPARE(table->index(row, 3).data().toString(), QString::number(r.n));
        // The flags column names what the fit raised, Q10 on its bound included.
        QCOMPARE(table->index(row, 11).data().toString().contains("Q10 at bound"), r.q10AtBound);
        // The words "on bound: " must appear exactly when at least one joint parameter lies on its
        // bound, so both a missing and a needless flag fail.
        bool anyOnBound = false;
        for (const engine::JointParameter& p : r.parameters)
            anyOnBound = anyOnBound || p.onBound;
        QCOMPARE(table->index(row, 11).data().toString().contains("on bound: "), anyOnBound);
    }
    // A fit with the model's own temperature factor has no Q10, so its cell stays empty instead of
    // showing a zero. For the same reason q10() is dereferenced for the second outcome only.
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
    // Each pixel of exactly this colour adds one. Blended pixels at the edges of a marker do not
    // match, and more than 30 are wanted so that a few stray pixels cannot pass for the points.
    int cold = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            cold += screen.pixelColor(x, y) == styles[0].colour;
    QVERIFY2(cold > 30, qPrintable(QString::number(cold)));
    QVERIFY(m_tab->groupLabel->text().contains("its own temperature factor"));
    // The label describes the chosen fit: the first entry was the model's own factor, and moving
    // to the second must replace that text with the Q10 value.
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
    // The answers are queued in the order of the clicks below; changing one order without the
    // other would send a picture to the wrong file name.
    m_dialogs->saveAnswers << png << svg << csv;
    m_tab->exportPng->click();
    m_tab->exportSvg->click();
    m_tab->exportCsv->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // The file is the picture on screen.
    const QImage file = QImage(png).convertToFormat(QImage::Format_ARGB32);
    // Both images are brought to the same pixel format, so that differing values mean differing
    // colours and not different storage.
    const QImage screen = m_tab->chart->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(file.size(), m_tab->chart->size());
    int differ = 0;
    for (int y = 0; y < file.height(); ++y)
        for (int x = 0; x < file.width(); ++x)
            differ += file.pixel(x, y) != screen.pixel(x, y);
    // Fewer than one pixel in 500 may differ. For a chart of 800 by 400, that is 320000 pixels, up
    // to 639 differing ones are accepted.
    QVERIFY2(differ < file.width() * file.height() / 500, qPrintable(QString::number(differ)));
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QVERIFY(svgFile.readAll().contains("<svg"));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header line and one line for each of the two fits; the empty part after the last line
    // break is skipped, so it does not count.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("model;temperature;RSS;n;AIC"));
    QVERIFY(lines[2].startsWith("CCB;q10;"));
}

void TestTemperatureTab::withoutJointFits()
{
    // Nothing was inserted, so this is the tab's empty state: a hint in the label, no series, no
    // table rows and no drawer on the chart.
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    QCOMPARE(m_tab->fitChoice->count(), 0);
    QVERIFY(m_tab->groupLabel->text().startsWith("no joint fits yet"));
    QVERIFY(m_tab->series().isEmpty());
    QVERIFY(!m_tab->chart->hasDrawer());
    QCOMPARE(m_tab->fitTable->model()->rowCount(), 0);
}

void TestTemperatureTab::startFromTheTab(const QString& mode)
{
    insertSeries();
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    // The one series of three temperatures, offered by its treatments.
    QCOMPARE(m_tab->seriesChoice->count(), 2);
    QCOMPARE(m_tab->seriesChoice->itemText(1), "treatments 1, 2, 3 (5, 15, 25 °C)");
    QCOMPARE(m_tab->treatmentList->count(), 4);
    // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the signal
    // is emitted by hand. It leaves the current index alone; the tab has to act on the index
    // passed along, which choice() then confirms.
    emit m_tab->seriesChoice->activated(1);
    QCOMPARE(m_tab->choice().treatments, (QList<int>{1, 2, 3}));
    QListWidget* models = m_tab->modelList;
    const QList<QListWidgetItem*> ccb = models->findItems("CCB", Qt::MatchExactly);
    QCOMPARE(ccb.size(), 1);
    ccb.first()->setCheckState(Qt::Checked);
    m_tab->temperatureChoice->setCurrentText(mode);
    // Two starts and no intervals keep the run short. Both must be set before the click, because
    // the click starts the run.
    m_tab->setup.options.starts = 2;
    m_tab->setup.options.intervals = engine::IntervalMethod::None;
    // Whether the run started or was refused is not checked here, since one caller expects a
    // refusal; each caller looks at isRunning() and the errors.
    m_tab->fitButton->click();
}

QList<QStringList> TestTemperatureTab::csvRows(const QString& path)
{
    QFile file(path);
    // An unreadable file gives no rows, so the caller's check of the row count fails before any
    // row is indexed.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<QStringList> rows;
    // A byte order mark would otherwise stick to the first header cell. Empty lines are dropped
    // but empty cells are kept, so "a;;b" gives three cells and the columns stay in line with the
    // header. Quoting is not undone.
    for (const QString& line :
         QString::fromUtf8(file.readAll()).remove(QChar(0xFEFF)).split('\n', Qt::SkipEmptyParts))
        rows << line.trimmed().split(';');
    return rows;
}

void TestTemperatureTab::fitsFromTheTab()
{
    startFromTheTab("both");
    QCOMPARE(m_dialogs->errors, QStringList{});
    QVERIFY(m_tab->isRunning());
    QVERIFY(!m_tab->fitButton->isEnabled());
    QVERIFY(m_tab->stopButton->isEnabled());
    // The wait keeps the event loop going, so the run can report back to the tab; it ends as soon
    // as the run does and fails after 120 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->isRunning(), 120000);
    QCOMPARE(m_dialogs->errors, QStringList{});
    // Progress counts joint fits, not treatments: one model in two modes makes 2.
    QCOMPARE(m_tab->progress->value(), 2);
    QCOMPARE(m_tab->progress->maximum(), 2);
    QCOMPARE(m_tab->runLabel->text(), "group 1: 2 of 2 joint fits stored");
    QVERIFY(m_tab->fitButton->isEnabled() && !m_tab->stopButton->isEnabled());

    // The group is stored and shown: both fits, and the run's first one chosen.
    const QList<GroupRecord> groups = GroupReader(*DataModule1).read();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].treatments, (QList<int>{1, 2, 3}));
    QCOMPARE(m_tab->fitChoice->count(), 2);
    QCOMPARE(m_tab->fitChoice->currentText(), "group 1 (1, 2, 3): CCB, model");
    QCOMPARE(m_tab->fitTable->model()->rowCount(), 2);
    // Each treatment's part of the chosen fit beside its own fit, with its flags.
    const QAbstractItemModel* rows = m_tab->treatmentTable->model();
    const QStringList header = TemperatureTab::treatmentHeader();
    // Cells are looked up by header text, so the names below must match treatmentHeader() exactly.
    // A name that is not there gives column -1, an invalid index and thus an empty text.
    const auto column = [&](const char* name) { return int(header.indexOf(name)); };
    QCOMPARE(rows->rowCount(), 3);
    for (int fit = 0; fit < 2; ++fit) {
        m_tab->fitChoice->setCurrentIndex(fit);
        // Stored fits and entries of the fit choice share one order, so the same index serves
        // both.
        const GroupRecord::Fit& stored = groups[0].fits[fit];
        for (int r = 0; r < 3; ++r) {
            const GroupRecord::Treatment& t = stored.treatments[r];
            const auto cell = [&](const char* name) {
                return rows->index(r, column(name)).data().toString();
            };
            QCOMPARE(cell("treatment"), QString::number(t.id));
            QCOMPARE(cell("temperature factor"), readableNumber(t.factor.toDouble()));
            QCOMPARE(cell("RSS own fit"), readableNumber(t.separateRss.toDouble()));
            // A null in the database must show as an empty cell, not as 0.
            QCOMPARE(cell("PHUM"), t.phum.isNull() ? QString() : readableNumber(t.phum.toDouble()));
            // Stored as a fraction and shown in percent: 0.42 in the database reads 42 in the
            // table.
            QCOMPARE(cell("retained after 365 d (%)"),
                     t.retained365.isNull() ? QString()
                                            : readableNumber(t.retained365.toDouble() * 100));
            QCOMPARE(cell("flags").contains("lack of fit"), t.lackOfFit.toInt() != 0);
            // Flags of the joint fit as a whole are repeated in the row of each treatment, behind
            // this prefix, and the prefix is absent when the fit raised none.
            QCOMPARE(cell("flags").contains("joint fit: "), !stored.flagWords().isEmpty());
        }
        // The factor grows with the temperature: the model's own, or a Q10 of at least 1.
        QVERIFY(stored.treatments[0].factor.toDouble() <= stored.treatments[2].factor.toDouble());
    }
}

void TestTemperatureTab::exportsKeepEveryDigit_data()
{
    // The test runs once for each row, with init() and cleanup() around it, so each export starts
    // from a fresh database and a fresh fit.
    QTest::addColumn<bool>("treatments");
    QTest::newRow("the fits' table") << false;
    QTest::newRow("the treatments' table") << true;
}

void TestTemperatureTab::exportsKeepEveryDigit()
{
    QFETCH(bool, treatments);
    fitGroup();
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    // The treatments' export covers the chosen fit only, so the Q10 fit is chosen to match the
    // outcome compared below. The fits' table holds both fits whatever is chosen.
    m_tab->fitChoice->setCurrentIndex(1);
    const QString csv = m_db->filePath("table.csv");
    m_dialogs->saveAnswers << csv;
    (treatments ? m_tab->exportTreatmentsCsv : m_tab->exportCsv)->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    const QList<QStringList> rows = csvRows(csv);
    const QStringList header =
        treatments ? TemperatureTab::treatmentHeader() : TemperatureTab::tableHeader();
    // A header line plus three treatments, or a header line plus two fits.
    QCOMPARE(rows.size(), treatments ? 4 : 3);
    QCOMPARE(rows[0].size(), header.size());
    // Against the engine's own doubles: far beyond the four digits on screen.
    const engine::JointResult& q10 = m_outcomes[1].result;
    // Row 0 is the header, so treatment t stands in row t + 1 and the Q10 fit, the second one, in
    // row 2.
    const auto number = [&](int row, const QString& name) {
        return rows[row][header.indexOf(name)].toDouble();
    };
    if (treatments) {
        for (int t = 0; t < 3; ++t) {
            QVERIFY(test::fuzzyCompare(number(t + 1, "temperature factor"),
                                       q10.treatments[t].factor, 1e-12));
            QVERIFY(test::fuzzyCompare(number(t + 1, "RSS joint"), q10.treatments[t].rss, 1e-12));
            QVERIFY(test::fuzzyCompare(number(t + 1, "AIC own fit"), q10.treatments[t].separateAic,
                                       1e-12));
        }
        // The exported text must also differ from the text on screen. Had the value needed only a
        // few digits, a rounded export would have passed the comparison above as well.
        QVERIFY(rows[1][header.indexOf("RSS joint")] != readableNumber(q10.treatments[0].rss));
    } else {
        QVERIFY(test::fuzzyCompare(number(2, "RSS"), q10.rss, 1e-12));
        QVERIFY(test::fuzzyCompare(number(2, "ΔAIC"), q10.deltaAic, 1e-12));
        QVERIFY(test::fuzzyCompare(number(2, "Q10"), q10.q10()->value, 1e-12));
        QVERIFY(rows[2][header.indexOf("RSS")] != readableNumber(q10.rss));
    }
}

void TestTemperatureTab::heldDatabaseRefusesTheRun()
{
    // Another program fits the database.
    RunLock other(QFileInfo(DataModule1->databaseFile()).absoluteFilePath());
    QVERIFY(other.tryLock());
    startFromTheTab("model");
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors[0].endsWith("is busy: another program is fitting it"),
             qPrintable(m_dialogs->errors[0]));
    QCOMPARE(m_tab->runLabel->text(), m_dialogs->errors[0]);
    QVERIFY(!m_tab->isRunning());
    QVERIFY(m_tab->fitButton->isEnabled());
    // A refused run must leave no group behind, not even one without fits.
    QCOMPARE(GroupReader(*DataModule1).read().size(), 0);
}

void TestTemperatureTab::closeDuringTheRunAsks()
{
    startFromTheTab("both");
    QVERIFY(m_tab->isRunning());
    // No keeps the run; Yes stops it, and the database is free for the next.
    m_dialogs->confirmAnswers << false << true;
    QVERIFY(!m_tab->mayClose());
    QVERIFY(m_tab->isRunning());
    // Yes has to end the run before mayClose() returns: the next line checks isRunning() at once,
    // without waiting.
    QVERIFY(m_tab->mayClose());
    QVERIFY(!m_tab->isRunning());
    QCOMPARE(m_dialogs->questions.size(), 2);
    QVERIFY(m_dialogs->questions[0].startsWith("a joint fitting run is under way: stop it?"));
    QVERIFY(m_tab->runLabel->text().startsWith("the joint fitting run was stopped"));
    // Taking the lock anew shows that the stopped run has let go of it. The temporary lives only
    // to the end of this statement.
    QVERIFY(RunLock(QFileInfo(DataModule1->databaseFile()).absoluteFilePath()).tryLock());
    // Without a run nothing is asked.
    QVERIFY(m_tab->mayClose());
    QCOMPARE(m_dialogs->questions.size(), 2);
}

QTEST_MAIN(TestTemperatureTab)
#include "test_temperaturetab.moc"
