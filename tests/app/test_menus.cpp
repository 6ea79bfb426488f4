// The main window's menus with every program object in place: they lead to the windows, and
// "show results" rebuilds the results window's list even when that window is already open.
#include "app/rlocator.h"
#include "app/startup.h"
#include "app/tform2.h"
#include "db/datamodule.h"
#include "results/tform4.h"
#include "testutil.h"

#include <QComboBox>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showResultsRebuildsAnOpenWindow();
};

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
    DataModule1->hqry.setSQL(QStringLiteral("insert into master_treatments (ID, trtmnt, substrat, "
                                            "long_name) values (1, 'T1', 'T1', 'x')"));
    DataModule1->hqry.execSQL();
    DataModule1->hqry.setSQL(QStringLiteral(
        "insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0.5, 0.4)"));
    DataModule1->hqry.execSQL();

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

QTEST_MAIN(TestMenus)
#include "test_menus.moc"
