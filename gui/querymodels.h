// The grid models of the data module's queries. Grids bound to the same query share one
// model, so that reopening the query refreshes every grid that shows it.
#pragma once

#include <QString>
#include <functional>

class QSqlQueryModel;
class QTableView;

namespace tarno {

class DbQuery;
class FixedFieldModel;
class TDataModule1;

/// Width in pixels, at zoom 1, of a column of a grid that shows `impdat`.
inline constexpr int impdatColumnWidth = 75;

/// The model that every grid bound to the named query shows; made on first use, kept until
/// exit. A window made before the data module binds its grid by the query's name.
FixedFieldModel* queryModel(const QString& queryName);
/// The model that every grid bound to `query` shows.
FixedFieldModel* queryModel(const DbQuery& query);
/// Empties every query model, as closing the connection closes every dataset on it: after
/// another database was connected, no grid may go on offering rows (and ids) of the last one.
void clearQueryModels();
/// Deletes every query model; the next queryModel() makes a new one. Runs before the data
/// module goes: a model's result keeps a pointer to its connection's driver, and clearing or
/// reading it once the driver is gone dereferences a dangling pointer.
void releaseQueryModels();

/// Shows every row of impdat in `grid`, which shows new_tab_qry, and gives its first `columns`
/// columns (every column when there is no limit) their width at zoom 1.
void showImpdat(TDataModule1& module, QTableView& grid, int columns = -1);

/// Runs `change` with `model` emptied, so that no grid offers a row of a table while the table
/// changes, and then `reopen`, however the change ends. An Error of the change goes on to the
/// caller after the reopen; when the reopen fails as well, the grid stays empty and the
/// change's error is the one that goes on.
void reopenAround(QSqlQueryModel& model, const std::function<void()>& change,
                  const std::function<void()>& reopen);

} // namespace tarno
