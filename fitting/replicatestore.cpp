// The fit_replicate row of a replicated fit.
#include "fitting/replicatestore.h"

#include "db/datamodule.h"
#include "engine/replicates.h"

#include <QVariant>

namespace tarno {

namespace {

// Turns the engine's result for several jars into a row of plain values and writes that row to the
// database. The first function decides whether there is a row at all; the second takes a finished
// row and does not judge it. A test that was not made stays an empty optional on the way and ends
// as SQL null, so it can be told from a test that found nothing.
const QString WRITE_REPLICATE_SQL = QStringLiteral(
    "insert or replace into fit_replicate (id, model, engine, replicates, jar_bootstrap, lof_f, "
    "lof_p, lof_df, pure_error_df, pure_error_ss, lack_of_fit, jars_f, jars_df1, jars_df2, jars_p, "
    "jars_differ, jars_suspect) values (:id, :model, :engine, :replicates, :jarboot, :f, :p, "
    ":lofdf, :pedf, :pess, :lof, :jarsf, :jarsdf1, :jarsdf2, :jarsp, :differ, :suspect)");

} // namespace

std::optional<ReplicateRow> replicateRow(const engine::ReplicateFit& fit)
{
    if (fit.replicates < 2)
        return std::nullopt;
    ReplicateRow row;
    row.replicates = fit.replicates;
    row.jarBootstrap = fit.jarBootstrap;
    // The values are matched to the fields of Test by position, so their order must follow the
    // struct's.
    if (const std::optional<engine::LackOfFitTest>& t = fit.lackOfFit)
        row.test = ReplicateRow::Test{t->F,           t->p,           t->dfLackOfFit,
                                      t->dfPureError, t->ssPureError, t->lackOfFit()};
    // Copied only with the lack-of-fit test, since a plain false would read as tested and not
    // suspect.
    if (fit.lackOfFit)
        row.suspect = fit.jarsSuspect;
    // Also filled by position, but here p comes after the degrees of freedom, not second as in
    // Test.
    if (const std::optional<engine::JarsTest>& j = fit.jars)
        row.jars = ReplicateRow::JarsTest{j->F, j->df1, j->df2, j->p, j->jarsDiffer()};
    return row;
}

// An empty QVariant is bound as null. A row with the lack-of-fit test but no jars test writes its
// six test values and five nulls for the jars columns. Flags are stored as 0 or 1, and a row with
// the same key is replaced, so storing a fit again leaves one row.
void writeReplicateRow(TDataModule1& module, int treatmentId, const QString& model,
                       const QString& engine, const ReplicateRow& row)
{
    const std::optional<ReplicateRow::Test>& t = row.test;
    const std::optional<ReplicateRow::JarsTest>& j = row.jars;
    module.exec(
        WRITE_REPLICATE_SQL,
        {{QStringLiteral("id"), treatmentId},
         {QStringLiteral("model"), model},
         {QStringLiteral("engine"), engine},
         {QStringLiteral("replicates"), row.replicates},
         {QStringLiteral("jarboot"), int(row.jarBootstrap)},
         {QStringLiteral("f"), t ? QVariant(t->F) : QVariant()},
         {QStringLiteral("p"), t ? QVariant(t->p) : QVariant()},
         {QStringLiteral("lofdf"), t ? QVariant(t->dfLackOfFit) : QVariant()},
         {QStringLiteral("pedf"), t ? QVariant(t->dfPureError) : QVariant()},
         {QStringLiteral("pess"), t ? QVariant(t->ssPureError) : QVariant()},
         {QStringLiteral("lof"), t ? QVariant(int(t->lackOfFit)) : QVariant()},
         {QStringLiteral("jarsf"), j ? QVariant(j->F) : QVariant()},
         {QStringLiteral("jarsdf1"), j ? QVariant(j->df1) : QVariant()},
         {QStringLiteral("jarsdf2"), j ? QVariant(j->df2) : QVariant()},
         {QStringLiteral("jarsp"), j ? QVariant(j->p) : QVariant()},
         {QStringLiteral("differ"), j ? QVariant(int(j->differ)) : QVariant()},
         {QStringLiteral("suspect"), row.suspect ? QVariant(int(*row.suspect)) : QVariant()}});
}

} // namespace tarno
