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

} // namespace tarno
