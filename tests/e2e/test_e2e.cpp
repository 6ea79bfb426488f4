// The whole road with the real R, through the windows as a user goes it: a new database, a lab
// file of three treatments, a substrate, the treatments, two models fitted to each, the results
// window and the exported CNP record; then all seven models fitted to one treatment with the
// built-in engine and compared. With TARNO_SCREENSHOT_DIR set, every window is also saved as a
// PNG image there at the moment the user guide shows it.
#include "app/startup.h"
#include "core/appcontext.h"
#include "db/datamodule.h"
#include "fitting/groupfit.h"
#include "gui/comparetab.h"
#include "gui/datimp.h"
#include "gui/temperaturetab.h"
#include "gui/tform2.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"
#include "guitestutil.h"
#include "results/comparisonchart.h"
#include "synthetictreatments.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarno;

namespace {

// Cumulative CO2-C released, in units of which the added carbon holds 100.
const QList<double> TIMES = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
// One inner list per treatment, in the order of COLUMNS; each has twelve values that pair by index
// with TIMES.
const QList<QList<double>> SERIES = {
    {0, 9.1, 16.4, 22.3, 27.2, 33.7, 38.9, 42.8, 46.9, 49.4, 51.3, 52.9},
    {0, 5.2, 9.8, 13.5, 18.9, 23.0, 27.4, 31.6, 36.2, 39.1, 41.0, 42.3},
    {0, 12.5, 20.1, 25.7, 31.0, 35.2, 38.8, 41.5, 44.0, 45.6, 46.7, 47.5}};
const QStringList COLUMNS = {"T1", "T2", "T3"};
// The first name holds a slash and a comma on purpose: exportCnpRecord() checks how each is
// replaced in the file name and in the record.
const QStringList LONG_NAMES = {"loam/wheat straw, 20 °C", "sand with straw", "clay with straw"};
// Kept in alphabetical order, because checkResults() compares the list with rows sorted by model.
const QStringList MODELS = {"CNP", "ICBM"};

void click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Setting the index from code does not emit activated, which Qt reserves for a choice by the user,
// so it is emitted here by hand. If the text is missing, the check leaves only this helper; the
// caller runs on with the test marked as failed.
void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}

QStringList texts(const QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

// Reads the displayed text through the model, so rows scrolled out of view count too.
QStringList gridColumn(const QTableView* grid, int column)
{
    QStringList result;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        result << grid->model()->index(r, column).data().toString();
    return result;
}

// Copies the whole result, the outer list by row and the inner one by column in the order of the
// select. A query without rows gives an empty list, so at(0) needs a query that surely returns
// one.
QList<QList<QVariant>> rows(const QString& sql)
{
    QSqlQuery q = DataModule1->query(sql);
    QList<QList<QVariant>> result;
    while (q.next()) {
        QList<QVariant> row;
        for (int c = 0; c < q.record().count(); ++c)
            row << q.value(c);
        result << row;
    }
    return result;
}

// QVariant writes the shortest text that reads back as the same double, with a decimal point
// whatever the user's locale: 91.5 / 100 becomes "0.915".
QString text(double value)
{
    return QVariant(value).toString();
}

} // namespace

// The steps are plain private functions rather than slots, so QtTest does not run them by
// themselves: each builds on the database and windows the earlier ones left. wholeRoad() is the
// one test and fixes their order.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeRoad();

private:
    void snap(QWidget* window, const QString& name);
    void createDatabase();
    void importLabFile();
    void addSubstrate();
    void defineTreatments();
    void fitTwoModels();
    void checkResults();
    void exportCnpRecord();
    void compareModels();
    void temperatureSeries();

    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends in a slash, so file names are simply appended to it.
    QString m_folder;
    // Holds the queued answers for the dialogs and collects the error messages, which the steps
    // expect to stay empty. Created in initTestCase() and deleted in cleanupTestCase().
    test::ScriptedDialogs* m_dialogs = nullptr;
};

void TestEndToEnd::initTestCase()
{
    // The experiment lies below the program's folder, where a new database's name is typed
    // relative to; a folder name with a blank would split the fitting script's arguments.
    m_dir = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath() + "/e2e-XXXXXX");
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath("incubation2024") + '/';
    QVERIFY(QDir().mkpath(m_folder));
    // Exists before the program's objects and is deleted after them, so it is in place for as long
    // as they live.
    m_dialogs = new test::ScriptedDialogs;
    QVERIFY(createProgramObjects());
    // A failure in initTestCase() keeps QtTest from running the test itself, so the long road is
    // not started without R.
    QVERIFY2(!mainValues().rpath.isEmpty() && mainValues().rpath != "?",
             "R was not found on this machine");
    // The package check runs in the background; its lines are part of the main window's
    // picture.
    QTRY_VERIFY_WITH_TIMEOUT(!Form2->packageCheckRunning(), 120000);
}

void TestEndToEnd::cleanupTestCase()
{
    // The order matters: the program's objects go first, and the folder last, since the
    // experiment's database lies in it.
    destroyProgramObjects();
    delete m_dialogs;
    m_dir.reset();
}

// Does nothing unless TARNO_SCREENSHOT_DIR is set, so an ordinary run spends no time on pictures.
// The folder must already exist: save() does not create it, and a picture that cannot be written
// fails the test.
void TestEndToEnd::snap(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("TARNO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    window->raise();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Let queued layout and chart updates run before the picture is taken.
    QCoreApplication::processEvents();
    // Keeps the event loop running for 300 ms, so work started by timers gets its turn too, which
    // a single processEvents() does not ensure.
    QTest::qWait(300);
    QVERIFY(window->grab().save(QDir(folder).filePath(name + ".png")));
}

// A failed check ends only the step it stands in; the next steps still run, so the first failure
// reported is the one to look at. The errors are compared once more at the end to catch messages
// from steps that do not check them.
void TestEndToEnd::wholeRoad()
{
    createDatabase();
    importLabFile();
    addSubstrate();
    defineTreatments();
    fitTwoModels();
    checkResults();
    exportCnpRecord();
    compareModels();
    temperatureSeries();
    QCOMPARE(m_dialogs->errors, QStringList());
}

void TestEndToEnd::createDatabase()
{
    Form2->show();
    // The name is typed relative to the working folder, which the save dialog opens in.
    const QString typed = QDir(mainValues().wpath).relativeFilePath(m_folder + "experiment.sqlite");
    // The answer must be queued before the action is triggered, because the dialog is answered
    // while trigger() runs.
    m_dialogs->newFileAnswers.enqueue(typed);
    Form2->MenuItem4->trigger();
    QCOMPARE(m_dialogs->errors, QStringList());
    QVERIFY(QFile::exists(m_folder + "experiment.sqlite"));
    // Creating the database moves the working folder to where the file lies. Canonical paths make
    // the comparison independent of a trailing slash or symbolic links.
    QCOMPARE(QDir(mainValues().wpath).canonicalPath(), QDir(m_folder).canonicalPath());
    // importLabFile() triggers this action next, and triggering a disabled action would do
    // nothing.
    QVERIFY(Form2->MenuItem6->isEnabled());
}

void TestEndToEnd::importLabFile()
{
    // The lab file is written in the user's number format, as their spreadsheet saves it.
    const QLocale& format = mainValues().number_format;
    // Semicolons separate the fields, which leaves the comma free as a decimal sign. With a
    // decimal comma the second data row reads "1;9,1;5,2;12,5".
    QString csv = "time_d;" + COLUMNS.join(';') + "\r\n";
    for (int i = 0; i < TIMES.size(); ++i) {
        // toString() keeps six significant digits by default; the values have at most three, so
        // checkResults() can expect the very same numbers back.
        QStringList fields = {format.toString(TIMES.at(i))};
        for (const QList<double>& series : SERIES)
            fields << format.toString(series.at(i));
        csv += fields.join(';') + "\r\n";
    }
    // The file lies beside the experiment's folder, not in it, and its name holds a blank, so the
    // import is tried with both.
    const QString path = m_dir->filePath("lab results.csv");
    test::writeFile(path, csv.toUtf8());

    Form2->MenuItem6->trigger();
    QVERIFY(datimp->isVisible());
    m_dialogs->fileAnswers.enqueue(path);
    click(datimp->Button1);
    QCOMPARE(datimp->columnHeaders(), QStringList({"time_d", "T1", "T2", "T3"}));
    click(datimp->imp_button);
    QCOMPARE(m_dialogs->errors, QStringList());
    // The header line is not a data row: twelve times give twelve rows.
    QCOMPARE(datimp->Grid1->model()->rowCount(), TIMES.size());
    QCOMPARE(datimp->Grid1->model()->columnCount(), 4);
    snap(datimp, "import");
    click(datimp->ret_butt);
}

void TestEndToEnd::addSubstrate()
{
    const QLocale& format = mainValues().number_format;
    Form2->add_subst->trigger();
    QVERIFY(Form5->isVisible());
    // Must come before the fields are filled in, because it puts "?" into Edit6, as the next check
    // shows, and would overwrite a typed name.
    click(Form5->Button1);
    QCOMPARE(Form5->Edit6->text(), QString("?"));
    Form5->Edit6->setText("wheat straw");
    // Typed in the user's number format like the lab file. The same figures return in
    // exportCnpRecord(), where 91.5 is written as 0.915.
    Form5->Edit7->setText(format.toString(91.5));
    Form5->Edit8->setText(format.toString(45));
    Form5->Edit9->setText(format.toString(80));
    Form5->Edit11->setText(format.toString(400));
    click(Form5->Button5);
    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(Form5->Grid1->model()->rowCount(), 1);
    QCOMPARE(Form5->Edit6->text(), QString("wheat straw"));
    snap(Form5, "substrates");
    click(Form5->Button2);
}

void TestEndToEnd::defineTreatments()
{
    Form2->MenuItem7->trigger();
    QVERIFY(Form25->isVisible());
    QCOMPARE(Form25->Label13->text(), QString(" reaady to import new treatments "));
    // The treatments are saved in the order of COLUMNS, and the later steps rely on them having
    // the ids 1, 2 and 3. Only the names and the clay content differ: 10, 15 and 20.
    for (int i = 0; i < COLUMNS.size(); ++i) {
        Form25->Edit2->setText(COLUMNS.at(i));
        Form25->Edit4->setText(LONG_NAMES.at(i));
        Form25->inktime->setText("42");
        Form25->ink_temp->setText("20");
        Form25->clay->setText(QString::number(10 + 5 * i));
        Form25->silt->setText("40");
        Form25->Edit5->setText("1.3");
        choose(Form25->CB_substrate, "wheat straw");
        // The substrate from addSubstrate() is the only one stored and has number 1. The label
        // changes because choose() also emits activated.
        QCOMPARE(Form25->Label15->text(), QString("1"));
        click(Form25->Button2);
        QCOMPARE(m_dialogs->errors, QStringList());
    }
    QCOMPARE(Form25->Grid2->model()->rowCount(), 3);
    // One row for each treatment and time, the zero at the start included: 3 × 12 = 36.
    QCOMPARE(rows("select count(*) from master_inkres where s_ix=5").at(0).at(0).toInt(),
             3 * TIMES.size());
    snap(Form25, "treatments");
    click(Form25->return_);
}

void TestEndToEnd::fitTwoModels()
{
    Form2->MenuItem9->trigger();
    QVERIFY(Form3->isVisible());
    QCOMPARE(Form3->treatments->count(), 3);
    for (int i = 0; i < Form3->treatments->count(); ++i)
        Form3->treatments->item(i)->setCheckState(Qt::Checked);
    // The models are picked by their text, so the test does not depend on their order in the list.
    for (int i = 0; i < Form3->modsel->count(); ++i)
        if (MODELS.contains(Form3->modsel->item(i)->text()))
            Form3->modsel->item(i)->setCheckState(Qt::Checked);
    // Both spies must exist before the click, or signals sent early in the run would be missed.
    QSignalSpy finished(Form3, &TForm3::runFinished);
    QSignalSpy fits(Form3, &TForm3::fitFinished);
    click(Form3->Button5);
    // Waits up to ten minutes while the event loop keeps running, so the fits can report back.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 600000);
    QCOMPARE(fits.count(), 6);
    // Argument 2 of the signal tells whether the fit succeeded; argument 1, the model, names the
    // failing one in the message.
    for (const QList<QVariant>& fit : fits)
        QVERIFY2(fit.at(2).toBool(), qPrintable(fit.at(1).toString()));
    const QStringList report = texts(Form3->ListBox3);
    QVERIFY(!report.contains(" R script produced an error "));
    QCOMPARE(report.count("=================================="), 6);
    QCOMPARE(texts(Form3->ListBox2).last(), QString(" job finished "));
    // Each fit leaves its log and its figure in the folder out.
    for (int id = 1; id <= 3; ++id)
        for (const QString& model : MODELS) {
            QVERIFY(QFile::exists(QString("%1out/rout%2%3.txt").arg(m_folder).arg(id).arg(model)));
            // %3 stands twice and takes the id both times, as in "CNP_1_T1.jpg". This works
            // because the column names T1 to T3 carry the same numbers as the ids.
            QVERIFY(QFile::exists(QString("%1out/%2_%3_T%3.jpg").arg(m_folder, model).arg(id)));
        }
    snap(Form3, "fitting");
    snap(Form2, "main");
    click(Form3->exit);
}

// Checks the results window against two sources: the rows stored in the database, and means
// calculated here anew from them. Each treatment is chosen in turn, and for each both models are
// charted.
void TestEndToEnd::checkResults()
{
    Form2->MenuItem10->trigger();
    QVERIFY(Form4->isVisible());
    QCOMPARE(Form4->ComboBox1->count(), 3);
    for (int i = 0; i < 3; ++i) {
        const int id = i + 1;
        // N is the number of models fitted to the treatment, so the first entry reads "1 T1: T1;
        // N=2" here and ends in N=7 after compareModels().
        const QString item = QString("%1 %2: %2; N=2").arg(id).arg(COLUMNS.at(i));
        QCOMPARE(Form4->ComboBox1->itemText(i), item);
        choose(Form4->ComboBox1, item);
        QCOMPARE(Form4->s_id, id);

        // The grid shows master_res_stat's rows of the treatment, ordered by model.
        const auto stats = rows(QString("select model, AIC, RMSE, RRMSE, logLik, PHUM from "
                                        "master_res_stat where id=%1 order by model")
                                    .arg(id));
        QCOMPARE(gridColumn(Form4->Grid1, 0), MODELS);
        // The weighted mean gives each model the weight 1/RMSE². With PHUM 0.4 at RMSE 1 and 0.6
        // at RMSE 2 it is (0.4 + 0.15) / 1.25 = 0.44, while the arithmetic mean is 0.5.
        double sum = 0, weightedSum = 0, weights = 0;
        for (int r = 0; r < stats.size(); ++r) {
            // The grid's columns follow the order of the select above, so one index serves both.
            for (int c = 0; c < 6; ++c)
                QCOMPARE(Form4->Grid1->model()->index(r, c).data().toString(),
                         stats.at(r).at(c).toString());
            const double rmse = stats.at(r).at(2).toDouble();
            const double phum = stats.at(r).at(5).toDouble();
            // An RMSE of zero would also make the divisions below meaningless.
            QVERIFY(rmse > 0 && phum > 0 && phum <= 1);
            sum += phum;
            weightedSum += phum / (rmse * rmse);
            weights += 1 / (rmse * rmse);
        }
        // The name, the citation and the two means, then the spread and any flagged fits.
        const QStringList lines = texts(Form4->ListBox1);
        // Guards the at() calls below, which reach up to index 4.
        QVERIFY(lines.size() >= 5);
        QVERIFY(lines.at(4).startsWith("spread over the "));
        QCOMPARE(lines.at(0), LONG_NAMES.at(i));
        QVERIFY(lines.at(2).startsWith("      arithmetic mean :"));
        QVERIFY(lines.at(3).startsWith("      weigthed mean :"));
        // Shown rounded to 4 significant digits: within half a unit of the 4th digit.
        QVERIFY(test::fuzzyCompare(lines.at(2).section(':', 1).toDouble(), sum / 2, 5e-4));
        // The number is the text after the colon. Rounding to four digits is relatively coarsest
        // just above a power of ten: half a unit of 1.000 is 0.0005, hence the tolerance 5e-4.
        QVERIFY(test::fuzzyCompare(lines.at(3).section(':', 1).toDouble(), weightedSum / weights,
                                   5e-4));

        // The chart: the lab file's observations as points, the stored simulation as a line.
        for (const QString& model : MODELS) {
            choose(Form4->ComboBox2, model);
            // The button exports the CNP record, so it is enabled for that model alone.
            QCOMPARE(Form4->Button1->isEnabled(), model == "CNP");
            QList<QPointF> observed;
            for (int t = 0; t < TIMES.size(); ++t)
                observed.append({TIMES.at(t), SERIES.at(i).at(t)});
            QCOMPARE(Form4->Series1->points(), observed);
            QList<QPointF> predicted;
            for (const auto& row : rows(QString("select time, predicted from master_rslts where "
                                                "id=%1 and model='%2' order by time")
                                            .arg(id)
                                            .arg(model)))
                predicted.append({row.at(0).toDouble(), row.at(1).toDouble()});
            // One simulated value per observed time, so the last entries of both lists belong to
            // the same day.
            QCOMPARE(predicted.size(), TIMES.size());
            QCOMPARE(Form4->Series2->points(), predicted);
            // A fitted model follows the observations: its last simulated value lies near the
            // last observed one.
            QVERIFY(qAbs(predicted.last().y() - observed.last().y()) < 10);
        }
    }
    choose(Form4->ComboBox1, "1 T1: T1; N=2");
    choose(Form4->ComboBox2, "CNP");
    snap(Form4, "results");
}

void TestEndToEnd::exportCnpRecord()
{
    choose(Form4->ComboBox1, "1 T1: T1; N=2");
    choose(Form4->ComboBox2, "CNP");
    click(Form4->Button1);
    // The slash of the long name becomes an underscore here, while the comma stays. In the
    // record's name field it is the other way round: the slash stays and the comma becomes a full
    // stop.
    const QString path = m_folder + "loam_wheat straw, 20 °C.csv";
    QCOMPARE(Form4->statusText(), "cnp-record saved: " + path);

    QHash<QString, double> fitted;
    for (const auto& row : rows("select pname, pval from cink_varprm where id=1 and model='CNP'"))
        fitted.insert(row.at(0).toString(), row.at(1).toDouble());
    const double k12 = fitted.value("k12"), k10 = fitted.value("k10");
    // The fourteen fields in the order of the header. k is the sum of k10 and k12, and eta the
    // share of k12 in it: 0.2 and 0.3 would give 0.5 and 0.6. The sign of plts is reversed, and
    // the comment is the database's name without its extension.
    const QStringList values = {"1",
                                "loam/wheat straw. 20 °C",
                                text(91.5 / 100),
                                "45",
                                "80",
                                "80",
                                "0",
                                "400",
                                text(k10 + k12),
                                text(k12 / (k12 + k10)),
                                "-99",
                                "0",
                                text(-fitted.value("plts")),
                                "experiment"};
    // Compared as bytes, so the byte order mark, the UTF-8 form of the degree sign and both CRLF
    // line ends must match exactly.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "oram;name;dm;c_dm;cnr;cnr_alt;mor;cpr;k;eta;rosix;pmor;pop;comment\r\n" +
        values.join(';').toUtf8() + "\r\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    snap(Form4, "results-cnp-record");
}

void TestEndToEnd::compareModels()
{
    Form2->MenuItem9->trigger();
    QVERIFY(Form3->isVisible());
    // The other treatments are unchecked explicitly, since fitTwoModels() had checked them all.
    for (int i = 0; i < Form3->treatments->count(); ++i)
        Form3->treatments->item(i)->setCheckState(i == 0 ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < Form3->modsel->count(); ++i)
        Form3->modsel->item(i)->setCheckState(Qt::Checked);
    choose(Form3->engineChoice, TForm3::ENGINE_NATIVE);
    QSignalSpy finished(Form3, &TForm3::runFinished);
    QSignalSpy fits(Form3, &TForm3::fitFinished);
    click(Form3->Button5);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 120000);
    QStringList fitted;
    for (const QList<QVariant>& fit : fits)
        if (fit.at(2).toBool())
            fitted << fit.at(1).toString();
    // The fits may finish in a different order from the alphabetical one in which the compare tab
    // lists them.
    fitted.sort();
    QCOMPARE(fitted.size(), 7);
    click(Form3->exit);

    Form2->MenuItem10->trigger();
    QVERIFY(Form4->isVisible());
    // CNP and ICBM were already fitted to this treatment. The count is 7 and not 9, so the new
    // fits take the place of the old ones.
    choose(Form4->ComboBox1, "1 T1: T1; N=7");
    Form4->Tabs->setCurrentWidget(Form4->compareTab);
    QCOMPARE(Form4->compareTab->fits().size(), 7);
    // Every model's curve, simulated on a fine grid, and the observations.
    const ComparisonChart chart(Form4->compareTab->chartData());
    QStringList curves;
    for (const ResultsFit& fit : Form4->compareTab->fits())
        curves << fit.model;
    QCOMPARE(curves, fitted);
    QCOMPARE(Form4->compareTab->chartData().curves.size(), 7);
    QCOMPARE(chart.observedPoints().size(), TIMES.size());
    QCOMPARE(Form4->compareTab->compareTable->model()->rowCount(), 7);

    // A window large enough for the table to show its columns.
    Form4->resize(1200, 1000);
    snap(Form4, "results-compare");
    // Returns to the page that was shown before, so the window is not left on the compare tab.
    Form4->Tabs->setCurrentWidget(Form4->resultsPage);
}

void TestEndToEnd::temperatureSeries()
{
    // One soil incubated at five temperatures (series made by CCB with its own temperature
    // factor, noise from a fixed seed), fitted jointly as tarno-cli fit-group does.
    QList<int> ids;
    for (double temp : {4.0, 10.0, 16.0, 23.0, 30.0}) {
        test::SyntheticTreatment t;
        // The list's size before the new id is appended gives 100 to 104, clear of the ids 1 to 3
        // of the imported treatments.
        t.id = 100 + int(ids.size());
        t.model = "CCB";
        t.name = QStringLiteral("loam at %1 °C").arg(temp);
        t.temp = temp;
        t.soc = 1.2;
        t.truth = test::syntheticTruth(t.model);
        // The seed depends on the id, from 207 to 211, so every series has noise of its own that
        // is the same in each run.
        QVERIFY(test::makeSyntheticSeries(t, 107 + t.id, 0.4));
        // Written straight to the database, without the import and treatment windows, which the
        // earlier steps have already covered.
        test::insertSyntheticTreatment(*DataModule1, t);
        ids << t.id;
    }
    GroupFitRequest request;
    request.treatments = ids;
    request.models = {"CCB", "CTOOL"};
    // Two models in two modes make four joint fits, the four entries expected in fitChoice below.
    request.modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
    for (const GroupFitOutcome& o : GroupFitRun(*DataModule1).run(request))
        QVERIFY2(o.stored, qPrintable(o.reason));

    auto* tab = Form4->findChild<TemperatureTab*>(QStringLiteral("temperatureTab"));
    QVERIFY(tab);
    Form4->Tabs->setCurrentWidget(tab);
    QCOMPARE(tab->fitChoice->count(), 4);
    tab->fitChoice->setCurrentIndex(1); // CCB with a fitted Q10
    // One series for each of the five temperatures.
    QCOMPARE(tab->series().size(), 5);
    snap(Form4, "results-temperature");
    Form4->Tabs->setCurrentWidget(Form4->resultsPage);
}

// The windows are real widgets, so this test needs the QApplication that QTEST_MAIN creates.
QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
