// The program's own tables for experiments as they are designed: a treatment's replicate jars
// and their points, the pure-error test of a replicated fit, and joint fits of several
// treatments.
#pragma once

#include <QStringList>

namespace tarno {

class TDataModule1;

/// Creates every table of replicate jars and joint fits where it is missing:
/// `treatment_replicate` (a treatment's jars: id, jar, column_name; jar 1 is the column whose
/// series master_inkres holds), `treatment_replicate_point` (the points of jars 2 and on),
/// `fit_replicate` (a replicated fit's jars and pure-error test), and `fit_group`,
/// `fit_group_member`, `fit_group_fit`, `fit_group_parameter`, `fit_group_treatment`,
/// `fit_group_curve` (joint fits); and adds to an older database's tables the columns added
/// since (fit_replicate's jars_* test of one curve against one per jar, the joint fits' AICc and
/// flags), empty. Raises DbError for a failing statement.
void ensureDesignTables(TDataModule1& module);

/// Whether the open database holds table `name`.
bool tableExists(TDataModule1& module, const QString& name);

/// The columns of a treatment's replicate jars in jar order (the first is the treatment's own
/// column), or an empty list for a treatment of one column.
QStringList replicateColumns(TDataModule1& module, int treatmentId);

} // namespace tarno
