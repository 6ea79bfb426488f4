// The grid models of the data module's queries. Grids bound to the same query share one
// model, so that reopening the query refreshes every grid that shows it.
#pragma once

#include <QString>

namespace tarno {

class DbQuery;
class FixedFieldModel;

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

} // namespace tarno
