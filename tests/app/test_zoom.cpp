// Zoom of all windows from the main window's menu: steps, limits, hidden windows, the screen
// limit of the main window, the rounding of window sizes and the content at the smallest factor.
#include "app/rlocator.h"
#include "app/startup.h"
#include "app/tform2.h"
#include "core/appcontext.h"
#include "data/datimp.h"
#include "data/tform25.h"
#include "data/tform5.h"
#include "fitting/tform3.h"
#include "results/tform4.h"
#include "testutil.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestZoom : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundHalfEven_data();
    void roundHalfEven();
    void elevenStepsInReachThree();
    void sevenStepsOutReachHalf();
    void hiddenWindowKeepsItsFactor();
    void lowScreenLimitsMainWindow();
    void contentStaysUsableAtHalf();

private:
    QTemporaryDir m_fake;
    test::ScriptedDialogs* m_dialogs = nullptr;
};

void TestZoom::initTestCase()
{
    const QString home = test::makeFakeR(m_fake.path());
    qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    RLocator::installFolders.clear();
}

void TestZoom::init()
{
    m_dialogs = new test::ScriptedDialogs;
    TScaledForm::screenHeight = [](const QWidget*) { return 4000; };
    QVERIFY(createProgramObjects());
}

void TestZoom::cleanup()
{
    destroyProgramObjects();
    delete m_dialogs;
}

void TestZoom::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    QTest::newRow("half down to even") << 2.5 << 2;
    QTest::newRow("half up to even") << 3.5 << 4;
    QTest::newRow("below half") << 2.4999 << 2;
    QTest::newRow("above half") << 2.5001 << 3;
    QTest::newRow("whole") << 720.0 << 720;
}

void TestZoom::roundHalfEven()
{
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(TScaledForm::roundHalfEven(value), rounded);
}

void TestZoom::elevenStepsInReachThree()
{
    Form3->show();
    Form4->show();
    for (int i = 0; i < 10; ++i)
        Form2->zoominClick();
    QVERIFY(Form3->stbv < 3.0);
    QVERIFY(qAbs(Form3->stbv - 1 / std::pow(0.9, 10)) < 1e-12);
    Form2->zoominClick();
    for (TScaledForm* w : {static_cast<TScaledForm*>(Form3), static_cast<TScaledForm*>(Form4)})
        QCOMPARE(w->stbv, 3.0);
    QCOMPARE(Form2->stbv, 3.0);
    QCOMPARE(Form3->size(), QSize(2550, 1845));
    // The results window's frame height is less its button's height.
    QCOMPARE(Form4->width(), 1950);
    QCOMPARE(Form4->height(), 2190 - TScaledForm::designButtonHeight);
    Form2->zoominClick();
    QCOMPARE(Form3->stbv, 3.0);
    QCOMPARE(Form3->size(), QSize(2550, 1845));
    // Windows that were hidden did not move.
    QCOMPARE(Form5->stbv, 1.0);
    QCOMPARE(datimp->stbv, 1.0);
    QCOMPARE(Form25->stbv, 1.0);
}

void TestZoom::sevenStepsOutReachHalf()
{
    Form5->show();
    datimp->show();
    Form25->show();
    for (int i = 0; i < 7; ++i)
        Form2->zoomoutClick();
    for (TScaledForm* w : {static_cast<TScaledForm*>(Form5), static_cast<TScaledForm*>(datimp),
                           static_cast<TScaledForm*>(Form25), static_cast<TScaledForm*>(Form2)})
        QCOMPARE(w->stbv, 0.5);
    QCOMPARE(Form5->size(), QSize(440, 300));
    QCOMPARE(datimp->size(), QSize(450, 300));
    QCOMPARE(Form25->size(), QSize(TScaledForm::roundHalfEven(497.5), 300));
    QCOMPARE(Form25->width(), 498);
}

void TestZoom::hiddenWindowKeepsItsFactor()
{
    Form3->show();
    Form2->zoominClick();
    Form2->zoominClick();
    Form3->hide();
    Form2->zoominClick();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81) < 1e-12);
    Form3->show();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81) < 1e-12);
    Form2->zoomoutClick();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81 * 0.9) < 1e-12);
}

void TestZoom::lowScreenLimitsMainWindow()
{
    TScaledForm::screenHeight = [](const QWidget*) { return 500; };
    Form2->change_scale();
    const float frameHeight =
        float(Form2->MainMenu1->sizeHint().height()) - float(TScaledForm::designButtonHeight);
    const double fits = (500 * 0.95 - frameHeight) / 600.0;
    QVERIFY(fits < 1.0);
    QCOMPARE(Form2->stbv, fits);
    Form2->zoominClick();
    QCOMPARE(Form2->stbv, fits);
    QCOMPARE(Form2->height(), TScaledForm::roundHalfEven(600 * fits + frameHeight));
}

void TestZoom::contentStaysUsableAtHalf()
{
    Form25->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form25));
    QLayout* panel = Form25->Edit6->parentWidget()->layout();
    const int panelMarginAtOne = panel->contentsMargins().left();
    const int comboAtOne = Form25->CB_substrate->minimumSizeHint().width();
    for (int i = 0; i < 7; ++i)
        Form2->zoomoutClick();
    QCOMPARE(Form25->stbv, 0.5);
    QCoreApplication::processEvents();
    // Panels and combo boxes shrink with the font, so they leave the edits their room.
    QCOMPARE(panel->contentsMargins().left(), int(std::lround(panelMarginAtOne * 0.5)));
    QVERIFY(Form25->CB_substrate->minimumSizeHint().width() < comboAtOne * 3 / 4);
    for (QLineEdit* e : {Form25->Edit1, Form25->Edit2, Form25->inktime, Form25->Edit4})
        QVERIFY2(e->width() >= 12 * e->fontMetrics().averageCharWidth(),
                 qPrintable(
                     QStringLiteral("%1 is %2 pixels wide").arg(e->objectName()).arg(e->width())));
}

QTEST_MAIN(TestZoom)
#include "test_zoom.moc"
