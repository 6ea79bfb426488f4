// The "temperature series" tab: a joint run of the chosen treatments, models and temperature
// mode (a GroupFitJob), a group's treatments with its joint and separate curves, the tables of
// its fits and of each treatment's part, and the exports; the figures come from GroupReader,
// the tab only draws them.
#include "gui/temperaturetab.h"

#include "core/errors.h"
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "gui/chartwidget.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/pictureexport.h"
#include "results/csvexport.h"
#include "results/fitcurve.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace tarno {

namespace {

// Two flows meet here. A run goes from choice() into a GroupFitJob, whose signals move the
// progress bar and the label, and ends in runEnded(), which reloads the stored fits and selects
// the first one the run stored. The display goes from refresh(), which reads m_groups and lists
// their fits in fitChoice, to showFit(), which fills the tables, the chart and the summary.
// m_entries ties each fitChoice item to its place in m_groups, so the three are rebuilt together.
// The row builders take a number formatter, which gives the screen and the CSV files the same
// columns.
const QString TIME_TITLE = QStringLiteral("time (days)");
const QString RELEASED_TITLE = QStringLiteral("CO2-C released (% of added C)");
const QString NO_GROUPS = QStringLiteral(
    "no joint fits yet: check a series' treatments, the models and the temperature mode, and "
    "fit them jointly (or: tarno-cli fit-group DB --treatments 1-5)");
const QString CHOOSE_SERIES = QStringLiteral("check the treatments of one series");
const QString STOP_QUESTION =
    QStringLiteral("a joint fitting run is under way: stop it? The fits stored so far stay; the "
                   "fit in work is not stored.");

// Returns the widget with its own type, so that it can be created, named and assigned in one
// expression; findChild() can look it up by the name.
template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Has the signature the row builders expect of a formatter; the screen's counterpart to
// fullNumber().
QString shownNumber(double v)
{
    return readableNumber(v);
}

// A null value would convert to 0 and read like a real result, so it becomes an empty text.
QString figure(const QVariant& v)
{
    return v.isNull() ? QString() : readableNumber(v.toDouble());
}

// The stored share is a fraction: 0.425 is handed to `number` as 42.5. Null gives an empty cell.
QString percentOf(const QVariant& share, const std::function<QString(double)>& number)
{
    return share.isNull() ? QString() : number(share.toDouble() * 100);
}

QString valueOf(const QVariant& v, const std::function<QString(double)>& number)
{
    return v.isNull() ? QString() : number(v.toDouble());
}

// The items have no owner until appendRow() gives them to a model, so a caller has to pass the
// list on.
QList<QStandardItem*> itemsOf(const QStringList& texts)
{
    QList<QStandardItem*> items;
    for (const QString& text : texts) {
        auto* item = new QStandardItem(text);
        // A cell cut by its column is one pointer away.
        item->setToolTip(text);
        items << item;
    }
    return items;
}

// The role decides what stands for an item: UserRole gives a treatment's id as text, DisplayRole a
// model's name. The result keeps the list's order.
QStringList checkedTexts(const QListWidget* list, int role)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            result << list->item(i)->data(role).toString();
    return result;
}

// `byText` says what identifies a row across a refill: the shown text for models, the id for
// treatments. The checks have to be read before clear() deletes the items that hold them.
void fillList(QListWidget* list, const QList<ListRow>& rows, bool byText)
{
    // What was checked stays checked.
    const QStringList checked = checkedTexts(list, byText ? Qt::DisplayRole : Qt::UserRole);
    list->clear();
    for (const ListRow& row : rows) {
        // Runs of white space shrink to one blank, so "a  b " is shown as "a b", while the tooltip
        // keeps the original. With `byText` the key below is this shortened text, because
        // checkedTexts() read the same form from the old items.
        auto* item = new QListWidgetItem(row.text.simplified(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, row.id);
        item->setToolTip(row.text);
        const QString key = byText ? item->text() : row.id.toString();
        item->setCheckState(checked.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
}

// Ids 1, 2 and 5 give "1, 2, 5"; used in the fit choice and in the summary line.
QString idList(const QList<int>& ids)
{
    QStringList texts;
    for (int id : ids)
        texts << QString::number(id);
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Makes the controls, then arranges them, then connects them. No data is read here: the lists and
// fits arrive with the first showEvent(). Most handlers are wrapped in guarded(), so an Error
// thrown in them ends in the error box.
TemperatureTab::TemperatureTab(QWidget* parent) : QWidget(parent)
{
    seriesChoice = named(new QComboBox(this), "seriesChoice");
    seriesChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    seriesChoice->setMinimumContentsLength(16);
    treatmentList = named(new QListWidget(this), "treatmentList");
    modelList = named(new QListWidget(this), "modelList");
    temperatureChoice = named(new QComboBox(this), "temperatureChoice");
    // These words are more than captions: choice() passes the current text on as the temperature
    // mode, so a change of wording changes the request.
    temperatureChoice->addItems(
        {QStringLiteral("model"), QStringLiteral("q10"), QStringLiteral("both")});
    temperatureChoice->setToolTip(
        QStringLiteral("model: each model's own temperature factor; q10: its factor at 20 °C "
                       "times a fitted Q10; both: one fit of each"));
    fitButton = named(new QPushButton(QStringLiteral("fit jointly"), this), "fitButton");
    stopButton = named(new QPushButton(QStringLiteral("stop"), this), "stopButton");
    stopButton->setEnabled(false);
    progress = named(new QProgressBar(this), "jointProgress");
    // The range is 0 to 1 because Qt animates a bar whose minimum and maximum are both 0 as busy,
    // and no run is under way yet.
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setFormat(QString());
    runLabel = named(new QLabel(this), "runLabel");
    runLabel->setWordWrap(true);
    runLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    fitChoice = named(new QComboBox(this), "fitChoice");
    fitChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    groupLabel = named(new QLabel(this), "groupLabel");
    groupLabel->setWordWrap(true);
    chart = named(new ChartWidget(this), "temperatureChart");
    chart->setMinimumHeight(280);

    // The column count comes from the header, and the rows of tableRows() have to match it in
    // number and order; the same holds for treatmentHeader() and treatmentRows() below.
    m_table = new QStandardItemModel(0, int(tableHeader().size()), this);
    m_table->setHorizontalHeaderLabels(tableHeader());
    fitTable = named(new QTableView(this), "fitTable");
    fitTable->setModel(m_table);
    fitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fitTable->verticalHeader()->hide();
    m_treatments = new QStandardItemModel(0, int(treatmentHeader().size()), this);
    m_treatments->setHorizontalHeaderLabels(treatmentHeader());
    treatmentTable = named(new QTableView(this), "treatmentTable");
    treatmentTable->setModel(m_treatments);
    treatmentTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treatmentTable->verticalHeader()->hide();

    exportPng = named(new QPushButton(QStringLiteral("export PNG"), this), "exportPng");
    exportSvg = named(new QPushButton(QStringLiteral("export SVG"), this), "exportSvg");
    exportCsv = named(new QPushButton(QStringLiteral("export table (CSV)"), this), "exportCsv");
    exportTreatmentsCsv = named(new QPushButton(QStringLiteral("export treatments (CSV)"), this),
                                "exportTreatmentsCsv");

    // The run's choice on the left; the stored fits take the rest.
    auto* runBox = new QGroupBox(QStringLiteral("fit a series jointly"), this);
    auto* runLayout = new QVBoxLayout(runBox);
    runLayout->addWidget(seriesChoice);
    runLayout->addWidget(new QLabel(QStringLiteral("treatments"), runBox));
    runLayout->addWidget(treatmentList, 2);
    runLayout->addWidget(new QLabel(QStringLiteral("models"), runBox));
    runLayout->addWidget(modelList, 1);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("temperature"), runBox));
    modeRow->addWidget(temperatureChoice, 1);
    runLayout->addLayout(modeRow);
    auto* runButtons = new QHBoxLayout;
    runButtons->addWidget(fitButton, 1);
    runButtons->addWidget(stopButton);
    runLayout->addLayout(runButtons);
    runLayout->addWidget(progress);
    runLayout->addWidget(runLabel);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("joint fit"), this));
    top->addWidget(fitChoice);
    top->addWidget(groupLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exportPng);
    buttons->addWidget(exportSvg);
    buttons->addWidget(exportCsv);
    buttons->addWidget(exportTreatmentsCsv);
    auto* splitter = named(new QSplitter(Qt::Vertical, this), "temperatureSplitter");
    splitter->addWidget(chart);
    splitter->addWidget(fitTable);
    splitter->addWidget(treatmentTable);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 1);
    auto* shown = new QWidget(this);
    auto* shownLayout = new QVBoxLayout(shown);
    shownLayout->setContentsMargins(0, 0, 0, 0);
    shownLayout->addLayout(top);
    shownLayout->addWidget(splitter, 1);
    shownLayout->addLayout(buttons);
    auto* sides = named(new QSplitter(Qt::Horizontal, this), "runAndFitsSplitter");
    sides->addWidget(runBox);
    sides->addWidget(shown);
    // With factor 0 here and 1 for the stored fits, a wider window gives its extra room to the
    // chart and tables.
    sides->setStretchFactor(0, 0);
    sides->setStretchFactor(1, 1);
    sides->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sides, 1);

    // activated() fires on the user's choice only, and also when the same entry is picked again,
    // so a series can be restored after single treatments were checked or unchecked by hand.
    connect(seriesChoice, &QComboBox::activated, this, [this](int index) { checkSeries(index); });
    connect(fitButton, &QPushButton::clicked, this, guarded([this] { fitButtonClick(); }));
    connect(stopButton, &QPushButton::clicked, this, guarded([this] { stopButtonClick(); }));
    connect(exportTreatmentsCsv, &QPushButton::clicked, this,
            guarded([this] { exportTreatmentsCsvClick(); }));
    // This signal also fires when runEnded() sets the index. refresh() blocks it while it rebuilds
    // the list and calls showFit() itself.
    connect(fitChoice, &QComboBox::currentIndexChanged, this, guarded([this] { showFit(); }));
    connect(exportPng, &QPushButton::clicked, this, guarded([this] { exportPngClick(); }));
    connect(exportSvg, &QPushButton::clicked, this, guarded([this] { exportSvgClick(); }));
    connect(exportCsv, &QPushButton::clicked, this, guarded([this] { exportCsvClick(); }));
}

// The job goes first, while the members and controls that its signal handlers use still exist.
TemperatureTab::~TemperatureTab()
{
    // The job's threads end their fit in work; nothing more is stored.
    m_job.reset();
}

// Collects what is checked at this moment without judging it; an empty selection is passed on as
// an empty list. Treatment ids travel as text and are turned back into numbers here.
GroupFitChoice TemperatureTab::choice() const
{
    GroupFitChoice c;
    for (const QString& id : checkedTexts(treatmentList, Qt::UserRole))
        c.treatments << id.toInt();
    c.models = checkedTexts(modelList, Qt::DisplayRole);
    c.temperature = temperatureChoice->currentText();
    return c;
}

// m_job stays set after a run has ended, so that its outcomes can be read; a job that exists is
// therefore not necessarily a running one.
bool TemperatureTab::isRunning() const
{
    return m_job && m_job->isRunning();
}

// The order of steps matters: the request is built before any job is made, the signals are
// connected before start() so that none is missed, and the buttons change only after start() has
// returned without an error.
void TemperatureTab::fitButtonClick()
{
    if (isRunning())
        return;
    if (!DataModule1)
        throw Error(QStringLiteral("no experiment database is open"));
    GroupFitRequest request;
    try {
        // A choice that cannot be turned into a request leaves the previous job untouched. The
        // message goes to the label, where it remains after the error box is closed, and the
        // rethrow brings it to that box.
        request = choice().request();
    } catch (const Error& e) {
        runLabel->setText(e.message());
        throw;
    }
    // A joint run that finds the database held is refused at once: the tab has no queue to
    // show, and the user starts it again when the other run has ended.
    auto job = std::make_unique<GroupFitJob>(*DataModule1, setup);
    job->setWaitForDatabase(false);
    // Moving the unique_ptr into m_job below does not move the job itself, so this pointer still
    // refers to it afterwards.
    GroupFitJob* run = job.get();
    connect(run, &GroupFitJob::runStarted, this, [this](int total) {
        // A total of 0 would give the range 0 to 0 and with it the busy animation; the upper end
        // is therefore at least 1.
        progress->setRange(0, std::max(1, total));
        progress->setValue(0);
        progress->setFormat(QStringLiteral("%v of %m joint fits ended"));
    });
    // Only "q10" is named as a fitted Q10; another mode is described as the model's own
    // temperature factor.
    connect(run, &GroupFitJob::fitStarted, this, [this](const QString& model, const QString& mode) {
        runLabel->setText(QStringLiteral("fitting %1 with %2 …")
                              .arg(model, mode == QLatin1String("q10")
                                              ? QStringLiteral("a fitted Q10")
                                              : QStringLiteral("its own temperature factor")));
    });
    // The bar takes the job's own count instead of adding one per signal, so the two cannot drift
    // apart.
    connect(run, &GroupFitJob::fitFinished, this, [this, run] { progress->setValue(run->done()); });
    // guarded() would drop the signal's arguments, and runEnded() needs the reason; hence
    // runGuarded() inside a lambda that takes it.
    connect(run, &GroupFitJob::runFinished, this,
            [this](const QString& reason) { runGuarded([&] { runEnded(reason); }); });
    // The job before goes only now: a stopped run's threads end their fit in work first.
    m_job = std::move(job);
    try {
        m_job->start(request);
    } catch (const Error& e) {
        // As with the request, the label keeps the message once the box is closed. The buttons
        // have not been touched yet, so a new attempt is possible at once.
        runLabel->setText(e.message());
        throw;
    }
    // Should the run be over by the time start() returns, the buttons must stay as they are:
    // disabling fitButton then would leave nothing to enable it again.
    if (m_job->isRunning()) {
        fitButton->setEnabled(false);
        stopButton->setEnabled(true);
    }
}

// Only asks the job to stop. The buttons change in runEnded(), when the job reports its end.
void TemperatureTab::stopButtonClick()
{
    if (isRunning())
        m_job->cancel();
}

// True means the window may close. Agreeing to the question also cancels the run, but does not
// wait for it here; refusing leaves the run going.
bool TemperatureTab::mayClose()
{
    if (!isRunning())
        return true;
    if (!dialogs().confirm(this, STOP_QUESTION))
        return false;
    m_job->cancel();
    return true;
}

// Puts the buttons back, sums the run up in the label and then brings its first stored fit into
// view. An empty `stopReason` means the run was not cut short.
void TemperatureTab::runEnded(const QString& stopReason)
{
    fitButton->setEnabled(true);
    stopButton->setEnabled(false);
    QStringList failed;
    int stored = 0;
    // An outcome that is neither stored nor given a reason shows only in the total: of 4 fits with
    // 2 stored, 1 failed and 1 without a reason, the label says "2 of 4" and names one failure.
    for (const GroupFitOutcome& o : m_job->outcomes()) {
        if (o.stored)
            ++stored;
        else if (!o.reason.isEmpty())
            failed << QStringLiteral("%1 %2: %3")
                          .arg(o.model, QString::fromStdString(engine::temperatureModeName(o.mode)),
                               o.reason);
    }
    // A stop reason takes the place of the count, but the failed fits are still appended to it.
    QString text = stopReason.isEmpty() ? QStringLiteral("group %1: %2 of %3 joint fits stored")
                                              .arg(m_job->groupId())
                                              .arg(stored)
                                              .arg(m_job->total())
                                        : stopReason;
    if (!failed.isEmpty())
        text += QStringLiteral("; not stored: ") + failed.join(QStringLiteral("; "));
    runLabel->setText(text);
    // The run's first stored fit is shown.
    const int group = m_job->groupId();
    // The search below goes through m_entries, which knows the new fits only after this reload.
    refresh();
    for (const GroupFitOutcome& o : m_job->outcomes())
        if (o.stored) {
            // An item matches when group id, model and temperature mode all agree. Setting a
            // different index calls showFit() through the signal; if the index is already right,
            // refresh() has drawn that fit. The break after the loop ends the search at the first
            // stored outcome.
            for (int i = 0; i < m_entries.size(); ++i) {
                const GroupRecord& g = m_groups[m_entries[i].first];
                const GroupRecord::Fit& f = g.fits[m_entries[i].second];
                if (g.id == group && f.model == o.model &&
                    f.temperature == QString::fromStdString(engine::temperatureModeName(o.mode)))
                    fitChoice->setCurrentIndex(i);
            }
            break;
        }
}

// Needs an open data module, which refresh() checks before calling. Treatments keep their checks
// by id and models by name, while the series choice goes back to its prompt.
void TemperatureTab::fillChoices()
{
    fillList(treatmentList, DataModule1->treatmentRows(), false);
    fillList(modelList, DataModule1->modelRows(), true);
    m_seriesList = temperatureSeries(*DataModule1);
    const QSignalBlocker blocker(seriesChoice);
    seriesChoice->clear();
    // The prompt takes index 0, so the series at m_seriesList[0] sits at index 1; checkSeries()
    // undoes this shift.
    seriesChoice->addItem(CHOOSE_SERIES);
    for (const TemperatureSeries& s : m_seriesList)
        seriesChoice->addItem(s.text());
}

// Index 0 is the prompt and changes nothing; index 2 stands for m_seriesList[1]. The series
// replaces the earlier selection: treatments outside it are unchecked.
void TemperatureTab::checkSeries(int index)
{
    if (index < 1 || index > m_seriesList.size())
        return;
    const QList<int>& ids = m_seriesList[index - 1].treatments;
    for (int i = 0; i < treatmentList->count(); ++i) {
        QListWidgetItem* item = treatmentList->item(i);
        item->setCheckState(ids.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked
                                                                           : Qt::Unchecked);
    }
}

// Names the twelve columns in the order in which tableRows() fills them; a column added or moved
// here has to be changed there too. Both the table on screen and the CSV file use it.
QStringList TemperatureTab::tableHeader()
{
    return {QStringLiteral("model"),         QStringLiteral("temperature"),
            QStringLiteral("RSS"),           QStringLiteral("n"),
            QStringLiteral("AIC"),           QStringLiteral("separate fits' AIC"),
            QStringLiteral("ΔAIC"),          QStringLiteral("ΔAICc"),
            QStringLiteral("Q10"),           QStringLiteral("Q10 95 % low"),
            QStringLiteral("Q10 95 % high"), QStringLiteral("flags")};
}

// Gives one row per fit of the group, not just the chosen one, so that the models and modes can be
// compared side by side.
QList<QStringList> TemperatureTab::tableRows(const GroupRecord& group,
                                             const std::function<QString(double)>& number)
{
    QList<QStringList> rows;
    for (const GroupRecord::Fit& f : group.fits) {
        // Null when the fit has no Q10 parameter, which leaves three cells empty; a Q10 without an
        // interval leaves only its two limits empty.
        const GroupRecord::Parameter* q10 = f.q10();
        // The count n bypasses `number` and is written as stored, since it needs no rounding.
        rows << QStringList{f.model,
                            f.temperature,
                            valueOf(f.rss, number),
                            f.n.toString(),
                            valueOf(f.aic, number),
                            valueOf(f.separateAic, number),
                            valueOf(f.deltaAic, number),
                            valueOf(f.deltaAicc, number),
                            q10 ? valueOf(q10->value, number) : QString(),
                            q10 && q10->interval ? number(q10->interval->first) : QString(),
                            q10 && q10->interval ? number(q10->interval->second) : QString(),
                            f.flagWords()};
    }
    return rows;
}

// Thirteen columns, matched by position in treatmentRows(). "joint" marks figures from the shared
// fit and "own fit" those of the treatment fitted separately.
QStringList TemperatureTab::treatmentHeader()
{
    return {QStringLiteral("treatment"),
            QStringLiteral("temperature (°C)"),
            QStringLiteral("temperature factor"),
            QStringLiteral("n"),
            QStringLiteral("RSS joint"),
            QStringLiteral("RSS own fit"),
            QStringLiteral("AIC own fit"),
            QStringLiteral("AICc own fit"),
            QStringLiteral("RRSE joint"),
            QStringLiteral("PHUM"),
            QStringLiteral("retained at last obs. (%)"),
            QStringLiteral("retained after 365 d (%)"),
            QStringLiteral("flags")};
}

// Gives one row per treatment of a single fit. The two retained shares become percentages, as
// their headings say, and the other figures keep their stored scale.
QList<QStringList> TemperatureTab::treatmentRows(const GroupRecord::Fit& fit,
                                                 const std::function<QString(double)>& number)
{
    // PHUM and the retained carbon come from the joint parameters: the joint fit's flags hold
    // for them as much as the treatment's own lack of fit.
    const QString fitFlags = fit.flagWords();
    QList<QStringList> rows;
    for (const GroupRecord::Treatment& t : fit.treatments) {
        QStringList flags;
        // A null value converts to 0 here and so leaves the treatment unflagged. When both kinds
        // of flag apply, the cell reads "lack of fit; joint fit: " followed by the fit's own
        // words.
        if (t.lackOfFit.toInt() != 0)
            flags << QStringLiteral("lack of fit");
        if (!fitFlags.isEmpty())
            flags << QStringLiteral("joint fit: ") + fitFlags;
        rows << QStringList{QString::number(t.id),
                            valueOf(t.inkTemp, number),
                            valueOf(t.factor, number),
                            t.n.toString(),
                            valueOf(t.rss, number),
                            valueOf(t.separateRss, number),
                            valueOf(t.separateAic, number),
                            valueOf(t.separateAicc, number),
                            valueOf(t.rrse, number),
                            valueOf(t.phum, number),
                            percentOf(t.retainedLast, number),
                            percentOf(t.retained365, number),
                            flags.join(QStringLiteral("; "))};
    }
    return rows;
}

// Seventeen significant digits are enough to read back the same double, so 0.1 is written as
// 0.10000000000000001. Infinity and NaN give an empty cell, and the decimal sign is a point in
// every locale.
QString TemperatureTab::fullNumber(double value)
{
    return std::isfinite(value) ? QString::number(value, 'g', 17) : QString();
}

// Reloads each time the tab is shown, which brings in fits stored since the last time. Qt calls
// this from its event dispatch, so the wrapper is built and called on the spot to keep an Error
// from escaping.
void TemperatureTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    guarded([this] { refresh(); })();
}

// Rebuilds groups, entries and choice from the database and then draws once. Without a data module
// the groups are empty and showFit() displays its hint.
void TemperatureTab::refresh()
{
    // During a run the lists are its choice.
    if (DataModule1 && !isRunning())
        fillChoices();
    // The selection is remembered by its text, because new groups or fits can shift the indexes.
    const QString chosen = fitChoice->currentText();
    m_groups = DataModule1 ? GroupReader(*DataModule1).read() : QList<GroupRecord>();
    m_entries.clear();
    // Without the blocker, clear() and the first addItem() would call showFit() while m_entries
    // does not yet match the items.
    const QSignalBlocker blocker(fitChoice);
    fitChoice->clear();
    for (qsizetype g = 0; g < m_groups.size(); ++g)
        for (qsizetype f = 0; f < m_groups[g].fits.size(); ++f) {
            const GroupRecord::Fit& fit = m_groups[g].fits[f];
            fitChoice->addItem(
                QStringLiteral("group %1 (%2): %3, %4")
                    .arg(m_groups[g].id)
                    .arg(idList(m_groups[g].treatments), fit.model, fit.temperature));
            // One entry per item in the same order: two groups with 2 and 1 fits give (0,0), (0,1)
            // and (1,0), so item 2 is the second group's first fit.
            m_entries.append({int(g), int(f)});
        }
    // If the former fit is gone the first one is chosen, and with no fits the index is -1, which
    // chosenGroup() answers with null.
    const int again = fitChoice->findText(chosen);
    fitChoice->setCurrentIndex(again >= 0 ? again : (fitChoice->count() > 0 ? 0 : -1));
    showFit();
}

// Empties the series, chart and tables before anything else, so that they hold nothing of the
// previous fit when there is no group or when reading the curves throws.
void TemperatureTab::showFit()
{
    m_series.clear();
    chart->setDrawer({});
    m_table->removeRows(0, m_table->rowCount());
    m_treatments->removeRows(0, m_treatments->rowCount());
    const GroupRecord* chosen = chosenGroup();
    if (!chosen) {
        groupLabel->setText(NO_GROUPS);
        return;
    }
    const GroupRecord& group = *chosen;
    // chosenFit() is null only when chosenGroup() is, so the check above covers this dereference.
    const GroupRecord::Fit& fit = *chosenFit();

    // The upper table lists all fits of the group and the lower one the treatments of the chosen
    // fit. Choosing another fit of the same group therefore changes only the lower table's rows.
    for (const QStringList& row : tableRows(group, shownNumber))
        m_table->appendRow(itemsOf(row));
    fitTable->resizeColumnsToContents();
    for (const QStringList& row : treatmentRows(fit, shownNumber))
        m_treatments->appendRow(itemsOf(row));
    treatmentTable->resizeColumnsToContents();

    // The series and their picture as the report draws them.
    m_series = FitCurve(*DataModule1).groupSeries(group, fit);
    const GroupChart picture(m_series);
    // The lambda holds its own copy of `picture`, since the chart goes on calling it after this
    // method has returned.
    chart->setDrawer(
        [picture](QPainter& painter, const QRectF& area) { picture.paint(painter, area); });
    const GroupRecord::Parameter* q10 = fit.q10();
    QString text = QStringLiteral("treatments %1; %2 with %3: ΔAIC %4 against the separate fits")
                       .arg(idList(group.treatments), fit.model,
                            fit.temperature == QLatin1String("q10")
                                ? QStringLiteral("a fitted Q10")
                                : QStringLiteral("its own temperature factor"),
                            figure(fit.deltaAic));
    // A fit without a Q10 parameter ends its summary at the ΔAIC, and one without an interval ends
    // at the Q10 value.
    if (q10) {
        text += QStringLiteral("; Q10 %1").arg(figure(q10->value));
        if (q10->interval)
            text += QStringLiteral(" (95 %: %1 to %2)")
                        .arg(readableNumber(q10->interval->first),
                             readableNumber(q10->interval->second));
    }
    groupLabel->setText(text);
}

// An empty name means the dialog was cancelled, and nothing is written. The same test stands in
// the other export handlers.
void TemperatureTab::exportPngClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("PNG image (*.png)"),
                                                QStringLiteral("temperature_series.png"));
    if (!fileName.isEmpty())
        savePng(fileName);
}

void TemperatureTab::exportSvgClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("SVG image (*.svg)"),
                                                QStringLiteral("temperature_series.svg"));
    if (!fileName.isEmpty())
        saveSvg(fileName);
}

// Null when nothing is chosen or the index has no entry. The pointer leads into m_groups and is
// good only until the next refresh() replaces that list.
const GroupRecord* TemperatureTab::chosenGroup() const
{
    const int entry = fitChoice->currentIndex();
    return entry >= 0 && entry < m_entries.size() ? &m_groups[m_entries[entry].first] : nullptr;
}

// Relies on the range check in chosenGroup(), and its pointer has the same short life.
const GroupRecord::Fit* TemperatureTab::chosenFit() const
{
    const GroupRecord* group = chosenGroup();
    return group ? &group->fits[m_entries[fitChoice->currentIndex()].second] : nullptr;
}

// Writes all fits of the chosen group, as the upper table shows them. With no group chosen the
// file holds just the header. Semicolons separate the fields.
void TemperatureTab::exportCsvClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("CSV file (*.csv)"),
                                                QStringLiteral("temperature_series.csv"));
    // The table's rows with every digit, for a spreadsheet to compute with.
    const GroupRecord* group = chosenGroup();
    if (!fileName.isEmpty())
        writeAtomically(fileName, CsvExport::encode(tableHeader(),
                                                    group ? tableRows(*group, fullNumber)
                                                          : QList<QStringList>(),
                                                    QLatin1Char(';')));
}

void TemperatureTab::exportTreatmentsCsvClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("CSV file (*.csv)"),
                                                QStringLiteral("temperature_treatments.csv"));
    // Fetched after the dialog has closed: a modal dialog keeps handling events, so a run that
    // ends meanwhile can call refresh() and invalidate a pointer taken earlier.
    const GroupRecord::Fit* fit = chosenFit();
    if (!fileName.isEmpty())
        writeAtomically(fileName, CsvExport::encode(treatmentHeader(),
                                                    fit ? treatmentRows(*fit, fullNumber)
                                                        : QList<QStringList>(),
                                                    QLatin1Char(';')));
}

// Both picture exports draw through this, at the chart's current size; a larger window therefore
// gives a larger picture.
void TemperatureTab::paintChart(QPainter& painter) const
{
    chart->paintPicture(painter, chart->size());
}

// The qualified name is needed because this member hides the free function. A chart of 800 by 400
// pixels becomes an image of 800 by 400, with the screen's resolution for the font sizes.
void TemperatureTab::savePng(const QString& fileName)
{
    tarno::savePng(
        fileName, chart->size(), [this](QPainter& painter) { paintChart(painter); },
        chart->logicalDpiY());
}

// Takes the same size, drawing and resolution as savePng(), so the two exports agree in layout;
// the fixed title goes into the SVG document itself.
void TemperatureTab::saveSvg(const QString& fileName)
{
    tarno::saveSvg(
        fileName, chart->size(), QStringLiteral("temperature series"),
        [this](QPainter& painter) { paintChart(painter); }, chart->logicalDpiY());
}

} // namespace tarno
