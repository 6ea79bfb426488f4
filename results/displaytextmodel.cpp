// Cell texts of the results window's grids.
#include "results/displaytextmodel.h"

namespace tarno {

QString DisplayTextModel::text(const QVariant& value)
{
    // QVariant's conversion is locale-free and round-trips doubles, so the exported CNP record
    // carries the fitted values to the last digit.
    return value.isNull() ? QString() : value.toString();
}

QVariant DisplayTextModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return text(QIdentityProxyModel::data(index, role));
    return QIdentityProxyModel::data(index, role);
}

} // namespace tarno
