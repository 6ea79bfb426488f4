// A proxy that shows its source's columns and one more, computed per row, for grids that add
// a value kept outside the queried table.
#pragma once

#include <QHash>
#include <QIdentityProxyModel>

namespace tarno {

/// The source's columns and a last column named `header`, whose value for a row is looked up
/// by the text of the row's `keyColumn`.
class ExtraColumnModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    ExtraColumnModel(QString header, int keyColumn, QObject* parent = nullptr);

    /// Sets the values by key and tells the views.
    void setValues(QHash<QString, QVariant> values);

    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool isExtra(const QModelIndex& index) const;
    int extraColumn() const;

    QString m_header;
    int m_keyColumn;
    QHash<QString, QVariant> m_values;
};

} // namespace tarno
