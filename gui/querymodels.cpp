// One shared grid model per data-module query, owned by the application object, and the two
// ways the windows reload them: impdat's grid, and a grid around a change of its table.
#include "gui/querymodels.h"

#include "core/errors.h"
#include "db/datamodule.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QTableView>
#include <algorithm>

namespace tarno {

namespace {

QHash<QString, QPointer<FixedFieldModel>>& models()
{
    static QHash<QString, QPointer<FixedFieldModel>> made;
    return made;
}

} // namespace

FixedFieldModel* queryModel(const QString& queryName)
{
    QPointer<FixedFieldModel>& model = models()[queryName];
    if (!model) {
        model = new FixedFieldModel(QCoreApplication::instance());
        model->setObjectName(queryName);
    }
    return model;
}

FixedFieldModel* queryModel(const DbQuery& query)
{
    return queryModel(query.name());
}

void clearQueryModels()
{
    for (const QPointer<FixedFieldModel>& model : std::as_const(models()))
        if (model)
            model->clear();
}

void releaseQueryModels()
{
    for (const QPointer<FixedFieldModel>& model : std::as_const(models()))
        delete model.data();
    models().clear();
}

void showImpdat(TDataModule1& module, QTableView& grid, int columns)
{
    module.openImpdat(*queryModel(module.new_tab_qry));
    const int shown = grid.model()->columnCount();
    for (int i = 0; i < (columns < 0 ? shown : std::min(columns, shown)); ++i)
        grid.setColumnWidth(i, impdatColumnWidth);
}

void reopenAround(QSqlQueryModel& model, const std::function<void()>& change,
                  const std::function<void()>& reopen)
{
    model.clear();
    try {
        change();
    } catch (const Error&) {
        try {
            reopen();
        } catch (const Error&) {
            model.clear();
        }
        throw;
    }
    reopen();
}

} // namespace tarno
