// Fitting run window: the controls, the selection buttons, get_next_record and the lines and
// progress of a run, which a FitRun performs on the engine chosen.
#include "gui/tform3.h"

#include "core/appcontext.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitrunlines.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/guard.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tarno {

// Lets the user pick models and treatments, runs the fits and shows their lines and progress.
// Button5Click checks the choices, builds the engine and a FitRun on it, and starts the run. From
// then on the run's signals drive the window: runStarted locks the controls, get_next_record
// unchecks each treatment as it is taken, fitEnded counts the outcome and runEnded unlocks
// everything. m_running is the state the handlers share; while it is set, a new start is refused
// and the lists stay untouched by other windows. The treatment window enters through refit, which
// sets the checks and then takes the same way as the button.
TForm3* Form3 = nullptr;

// The engine captions are also keys: nativeChosen and FormShow find the engine by comparing these
// texts, so the list and the comparisons must use the same constants.
const QString TForm3::ENGINE_R = QStringLiteral("R");
const QString TForm3::ENGINE_NATIVE = QStringLiteral("native (built in)");

namespace {

const QString CAPTION = QStringLiteral("TARNO: parameter adaptation");
const QString STOP_RUN_QUESTION =
    QStringLiteral("a fitting run is under way: stop it? The fit in work is not stored and its "
                   "pair keeps its earlier results.");
const QString STOPPED_LINE = QStringLiteral(" run stopped by the user ");
// These texts fill the intervals list and are compared again in chosenSetup and setRunning, so
// they select the method as well as name it.
const QString INTERVALS_PROFILE = QStringLiteral("profile");
const QString INTERVALS_BOOTSTRAP = QStringLiteral("bootstrap");
const QString INTERVALS_NONE = QStringLiteral("none");

enum CheckMode { CheckAll, CheckNone, CheckInvert };

/// Keeps an item within its grid cell: a label longer than the cell is cut with an ellipsis
/// instead of running over the next one.
class CellDelegate : public QStyledItemDelegate
{
public:
    // The view is passed on as the parent, so the delegate is deleted with it and m_view stays
    // valid for the delegate's life.
    CellDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Until a grid is set, gridSize() is invalid and the natural width stands. Afterwards the
        // width is capped: an item 180 wide in cells of 120 with no spacing is reported as 120,
        // and its text is elided.
        if (m_view->gridSize().isValid())
            size.setWidth(std::min(size.width(), m_view->gridSize().width() - m_view->spacing()));
        return size;
    }

private:
    QListView* m_view;
};

/// A check list that shows its items in a fixed number of columns, row by row.
class ColumnList : public QListWidget
{
public:
    ColumnList(int columns, QWidget* parent) : QListWidget(parent), m_columns(columns)
    {
        // Left-to-right flow with wrapping fills the list row by row; the number of columns comes
        // from the cell width set in updateGrid.
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setTextElideMode(Qt::ElideMiddle);
        // A view does not take ownership of its delegate; the parent given in CellDelegate's
        // constructor sees to its deletion.
        setItemDelegate(new CellDelegate(this));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QListWidget::resizeEvent(event);
        updateGrid();
    }
    void changeEvent(QEvent* event) override
    {
        QListWidget::changeEvent(event);
        // The cell height comes from the font, so a changed font needs a new grid even when the
        // size of the list stays the same.
        if (event->type() == QEvent::FontChange)
            updateGrid();
    }

private:
    void updateGrid()
    {
        // The wrapping layout keeps room for a vertical scroll bar that may appear; a grid
        // wider than what is left sends the last column to the next row.
        const int room = viewport()->width() - verticalScrollBar()->sizeHint().width() - 1;
        // Whole division keeps the row within the room: a viewport of 379 and a scroll bar of 17
        // leave 361, which gives three cells of 120. The lower bound of 1 keeps the width positive
        // while the list is still tiny or not laid out.
        const int width = std::max(1, room / m_columns);
        setGridSize(QSize(width, fontMetrics().height() + 8));
    }
    int m_columns;
};

QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// The range is set before the value, because a spin box starts with a maximum of 99 and would cut
// a larger default down to that.
QSpinBox* makeSpin(const QString& name, int maximum, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, maximum);
    box->setValue(value);
    return box;
}

QListWidget* makeList(const QString& name, QListWidget* list)
{
    list->setObjectName(name);
    return list;
}

// The checked items of a list from the top: their ids and texts.
QList<FitTreatment> checkedItems(const QListWidget* list)
{
    // The order from top to bottom matters: the run gets the treatments in this order, and
    // get_next_record later walks the list the same way, so the line shown belongs to the
    // treatment taken. For models only the text is used.
    QList<FitTreatment> result;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            result.append({list->item(i)->data(Qt::UserRole).toInt(), list->item(i)->text()});
    return result;
}

} // namespace

TForm3::TForm3(double initialFactor, QWidget* parent)
    : ZoomableWindow(850, 615, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(CAPTION);

    Label7 = new QLabel(QStringLiteral("max. ink. time"), L1);
    Label7->setObjectName(QStringLiteral("Label7"));
    Edit6 = new QLineEdit(QStringLiteral("999"), L1);
    Edit6->setObjectName(QStringLiteral("Edit6"));
    Label7->setBuddy(Edit6);
    ownTimeLimits = new QCheckBox(QStringLiteral("each treatment's maximum time"), L1);
    ownTimeLimits->setObjectName(QStringLiteral("ownTimeLimits"));
    ownTimeLimits->setToolTip(
        QStringLiteral("fit each treatment up to the maximum time (days) stored with it in the "
                       "treatment window, instead of the limit on the left"));
    // The limit field is open only when no run is under way and the treatments' own times are not
    // used. setRunning applies the same rule when a run starts or ends.
    connect(ownTimeLimits, &QCheckBox::toggled, this,
            [this](bool own) { Edit6->setEnabled(!m_running && !own); });
    Button5 = makeButton(QStringLiteral("Button5"), QStringLiteral("start fitting procedure"), L1);
    engineLabel = new QLabel(QStringLiteral("engine"), L1);
    engineLabel->setObjectName(QStringLiteral("engineLabel"));
    engineChoice = new QComboBox(L1);
    engineChoice->setObjectName(QStringLiteral("engineChoice"));
    engineChoice->addItems({ENGINE_R, ENGINE_NATIVE});
    engineLabel->setBuddy(engineChoice);
    // activated is sent for a choice by the user, not for setCurrentText, so the default that
    // FormShow sets does not count as the user's pick.
    connect(engineChoice, &QComboBox::activated, this, [this] { m_engineChosenByUser = true; });
    // A default-constructed FitOptions supplies the starting numbers, so the window opens with the
    // engine's own defaults.
    const engine::FitOptions defaults;
    startsBox = makeSpin(QStringLiteral("startsBox"), 100000, defaults.starts, L1);
    intervalChoice = new QComboBox(L1);
    intervalChoice->setObjectName(QStringLiteral("intervalChoice"));
    intervalChoice->addItems({INTERVALS_PROFILE, INTERVALS_BOOTSTRAP, INTERVALS_NONE});
    bootstrapBox = makeSpin(QStringLiteral("bootstrapBox"), 1000000, defaults.bootstrap, L1);
    // The list starts on "profile", its first entry, so the number of refits is closed until
    // "bootstrap" is chosen.
    bootstrapBox->setEnabled(false);
    connect(intervalChoice, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        bootstrapBox->setEnabled(!m_running && text == INTERVALS_BOOTSTRAP);
    });
    mcmcBox = makeSpin(QStringLiteral("mcmcBox"), 10000000, defaults.mcmcSamples, L1);
    mcmcBox->setSingleStep(1000);
    const auto labelled = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, L1);
        label->setBuddy(buddy);
        return label;
    };

    TabControl1 = new QTabWidget(L1);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    auto* modelsTab = new QWidget(TabControl1);
    modsel = makeList(QStringLiteral("modsel"), new ColumnList(3, modelsTab));
    Button9 = makeButton(QStringLiteral("Button9"), QStringLiteral("all"), modelsTab);
    Button10 = makeButton(QStringLiteral("Button10"), QStringLiteral("non"), modelsTab);
    Button11 = makeButton(QStringLiteral("Button11"), QStringLiteral("invert"), modelsTab);
    auto* treatmentsTab = new QWidget(TabControl1);
    treatments = makeList(QStringLiteral("treatments"), new ColumnList(3, treatmentsTab));
    Button6 = makeButton(QStringLiteral("Button6"), QStringLiteral("all"), treatmentsTab);
    Button7 = makeButton(QStringLiteral("Button7"), QStringLiteral("non"), treatmentsTab);
    Button8 = makeButton(QStringLiteral("Button8"), QStringLiteral("invert"), treatmentsTab);
    auto fillTab = [](QWidget* tab, QListWidget* list, std::initializer_list<QPushButton*> keys) {
        auto* tabLayout = new QVBoxLayout(tab);
        tabLayout->addWidget(list);
        auto* row = new QHBoxLayout;
        for (QPushButton* key : keys)
            row->addWidget(key);
        row->addStretch();
        tabLayout->addLayout(row);
    };
    fillTab(modelsTab, modsel, {Button9, Button10, Button11});
    fillTab(treatmentsTab, treatments, {Button6, Button7, Button8});
    TabControl1->addTab(modelsTab, QStringLiteral("models"));
    TabControl1->addTab(treatmentsTab, QStringLiteral("treatments"));

    m_progressBar = new QProgressBar(L1);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // A range of 0 to 1 at value 0 draws an empty bar; a range of 0 to 0 would show Qt's moving
    // busy display instead.
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(QString());
    m_progressLabel = new QLabel(L1);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    linesSplitter = new QSplitter(Qt::Vertical, L1);
    linesSplitter->setObjectName(QStringLiteral("linesSplitter"));
    // The upper list takes the lines of the run itself, such as folder, treatment and model; the
    // lower one takes the report of each fit.
    ListBox2 = makeList(QStringLiteral("ListBox2"), new QListWidget(linesSplitter));
    ListBox3 = makeList(QStringLiteral("ListBox3"), new QListWidget(linesSplitter));
    linesSplitter->addWidget(ListBox2);
    linesSplitter->addWidget(ListBox3);
    exit = makeButton(QStringLiteral("exit"), QStringLiteral("exit"), L1);

    auto* layout = new QVBoxLayout(L1);
    auto* top = new QHBoxLayout;
    top->addWidget(Label7);
    top->addWidget(Edit6);
    top->addWidget(ownTimeLimits);
    top->addWidget(Button5);
    top->addWidget(engineLabel);
    top->addWidget(engineChoice);
    top->addStretch();
    layout->addLayout(top);
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(labelled(QStringLiteral("further starts"), startsBox));
    optionsRow->addWidget(startsBox);
    optionsRow->addWidget(labelled(QStringLiteral("intervals"), intervalChoice));
    optionsRow->addWidget(intervalChoice);
    optionsRow->addWidget(labelled(QStringLiteral("bootstrap refits"), bootstrapBox));
    optionsRow->addWidget(bootstrapBox);
    optionsRow->addWidget(labelled(QStringLiteral("posterior draws per chain (0: none)"), mcmcBox));
    optionsRow->addWidget(mcmcBox);
    optionsRow->addStretch();
    layout->addLayout(optionsRow);
    auto* body = new QHBoxLayout;
    body->addWidget(TabControl1, 1);
    auto* right = new QVBoxLayout;
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressBar, 1);
    progressRow->addWidget(m_progressLabel, 1);
    right->addLayout(progressRow);
    right->addWidget(linesSplitter, 1);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(exit);
    layout->addLayout(bottom);

    elideInTheMiddle(this);
    FormCreate();

    connect(Button5, &QPushButton::clicked, this, guarded([this] { Button5Click(); }));
    connect(Button6, &QPushButton::clicked, this, guarded([this] { Button6Click(); }));
    connect(Button7, &QPushButton::clicked, this, guarded([this] { Button7Click(); }));
    connect(Button8, &QPushButton::clicked, this, guarded([this] { Button8Click(); }));
    connect(Button9, &QPushButton::clicked, this, guarded([this] { Button9Click(); }));
    connect(Button10, &QPushButton::clicked, this, guarded([this] { Button10Click(); }));
    connect(Button11, &QPushButton::clicked, this, guarded([this] { Button11Click(); }));
    connect(exit, &QPushButton::clicked, this, guarded([this] { exitClick(); }));
}

// The run was built on *m_engine and sends its signals to this window, so it is dropped while both
// are still whole.
TForm3::~TForm3()
{
    // Closing TARNO during a run ends the fit in work (R, or the built-in engine's threads) and
    // puts the pair's earlier rows back; SQLite's journal undoes a statement R had begun.
    m_run.reset();
}

void TForm3::FormCreate()
{
    // Child of the window, which deletes it. Button5Click hands it to makeEngine for each run.
    dos1 = new ProcessRunner(this);
    // The value -99 stands until get_next_record takes a treatment and stores its row, counted
    // from 1.
    atmnt = -99;
}

void TForm3::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show made by the program runs FormShow.
    ZoomableWindow::showEvent(event);
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
}

void TForm3::FormShow()
{
    // While a run is under way the lists are its work queue, and the run holds the database.
    if (m_running || !DataModule1)
        return;
    // R when R is there, the built-in engine when it is not, until the user picks one. After
    // "continue without R" R is no choice at all: every fit would fail to start it.
    const bool rThere = !mainValues().withoutR && !mainValues().rpath.isEmpty();
    // The index is -1 when the R entry was taken out earlier. The two branches below bring the
    // list in line with withoutR, and putting R back at index 0 restores the original order.
    const int rIndex = engineChoice->findText(ENGINE_R);
    if (mainValues().withoutR && rIndex >= 0)
        engineChoice->removeItem(rIndex);
    else if (!mainValues().withoutR && rIndex < 0)
        engineChoice->insertItem(0, ENGINE_R);
    // Without R the user's earlier pick no longer counts, as its entry may just have been removed;
    // rThere is false then and the built-in engine is set.
    if (!m_engineChosenByUser || mainValues().withoutR)
        engineChoice->setCurrentText(rThere ? ENGINE_R : ENGINE_NATIVE);
    DataModule1->initialize();
}

// Compares the text and not the index, because the built-in engine moves from index 1 to 0 when
// the R entry is removed.
bool TForm3::nativeChosen() const
{
    return engineChoice->currentText() == ENGINE_NATIVE;
}

// Inverting looks at each item's own state, so it swaps checked and unchecked; the other two modes
// ignore the state before.
void TForm3::setChecks(QListWidget* list, int mode)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool checked = mode == CheckAll    ? true
                             : mode == CheckNone ? false
                                                 : item->checkState() != Qt::Checked;
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TForm3::Button6Click()
{
    setChecks(treatments, CheckAll);
}
void TForm3::Button7Click()
{
    setChecks(treatments, CheckNone);
}
void TForm3::Button8Click()
{
    setChecks(treatments, CheckInvert);
}
void TForm3::Button9Click()
{
    setChecks(modsel, CheckAll);
}
void TForm3::Button10Click()
{
    setChecks(modsel, CheckNone);
}
void TForm3::Button11Click()
{
    setChecks(modsel, CheckInvert);
}

void TForm3::exitClick()
{
    close();
}

void TForm3::closeEvent(QCloseEvent* event)
{
    // Leaving the window, by "exit" or the title bar, would hide a run that goes on unseen: the
    // user decides. No keeps the window and the run; Yes ends the fit in work, whose pair gets
    // its earlier rows back.
    if (m_running && m_run && !dialogs().confirm(this, STOP_RUN_QUESTION)) {
        // Ignoring the event keeps the window open, and the run goes on undisturbed.
        event->ignore();
        return;
    }
    // Tests for a run itself, so it does nothing when none is under way, even if the run ended
    // while the question stood open.
    stopRun();
    ZoomableWindow::closeEvent(event);
}

// Aborts first and then does the closing work through runEnded. That is called directly because
// the connection made in Button5Click passes only a stop reason and could not mark the end as the
// user's.
void TForm3::stopRun()
{
    if (!m_running || !m_run)
        return;
    m_run->abort();
    runEnded(QString(), true);
}

// Clears the lines, the progress and the counts of the last run, which belong to the database open
// before.
void TForm3::databaseOpened()
{
    // A run under way stops by itself before its next fit and says why; its lines stay.
    if (m_running)
        return;
    ListBox2->clear();
    ListBox3->clear();
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(QString());
    m_progressLabel->clear();
    atmnt = -99;
    m_completed = 0;
    m_failed = 0;
}

// Fits the given models again for one treatment by setting the checks and starting as the button
// does. A run under way is reported as an error, since its queue must not be changed.
void TForm3::refit(int treatmentId, const QStringList& models)
{
    if (m_running)
        throw Error(QStringLiteral("a fitting run is under way: fit treatment %1 again when it "
                                   "has ended")
                        .arg(treatmentId));
    // Showing a hidden window runs FormShow at once, so it comes before the checks are set and
    // cannot disturb them.
    show();
    raise();
    for (int i = 0; i < treatments->count(); ++i) {
        QListWidgetItem* item = treatments->item(i);
        // Each item is set one way or the other, so a selection left over from earlier does not
        // join this run.
        item->setCheckState(item->data(Qt::UserRole).toInt() == treatmentId ? Qt::Checked
                                                                            : Qt::Unchecked);
    }
    for (int i = 0; i < modsel->count(); ++i) {
        QListWidgetItem* item = modsel->item(i);
        // A model name that the list does not contain is passed over without a message.
        item->setCheckState(models.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
    // Takes the ordinary start, so the engine, limits and options now set in the window apply and
    // all its checks are made.
    Button5Click();
}

// Selecting the new line also scrolls to it; without select the line is added and the view stays
// where it is.
void TForm3::addLine(QListWidget* list, const QString& line, bool select)
{
    list->addItem(line);
    if (select) {
        list->setCurrentRow(list->count() - 1);
        list->scrollToItem(list->currentItem());
    }
}

// Takes the topmost checked treatment, shows its line and unchecks it, so the next call finds the
// one after it. The checks still set during a run are thus the treatments waiting. When none is
// left it writes the finishing line and returns false.
bool TForm3::get_next_record()
{
    for (int i = 0; i < treatments->count(); ++i) {
        QListWidgetItem* item = treatments->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        // Rows count from 1 here: the first item gives 1.
        atmnt = i + 1;
        addLine(ListBox2, FitRunLines::treatment(item->text()));
        // Works although the list is disabled during a run; disabling stops the user's clicks, not
        // calls from code.
        item->setCheckState(Qt::Unchecked);
        return true;
    }
    addLine(ListBox2, FitRunLines::jobFinished());
    return false;
}

void TForm3::setRunning(bool running)
{
    m_running = running;
    // The lists are the run's queue: changing the selection mid-run must not reorder it.
    for (QWidget* control : std::initializer_list<QWidget*>{
             Button5, ownTimeLimits, engineChoice, treatments, modsel, Button6, Button7, Button8,
             Button9, Button10, Button11, startsBox, intervalChoice, mcmcBox})
        control->setEnabled(!running);
    // These two fields have a second condition, so the end of a run must not simply open them:
    // with the treatments' own times checked, Edit6 stays closed.
    Edit6->setEnabled(!running && !ownTimeLimits->isChecked());
    bootstrapBox->setEnabled(!running && intervalChoice->currentText() == INTERVALS_BOOTSTRAP);
}

// Maps treatment ids to their stored limits as text. An empty map means that the window's limit
// holds for the whole run.
QHash<int, QString> TForm3::chosenTimeLimits() const
{
    QHash<int, QString> limits;
    if (!ownTimeLimits->isChecked())
        return limits;
    const TreatmentStore store(*DataModule1);
    for (const FitTreatment& treatment : checkedItems(treatments)) {
        const std::optional<double> days = store.maximumTime(treatment.id);
        // The C locale writes a decimal point whatever the system's language, and the shortest
        // form adds no zeros: 42.5 gives "42.5" and 200 gives "200". A missing value gives an
        // empty text.
        const QString text =
            days ? QLocale::c().toString(*days, 'f', QLocale::FloatingPointShortest) : QString();
        // Zero and negative days are refused as well, and !(x > 0) also catches a value that is
        // not a number, for which x <= 0 would be false. One unusable treatment stops the whole
        // start.
        if (!FitRequest::isTimeLimit(text) || !(*days > 0))
            throw Error(
                QStringLiteral("treatment %1 (%2) has no maximum time stored: set it in the "
                               "treatment window, or fit up to the window's limit")
                    .arg(treatment.id)
                    .arg(treatment.text));
        limits.insert(treatment.id, text);
    }
    return limits;
}

FitSetup TForm3::chosenSetup() const
{
    // The engine, R's home, the time limit and the engine's options, as `tarno-cli fit` sets
    // them up too.
    FitSetup setup;
    setup.road = nativeChosen() ? FitSetup::Road::Native : FitSetup::Road::R;
    setup.rHome = mainValues().rpath;
    // With each treatment's own limit, Edit6 only stands for the run's limit in its checks.
    setup.tMax = ownTimeLimits->isChecked() && !FitRequest::isTimeLimit(Edit6->text().trimmed())
                     ? QStringLiteral("999")
                     : Edit6->text().trimmed();
    // A reference, so the assignments below write into the setup that is returned.
    engine::FitOptions& o = setup.options;
    o.starts = startsBox->value();
    const QString intervals = intervalChoice->currentText();
    // "profile" is not compared: whatever is neither of the other two texts becomes the profile
    // method.
    o.intervals = intervals == INTERVALS_BOOTSTRAP ? engine::IntervalMethod::Bootstrap
                  : intervals == INTERVALS_NONE    ? engine::IntervalMethod::None
                                                   : engine::IntervalMethod::Profile;
    // Passed on whichever method is chosen, even while its box is closed.
    o.bootstrap = bootstrapBox->value();
    o.mcmcSamples = mcmcBox->value();
    return setup;
}

// Makes all its checks before it clears anything, so a refused start leaves the last run's lines
// readable. Then the old run is replaced, the signals are connected and the new run starts.
void TForm3::Button5Click()
{
    if (m_running)
        return;
    const FitSetup setup = chosenSetup();
    if (const QString problem = setup.problem(); !problem.isEmpty()) {
        dialogs().message(this, problem);
        return;
    }
    const QList<FitTreatment> chosen = checkedItems(treatments);
    QStringList models;
    for (const FitTreatment& model : checkedItems(modsel))
        models << model.text;
    // Nothing to fit: nothing is written and the last run's lines stay.
    if (const QString problem = FitRun::selectionProblem(chosen.size(), models.size());
        !problem.isEmpty()) {
        dialogs().message(this, problem);
        return;
    }
    if (!DataModule1 || DataModule1->databaseFile().isEmpty())
        throw Error(QStringLiteral("no experiment database is open"));
    // Throws when a chosen treatment has no usable time, so it stands before the lines are
    // cleared.
    const QHash<int, QString> ownLimits = chosenTimeLimits();
    ListBox2->clear();
    ListBox3->clear();
    atmnt = -99;
    m_completed = 0;
    m_failed = 0;

    // The old run refers to the old engine and has to go before m_engine is replaced.
    m_run.reset();
    m_engine = setup.makeEngine(*DataModule1, dos1, scripts);
    m_run = std::make_unique<FitRun>(*DataModule1, *m_engine);
    connect(m_run.get(), &FitRun::waitingForDatabase, this, [this](const QString& path) {
        addLine(ListBox2, QStringLiteral("waiting for another fit of %1 to end").arg(path));
    });
    // Set before start(), so the limits hold from the first fit on.
    m_run->setTreatmentTimeLimits(ownLimits);
    if (!ownLimits.isEmpty())
        addLine(ListBox2, QStringLiteral("time limit: each treatment's maximum time"));
    // All connections are made before start(), as a signal sent from within it would otherwise be
    // lost.
    connect(m_run.get(), &FitRun::runStarted, this, &TForm3::runStarted);
    connect(m_run.get(), &FitRun::treatmentTaken, this, [this] { get_next_record(); });
    connect(m_run.get(), &FitRun::fitStarted, this, &TForm3::fitStartedOnEngine);
    connect(m_run.get(), &FitRun::fitFinished, this, &TForm3::fitEnded);
    // Passes only the reason, so stoppedByUser keeps its default and the end counts as the run's
    // own.
    connect(m_run.get(), &FitRun::runFinished, this,
            [this](const QString& stopReason) { runEnded(stopReason); });
    m_run->start(chosen, models, setup.tMax);
}

void TForm3::runStarted(const QString& folder)
{
    addLine(ListBox2, FitRunLines::folder(folder));
    // The maximum is at least 1, since a range of 0 to 0 would turn the bar into a busy display.
    m_progressBar->setRange(0, std::max(1, m_run->total()));
    m_progressBar->setValue(0);
    setRunning(true);
}

void TForm3::fitStartedOnEngine(const FitRequest& request)
{
    addLine(ListBox2, FitRunLines::model(request.model));
    // done() counts the fits already ended, so the one starting is the next: with 4 of 12 done the
    // bar reads "fit 5 of 12".
    m_progressBar->setFormat(
        QStringLiteral("fit %1 of %2").arg(m_run->done() + 1).arg(m_run->total()));
    m_progressLabel->setText(QStringLiteral("%1 on %2").arg(request.model, request.treatmentText));
    emit fitStarted(request.treatmentId, request.model);
}

void TForm3::fitEnded(const FitRequest& request, const FitOutcome& outcome)
{
    // A completed fit's lines scroll into view only with its separator; a failed fit's at once.
    const QStringList lines = FitRunLines::report(outcome);
    for (qsizetype i = 0; i < lines.size(); ++i)
        addLine(ListBox3, lines.at(i), !outcome.completed || i == lines.size() - 1);
    m_progressBar->setValue(m_run->done());
    // The conditional yields the counter itself, not a copy, so exactly one of the two members
    // goes up.
    ++(outcome.completed ? m_completed : m_failed);
    emit fitFinished(request.treatmentId, request.model, outcome.completed);
}

// Common end for a run that went through, one that stopped with a reason and one the user stopped.
// It writes the last line, shows the tally and opens the controls again.
void TForm3::runEnded(const QString& stopReason, bool stoppedByUser)
{
    // A run that went through ends with the " job finished " line; one that stopped says why.
    if (stoppedByUser)
        addLine(ListBox2, STOPPED_LINE);
    else if (stopReason.isEmpty())
        get_next_record();
    m_progressBar->setFormat(FitRunLines::tally(m_completed, m_failed, m_run->total()));
    // The bar is filled even after an early stop; how far the run got is told by the tally written
    // on it.
    m_progressBar->setValue(m_progressBar->maximum());
    m_progressLabel->clear();
    // m_running is cleared before runFinished is sent, so a receiver may start the next run; refit
    // would throw while it is still set.
    setRunning(false);
    emit runFinished();
    // Shown last, when the window is usable again and receivers have been told. A stop by the user
    // passes an empty reason and shows no error.
    if (!stopReason.isEmpty())
        showError(stopReason);
}

} // namespace tarno
