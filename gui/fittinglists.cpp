// The fitting window's lists: a small object beside the data module turns the rows it hands on
// into checkable items.
#include "gui/fittinglists.h"

#include "db/datamodule.h"

#include <QListWidget>
#include <QPointer>

namespace tarno {

namespace {

const QString LISTS_OBJECT_NAME = QStringLiteral("fittingLists");

void fill(QListWidget* list, const QList<ListRow>& rows)
{
    if (!list)
        return;
    list->clear();
    for (const ListRow& row : rows) {
        auto* item = new QListWidgetItem(row.text, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, row.id);
        // A long name may not fit its column; the whole of it is one pointer away.
        item->setToolTip(row.text);
    }
}

/// Holds the two lists a data module fills; a child of the module, so it goes with it.
class FittingLists : public QObject
{
public:
    FittingLists(TDataModule1& module, QListWidget* treatments, QListWidget* modsel)
        : QObject(&module), m_treatments(treatments), m_modsel(modsel)
    {
        setObjectName(LISTS_OBJECT_NAME);
        connect(&module, &TDataModule1::treatmentRowsRead, this,
                [this](const QList<ListRow>& rows) { fill(m_treatments, rows); });
        connect(&module, &TDataModule1::modelRowsRead, this,
                [this](const QList<ListRow>& rows) { fill(m_modsel, rows); });
    }

private:
    QPointer<QListWidget> m_treatments;
    QPointer<QListWidget> m_modsel;
};

} // namespace

void showFittingLists(TDataModule1& module, QListWidget* treatments, QListWidget* modsel)
{
    delete module.findChild<QObject*>(LISTS_OBJECT_NAME, Qt::FindDirectChildrenOnly);
    new FittingLists(module, treatments, modsel);
}

} // namespace tarno
