// A view of a query model as the text a string grid holds: what the window shows is exactly
// what the export writes.
#pragma once

#include <QIdentityProxyModel>

namespace tarno {

/// Presents every cell as Qt's default text of its value (a null cell as empty text).
class DisplayTextModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Qt's default text of a value: doubles in their shortest exact form with a point.
    static QString text(const QVariant& value);
};

} // namespace tarno
