// One shared grid model per data-module query, owned by the application object.
// The import window's and the treatment window's grids both show new_tab_qry this way.
#include "data/querymodels.h"

#include "db/datamodule.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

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

} // namespace tarno
