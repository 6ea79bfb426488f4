// One shared grid model per data-module query, owned by the application object.
// The import window's and the treatment window's grids both show new_tab_qry this way.
#include "data/querymodels.h"

#include "db/datamodule.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace tarno {

FixedFieldModel* queryModel(const QString& queryName)
{
    static QHash<QString, QPointer<FixedFieldModel>> models;
    QPointer<FixedFieldModel>& model = models[queryName];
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

} // namespace tarno
