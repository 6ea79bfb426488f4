// The main window: start-up, database open/create, R discovery, R folder entry and package check.
#include "gui/tform2.h"

#include "core/appcontext.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentdatabase.h"
#include "db/experimentsession.h"
#include "fitting/fitrun.h"
#include "fitting/mergejob.h"
#include "fitting/r/rlocator.h"
#include "fitting/resultsmerge.h"
#include "fitting/r/rpackagecheck.h"
#include "gui/controls.h"
#include "gui/datimp.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/querymodels.h"
#include "gui/temperaturetab.h"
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
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTextStream>
#include <QVBoxLayout>
#include <algorithm>

namespace tarno {

TForm2* Form2 = nullptr;

namespace {

const QString CREATE_CAPTION = QStringLiteral("create new database");
const QString DATABASE_FILTER = QStringLiteral("sqlite (*.sqlite)");
const QString CREATE_DEFAULT = QStringLiteral("*.sqlite");
const QString WORKDIR_CAPTION = QStringLiteral("working folder");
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
const QString GUIDE_RESOURCE = QStringLiteral(":/using_tarno.txt");
const QString STOP_RUN_AND_QUIT_QUESTION =
    QStringLiteral("a fitting run is under way: stop it and quit TARNO? The fit in work is not "
                   "stored and its pair keeps its earlier results.");
const QString RECENT_KEY = QStringLiteral("recentDatabases");
const QString MERGE_CAPTION =
    QStringLiteral("copies of this database that fitted parts of a run (tarno-cli fit --shard)");
const QString MERGE_PARTIAL_QUESTION =
    QStringLiteral("%1\n\nMerge the pairs that were fitted? The pairs not fitted keep their "
                   "earlier results.");
const QString MERGED_LINE = QStringLiteral("merged into %1:");
const QString MERGING_LINE = QStringLiteral("merging %1 copies into %2 …");
// A long list of missing pairs is cut in the message box; the message list holds all.
constexpr int MISSING_SHOWN = 20;
const QString NO_RECENT = QStringLiteral("(none yet)");
constexpr int DETAILS_ROLE = Qt::UserRole;         ///< a summary's detail lines
constexpr int DETAIL_LINE_ROLE = Qt::UserRole + 1; ///< marks a detail line shown below it

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TARNO"),
                     QStringLiteral("TARNO"));
}

QString withSeparator(const QString& folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder) + QLatin1Char('/'));
}

} // namespace

QStringList RecentDatabases::list()
{
    QStringList kept;
    for (const QString& path : settings().value(RECENT_KEY).toStringList())
        if (QFileInfo(path).isFile() && !kept.contains(path))
            kept << path;
    return kept.mid(0, RecentDatabases::kept);
}

void RecentDatabases::add(const QString& path)
{
    QStringList paths = settings().value(RECENT_KEY).toStringList();
    paths.removeAll(path);
    paths.prepend(path);
    settings().setValue(RECENT_KEY, paths.mid(0, kept));
}

PackageCheckSummary PackageCheckSummary::of(const QList<RPackageCheck::Result>& results,
                                            const QString& rFolder)
{
    PackageCheckSummary summary;
    QStringList missing;
    QString reason;
    for (const RPackageCheck::Result& result : results) {
        summary.details << result.lines;
        switch (result.status) {
        case RPackageCheck::Status::Installed:
            break;
        case RPackageCheck::Status::Missing:
            missing << result.package;
            summary.details << QStringLiteral(" please install ") + result.package +
                                   QStringLiteral(" package in R ");
            break;
        case RPackageCheck::Status::NoAnswer:
            // R that cannot be run answers nothing; counting that as "installed" would report a
            // broken R folder as complete, so the package counts as missing and the reason is
            // given.
            missing << result.package;
            reason = QStringLiteral("R could not be run from the folder %1: %2")
                         .arg(rFolder.trimmed(), result.reason);
            summary.details << reason;
            break;
        }
    }
    summary.missing = int(missing.size());
    if (missing.isEmpty())
        summary.line = QStringLiteral("R packages: all %1 installed").arg(results.size());
    else if (!reason.isEmpty())
        summary.line = QStringLiteral("R packages: %1 of %2 missing: %3")
                           .arg(missing.size())
                           .arg(results.size())
                           .arg(reason);
    else
        summary.line = QStringLiteral("R packages: %1 of %2 missing: please install %3 in R")
                           .arg(missing.size())
                           .arg(results.size())
                           .arg(missing.join(QStringLiteral(", ")));
    summary.line += QStringLiteral(" (double-click: R's answer)");
    return summary;
}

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
    // The box shows where new databases, dialogs and exports go; the folder is chosen with the
    // button, so that what is shown is always the folder in use.
    workdir->setReadOnly(true);
    workdirButton = named(new QPushButton(QStringLiteral("…"), L1), "workdirButton");
    workdirButton->setToolTip(QStringLiteral("choose the working folder"));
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
    grid->addWidget(workdir, 1, 1);
    grid->addWidget(workdirButton, 1, 2);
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
    recentMenu = named(MenuItem1->addMenu(QStringLiteral("recent databases")), "recentMenu");
    connect(MenuItem1, &QMenu::aboutToShow, this, &TForm2::fillRecentMenu);
    MenuItem11 = named(MenuItem1->addSeparator(), "MenuItem11");
    MenuItem12 = named(MenuItem1->addAction(QStringLiteral("check R configuration")), "MenuItem12");
    MenuItem5 = named(MainMenu1->addMenu(QStringLiteral("data management")), "MenuItem5");
    MenuItem6 = named(MenuItem5->addAction(QStringLiteral("import from csv")), "MenuItem6");
    add_subst = named(MenuItem5->addAction(QStringLiteral("edit substrates")), "add_subst");
    MenuItem7 = named(MenuItem5->addAction(QStringLiteral("edit treatments")), "MenuItem7");
    MenuItem2 = named(MainMenu1->addMenu(QStringLiteral("parameter fitting")), "MenuItem2");
    MenuItem9 = named(MenuItem2->addAction(QStringLiteral("execute optimisation")), "MenuItem9");
    MenuItem10 = named(MenuItem2->addAction(QStringLiteral("show results")), "MenuItem10");
    mergeParts =
        named(MenuItem2->addAction(QStringLiteral("merge parts of a run…")), "mergeParts");
    zoom = named(MainMenu1->addMenu(QStringLiteral("zoom in/out")), "zoom");
    zoomin = named(zoom->addAction(QStringLiteral("zoom:in")), "zoomin");
    zoomout = named(zoom->addAction(QStringLiteral("zoom:out")), "zoomout");
    helpMenu = named(MainMenu1->addMenu(QStringLiteral("help")), "helpMenu");
    helpGuide = named(helpMenu->addAction(QStringLiteral("using TARNO")), "helpGuide");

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
    connect(mergeParts, &QAction::triggered, this, guarded([this] { mergePartsClick(); }));
    connect(&m_merge, &MergeJob::finished, this, [this](const MergeJob::Outcome& outcome) {
        runGuarded([this, &outcome] { mergeEnded(outcome); });
    });
    connect(zoomin, &QAction::triggered, this, guarded([this] { zoominClick(); }));
    connect(zoomout, &QAction::triggered, this, guarded([this] { zoomoutClick(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(workdirButton, &QPushButton::clicked, this, guarded([this] { workdirButtonClick(); }));
    connect(helpGuide, &QAction::triggered, this, guarded([this] { ListBox1DblClick(); }));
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
    // The folder of the last database, else the user's home: the program's own folder is
    // seldom one the user may write to, nor where the user expects a new database.
    const QStringList recent = RecentDatabases::list();
    wpath = withSeparator(recent.isEmpty() ? QDir::homePath()
                                           : QFileInfo(recent.first()).absolutePath());
    showWorkingFolder();
    showFirstSteps();
    fillRecentMenu();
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

void TForm2::showWorkingFolder()
{
    workdir->setText(wpath);
    workdir->setToolTip(wpath);
}

void TForm2::showFirstSteps()
{
    addLine(QStringLiteral("working folder: %1").arg(wpath));
    addLine(QStringLiteral("To begin: database → create new database, or open database (the last "
                           "ones are under database → recent databases)."));
    addLine(QStringLiteral("Then: data management → import from csv, edit substrates, edit "
                           "treatments; parameter fitting → execute optimisation, show results."));
    addLine(QStringLiteral("help → using TARNO (or a double-click on this list) shows the guide."));
}

void TForm2::fillRecentMenu()
{
    recentMenu->clear();
    const QStringList recent = RecentDatabases::list();
    for (const QString& path : recent) {
        QAction* entry = recentMenu->addAction(path);
        connect(entry, &QAction::triggered, this, guarded([this, path] { openRecent(path); }));
    }
    if (recent.isEmpty())
        recentMenu->addAction(NO_RECENT)->setEnabled(false);
}

void TForm2::workdirButtonClick()
{
    const QString folder = dialogs().chooseFolder(this, WORKDIR_CAPTION, wpath);
    if (folder.isEmpty())
        return;
    wpath = withSeparator(QFileInfo(folder).absoluteFilePath());
    showWorkingFolder();
    addLine(QStringLiteral("working folder: %1").arg(wpath));
}

void TForm2::openRecent(const QString& path)
{
    try {
        switchDatabase(path);
    } catch (const NotAnExperimentDatabase& e) {
        dialogs().message(this, NOT_A_DATABASE_MESSAGE.arg(path, e.reason()));
    }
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
    // One line in the list; R's own lines are behind it (its tooltip, a double-click), since a
    // new user reads forty lines of "[1] TRUE" as forty things to do.
    const PackageCheckSummary summary = PackageCheckSummary::of(results, rpath);
    addLine(summary.line);
    QListWidgetItem* item = ListBox1->item(ListBox1->count() - 1);
    item->setData(DETAILS_ROLE, summary.details);
    item->setToolTip(summary.details.join(QLatin1Char('\n')));
    rpok = true;
    emit packagesChecked();
}

int TForm2::check_r_package(const RPackageCheck::Result& result)
{
    return PackageCheckSummary::of({result}, rpath).missing;
}

void TForm2::togglePackageDetails(QListWidgetItem* summary)
{
    const int row = ListBox1->row(summary);
    const bool shown =
        row + 1 < ListBox1->count() && ListBox1->item(row + 1)->data(DETAIL_LINE_ROLE).toBool();
    if (shown) {
        while (row + 1 < ListBox1->count() &&
               ListBox1->item(row + 1)->data(DETAIL_LINE_ROLE).toBool())
            delete ListBox1->takeItem(row + 1);
        return;
    }
    const QStringList details = summary->data(DETAILS_ROLE).toStringList();
    for (qsizetype i = 0; i < details.size(); ++i) {
        auto* line = new QListWidgetItem(QStringLiteral("    ") + details[i]);
        line->setData(DETAIL_LINE_ROLE, true);
        ListBox1->insertItem(row + 1 + int(i), line);
    }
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
    // The database's folder is the working folder now (initialize set it).
    showWorkingFolder();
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
        Edit1->setText(previousShown);
        mainValues().databasePath = previousPath;
        wpath = previousFolder;
        // Opened again as every road opens a database.
        if (!previousFile.isEmpty())
            runGuarded([this, &previousFile] {
                useDatabaseFile(previousFile);
                DataModule1->open();
                DataModule1->initialize();
            });
        else
            DataModule1->setDatabaseFile(QString()); // no database was open before
        showWorkingFolder();
        enableDataMenus();
        throw;
    }
    RecentDatabases::add(path);
    // The fitting window's lines and progress told of the database before.
    if (Form3)
        Form3->databaseOpened();
}

void TForm2::MenuItem3Click()
{
    const QString file = dialogs().openFile(this, DATABASE_FILTER);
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
    const QString name = dialogs().newFileIn(this, CREATE_CAPTION, DATABASE_FILTER, wpath);
    if (name.isEmpty())
        return;
    // A full path names the file itself; anything else lies below the working folder.
    const QString path = QDir::isAbsolutePath(name) ? name : wpath + name;
    const QFileInfo target(path);
    if (!name.trimmed().isEmpty() && target.exists() && !target.isDir()) {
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

void TForm2::mergePartsClick()
{
    if (!DataModule1->connected() || m_merge.isRunning())
        return;
    const QStringList parts = dialogs().openFiles(this, MERGE_CAPTION, DATABASE_FILTER);
    if (parts.isEmpty())
        return;
    m_mergeParts = parts;
    m_mergeTarget = DataModule1->databaseFile();
    startMerge(false);
}

void TForm2::startMerge(bool partial)
{
    const QString target = QDir::toNativeSeparators(m_mergeTarget);
    // The database is written as a run writes it: not while a fit of it, here or elsewhere,
    // holds it.
    if (!m_merge.start(m_mergeTarget, m_mergeParts, partial)) {
        dialogs().message(this, FitRun::busyMessage(target));
        return;
    }
    m_mergePartial = partial;
    mergeParts->setEnabled(false);
    addLine(MERGING_LINE.arg(m_mergeParts.size()).arg(target));
}

void TForm2::mergeEnded(const MergeJob::Outcome& outcome)
{
    mergeParts->setEnabled(true);
    if (!outcome.refusal.isEmpty()) {
        addLine(outcome.refusal);
        // A cut-off or missing part may still be merged in part; any other refusal comes again.
        if (!m_mergePartial) {
            if (dialogs().confirm(this, MERGE_PARTIAL_QUESTION.arg(outcome.refusal)))
                startMerge(true);
        } else {
            dialogs().message(this, outcome.refusal);
        }
        return;
    }
    QStringList lines = {MERGED_LINE.arg(QDir::toNativeSeparators(m_mergeTarget))};
    for (const ResultsMerge::Input& input : outcome.inputs)
        lines << ResultsMerge::inputLine(input);
    const QList<RunRecord::Pair>& missing = outcome.missing;
    if (!missing.isEmpty())
        lines << ResultsMerge::missingLine(missing.size());
    QStringList shown = lines;
    for (const QString& line : std::as_const(lines))
        addLine(line);
    for (qsizetype i = 0; i < missing.size(); ++i) {
        addLine(ResultsMerge::pairLine(missing.at(i)));
        if (i < MISSING_SHOWN)
            shown << ResultsMerge::pairLine(missing.at(i));
    }
    if (missing.size() > MISSING_SHOWN)
        shown << QStringLiteral("… (the message list holds all %1)").arg(missing.size());
    dialogs().message(this, shown.join(QLatin1Char('\n')));
    // An open results window shows the merged fits at once.
    if (Form4 && Form4->isVisible() && DataModule1->databaseFile() == m_mergeTarget)
        Form4->FormActivate();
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

QStringList TForm2::guideLines()
{
    QFile file(GUIDE_RESOURCE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QStringList lines;
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

void TForm2::ListBox1DblClick()
{
    const QStringList lines = guideLines();
    ListBox1->clear();
    ListBox1->addItems(lines);
}

void TForm2::Button1Click()
{
    close();
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // Quitting ends a fitting run unseen: the user decides. No keeps TARNO and the run.
    if (Form3 && Form3->running()) {
        if (!dialogs().confirm(this, STOP_RUN_AND_QUIT_QUESTION)) {
            event->ignore();
            return;
        }
        Form3->stopRun();
    }
    // And so does a joint run of the results window's temperature tab.
    if (Form4 && !Form4->temperatureTab->mayClose()) {
        event->ignore();
        return;
    }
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
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* click = static_cast<QMouseEvent*>(event);
        QListWidgetItem* item = ListBox1->itemAt(click->position().toPoint());
        if (item && !item->data(DETAILS_ROLE).toStringList().isEmpty())
            togglePackageDetails(item);
        else
            runGuarded([this] { ListBox1DblClick(); });
        return true;
    }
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
