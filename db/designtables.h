// Reading the tables of experiments as they are designed: a treatment's replicate jars (their
// definitions, with the other tables of our own, are in OwnTables).
#pragma once

#include <QStringList>

namespace tarno {

class TDataModule1;

/// The columns of a treatment's replicate jars in jar order (the first is the treatment's own
/// column), or an empty list for a treatment of one column.
QStringList replicateColumns(TDataModule1& module, int treatmentId);

} // namespace tarno
