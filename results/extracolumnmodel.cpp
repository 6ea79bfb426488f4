// The extra column's indexes belong to the proxy alone: they map to no source index.
#include "results/extracolumnmodel.h"

namespace tarno {

ExtraColumnModel::ExtraColumnModel(QString header, int keyColumn, QObject* parent)
    : QIdentityProxyModel(parent), m_header(std::move(header)), m_keyColumn(keyColumn)
{
}

// The extra column sits right after the source's columns, so its number follows the source: 3
// source columns occupy 0 to 2 and the extra one is 3.
int ExtraColumnModel::extraColumn() const
{
    return sourceModel() ? sourceModel()->columnCount() : 0;
}

// The test of the model keeps out indexes of the source or of another proxy, whose column numbers
// mean something else.
bool ExtraColumnModel::isExtra(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && index.column() == extraColumn();
}

int ExtraColumnModel::columnCount(const QModelIndex& parent) const
{
    // A valid parent has no columns, since the extra column is meant for flat tables.
    return parent.isValid() || !sourceModel() ? 0 : extraColumn() + 1;
}

QModelIndex ExtraColumnModel::index(int row, int column, const QModelIndex& parent) const
{
    // The base class builds indexes through the source, which has no such column and would yield
    // an invalid one, so this index is created here.
    if (!parent.isValid() && column == extraColumn() && row >= 0 && row < rowCount())
        return createIndex(row, column);
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex ExtraColumnModel::parent(const QModelIndex& child) const
{
    return isExtra(child) ? QModelIndex() : QIdentityProxyModel::parent(child);
}

QModelIndex ExtraColumnModel::sibling(int row, int column, const QModelIndex& index) const
{
    // Goes through this class's index(), so that a step between a source column and the extra one
    // works in both directions.
    return this->index(row, column, parent(index));
}

QModelIndex ExtraColumnModel::mapToSource(const QModelIndex& proxyIndex) const
{
    return isExtra(proxyIndex) ? QModelIndex() : QIdentityProxyModel::mapToSource(proxyIndex);
}

QVariant ExtraColumnModel::data(const QModelIndex& index, int role) const
{
    if (!isExtra(index))
        return QIdentityProxyModel::data(index, role);
    // A key without a stored value gives an invalid QVariant, hence an empty cell. "this->" is
    // needed because the parameter hides the method.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_values.value(this->index(index.row(), m_keyColumn).data().toString());
    return {};
}

QVariant ExtraColumnModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == extraColumn())
        return role == Qt::DisplayRole ? QVariant(m_header) : QVariant();
    return QIdentityProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags ExtraColumnModel::flags(const QModelIndex& index) const
{
    // The flags are given here because the extra cell has no source index to ask; it can be
    // selected but not edited.
    return isExtra(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                          : QIdentityProxyModel::flags(index);
}

void ExtraColumnModel::setValues(QHash<QString, QVariant> values)
{
    m_values = std::move(values);
    // Without rows there is no valid index range to report.
    if (rowCount() > 0)
        emit dataChanged(index(0, extraColumn()), index(rowCount() - 1, extraColumn()),
                         {Qt::DisplayRole});
}

} // namespace tarno
