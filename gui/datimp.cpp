// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
// Reading and loading are done by CsvReader and ImpdatLoader; this file holds the controls.
#include "gui/datimp.h"

#include "core/appcontext.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/querymodels.h"
#include "gui/tform25.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace tarno {

Tdatimp* datimp = nullptr;

namespace {

const QString OPEN_DIALOG1_FILTER = QStringLiteral("*.csv (*.csv)");

/// The busy cursor while the engine works, restored however the work ends.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

Tdatimp::Tdatimp(double initialFactor, QWidget* parent)
    : ZoomableWindow(900, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("datimp"));
    setWindowTitle(QStringLiteral("TARNO: import CSV data"));

    Button1 = named(new QPushButton(QStringLiteral("open csv-file with inkubation results"), L1),
                    "Button1");
    fname = named(new QLabel(QStringLiteral("?"), L1), "fname");
    ListBox1 = named(new QListWidget(L1), "ListBox1");
    ListBox1->setUniformItemSizes(true); // a lab file may have many thousand lines
    ListBox2 = named(new QListWidget(L1), "ListBox2");
    Edit12 = named(new QLineEdit(L1), "Edit12");
    Button4 = named(new QPushButton(QStringLiteral("add to column list"), L1), "Button4");
    Memo1 = named(new QPlainTextEdit(L1), "Memo1");
    Memo1->setReadOnly(true);
    imp_button = named(new QPushButton(QStringLiteral("import into sqlite DB"), L1), "imp_button");
    Grid1 = named(new QTableView(L1), "Grid1");
    Button2 = named(new QPushButton(QStringLiteral("edit treatments"), L1), "Button2");
    ret_butt = named(new QPushButton(QStringLiteral("return"), L1), "ret_butt");

    auto* grid = new QGridLayout(L1);
    grid->addWidget(Button1, 0, 0);
    grid->addWidget(fname, 0, 1, 1, 3);
    grid->addWidget(ListBox1, 1, 0, 4, 2);
    grid->addWidget(captionFor(QStringLiteral("column list:"), ListBox2, L1), 1, 2, 1, 2);
    grid->addWidget(ListBox2, 2, 2, 1, 2);
    grid->addWidget(captionFor(QStringLiteral("column header"), Edit12, L1), 3, 2);
    grid->addWidget(Edit12, 3, 3);
    grid->addWidget(Button4, 4, 3);
    grid->addWidget(Memo1, 5, 0, 1, 3);
    grid->addWidget(imp_button, 5, 3, Qt::AlignTop);
    grid->addWidget(Grid1, 6, 0, 1, 4);
    grid->addWidget(Button2, 7, 2);
    grid->addWidget(ret_butt, 7, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(2, 1);
    grid->setRowStretch(5, 1);
    grid->setRowStretch(6, 2);

    // The data module is made after this window, so the grid is bound by the query's name.
    Grid1->setModel(queryModel(QStringLiteral("new_tab_qry")));

    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button4, &QPushButton::clicked, this, guarded([this] { Button4Click(); }));
    connect(ListBox2, &QListWidget::itemDoubleClicked, this,
            guarded([this] { ListBox2DblClick(); }));
    connect(ListBox2, &QListWidget::currentRowChanged, this, guarded([this] { ListBox2Change(); }));
    connect(imp_button, &QPushButton::clicked, this, guarded([this] { imp_buttonClick(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(ret_butt, &QPushButton::clicked, this, guarded([this] { ret_ButtClick(); }));

    elideInTheMiddle(this);
    FormCreate();
    resize(895, 589);
}

void Tdatimp::FormCreate()
{
    awd = 900;
    aht = 600;
}

void Tdatimp::Button1Click()
{
    const QString path = dialogs().openFile(this, OPEN_DIALOG1_FILTER);
    if (path.isEmpty())
        return;
    fname->setText(path);
    const QStringList lines = CsvReader::lines(CsvReader::readFile(path));
    ListBox1->clear();
    ListBox1->addItems(lines);
    if (lines.isEmpty())
        return;
    // The list starts again from this file's header: the import takes columns by name, so a
    // list left from another file would name fields this one lacks. Each header goes through
    // the header box and "add to column list", so it is numbered and selected as if typed.
    ListBox2->clear();
    const ImpdatColumns::Merge merge =
        ImpdatColumns::merge({}, CsvReader::headerFields(lines.first()));
    for (const QString& header : merge.added) {
        Edit12->setText(header);
        Button4Click();
    }
    // Said now rather than at the import, where two columns of one name would fail.
    if (const QString note = merge.note(); !note.isEmpty())
        dialogs().message(this, note);
}

void Tdatimp::Button4Click()
{
    ListBox2->addItem(ImpdatColumns::entryText(ListBox2->currentRow(), Edit12->text()));
    ListBox2->setCurrentRow(ListBox2->count() - 1);
}

void Tdatimp::ListBox2DblClick()
{
    const int row = ListBox2->currentRow();
    if (row < 0)
        return;
    delete ListBox2->takeItem(row);
    ListBox2Change();
}

void Tdatimp::ListBox2Change()
{
    sql = ImpdatColumns::createStatement(columnHeaders());
    Memo1->setPlainText(sql);
    Memo1->repaint();
}

QStringList Tdatimp::columnHeaders() const
{
    QStringList headers;
    for (int i = 0; i < ListBox2->count(); ++i)
        headers << ImpdatColumns::headerOf(ListBox2->item(i)->text());
    return headers;
}

void Tdatimp::imp_buttonClick()
{
    const WaitCursor busy;
    const QString path = fname->text();
    ImpdatLoader loader(*DataModule1, mainValues().number_format);
    // A refused import leaves impdat as it was; the grid shows it again.
    reopenAround(
        *queryModel(DataModule1->new_tab_qry), [&] { loader.rebuild(columnHeaders(), path); },
        [this] { showImpdat(*DataModule1, *Grid1, ListBox2->count()); });
}

void Tdatimp::Button2Click()
{
    if (Form25)
        Form25->show();
    close();
}

void Tdatimp::ret_ButtClick()
{
    close();
}

} // namespace tarno
