// Substrate editor window: lists the substrates and adds, changes and deletes them.
// Reading the texts and the statements are done by SubstrateEditor; this file holds the controls.
#include "gui/tform5.h"

#include "core/appcontext.h"
#include "data/csvreader.h"
#include "data/substrateeditor.h"
#include "db/datamodule.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/querymodels.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlRecord>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace tarno {

TForm5* Form5 = nullptr;

namespace {

QString valueText(const QVariant& value)
{
    return value.isNull() ? QString() : numberText(value.toDouble(), mainValues().number_format);
}

QString idText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("?");
    const double id = value.toDouble();
    return std::floor(id) == id && std::fabs(id) < 9e15 ? QString::number(qint64(id))
                                                        : valueText(value);
}

} // namespace

TForm5::TForm5(double initialFactor, QWidget* parent)
    : ZoomableWindow(880, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Form5"));
    L1->setObjectName(QStringLiteral("l1"));

    Grid1 = named(new QTableView(L1), "Grid1");
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setModel(queryModel(QStringLiteral("subst_lst")));

    auto* panel = new QGroupBox(QStringLiteral("substrate"), L1);
    Label15 = named(new QLabel(QStringLiteral("?"), panel), "Label15");
    Edit6 = named(new QLineEdit(panel), "Edit6");
    Edit7 = named(new QLineEdit(panel), "Edit7");
    Edit8 = named(new QLineEdit(panel), "Edit8");
    Edit9 = named(new QLineEdit(panel), "Edit9");
    Edit11 = named(new QLineEdit(panel), "Edit11");
    Button5 = named(new QPushButton(QStringLiteral("update"), panel), "Button5");
    Button3 = named(new QPushButton(QStringLiteral("delete"), panel), "Button3");
    Button1 = named(new QPushButton(QStringLiteral("add record"), panel), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("exit"), L1), "Button2");

    auto* fields = new QGridLayout(panel);
    fields->addWidget(Label15, 1, 0);
    const QList<std::pair<QString, QLineEdit*>> edits = {{QStringLiteral("substrate name"), Edit6},
                                                         {QStringLiteral("DM cont. (%)"), Edit7},
                                                         {QStringLiteral("C in DM (%)"), Edit8},
                                                         {QStringLiteral("C/N ratio"), Edit9},
                                                         {QStringLiteral("C/P ratio"), Edit11}};
    for (int column = 0; column < edits.size(); ++column) {
        fields->addWidget(captionFor(edits[column].first, edits[column].second, panel), 0,
                          column + 1);
        fields->addWidget(edits[column].second, 1, column + 1);
    }
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addStretch();
    rowButtons->addWidget(Button5);
    rowButtons->addWidget(Button3);
    rowButtons->addWidget(Button1);
    fields->addLayout(rowButtons, 2, 0, 1, int(edits.size()) + 1);

    auto* layout = new QVBoxLayout(L1);
    layout->addWidget(Grid1, 1);
    layout->addWidget(panel);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button2);
    layout->addLayout(bottom);

    connect(Grid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            guarded([this] { BindSourceDB1SubDataSourceDataChange(); }));
    // A reset model (a closed list) leaves no current row, and the selection model says nothing
    // of that; without this the edits would go on showing, and update and delete would go on
    // using, a row that is no longer listed.
    connect(Grid1->model(), &QAbstractItemModel::modelReset, this,
            guarded([this] { BindSourceDB1SubDataSourceDataChange(); }));
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button5, &QPushButton::clicked, this, guarded([this] { Button5Click(); }));
    connect(Button3, &QPushButton::clicked, this, guarded([this] { Button3Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));

    elideInTheMiddle(this);
    FormCreate();
    resize(837, 595);
}

void TForm5::FormCreate()
{
    awd = 880;
    aht = 600;
}

void TForm5::showEvent(QShowEvent* event)
{
    ZoomableWindow::showEvent(event);
    runGuarded([this] { FormShow(); });
}

void TForm5::FormShow()
{
    if (!DataModule1)
        return; // shown before the program's objects exist (a preview of the window)
    openList();
}

void TForm5::openList(std::optional<qint64> currentId)
{
    FixedFieldModel* model = queryModel(DataModule1->subst_lst);
    DataModule1->subst_lst.openInto(*model);
    int current = 0;
    if (currentId)
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->record(row).value(QStringLiteral("substrat_id")).toDouble() ==
                double(*currentId)) {
                current = row;
                break;
            }
    if (model->rowCount() > 0)
        Grid1->setCurrentIndex(model->index(current, 0));
    BindSourceDB1SubDataSourceDataChange();
}

void TForm5::BindSourceDB1SubDataSourceDataChange()
{
    const FixedFieldModel* model = queryModel(QStringLiteral("subst_lst"));
    const QModelIndex current = Grid1->currentIndex();
    if (!current.isValid() || current.row() >= model->rowCount()) {
        Label15->setText(QStringLiteral("?"));
        for (QLineEdit* e : {Edit6, Edit7, Edit8, Edit9, Edit11})
            e->clear();
        m_shown = typed();
        return;
    }
    // The whole record, not the grid's 30-character name field: an update writes the edits
    // back, and a cut name would be lost.
    const QSqlRecord row = model->record(current.row());
    Edit6->setText(row.value(QStringLiteral("substrate")).toString());
    Edit7->setText(valueText(row.value(QStringLiteral("dm"))));
    Edit8->setText(valueText(row.value(QStringLiteral("c_dm"))));
    Edit9->setText(valueText(row.value(QStringLiteral("cnr"))));
    Edit11->setText(valueText(row.value(QStringLiteral("cpr"))));
    Label15->setText(idText(row.value(QStringLiteral("substrat_id"))));
    m_shown = typed();
}

SubstrateInput TForm5::typed() const
{
    return {Label15->text(), Edit6->text(), Edit7->text(),
            Edit8->text(),   Edit9->text(), Edit11->text()};
}

void TForm5::Button1Click()
{
    // Values typed before "add record" are what the user means to add more often than not; a
    // blank row in their place would throw them away unseen.
    const SubstrateInput now = typed();
    if (now == m_shown || !now.holdsValues()) {
        addBlank();
        return;
    }
    switch (
        dialogs().ask(this,
                      QStringLiteral("the values typed (\"%1\") are not saved. Yes: add them as "
                                     "a new substrate; No: add a blank substrate and drop them")
                          .arg(now.name.trimmed()),
                      QStringLiteral("keep editing"), Dialogs::Answer::Yes)) {
    case Dialogs::Answer::Yes: {
        // Read first: a text that is not a number writes nothing and the edits stay.
        SubstrateInput input = now;
        input.id = QStringLiteral("0");
        const SubstrateValues values = SubstrateValues::read(input, mainValues().number_format);
        std::optional<qint64> added;
        reopenAround(
            *queryModel(DataModule1->subst_lst),
            [&added, &values] { added = SubstrateEditor(*DataModule1).add(values); },
            [this, &added] { openList(added); });
        return;
    }
    case Dialogs::Answer::No:
        addBlank();
        return;
    case Dialogs::Answer::Other:
        return;
    }
}

void TForm5::addBlank()
{
    std::optional<qint64> added;
    reopenAround(
        *queryModel(DataModule1->subst_lst),
        [&added] { added = SubstrateEditor(*DataModule1).addRecord(); },
        [this, &added] { openList(added); });
}

void TForm5::Button5Click()
{
    // Read first: a text that is not a number leaves the list open and writes nothing.
    const SubstrateValues values =
        SubstrateValues::read({Label15->text(), Edit6->text(), Edit7->text(), Edit8->text(),
                               Edit9->text(), Edit11->text()},
                              mainValues().number_format);
    reopenAround(
        *queryModel(DataModule1->subst_lst),
        [&values] { SubstrateEditor(*DataModule1).update(values); }, [this] { openList(); });
}

void TForm5::Button3Click()
{
    bool listed = false;
    const qint64 id = Label15->text().toLongLong(&listed);
    if (!listed)
        return;
    int users = 0;
    // A substrate that is still in use stays the current row.
    reopenAround(
        *queryModel(DataModule1->subst_lst),
        [&users, id] { users = SubstrateEditor(*DataModule1).remove(id); },
        [this, &users, id] { openList(users > 0 ? std::optional<qint64>(id) : std::nullopt); });
    if (users > 0)
        dialogs().message(this, QStringLiteral(" substrate %1 is used by %2 treatment(s) and "
                                               "was not deleted ")
                                    .arg(id)
                                    .arg(users));
}

void TForm5::Button2Click()
{
    close();
}

} // namespace tarno
