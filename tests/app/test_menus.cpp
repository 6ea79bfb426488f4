// The main window's menus with every program object in place: "show results" rebuilds the results
// window's list even when that window is already open, and another database empties open grids.
#include "app/startup.h"
#include "db/datamodule.h"
#include "fitting/r/rlocator.h"
#include "gui/datimp.h"
#include "gui/tform2.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"
#include "guitestutil.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showResultsRebuildsAnOpenWindow();
    void anotherDatabaseEmptiesTheOpenGrids();
    void everyListCutsLongNamesInTheMiddle();
};

void TestMenus::everyListCutsLongNamesInTheMiddle()
{
    // Two treatments that differ only near the end stay apart in every list and grid.
    test::ScriptedDialogs dialogs;
    QVERIFY(createProgramObjects());
    const QString a = QStringLiteral("Hal A1 + wheat straw, incubated at 20 °C");
    const QString b = QStringLiteral("Hal A1 + wheat straw, incubated at 25 °C");
    int views = 0;
    for (QWidget* window :
         std::initializer_list<QWidget*>{Form2, datimp, Form25, Form3, Form4, Form5}) {
        for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
            ++views;
            QVERIFY2(view->textElideMode() == Qt::ElideMiddle,
                     qPrintable(window->objectName() + "/" + view->objectName()));
            const QFontMetrics metrics = view->fontMetrics();
            const int room = metrics.horizontalAdvance(a) / 2;
            QVERIFY(metrics.elidedText(a, view->textElideMode(), room) !=
                    metrics.elidedText(b, view->textElideMode(), room));
        }
    }
    QVERIFY(views >= 10);
    destroyProgramObjects();
}

void TestMenus::initTestCase()
{
    static QTemporaryDir fake;
    const QString home = test::makeFakeR(fake.path());
    qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    RLocator::installFolders.clear();
}

void TestMenus::showResultsRebuildsAnOpenWindow()
{
    test::ScriptedDialogs dialogs;
    QTemporaryDir work;
    QVERIFY(createProgramObjects());
    Form2->wpath = work.path() + QLatin1Char('/');
    dialogs.inputAnswers << QStringLiteral("trial.sqlite");
    Form2->MenuItem4->trigger();
    QVERIFY(Form2->MenuItem2->isEnabled());
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, substrat, long_name) "
                              "values (1, 'T1', 'T1', 'x')"));
    test::exec(QStringLiteral(
        "insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0.5, 0.4)"));

    // While a fit holds the database the list cannot be read: one error, an empty list.
    DataModule1->holdClosed(QStringLiteral("a fit is running"));
    Form2->MenuItem10->trigger();
    QVERIFY(Form4->isVisible());
    QCOMPARE(Form4->ComboBox1->count(), 0);
    QCOMPARE(dialogs.errors, QStringList{"a fit is running"});

    // Once it is free, "show results" on the open window fills the list.
    DataModule1->release();
    Form2->MenuItem10->trigger();
    QCOMPARE(Form4->ComboBox1->count(), 1);
    QCOMPARE(Form4->ComboBox1->currentData().toInt(), 1);
    QCOMPARE(dialogs.errors.size(), 1);
    destroyProgramObjects();
}

void TestMenus::anotherDatabaseEmptiesTheOpenGrids()
{
    test::ScriptedDialogs dialogs;
    QTemporaryDir work;
    QVERIFY(createProgramObjects());
    Form2->wpath = work.path() + QLatin1Char('/');
    // Database B: a substrate and a treatment under id 1 that must stay as they are.
    dialogs.inputAnswers << QStringLiteral("b.sqlite");
    Form2->MenuItem4->trigger();
    test::exec(QStringLiteral("insert into master_substrate values (1, 'glucose', 100, 40, 0, 0)"));
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, long_name) values "
                              "(1, 'B1', 'kept')"));
    // Database A, shown in the substrate editor and the treatment window.
    dialogs.inputAnswers << QStringLiteral("a.sqlite");
    Form2->MenuItem4->trigger();
    test::exec(QStringLiteral("insert into master_substrate values (1, 'straw', 90, 45, 80, 400)"));
    test::exec(QStringLiteral("create table impdat (time_d float8, x float8)"));
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, long_name) values "
                              "(1, 'A1', 'a')"));
    Form5->show();
    Form2->MenuItem7->trigger();
    QCOMPARE(Form5->Edit6->text(), QStringLiteral("straw"));
    QCOMPARE(Form25->Grid2->model()->rowCount(), 1);

    // Open B while both windows stay open: they list nothing of A any more.
    dialogs.fileAnswers << work.filePath(QStringLiteral("b.sqlite"));
    Form2->MenuItem3->trigger();
    QCOMPARE(dialogs.errors, QStringList{});
    QCOMPARE(Form5->Grid1->model()->rowCount(), 0);
    QCOMPARE(Form5->Label15->text(), QStringLiteral("?"));
    QCOMPARE(Form5->Edit6->text(), QString());
    QCOMPARE(Form25->Grid2->model()->rowCount(), 0);
    QCOMPARE(Form25->Grid1->model()->rowCount(), 0);

    // Update, delete substrate and delete treatment touch nothing of B.
    Form5->Button5->click();
    Form5->Button3->click();
    Form25->Button6->click();
    QVERIFY(dialogs.questions.isEmpty());
    QCOMPARE(test::queryRows(QStringLiteral("select substrate, dm from master_substrate")),
             QStringList{"glucose|100"});
    QCOMPARE(test::queryRows(QStringLiteral("select trtmnt from master_treatments")),
             QStringList{"B1"});
    destroyProgramObjects();
}

QTEST_MAIN(TestMenus)
#include "test_menus.moc"
