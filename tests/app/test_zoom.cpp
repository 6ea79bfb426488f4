// Zoom of all windows from the main window's menu: steps, limits, hidden windows, the screen
// limit of the main window, the rounding of window sizes, the content at the smallest factor and
// the grids' columns and rows at every factor.
#include "app/startup.h"
#include "core/appcontext.h"
#include "db/datamodule.h"
#include "fitting/r/rlocator.h"
#include "gui/datimp.h"
#include "gui/tform2.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"
#include "guitestutil.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Zooms through the main window's handlers and checks the factor, stbv, and the resulting sizes of
// the windows. A step in divides the factor by 0.9 and a step out multiplies it by 0.9, held
// between 0.5 and 3.0. It reaches the main window and those windows that are visible at that
// moment. Each test gets new windows from init, at factor 1 and on a pretended screen of 4000 by
// 4000, and the tests about the screen limit replace that screen with a smaller one. The grid
// tests also load a small database, to compare column and row sizes with what their contents need.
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
    void gridsShowHeadersAndValuesWhole_data();
    void gridsShowHeadersAndValuesWhole();
    void draggedColumnKeepsItsShareOfTheZoom();
    void windowsKeepWithinTheScreen_data();
    void windowsKeepWithinTheScreen();

private:
    // A member, so that the fake R stays in place until the last test has run.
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
    // Large enough that the screen limits no window in most tests. It is set for each test because
    // some tests replace it, and before the windows are built so that they start out with it.
    ZoomableWindow::screenArea = [](const QWidget*) { return QRect(0, 0, 4000, 4000); };
    QVERIFY(createProgramObjects());
}

void TestZoom::cleanup()
{
    // The windows go before the dialogs that answer for them.
    destroyProgramObjects();
    delete m_dialogs;
}

void TestZoom::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    // A tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, where ordinary rounding
    // would give 3 and 4.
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
    QCOMPARE(ZoomableWindow::roundHalfEven(value), rounded);
}

void TestZoom::elevenStepsInReachThree()
{
    Form3->show();
    Form4->show();
    // Ten steps give 1 / 0.9^10, about 2.868, which is still below the limit. The eleventh would
    // give about 3.187 and is held at exactly 3.0.
    for (int i = 0; i < 10; ++i)
        Form2->zoominClick();
    QVERIFY(Form3->stbv < 3.0);
    QVERIFY(qAbs(Form3->stbv - 1 / std::pow(0.9, 10)) < 1e-12);
    Form2->zoominClick();
    for (ZoomableWindow* w :
         {static_cast<ZoomableWindow*>(Form3), static_cast<ZoomableWindow*>(Form4)})
        QCOMPARE(w->stbv, 3.0);
    QCOMPARE(Form2->stbv, 3.0);
    // Three times the design size of 850 by 615.
    QCOMPARE(Form3->size(), QSize(2550, 1845));
    // The results window's frame height is less its button's height.
    QCOMPARE(Form4->width(), 1950);
    // 730 * 3 is 2190. The button height is taken off once and unscaled, whatever the factor.
    QCOMPARE(Form4->height(), 2190 - ZoomableWindow::designButtonHeight);
    // One more step at the limit changes neither factor nor size.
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
    // Six steps out give about 0.531; the seventh would give about 0.478 and is held at 0.5.
    for (int i = 0; i < 7; ++i)
        Form2->zoomoutClick();
    for (ZoomableWindow* w :
         {static_cast<ZoomableWindow*>(Form5), static_cast<ZoomableWindow*>(datimp),
          static_cast<ZoomableWindow*>(Form25), static_cast<ZoomableWindow*>(Form2)})
        QCOMPARE(w->stbv, 0.5);
    QCOMPARE(Form5->size(), QSize(440, 300));
    QCOMPARE(datimp->size(), QSize(450, 300));
    // 995 * 0.5 is a tie between 497 and 498, and the even number wins.
    QCOMPARE(Form25->size(), QSize(ZoomableWindow::roundHalfEven(497.5), 300));
    // States the width as a plain number too, so that the check does not rest on roundHalfEven
    // alone.
    QCOMPARE(Form25->width(), 498);
}

void TestZoom::hiddenWindowKeepsItsFactor()
{
    Form3->show();
    Form2->zoominClick();
    Form2->zoominClick();
    Form3->hide();
    // Form3 is hidden for this step and stays at two steps in, 1 / 0.81 or about 1.235. Showing it
    // again does not make up for the step it missed.
    Form2->zoominClick();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81) < 1e-12);
    Form3->show();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81) < 1e-12);
    // The step out starts from the window's own factor, giving about 1.111, and not from the main
    // window's, which is one step ahead.
    Form2->zoomoutClick();
    QVERIFY(qAbs(Form3->stbv - 1 / 0.81 * 0.9) < 1e-12);
}

void TestZoom::lowScreenLimitsMainWindow()
{
    ZoomableWindow::screenArea = [](const QWidget*) { return QRect(0, 0, 4000, 500); };
    // The windows were built for the large screen, so the main window has to work out its factor
    // again.
    Form2->change_scale();
    const float frameHeight =
        float(Form2->MainMenu1->sizeHint().height()) - float(ZoomableWindow::designButtonHeight);
    // 95 % of 500 is 475. What the menu bar needs beyond the design button height is taken off,
    // and the rest is divided by the design height of 600. Without that frame part the factor
    // would be about 0.79.
    const double fits = (500 * 0.95 - frameHeight) / 600.0;
    // Makes sure that the limit really bites; with a factor of 1 or more the test would show
    // nothing.
    QVERIFY(fits < 1.0);
    QCOMPARE(Form2->stbv, fits);
    // At the limit a step in has no effect, although the factor is far below 3.0.
    Form2->zoominClick();
    QCOMPARE(Form2->stbv, fits);
    QCOMPARE(Form2->height(), ZoomableWindow::roundHalfEven(600 * fits + frameHeight));
}

void TestZoom::contentStaysUsableAtHalf()
{
    Form25->show();
    // The sizes below are the reference at factor 1, so the window has to be on screen and laid
    // out before they are read.
    QVERIFY(QTest::qWaitForWindowExposed(Form25));
    QLayout* panel = Form25->Edit6->parentWidget()->layout();
    const int panelMarginAtOne = panel->contentsMargins().left();
    const int comboAtOne = Form25->CB_substrate->minimumSizeHint().width();
    for (int i = 0; i < 7; ++i)
        Form2->zoomoutClick();
    QCOMPARE(Form25->stbv, 0.5);
    // Lets the pending layout work finish, since the widths of the edits are read next.
    QCoreApplication::processEvents();
    // Panels and combo boxes shrink with the font, so they leave the edits their room.
    QCOMPARE(panel->contentsMargins().left(), int(std::lround(panelMarginAtOne * 0.5)));
    // Asks for less than three quarters rather than exactly half, because parts of a combo box
    // need not shrink with its font.
    QVERIFY(Form25->CB_substrate->minimumSizeHint().width() < comboAtOne * 3 / 4);
    // Each edit must keep room for about twelve average characters of its own, smaller font.
    for (QLineEdit* e : {Form25->Edit1, Form25->Edit2, Form25->inktime, Form25->Edit4})
        QVERIFY2(e->width() >= 12 * e->fontMetrics().averageCharWidth(),
                 qPrintable(
                     QStringLiteral("%1 is %2 pixels wide").arg(e->objectName()).arg(e->width())));
}

namespace {

/// Names the first cell or header of a grid that its column or row cuts off, or nothing.
QString firstCut(QTableView* grid)
{
    // The header's and the delegate's own size hints are what they need to show a text whole.
    QAbstractItemView* view = grid;
    // The size hints for columns and rows are called through view, because they are public in
    // QAbstractItemView but protected in QTableView.
    QHeaderView* header = grid->horizontalHeader();
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QString name = grid->model()->headerData(c, Qt::Horizontal).toString();
        // The header text is tested before the values, so a column that is too narrow for both is
        // reported by its header.
        if (grid->columnWidth(c) < header->sectionSizeHint(c))
            return QStringLiteral("header %1: %2 < %3")
                .arg(name)
                .arg(grid->columnWidth(c))
                .arg(header->sectionSizeHint(c));
        if (grid->columnWidth(c) < view->sizeHintForColumn(c))
            return QStringLiteral("values of %1: %2 < %3")
                .arg(name)
                .arg(grid->columnWidth(c))
                .arg(view->sizeHintForColumn(c));
    }
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (grid->rowHeight(r) < view->sizeHintForRow(r))
            return QStringLiteral("row %1: %2 < %3")
                .arg(r)
                .arg(grid->rowHeight(r))
                .arg(view->sizeHintForRow(r));
    // An empty text means that nothing is cut, which is also the result for a grid without columns
    // and rows; callers have to check first that the grid is filled.
    return {};
}

// The sign gives the direction: 11 is eleven steps in, -7 seven steps out, and 0 leaves the factor
// alone.
void zoomTo(int steps)
{
    for (int i = 0; i < std::abs(steps); ++i)
        steps > 0 ? Form2->zoominClick() : Form2->zoomoutClick();
}

} // namespace

void TestZoom::gridsShowHeadersAndValuesWhole_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("zoomFirst");
    QTest::addColumn<double>("factor");
    QTest::newRow("1.0") << 0 << true << 1.0;
    // The factors 0.5 and 3.0 are each reached in both orders, because widths set while loading
    // and widths already there when the zoom comes take different paths to the same size.
    QTest::newRow("0.5, loaded after the zoom") << -7 << true << 0.5;
    QTest::newRow("0.5, loaded before the zoom") << -7 << false << 0.5;
    QTest::newRow("3.0, loaded after the zoom") << 11 << true << 3.0;
    QTest::newRow("3.0, loaded before the zoom") << 11 << false << 3.0;
}

void TestZoom::gridsShowHeadersAndValuesWhole()
{
    QFETCH(int, steps);
    QFETCH(bool, zoomFirst);
    QFETCH(double, factor);
    QTemporaryDir work;
    Form2->wpath = work.path() + QLatin1Char('/');
    m_dialogs->newFileAnswers << QStringLiteral("zoom.sqlite");
    Form2->MenuItem4->trigger();
    QVERIFY(DataModule1->connected());
    test::exec(QStringLiteral("create table impdat (time_d float8, co2_c float8, T_1 float8)"));
    // Values of several digits, so that a column cut too narrow would show.
    test::exec(QStringLiteral("insert into impdat values (365.25, 1234.56, 20), (0.5, 7.25, 20)"));
    DataModule1->ins_sbst.execSQL({{"id", 1},
                                   {"subst", "wheat straw"},
                                   {"dm", 90.5},
                                   {"cdm", 45.25},
                                   {"cnr", 80},
                                   {"cpr", 400}});

    // The treatment window sets its grid's column widths when "prepare" loads the rows; the
    // substrate editor leaves its grid at the header's default sizes.
    Form25->show();
    Form5->show();
    if (zoomFirst)
        zoomTo(steps);
    Form2->MenuItem7->trigger();
    // Form5 is already visible, so its loading is called directly to make it happen on the chosen
    // side of the zoom.
    Form5->FormShow();
    if (!zoomFirst)
        zoomTo(steps);
    QCOMPARE(Form25->stbv, factor);
    QCOMPARE(Form5->stbv, factor);
    QCoreApplication::processEvents();
    // Together with the next check this shows that the grids are filled, without which firstCut
    // would find nothing to complain about.
    QCOMPARE(Form25->Grid1->model()->columnCount(), 3);
    QVERIFY(Form5->Grid1->model()->rowCount() > 0);
    for (QTableView* grid : {Form25->Grid1, Form5->Grid1}) {
        const QString cut = firstCut(grid);
        QVERIFY2(cut.isEmpty(), qPrintable(grid->window()->objectName() + ": " + cut));
    }
    // The width the window sets is its width at factor 1.
    QCOMPARE(Form25->Grid1->columnWidth(0), int(std::lround(75 * factor)));
}

void TestZoom::draggedColumnKeepsItsShareOfTheZoom()
{
    datimp->show();
    QTableView* grid = datimp->Grid1;
    // The grid is the model's parent and deletes it.
    auto* model = new QStandardItemModel(2, 2, grid);
    grid->setModel(model);
    grid->setColumnWidth(0, 75);
    Form2->zoominClick();
    const double factor = datimp->stbv;
    // One step in makes the factor 1 / 0.9, so 75 becomes 83.33 and then 83.
    QCOMPARE(grid->columnWidth(0), int(std::lround(75 * factor)));
    // A width the user drags is a width on screen: it is not scaled again when set, and later
    // steps scale it from there.
    QHeaderView* header = grid->horizontalHeader();
    QWidget* viewport = header->viewport();
    // The last pixel of the first column, where the header takes hold of the border between two
    // columns.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    // The column grows by as much as the mouse moves. From 83 the pointer has to travel 117 pixels
    // to reach a width of 200.
    const int target = edge + 200 - header->sectionSize(0);
    const int y = header->height() / 2;
    // Positions are relative to the header's viewport, which is where the header receives its
    // mouse events.
    auto mouse = [viewport, y](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF at(x, y);
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };
    mouse(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    mouse(QEvent::MouseMove, target, Qt::LeftButton);
    // On release the button is no longer among those held down, hence NoButton.
    mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);
    QCOMPARE(grid->columnWidth(0), 200);
    Form2->zoomoutClick();
    QCOMPARE(datimp->stbv, 1.0);
    // 200 * 0.9 is 180: the step works from the dragged width, and the 75 set at the start no
    // longer plays a part.
    QCOMPARE(grid->columnWidth(0), int(std::lround(200 / factor)));
}

void TestZoom::windowsKeepWithinTheScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("steps");
    // Names rather than pointers, because this method runs before init has built the windows for a
    // row.
    for (const char* name : {"Form4", "Form3", "Form25", "Form5", "datimp"}) {
        QTest::newRow(QByteArray(name) + ", five steps in") << QString::fromLatin1(name) << 5;
        QTest::newRow(QByteArray(name) + ", eleven steps in") << QString::fromLatin1(name) << 11;
    }
}

void TestZoom::windowsKeepWithinTheScreen()
{
    // A laptop's screen less its panel, the panel at the top.
    QFETCH(QString, window);
    QFETCH(int, steps);
    // The area starts 32 pixels down, so a window placed at the very top of the screen would be
    // outside it.
    const QRect area(0, 32, 1366, 736);
    ZoomableWindow::screenArea = [area](const QWidget*) { return area; };
    ZoomableWindow* w = nullptr;
    for (ZoomableWindow* candidate :
         std::initializer_list<ZoomableWindow*>{Form4, Form3, Form25, Form5, datimp})
        if (candidate->objectName() == window)
            w = candidate;
    QVERIFY(w);
    w->show();
    // Away from the corner, so that a window that grows has to be moved as well as cut to stay
    // within the area.
    w->move(200, 100);
    for (int i = 0; i < steps; ++i)
        Form2->zoominClick();
    // The content keeps its zoom; the window is cut to the screen's area and on it.
    QVERIFY(w->stbv > 1.5);
    QVERIFY2(w->frameGeometry().height() <= area.height(),
             qPrintable(QString::number(w->frameGeometry().height())));
    QVERIFY(w->frameGeometry().width() <= area.width());
    // The right size is not enough; the whole frame has to lie inside the area, below the panel
    // too.
    QVERIFY2(area.contains(w->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(w->frameGeometry().x())
                                                               .arg(w->frameGeometry().y())
                                                               .arg(w->frameGeometry().width())
                                                               .arg(w->frameGeometry().height())));
    // The main window's own limit still holds: its factor keeps it within 95 % of the height.
    QVERIFY(Form2->height() <= area.height());
}

QTEST_MAIN(TestZoom)
#include "test_zoom.moc"
