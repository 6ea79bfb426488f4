// The results window's reading aids on its grids.
#include "gui/resultsgridmodels.h"

#include <QBrush>
#include <QColor>

namespace tarno {

namespace {

// Both proxies keep the source's rows and columns and change only what data() answers for a few
// roles; other requests pass through. Their setters swap the stored state inside a model reset, so
// attached views read their cells again.
const QColor FLAGGED_COLOUR(0xB0, 0x00, 0x20);

} // namespace

void FlaggedRowsModel::setFlagged(QHash<QString, QString> wordsByModel)
{
    beginResetModel();
    m_words = std::move(wordsByModel);
    endResetModel();
}

bool FlaggedRowsModel::isFlagged(int row) const
{
    return m_words.contains(index(row, 0).data(Qt::DisplayRole).toString().trimmed());
}

QVariant FlaggedRowsModel::data(const QModelIndex& index, int role) const
{
    if ((role == Qt::ForegroundRole || role == Qt::ToolTipRole) && index.isValid()) {
        // The key comes from column 0 whichever cell asks, so the whole row is marked. The nested
        // request uses DisplayRole and therefore does not enter this branch again.
        const QString key = this->index(index.row(), 0).data(Qt::DisplayRole).toString().trimmed();
        const auto words = m_words.constFind(key);
        if (words != m_words.cend())
            return role == Qt::ForegroundRole ? QVariant(QBrush(FLAGGED_COLOUR))
                                              : QVariant(QStringLiteral("flagged: ") + *words);
    }
    return QIdentityProxyModel::data(index, role);
}

void ParameterErrorModel::setTerminationCode(std::optional<int> code)
{
    beginResetModel();
    m_code = code;
    endResetModel();
}

QVariant ParameterErrorModel::data(const QModelIndex& index, int role) const
{
    // The column is found by its heading, not its position. With code 3 a stored value reads "no
    // SE, code 3", while a null cell stays empty.
    if (m_code && role == Qt::DisplayRole && index.isValid() &&
        headerData(index.column(), Qt::Horizontal)
                .toString()
                .compare(QLatin1String("error"), Qt::CaseInsensitive) == 0 &&
        !QIdentityProxyModel::data(index, role).isNull())
        return QStringLiteral("no SE, code %1").arg(*m_code);
    return QIdentityProxyModel::data(index, role);
}

} // namespace tarno
