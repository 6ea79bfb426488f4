// The main window: R discovery at start, opening and creating experiment databases, the message
// list, the R folder entry with its package check, and the menus that lead to every window.
#pragma once

#include "fitting/mergejob.h"
#include "fitting/r/rpackagecheck.h"
#include "gui/zoomablewindow.h"

#include <QLocale>
#include <QString>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QListWidgetItem;

namespace tarno {

class ProcessRunner;

/// The databases last opened or created, newest first, kept in the user's settings.
class RecentDatabases
{
public:
    /// How many are kept.
    static constexpr int kept = 5;
    /// The kept paths, newest first, those whose file is gone left out.
    static QStringList list();
    /// Puts `path` first; a path already listed moves up, the oldest beyond `kept` goes.
    static void add(const QString& path);
};

/// The one-line summary of the R package check for the message list, and R's own lines
/// behind it.
struct PackageCheckSummary
{
    QString line;        ///< "R packages: ..." for the list
    QStringList details; ///< R's answer line by line, with the reason of any that failed
    int missing = 0;     ///< packages missing or unanswered

    static PackageCheckSummary of(const QList<RPackageCheck::Result>& results,
                                  const QString& rFolder);
};

/// The main window, caption "TARNO".
class TForm2 : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    /// True when the user declined to enter the R folder by hand: the program ends at once.
    bool startupAborted() const { return m_startupAborted; }

    // Values other windows read; they live in mainValues() so lower layers reach them too.
    QString& wpath;
    QString& rpath;
    QLocale& number_format;
    bool rpok = false;
    bool rp_known = false;
    ProcessRunner* cmd1 = nullptr;

    // Controls.
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* workdir;         ///< the working folder, read-only: chosen with workdirButton
    QPushButton* workdirButton; ///< chooses the working folder
    QLabel* rp_label;
    QLineEdit* rscript;
    QPushButton* Button2;
    QListWidget* ListBox1;
    QPushButton* Button1;
    QMenuBar* MainMenu1;
    QMenu* MenuItem1;
    QAction* MenuItem3;
    QAction* MenuItem4;
    QAction* MenuItem11;
    QAction* MenuItem12;
    QMenu* recentMenu; ///< the recent databases, in the "database" menu
    QMenu* helpMenu;
    QAction* helpGuide; ///< shows the guide in the message list
    QMenu* MenuItem5;
    QAction* MenuItem6;
    QAction* add_subst;
    QAction* MenuItem7;
    QMenu* MenuItem2;
    QAction* MenuItem9;
    QAction* MenuItem10;
    QAction* mergeParts; ///< merges the results of copies that fitted parts of a run
    QMenu* zoom;
    QAction* zoomin;
    QAction* zoomout;

    // Handlers.
    void FormCreate();
    void MenuItem3Click();
    void MenuItem4Click();
    void MenuItem8Click();
    void MenuItem6Click();
    void add_substClick();
    void MenuItem7Click();
    void MenuItem2Click();
    void MenuItem10Click();
    /// Asks for the copies that fitted parts of a run and merges their results into the open
    /// database, as `tarno-cli merge` does; offers the partial merge when a part is cut off
    /// or missing.
    void mergePartsClick();
    /// Starts the merge of the chosen copies in the background (MergeJob).
    void startMerge(bool partial);
    /// Shows what the merge brought; after a refusal, offers the partial merge.
    void mergeEnded(const MergeJob::Outcome& outcome);
    MergeJob m_merge;
    QStringList m_mergeParts; ///< the copies of the merge in work or last asked for
    QString m_mergeTarget;    ///< the database they go into
    bool m_mergePartial = false;
    void zoominClick();
    void zoomoutClick();
    void Button2Click();
    void rscriptExit();
    void ListBox1DblClick();
    void Button1Click();
    /// Chooses the working folder with a folder chooser.
    void workdirButtonClick();
    /// Opens a database of the recent list.
    void openRecent(const QString& path);

    /// The guide, the program's own resource (":/using_tarno.txt"), line by line.
    static QStringList guideLines();

    void locate_r();
    /// Starts the package check in the background; its lines come when R has ended
    /// (packagesChecked()). A check asked for while one runs is the running one.
    void check_r_packages();
    /// Shows one package's lines and answer; gives 1 when it is missing or unanswered.
    int check_r_package(const RPackageCheck::Result& result);
    bool packageCheckRunning() const;

signals:
    /// The package check's lines are in the list.
    void packagesChecked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* frameReductionControl() const override;
    bool limitedToScreen() const override { return true; }
    int chromeHeight() const override;

private:
    void addLine(const QString& line);
    /// Shows `wpath` in the working-folder box.
    void showWorkingFolder();
    /// The first lines: the working folder and what to do first.
    void showFirstSteps();
    void fillRecentMenu();
    /// Shows or hides R's own lines of the package check below its summary.
    void togglePackageDetails(QListWidgetItem* summary);
    void showPackageCheck(const QList<RPackageCheck::Result>& results);
    /// Applies the main window's new factor, then steps every visible other window.
    void stepOtherWindows(void (ZoomableWindow::*step)());
    void showDatabasePath(const QString& path);
    void enableDataMenus();
    /// The "database" menu is open once R is known, or when the user chose to work without R.
    bool databaseMenuAllowed() const;
    /// Closes the connection, empties the grids bound to it and sets the new database file.
    void useDatabaseFile(const QString& path);
    void connectDatabase(const QString& path);
    /// Connects the experiment database at `path`; when that fails, the database connected
    /// before is connected again and the error goes on to the error box.
    void switchDatabase(const QString& path);
    /// Runs rscriptExit when focus goes from the R-path box to another control of this window.
    void focusMoved(QWidget* from, QWidget* to);
    bool m_startupAborted = false;
    ProcessRunner* m_checkRunner = nullptr;  ///< the package check's own runner
    RPackageCheck* m_packageCheck = nullptr; ///< the running check, while it runs
};

/// The single instance, made first.
extern TForm2* Form2;

} // namespace tarno
