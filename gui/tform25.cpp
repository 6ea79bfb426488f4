// Treatment definition window: turns impdat columns into treatments with their series.
// Checking, copying and deleting are done by TreatmentStore; this file holds the controls.
#include "gui/tform25.h"

#include "core/appcontext.h"
#include "core/errors.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/querymodels.h"
#include "gui/tform3.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <algorithm>

namespace tarno {

// Lets the user turn a column of the imported table into a treatment and later change or delete
// it. Button1Click comes first: it fills both grids and the substrate list that the rest of the
// form draws on. From there the form's texts travel as one TreatmentInput to TreatmentStore,
// either as a new treatment or as a change of an existing one. The combo box, Label15 and the
// substrate edits describe one choice and have to move together, because the id is read from
// Label15 and not from the combo box. After a change that makes stored fits outdated, the fitting
// window can be asked to fit again, once the write is done.
TForm25* Form25 = nullptr;

namespace {

const QString NO_DATA_STATUS = QStringLiteral(" no data for import available");
const QString READY_STATUS = QStringLiteral(" reaady to import new treatments ");
const QString NEW_SUBSTRATE = QStringLiteral(" - new substrate -");
const QString NO_SUBSTRATE_WARNING =
    QStringLiteral("; it has no substrate and cannot be fitted: choose a substrate and save the "
                   "treatment again ");
const QString SELECT_SUBSTRATE_MESSAGE = QStringLiteral(" please select a substrat !");
const QString TIME_LIMIT_NOTE =
    QStringLiteral("a fit uses the fitting window's \"max. ink. time\", or this time when "
                   "\"each treatment's maximum time\" is checked there");
const QString CHOOSE_TREATMENT_MESSAGE =
    QStringLiteral("choose the treatment to change in the list below, then save its changes");
// The marker %2 occurs twice and one arg() call fills both places, because QString::arg replaces
// every occurrence of the lowest numbered marker.
const QString ALREADY_IMPORTED_QUESTION =
    QStringLiteral("column \"%1\" is already treatment %2 (%3). Yes: save the form into "
                   "treatment %2; No: write nothing");
const QString IMPORT_AGAIN = QStringLiteral("import as a further treatment");
const QString REFIT_QUESTION = QStringLiteral(
    "treatment %1 has %2 fitted with its earlier values, which would no longer describe it. "
    "Yes: save and fit them again now; No: write nothing");
const QString REMOVE_FITS = QStringLiteral("save, remove the fits");

// Joins only the parts that exist: models A and B with two joint fits give "fits of A, B and 2
// joint fit(s)", joint fits alone give "2 joint fit(s)". With neither the text is empty, so
// saveChanges asks its question only when there are fits.
QString resultsText(const TreatmentFits& results)
{
    QStringList parts;
    if (!results.models.isEmpty())
        parts << QStringLiteral("fits of %1").arg(results.models.join(QStringLiteral(", ")));
    if (results.groups > 0)
        parts << QStringLiteral("%1 joint fit(s)").arg(results.groups);
    return parts.join(QStringLiteral(" and "));
}

// With enabled set to false the field takes no typing, but setText still fills it. The substrate
// values and Edit10 are shown that way.
QLineEdit* edit(const QString& text, const char* name, QWidget* parent, bool enabled = true)
{
    auto* e = named(new QLineEdit(text, parent), name);
    e->setEnabled(enabled);
    return e;
}

void addRow(QGridLayout* grid, int row, const QString& caption, QWidget* control)
{
    grid->addWidget(captionFor(caption, control, grid->parentWidget()), row, 0);
    grid->addWidget(control, row, 1);
}

} // namespace

TForm25::TForm25(double initialFactor, QWidget* parent)
    : ZoomableWindow(995, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form25"));
    setWindowTitle(QStringLiteral("TARNO: define treatments"));

    Button1 = named(new QPushButton(QStringLiteral("prepare"), L1), "Button1");
    Label13 = named(new QLabel(QStringLiteral("Label13"), L1), "Label13");
    Grid1 = named(new QTableView(L1), "Grid1");
    // Names the time column of the imported table. input() passes it on, and
    // jarsFromSelectionClick leaves a column of this name out of the jars.
    Edit1 = edit(QStringLiteral("time_d"), "Edit1", L1);
    Edit2 = edit(QStringLiteral("?"), "Edit2", L1);
    inktime = edit(QStringLiteral("200"), "inktime", L1);
    inktimeNote = named(new QLabel(TIME_LIMIT_NOTE, L1), "inktimeNote");
    inktimeNote->setWordWrap(true);
    {
        // font() gives a read-only reference, so a copy is changed and set back on the label.
        QFont small = inktimeNote->font();
        small.setItalic(true);
        inktimeNote->setFont(small);
    }
    Edit4 = edit(QStringLiteral("?"), "Edit4", L1);
    replicates = edit(QString(), "replicates", L1);
    replicates->setPlaceholderText(QStringLiteral("none: one column"));
    jarsFromSelection =
        named(new QPushButton(QStringLiteral("selected columns as jars"), L1), "jarsFromSelection");
    jarsFromSelection->setToolTip(
        QStringLiteral("Select the replicate jars' columns in the table above (Ctrl+click on "
                       "their headers); the first becomes the treatment column."));

    auto* environment = new QGroupBox(QStringLiteral("environment"), L1);
    ink_temp = edit(QStringLiteral("20"), "ink_temp", environment);
    clay = edit(QStringLiteral("6"), "clay", environment);
    silt = edit(QStringLiteral("6"), "silt", environment);
    Edit5 = edit(QStringLiteral("1.3"), "Edit5", environment);
    // Display only: Grid2CellClick fills it from c_fom, and input() does not read it.
    Edit10 = edit(QStringLiteral("100"), "Edit10", environment, false);

    auto* substrate = new QGroupBox(QStringLiteral("substrate"), L1);
    CB_substrate = named(new QComboBox(substrate), "CB_substrate");
    CB_substrate->setMinimumContentsLength(18);
    // Carries the id that belongs to the combo box's choice: the row's substrat_id, "-1" for the
    // new substrate entry, or "?" when a treatment's substrate is not in the list. input() reads
    // the id from here.
    Label15 = named(new QLabel(QStringLiteral("Label15"), substrate), "Label15");
    Edit6 = edit(QString(), "Edit6", substrate, false);
    Edit7 = edit(QString(), "Edit7", substrate, false);
    Edit8 = edit(QString(), "Edit8", substrate, false);
    Edit9 = edit(QString(), "Edit9", substrate, false);
    Edit11 = edit(QString(), "Edit11", substrate, false);

    Grid2 = named(new QTableView(L1), "Grid2");
    // The handlers work on one current row, so the list selects whole rows, one at a time, and a
    // double click opens no editor.
    Grid2->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid2->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Button2 = named(new QPushButton(QStringLiteral("import treatment"), L1), "Button2");
    Button6 = named(new QPushButton(QStringLiteral("delete treatment"), L1), "Button6");
    updateButton = named(new QPushButton(QStringLiteral("save changes"), L1), "updateButton");
    updateButton->setToolTip(
        QStringLiteral("write the form into the treatment chosen in the list (its series stays)"));
    // return is a C++ keyword, so the member carries an underscore.
    return_ = named(new QPushButton(QStringLiteral("return"), L1), "return");
    Button4 = named(new QPushButton(QStringLiteral("goto fitting"), L1), "Button4");

    auto* environmentGrid = new QGridLayout(environment);
    addRow(environmentGrid, 0, QStringLiteral("temperature"), ink_temp);
    addRow(environmentGrid, 1, QStringLiteral("soil clay %"), clay);
    addRow(environmentGrid, 2, QStringLiteral("soil silt %"), silt);
    addRow(environmentGrid, 3, QStringLiteral("soil SOC %"), Edit5);
    addRow(environmentGrid, 4, QStringLiteral("added C units"), Edit10);

    auto* substrateGrid = new QGridLayout(substrate);
    substrateGrid->addWidget(CB_substrate, 0, 0);
    substrateGrid->addWidget(Label15, 0, 1);
    addRow(substrateGrid, 1, QStringLiteral("substrate name"), Edit6);
    addRow(substrateGrid, 2, QStringLiteral("DM cont. (%)"), Edit7);
    addRow(substrateGrid, 3, QStringLiteral("C in DM (%)"), Edit8);
    addRow(substrateGrid, 4, QStringLiteral("C/N ratio"), Edit9);
    addRow(substrateGrid, 5, QStringLiteral("C/P ratio"), Edit11);

    // This layout belongs to no widget yet, so addRow finds no parent for the captions. Adding it
    // to the main grid below makes L1 the parent.
    auto* treatmentGrid = new QGridLayout;
    addRow(treatmentGrid, 0, QStringLiteral("time label as shown in header"), Edit1);
    addRow(treatmentGrid, 1, QStringLiteral("treatment name as shown in header"), Edit2);
    addRow(treatmentGrid, 2, QStringLiteral("maximum time (days)"), inktime);
    treatmentGrid->addWidget(inktimeNote, 3, 1);
    addRow(treatmentGrid, 4, QStringLiteral("treatment description (long name)"), Edit4);
    addRow(treatmentGrid, 5, QStringLiteral("replicate jars: further columns (A2; A3)"),
           replicates);
    treatmentGrid->addWidget(jarsFromSelection, 6, 1);

    auto* grid = new QGridLayout(L1);
    grid->addWidget(Button1, 0, 0);
    grid->addWidget(Label13, 0, 1, 1, 3);
    grid->addWidget(Grid1, 1, 0, 1, 4);
    grid->addLayout(treatmentGrid, 2, 0);
    grid->addWidget(environment, 2, 1);
    grid->addWidget(substrate, 2, 2, 1, 2);
    // Spans rows 3 to 5, so the list stands beside all three rows of buttons.
    grid->addWidget(Grid2, 3, 0, 3, 2);
    grid->addWidget(Button2, 3, 2);
    grid->addWidget(Button6, 3, 3);
    grid->addWidget(updateButton, 4, 2, Qt::AlignTop);
    grid->addWidget(return_, 5, 2);
    grid->addWidget(Button4, 5, 3);
    grid->setRowStretch(1, 2);
    // Row 4 takes the spare height of the lower part. Together with the top alignment of
    // updateButton this keeps that button under the import button and pushes the last row to the
    // bottom.
    grid->setRowStretch(4, 1);
    // The treatment edits take names and a description of up to 55 characters, so their column
    // gets twice the room of the environment's short numbers.
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);

    Grid1->setModel(queryModel(QStringLiteral("new_tab_qry")));
    // Row numbers of Grid2 are used directly as record numbers of this model, in
    // currentTreatmentId and after a save. A sorting proxy between view and model would make the
    // two disagree and pick the wrong treatment.
    Grid2->setModel(queryModel(QStringLiteral("treatment_liste")));

    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button6, &QPushButton::clicked, this, guarded([this] { Button6Click(); }));
    connect(updateButton, &QPushButton::clicked, this, guarded([this] { updateButtonClick(); }));
    connect(return_, &QPushButton::clicked, this, guarded([this] { returnClick(); }));
    connect(Button4, &QPushButton::clicked, this, guarded([this] { Button4Click(); }));
    connect(jarsFromSelection, &QPushButton::clicked, this,
            guarded([this] { jarsFromSelectionClick(); }));
    Grid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A choice made with the keyboard applies as well as one made in the drop-down list.
    connect(CB_substrate, &QComboBox::activated, this,
            guarded([this] { CB_substrateClosePopup(); }));
    // The view makes the clicked row current before it reports the click.
    connect(Grid2, &QTableView::clicked, this, guarded([this] { Grid2CellClick(); }));

    elideInTheMiddle(this);
    FormCreate();
    resize(994, 607);
}

void TForm25::FormCreate()
{
    awd = 995;
    aht = 600;
}

// Reads everything the form depends on and can be repeated at any time. Without an impdat table it
// stops after the status text and leaves the grids, the substrate list and the form as they were.
void TForm25::Button1Click()
{
    TreatmentStore store(*DataModule1);
    if (!store.impdatExists()) {
        Label13->setText(NO_DATA_STATUS);
        return;
    }
    Label13->setText(READY_STATUS);
    showImpdat(*DataModule1, *Grid1);

    // The substrate chosen stays chosen when the list is read again (each time the window is
    // opened from the menu): the form is the start of the next treatment.
    const QString chosen =
        CB_substrate->currentIndex() > 0 ? CB_substrate->currentText() : QString();
    // Emptied first, since a second "prepare" would otherwise append the same rows again.
    m_substrates.clear();
    // A fresh query stands before its first row, so next() is called before each record is read,
    // and an empty result skips the loop.
    for (QSqlQuery q = DataModule1->subst_qry.open(); q.next();)
        m_substrates << q.record();
    CB_substrate->clear();
    // The new substrate entry has to stay at index 0: CB_substrateClosePopup recognises it by that
    // index, and the code above treats index 0 as no earlier choice.
    CB_substrate->addItem(NEW_SUBSTRATE);
    for (const QSqlRecord& row : std::as_const(m_substrates))
        CB_substrate->addItem(row.value(QStringLiteral("substrate")).toString());
    const int again =
        chosen.isEmpty()
            ? -1
            : CB_substrate->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when the earlier substrate is gone, and so does an empty choice. max(0,
    // -1) then selects entry 0, the new substrate.
    CB_substrate->setCurrentIndex(std::max(0, again));
    // The activated signal is sent for the user's choices only, not for setCurrentIndex, so the
    // fields are filled by a direct call.
    CB_substrateClosePopup();
    refresh_trtmnt_list();
}

// Copies the chosen substrate's row, as read by "prepare", into the edits and its id into Label15.
// No query is run here, so a substrate changed in the database shows its new values only after the
// next "prepare".
void TForm25::CB_substrateClosePopup()
{
    const int index = CB_substrate->currentIndex();
    // Index -1 means no choice, which showSubstrate sets on purpose; the fields are left alone.
    if (index < 0)
        return;
    if (index == 0) {
        Edit6->setText(QStringLiteral("?"));
        for (QLineEdit* e : {Edit7, Edit8, Edit9, Edit11})
            e->setText(QStringLiteral("0"));
        // No stored row stands behind this entry, so the id is set to -1 and replaces that of the
        // substrate shown before.
        Label15->setText(QStringLiteral("-1"));
        return;
    }
    // Located by name, as the list shows names: of two substrates with one name, the first.
    const QString name = CB_substrate->itemText(index);
    for (const QSqlRecord& row : std::as_const(m_substrates)) {
        if (row.value(QStringLiteral("substrate")).toString() != name)
            continue;
        Edit6->setText(row.value(QStringLiteral("substrate")).toString());
        Edit7->setText(row.value(QStringLiteral("dm")).toString());
        Edit8->setText(row.value(QStringLiteral("c_dm")).toString());
        Edit9->setText(row.value(QStringLiteral("cnr")).toString());
        Edit11->setText(row.value(QStringLiteral("cpr")).toString());
        Label15->setText(row.value(QStringLiteral("substrat_id")).toString());
        return;
    }
}

std::optional<qint64> TForm25::currentTreatmentId() const
{
    const QModelIndex current = Grid2->currentIndex();
    const FixedFieldModel* model = queryModel(QStringLiteral("treatment_liste"));
    // The current index may be missing, as in an empty list, or lie beyond the rows the model
    // holds now; both count as no treatment chosen.
    if (!current.isValid() || current.row() >= model->rowCount())
        return std::nullopt;
    // Column 0 of the list query holds the treatment id.
    return model->record(current.row()).value(0).toLongLong();
}

// Loads the clicked treatment into the form, reading its full row from the store by id. Edit1, the
// time label, keeps its text. The form is then both the basis for "save changes" and a template
// for the next import.
void TForm25::Grid2CellClick()
{
    const std::optional<qint64> id = currentTreatmentId();
    if (!id)
        return;
    TreatmentStore store(*DataModule1);
    const QSqlRecord row = store.treatment(*id);
    // An empty record means the store has no such treatment; the form keeps what it shows.
    if (row.isEmpty())
        return;
    Edit2->setText(row.value(QStringLiteral("trtmnt")).toString());
    inktime->setText(row.value(QStringLiteral("dauer")).toString());
    Edit4->setText(row.value(QStringLiteral("long_name")).toString());
    Edit5->setText(row.value(QStringLiteral("soc_soil")).toString());
    Edit10->setText(row.value(QStringLiteral("c_fom")).toString());
    clay->setText(row.value(QStringLiteral("clay")).toString());
    silt->setText(row.value(QStringLiteral("silt")).toString());
    ink_temp->setText(row.value(QStringLiteral("ink_temp")).toString());
    // mid(1) drops the first column, which has its own field: from A1, A2, A3 the text becomes
    // "A2; A3". A treatment with a single column leaves the field empty.
    replicates->setText(replicateColumns(*DataModule1, int(*id)).mid(1).join(QStringLiteral("; ")));
    showSubstrate(row.value(QStringLiteral("substrat_id")));
}

// Goes from id to name to list index, because the combo box holds names only. A null or unknown id
// ends at index -1.
void TForm25::showSubstrate(const QVariant& substrateId)
{
    const std::optional<QString> name = TreatmentStore(*DataModule1).substrateName(substrateId);
    const int index =
        name ? CB_substrate->findText(*name, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    // With -1 the combo box shows no choice, and both saving and importing then ask for a
    // substrate before they write.
    CB_substrate->setCurrentIndex(index);
    if (index >= 0) {
        CB_substrateClosePopup();
        return;
    }
    // The substrate is not in the list (none, or deleted since): no choice, and no values
    // that could be taken for another substrate's.
    for (QLineEdit* e : {Edit6, Edit7, Edit8, Edit9, Edit11})
        e->clear();
    Label15->setText(QStringLiteral("?"));
}

TreatmentInput TForm25::input() const
{
    // The texts are matched to the fields of TreatmentInput by position alone. As these are all
    // strings, two swapped entries would still compile and store values in the wrong place.
    TreatmentInput typed{Edit1->text(),    Edit2->text(), inktime->text(), Edit4->text(),
                         ink_temp->text(), clay->text(),  silt->text(),    Edit5->text(),
                         Label15->text(),  Edit6->text()};
    typed.replicateColumns = TreatmentInput::columnList(replicates->text());
    return typed;
}

// Asks before a column is imported a second time. The form can end in three ways: written into the
// treatment that already has the column, not written, or imported as a further treatment.
void TForm25::Button2Click()
{
    if (CB_substrate->currentIndex() < 0) {
        dialogs().message(this, SELECT_SUBSTRATE_MESSAGE);
        return;
    }
    // A column imported again would be a second treatment of the same series, which the user
    // rarely means: a changed SOC is a change of the treatment there is.
    const TreatmentStore store(*DataModule1);
    if (const std::optional<qint64> existing = store.treatmentOfColumn(Edit2->text())) {
        const QString name =
            store.treatment(*existing).value(QStringLiteral("long_name")).toString();
        switch (dialogs().ask(
            this, ALREADY_IMPORTED_QUESTION.arg(Edit2->text().trimmed()).arg(*existing).arg(name),
            IMPORT_AGAIN, Dialogs::Answer::Yes)) {
        case Dialogs::Answer::Yes:
            // The target is the treatment found by its column, which need not be the row current
            // in the list.
            saveChanges(*existing);
            return;
        case Dialogs::Answer::No:
            return;
        // The third button leaves the switch and goes on to the import below.
        case Dialogs::Answer::Other:
            break;
        }
    }
    importNew();
}

// The target is the current row of the list, whatever column name stands in the form. Both checks
// come before saveChanges, so nothing is written without a treatment and a substrate chosen.
void TForm25::updateButtonClick()
{
    const std::optional<qint64> id = currentTreatmentId();
    if (!id) {
        dialogs().message(this, CHOOSE_TREATMENT_MESSAGE);
        return;
    }
    if (CB_substrate->currentIndex() < 0) {
        dialogs().message(this, SELECT_SUBSTRATE_MESSAGE);
        return;
    }
    saveChanges(*id);
}

// Works in a fixed order: compare, ask about the fits, check for a run under way, write, then
// refit. Every way out before reopenAround leaves the database as it was.
void TForm25::saveChanges(qint64 id)
{
    TreatmentStore store(*DataModule1);
    const TreatmentChange change = store.checkChange(id, input());
    if (!change.anyChange) {
        Label13->setText(QStringLiteral(" treatment %1 is unchanged ").arg(id));
        return;
    }
    // Fits are looked up only when a value they were made with changes. Otherwise the set is
    // empty, which skips the question and leaves stored fits alone.
    const TreatmentFits fits = change.fitInputsChanged ? store.results(id) : TreatmentFits{};
    bool refit = false;
    if (!fits.isEmpty()) {
        switch (dialogs().ask(this, REFIT_QUESTION.arg(id).arg(resultsText(fits)), REMOVE_FITS,
                              Dialogs::Answer::Yes)) {
        case Dialogs::Answer::No:
            return;
        case Dialogs::Answer::Yes:
            refit = true;
            break;
        // The third button saves and removes the fits; refit stays false.
        case Dialogs::Answer::Other:
            break;
        }
    }
    // The refit starts after the write; a run under way would refuse it with the fits gone.
    if (refit && Form3 && Form3->running())
        throw Error(QStringLiteral("a fitting run is under way: save the changes of treatment %1 "
                                   "when it has ended; nothing was written")
                        .arg(id));
    reopenAround(
        *queryModel(DataModule1->treatment_liste),
        [&] { store.updateTreatment(id, change, !fits.isEmpty()); },
        [this, id] {
            refresh_trtmnt_list();
            const FixedFieldModel* model = queryModel(QStringLiteral("treatment_liste"));
            // refresh_trtmnt_list puts the list on its first row, so the saved treatment is
            // searched by id and made current again. Its row number may differ after the reload.
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->record(row).value(0).toLongLong() == id)
                    Grid2->setCurrentIndex(model->index(row, 0));
        });
    QString status = QStringLiteral(" treatment %1 updated").arg(id);
    // Joint fits are removed but not made again, as refit() takes model names only. A treatment
    // that had only joint fits therefore gets the text asking for a new fit, even after a Yes.
    if (!fits.isEmpty())
        status += refit && Form3 && !fits.models.isEmpty()
                      ? QStringLiteral("; its fits were removed and are being fitted again in the "
                                       "fitting window ")
                      : QStringLiteral("; its fits were removed: fit it again ");
    Label13->setText(status);
    // Comes last: the fit needs the changed values in the database, and the status is already set
    // should refit() throw.
    if (refit && Form3 && !fits.models.isEmpty())
        Form3->refit(int(id), fits.models);
}

void TForm25::importNew()
{
    const TreatmentInput input = this->input();
    const SeriesStatus report = TreatmentStore(*DataModule1).importTreatment(input);
    QString status = report.statusText();
    // The treatment is written as asked, but a fit reads its substrate's values: the user
    // learns it here, not from a fitting list full of refusals.
    if (!TreatmentStore(*DataModule1).substrateName(Label15->text())) {
        // The warning begins with its own semicolon, so trailing blanks of the report are cut:
        // "done  " becomes "done; it has no substrate ...".
        while (status.endsWith(QLatin1Char(' ')))
            status.chop(1);
        status += NO_SUBSTRATE_WARNING;
    }
    Label13->setText(status);
    refresh_trtmnt_list();
}

void TForm25::Button6Click()
{
    const std::optional<qint64> id = currentTreatmentId();
    if (!id)
        return;
    const QString question = Edit6->text() + QStringLiteral("treatment id ") +
                             QString::number(*id) + QStringLiteral(" will be deleted ! proceed ?");
    if (!dialogs().confirm(this, question))
        return;
    // The deletion is the first step handed over and reading the list the second, so the list no
    // longer shows the deleted row.
    reopenAround(
        *queryModel(DataModule1->treatment_liste),
        [id] { TreatmentStore(*DataModule1).deleteTreatment(*id); },
        [this] { refresh_trtmnt_list(); });
}

// Reads the list query again and makes row 0 current, if there is one. Setting the current row in
// code sends no clicked signal, so the form keeps its texts.
void TForm25::refresh_trtmnt_list()
{
    FixedFieldModel* model = queryModel(DataModule1->treatment_liste);
    DataModule1->treatment_liste.openInto(*model);
    // Like a reopened dataset, the list stands on its first row.
    if (model->rowCount() > 0)
        Grid2->setCurrentIndex(model->index(0, 0));
}

void TForm25::jarsFromSelectionClick()
{
    QList<int> sections;
    // A selected column reports an index for each of its cells; the check reduces these to one
    // entry per column.
    for (const QModelIndex& index : Grid1->selectionModel()->selectedIndexes())
        if (!sections.contains(index.column()))
            sections << index.column();
    // Selection order says nothing about table order. Sorting makes the leftmost selected column
    // the treatment column, whichever was clicked first.
    std::sort(sections.begin(), sections.end());
    QStringList columns;
    for (int section : std::as_const(sections)) {
        const QString name = Grid1->model()->headerData(section, Qt::Horizontal).toString();
        if (name.compare(Edit1->text().trimmed(), Qt::CaseInsensitive) != 0)
            columns << name;
    }
    // With nothing selected, or only the time column, both fields stay as they are.
    if (columns.isEmpty())
        return;
    // takeFirst also removes the name from the list, so it must run before the join. Selecting A3,
    // time_d and A1 in a table ordered time_d, A1, A3 gives "A1" here and "A3" as replicate; a
    // single column empties the replicates.
    Edit2->setText(columns.takeFirst());
    replicates->setText(columns.join(QStringLiteral("; ")));
}

void TForm25::returnClick()
{
    close();
}

void TForm25::Button4Click()
{
    close();
    if (Form3)
        Form3->show();
}

} // namespace tarno
