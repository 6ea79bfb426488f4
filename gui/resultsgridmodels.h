// What the results window's grids add to their queries for reading: flagged fits marked with
// their flags' words, and a stored termination code shown as a code rather than as an error.
#pragma once

#include <QHash>
#include <QIdentityProxyModel>
#include <optional>

namespace tarno {

/// Marks the rows whose key (the text of column 0, the model) is flagged: dark red text and
/// the flags' words as the tooltip of every cell.
class FlaggedRowsModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    /// The flags' words by model; a model not listed is not flagged.
    void setFlagged(QHash<QString, QString> wordsByModel);
    bool isFlagged(int row) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QHash<QString, QString> m_words;
};

/// Shows the column headed "error" as "no SE, code N" when the fit stored its termination code
/// there (ModelComparison::terminationCode); the source keeps the stored value.
class ParameterErrorModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    /// The code of the parameters shown, or none when their errors are standard errors.
    void setTerminationCode(std::optional<int> code);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::optional<int> m_code;
};

} // namespace tarno
