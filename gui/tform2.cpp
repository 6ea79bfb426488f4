// The main window: start-up, database open/create, R discovery, R folder entry and package check.
#include "gui/tform2.h"

#include "core/appcontext.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentdatabase.h"
#include "db/experimentsession.h"
#include "fitting/r/rlocator.h"
#include "fitting/r/rpackagecheck.h"
#include "gui/controls.h"
#include "gui/datimp.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/querymodels.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextStream>
#include <QVBoxLayout>
#include <algorithm>

namespace tarno {

TForm2* Form2 = nullptr;

namespace {

const QString CREATE_CAPTION = QStringLiteral("enter database name");
const QString CREATE_LABEL = QStringLiteral("dbfile");
const QString CREATE_DEFAULT = QStringLiteral("*.sqlite");
const QString FILE_EXISTS_MESSAGE =
    QStringLiteral("file is already existing ! please select other name");
const QString NO_DATABASE_MESSAGE = QStringLiteral("no database found ! ");
const QString NO_R_QUESTION =
    QStringLiteral("TARNO can't localise Rscript, do you want to edit manually ?");
const QString CONTINUE_WITHOUT_R = QStringLiteral("continue without R");
const QString WITHOUT_R_LINE =
    QStringLiteral("continuing without R: the R package check is skipped");
const QString NO_R_ENTERED_MESSAGE =
    QStringLiteral("no R found at %1: enter R's program (such as /usr/bin/R) or a folder that "
                   "holds bin/R");
const QString NOT_A_DATABASE_MESSAGE =
    QStringLiteral("%1 is not an experiment database: %2. The database connected before stays "
                   "connected.");
const QString DATABASE_CREATED_LINE = QStringLiteral("database created: %1");
const QString USAGE_FILE = QStringLiteral("using_tarno.txt");

} // namespace

TForm2::TForm2(QWidget* parent)
    : ZoomableWindow(800, 600, 1.0, parent), wpath(mainValues().wpath), rpath(mainValues().rpath),
      number_format(mainValues().number_format)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("TARNO"));

    Label1 = named(new QLabel(QStringLiteral("database name"), L1), "Label1");
    Label1->setEnabled(false);
    Edit1 = named(new QLineEdit(QStringLiteral("no database connected"), L1), "Edit1");
    Edit1->setEnabled(false);
    Label2 = named(new QLabel(QStringLiteral("working directory"), L1), "Label2");
    workdir = named(new QLineEdit(L1), "workdir");
    rp_label = named(new QLabel(QStringLiteral("R-path"), L1), "rp_label");
    rscript = named(new QLineEdit(L1), "rscript");
    Button2 = named(new QPushButton(QStringLiteral("?"), L1), "Button2");
    ListBox1 = named(new QListWidget(L1), "ListBox1");
    ListBox1->viewport()->installEventFilter(this);
    Button1 = named(new QPushButton(QStringLiteral("exit"), L1), "Button1");

    auto* grid = new QGridLayout(L1);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Edit1, 0, 1, 1, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(workdir, 1, 1, 1, 2);
    grid->addWidget(rp_label, 2, 0);
    grid->addWidget(rscript, 2, 1);
    grid->addWidget(Button2, 2, 2);
    grid->addWidget(ListBox1, 3, 0, 1, 3);
    grid->addWidget(Button1, 4, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);

    MainMenu1 = named(new QMenuBar(this), "MainMenu1");
    m_frameLayout->setMenuBar(MainMenu1);
    MenuItem1 = named(MainMenu1->addMenu(QStringLiteral("database")), "MenuItem1");
    MenuItem3 = named(MenuItem1->addAction(QStringLiteral("open database")), "MenuItem3");
    MenuItem4 = named(MenuItem1->addAction(QStringLiteral("create new database")), "MenuItem4");
    MenuItem11 = named(MenuItem1->addSeparator(), "MenuItem11");
    MenuItem12 = named(MenuItem1->addAction(QStringLiteral("check R configuration")), "MenuItem12");
    MenuItem5 = named(MainMenu1->addMenu(QStringLiteral("data management")), "MenuItem5");
    MenuItem6 = named(MenuItem5->addAction(QStringLiteral("import from csv")), "MenuItem6");
    add_subst = named(MenuItem5->addAction(QStringLiteral("edit substrates")), "add_subst");
    MenuItem7 = named(MenuItem5->addAction(QStringLiteral("edit treatments")), "MenuItem7");
    MenuItem2 = named(MainMenu1->addMenu(QStringLiteral("parameter fitting")), "MenuItem2");
    MenuItem9 = named(MenuItem2->addAction(QStringLiteral("execute optimisation")), "MenuItem9");
    MenuItem10 = named(MenuItem2->addAction(QStringLiteral("show results")), "MenuItem10");
    zoom = named(MainMenu1->addMenu(QStringLiteral("zoom in/out")), "zoom");
    zoomin = named(zoom->addAction(QStringLiteral("zoom:in")), "zoomin");
    zoomout = named(zoom->addAction(QStringLiteral("zoom:out")), "zoomout");

    MenuItem1->setEnabled(false);
    MenuItem5->setEnabled(false);
    MenuItem2->setEnabled(false);

    connect(MenuItem3, &QAction::triggered, this, guarded([this] { MenuItem3Click(); }));
    connect(MenuItem4, &QAction::triggered, this, guarded([this] { MenuItem4Click(); }));
    connect(MenuItem12, &QAction::triggered, this, guarded([this] { MenuItem8Click(); }));
    connect(MenuItem6, &QAction::triggered, this, guarded([this] { MenuItem6Click(); }));
    connect(add_subst, &QAction::triggered, this, guarded([this] { add_substClick(); }));
    connect(MenuItem7, &QAction::triggered, this, guarded([this] { MenuItem7Click(); }));
    connect(MenuItem9, &QAction::triggered, this, guarded([this] { MenuItem2Click(); }));
    connect(MenuItem10, &QAction::triggered, this, guarded([this] { MenuItem10Click(); }));
    connect(zoomin, &QAction::triggered, this, guarded([this] { zoominClick(); }));
    connect(zoomout, &QAction::triggered, this, guarded([this] { zoomoutClick(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    // Leaving the R-path box for another control runs its check; switching to another program
    // or opening a menu does not, so a half-typed folder is not checked.
    connect(qApp, &QApplication::focusChanged, this, &TForm2::focusMoved);

    elideInTheMiddle(this);
    FormCreate();
}

TForm2::~TForm2()
{
    // Focus moves while the widgets go; this object is no longer a TForm2 by then.
    disconnect(qApp, &QApplication::focusChanged, this, &TForm2::focusMoved);
    // A check still waiting for R ends with the window and reports nothing more.
    delete m_packageCheck;
    m_packageCheck = nullptr;
}

void TForm2::FormCreate()
{
    number_format = QLocale::system();
    rpok = false;
    wpath = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    workdir->setText(wpath);
    addLine(wpath);
    rpath.clear();
    rp_known = false;
    mainValues().withoutR = false;
    locate_r();
    MenuItem1->setEnabled(databaseMenuAllowed());
    awd = 800;
    aht = 600;
    stbv = 1.0;
    mainValues().stbv = stbv;
}

void TForm2::addLine(const QString& line)
{
    ListBox1->addItem(line);
    ListBox1->setCurrentRow(ListBox1->count() - 1);
}

void TForm2::locate_r()
{
    cmd1 = new ProcessRunner(this);
    cmd1->setWorkingDirectory(wpath);
    connect(cmd1, &ProcessRunner::outputLine, this, &TForm2::addLine);
    rpath = QStringLiteral("?");
#ifdef Q_OS_WIN
    // The discovery batch file prints "32bit:" and "64bit:" lines with the registered paths.
    {
        QFile resource(QStringLiteral(":/Resource_2"));
        QFile out(wpath + QStringLiteral("check2rpath.bat"));
        if (resource.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(resource.readAll());
    }
    const int firstLine = ListBox1->count();
    cmd1->run(QStringLiteral("cmd.exe"),
              {QStringLiteral("/c"), wpath + QStringLiteral("check2rpath.bat ")});
    for (int i = 0; i < ListBox1->count(); ++i) {
        const QString line = ListBox1->item(i)->text();
        if ((line.contains(QLatin1String("64bit:")) || line.contains(QLatin1String("32bit:"))) &&
            line.contains(QLatin1String("\\R\\")))
            rpath = line.mid(6);
    }
    Q_UNUSED(firstLine);
#else
    const QString home = RLocator::locate(*cmd1);
    if (!home.isEmpty())
        rpath = home;
#endif
    if (rpath != QLatin1String("?")) {
        rscript->setText(rpath);
        rp_known = true;
        MenuItem1->setEnabled(true);
        QCoreApplication::processEvents();
        // The package check follows every successful discovery. Start-up is no handler: an
        // error here (a temporary folder that cannot take check_pack.R) is shown in the error
        // box like any other, and start-up goes on instead of ending the program.
        runGuarded([this] { check_r_packages(); });
    } else {
        // Enter goes on without R: the built-in engine fits without it, and quitting is what
        // a user least expects from the key that confirms.
        switch (dialogs().ask(this, NO_R_QUESTION, CONTINUE_WITHOUT_R, Dialogs::Answer::Other)) {
        case Dialogs::Answer::Yes:
            break;
        case Dialogs::Answer::Other:
            mainValues().withoutR = true;
            addLine(WITHOUT_R_LINE);
            break;
        case Dialogs::Answer::No:
            m_startupAborted = true;
            break;
        }
    }
}

bool TForm2::databaseMenuAllowed() const
{
    return rp_known || mainValues().withoutR;
}

void TForm2::check_r_packages()
{
    // One R process answers for all six packages, in the background: the window is usable at
    // once and the lines come when R has ended. The menu entry or leaving the R-path box may ask
    // again meanwhile; the check that runs already answers for both.
    if (m_packageCheck)
        return;
    if (!m_checkRunner) {
        // A runner of its own: cmd1 serves the R folder's resolution, which may run meanwhile.
        m_checkRunner = new ProcessRunner(this);
        m_checkRunner->setWorkingDirectory(wpath);
    }
    auto* check = new RPackageCheck(*m_checkRunner, rpath, this);
    m_packageCheck = check;
    connect(check, &RPackageCheck::finished, this,
            [this, check](const QList<RPackageCheck::Result>& results) {
                check->deleteLater();
                m_packageCheck = nullptr;
                showPackageCheck(results);
            });
    try {
        check->start(RPackageCheck::requiredPackages);
    } catch (...) {
        delete check;
        m_packageCheck = nullptr;
        throw;
    }
}

bool TForm2::packageCheckRunning() const
{
    return m_packageCheck != nullptr;
}

void TForm2::showPackageCheck(const QList<RPackageCheck::Result>& results)
{
    addLine(QStringLiteral("checking availability of R packages:"));
    int missing = 0;
    for (const RPackageCheck::Result& result : results)
        missing += check_r_package(result);
    addLine(QString::number(missing) + QStringLiteral(" packages missing "));
    rpok = true;
    emit packagesChecked();
}

int TForm2::check_r_package(const RPackageCheck::Result& result)
{
    for (const QString& line : result.lines)
        addLine(line);
    switch (result.status) {
    case RPackageCheck::Status::Installed:
        return 0;
    case RPackageCheck::Status::Missing:
        addLine(QStringLiteral(" please install ") + result.package +
                QStringLiteral(" package in R "));
        return 1;
    case RPackageCheck::Status::NoAnswer:
        // R that cannot be run answers nothing; counting that as "installed" would report a
        // broken R folder as complete, so the package counts as missing and the reason is shown.
        addLine(QStringLiteral("R could not be run from the folder %1: %2")
                    .arg(rpath.trimmed(), result.reason));
        return 1;
    }
    return 1;
}

void TForm2::Button2Click()
{
    const QString file = dialogs().openFile(this, QString());
    if (!file.isEmpty())
        rscript->setText(
            QDir::toNativeSeparators(QFileInfo(file).absolutePath() + QLatin1Char('/')));
    QCoreApplication::processEvents();
}

void TForm2::rscriptExit()
{
    rpath = rscript->text();
    if (rpath.endsWith(QLatin1Char('/')) || rpath.endsWith(QLatin1Char('\\')))
        rpath.chop(1);
    if (!rpath.isEmpty()) {
        const QString home = RLocator::resolveHome(rpath, *cmd1);
        if (!home.isEmpty()) {
            // R's program or a prefix such as /usr stands for R's home, which the fits need.
            rpath = home;
            rscript->setText(home);
            rp_known = true;
            mainValues().withoutR = false;
        } else {
            dialogs().message(this, NO_R_ENTERED_MESSAGE.arg(rpath));
        }
    }
    MenuItem1->setEnabled(databaseMenuAllowed());
    if (!rpok && !mainValues().withoutR)
        check_r_packages();
}

void TForm2::focusMoved(QWidget* from, QWidget* to)
{
    if (from == rscript && to && to->window() == this)
        runGuarded([this] { rscriptExit(); });
}

void TForm2::MenuItem8Click()
{
    check_r_packages();
}

void TForm2::showDatabasePath(const QString& path)
{
    Edit1->setText(path);
    mainValues().databasePath = path;
}

void TForm2::enableDataMenus()
{
    const bool open = DataModule1->connected();
    MenuItem2->setEnabled(open);
    MenuItem5->setEnabled(open);
}

void TForm2::useDatabaseFile(const QString& path)
{
    DataModule1->close();
    // The grids of the other windows showed the last database's rows; their ids must not be
    // used on the new one (a delete or update would hit another treatment or substrate).
    clearQueryModels();
    // Opened as every road opens a database: a cut write undone, an interrupted fit put back.
    ExperimentSession::open(*DataModule1, path);
}

void TForm2::connectDatabase(const QString& path)
{
    showDatabasePath(path);
    DataModule1->open();
    DataModule1->initialize();
    enableDataMenus();
}

void TForm2::switchDatabase(const QString& path)
{
    const QString previousFile = DataModule1->databaseFile();
    const QString previousShown = Edit1->text();
    const QString previousPath = mainValues().databasePath;
    const QString previousFolder = wpath;
    try {
        useDatabaseFile(path);
        connectDatabase(path);
    } catch (const Error&) {
        // The file passed the check but cannot be used after all (locked, damaged pages): the
        // menus must not stay open on it, so the last database comes back.
        DataModule1->close();
        DataModule1->setDatabaseFile(previousFile);
        Edit1->setText(previousShown);
        mainValues().databasePath = previousPath;
        wpath = previousFolder;
        if (!previousFile.isEmpty())
            runGuarded([this] {
                DataModule1->open();
                DataModule1->initialize();
            });
        enableDataMenus();
        throw;
    }
}

void TForm2::MenuItem3Click()
{
    const QString file = dialogs().openFile(this, QStringLiteral("sqlite (*.sqlite)"));
    if (file.isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    try {
        switchDatabase(path);
    } catch (const NotAnExperimentDatabase& e) {
        dialogs().message(this, NOT_A_DATABASE_MESSAGE.arg(path, e.reason()));
    }
}

void TForm2::MenuItem4Click()
{
    const std::optional<QString> name =
        dialogs().input(this, CREATE_CAPTION, CREATE_LABEL, CREATE_DEFAULT);
    if (!name)
        return;
    // A full path names the file itself; anything else lies below the working folder.
    const QString path = QDir::isAbsolutePath(*name) ? *name : wpath + *name;
    const QFileInfo target(path);
    if (!name->trimmed().isEmpty() && target.exists() && !target.isDir()) {
        dialogs().message(this, FILE_EXISTS_MESSAGE);
        return;
    }
    if (!createExperimentDatabase(path)) {
        dialogs().message(this, NO_DATABASE_MESSAGE);
        return;
    }
    const QString created = QDir::toNativeSeparators(target.absoluteFilePath());
    addLine(DATABASE_CREATED_LINE.arg(created));
    switchDatabase(created);
}

void TForm2::MenuItem6Click()
{
    datimp->show();
}

void TForm2::add_substClick()
{
    Form5->show();
}

void TForm2::MenuItem7Click()
{
    Form25->Button1Click();
    Form25->show();
}

void TForm2::MenuItem2Click()
{
    Form3->show();
}

void TForm2::MenuItem10Click()
{
    const bool alreadyOpen = Form4->isVisible();
    Form4->ComboBox1->setCurrentIndex(-1);
    Form4->show();
    // A window already on screen is not shown again, so it rebuilds its list here; otherwise a
    // list whose rebuild failed (say, while a fit held the database) would stay empty.
    if (alreadyOpen) {
        Form4->raise();
        Form4->activateWindow();
        Form4->FormActivate();
    }
}

void TForm2::zoominClick()
{
    stbv = std::min(3.0, stbv / 0.9);
    stepOtherWindows(&ZoomableWindow::zoomin);
}

void TForm2::zoomoutClick()
{
    stbv = std::max(0.5, stbv * 0.9);
    stepOtherWindows(&ZoomableWindow::zoomout);
}

void TForm2::stepOtherWindows(void (ZoomableWindow::*step)())
{
    change_scale();
    mainValues().stbv = stbv;
    // The visible windows follow in a fixed order; hidden ones keep their factor.
    const std::initializer_list<ZoomableWindow*> others = {Form4, Form5, Form3, datimp, Form25};
    for (ZoomableWindow* w : others)
        if (w && w->isVisible())
            (w->*step)();
}

void TForm2::ListBox1DblClick()
{
    QFile file(wpath + USAGE_FILE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    QTextStream in(&file);
    QStringList lines;
    while (!in.atEnd())
        lines << in.readLine();
    ListBox1->clear();
    ListBox1->addItems(lines);
}

void TForm2::Button1Click()
{
    close();
}

void TForm2::closeEvent(QCloseEvent* event)
{
    ZoomableWindow::closeEvent(event);
    QCoreApplication::quit();
}

void TForm2::showEvent(QShowEvent* event)
{
    ZoomableWindow::showEvent(event);
    change_scale();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick)
        runGuarded([this] { ListBox1DblClick(); });
    return ZoomableWindow::eventFilter(watched, event);
}

QWidget* TForm2::frameReductionControl() const
{
    return Button1;
}

int TForm2::chromeHeight() const
{
    return MainMenu1->sizeHint().height();
}

} // namespace tarno
