// The preparation statements of a pair; its earlier rows are kept by db/'s FitSnapshots until its
// fit has completed.
#include "fitting/fitpreparation.h"

#include "db/datamodule.h"
#include "db/owntables.h"

namespace tarno {
namespace {

// The preparation of one fit, in the order the fitting script relies on. The treatment id and
// the model code are bound: a model code comes from the database file, which may come from
// anyone.
const QString DELETE_VARPRM_SQL =
    QStringLiteral("delete from  cink_varprm where id= :id and model= :model");
const QString INSERT_VARPRM_SQL = QStringLiteral(
    " INSERT INTO cink_varprm(ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) \n"
    " SELECT mt.id,model,pname, minimum,maximum,pval,dauer as tmax, error FROM "
    "master_treatments mt,cink_varprm_tmpl \n"
    " WHERE mt.id = :id and model= :model");
// The quality and intervals describe the earlier fit; a fit that completes writes its own (an
// R fit none), and one that does not gets them back with the other kept rows.
const QStringList DELETE_EARLIER_QUALITY_SQL = {
    QStringLiteral("delete from fit_quality where id = :id and model = :model"),
    QStringLiteral("delete from fit_interval where id = :id and model = :model")};
// Every other treatment gets state 0, as the fitting script expects; only rows whose state is not
// 0 yet are named, so that the statement finds them by index instead of writing every row of
// the table for every fit. Neither statement writes a row that already has its state: the
// models of one treatment follow each other, and a row written again is a page written again.
const QString CLEAR_STATE_SQL =
    QStringLiteral("update master_treatments set state=0 where (state < 0 or state > 0 or state "
                   "is null) and id <> :id");
const QString MARK_CURRENT_SQL = QStringLiteral(
    " update master_treatments set state=-1 where id= :id and (state <> -1 or state is null)");

Params pairParams(int treatmentId, const QString& model)
{
    return {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}};
}

} // namespace

FitPreparation::FitPreparation(TDataModule1& module) : m_module(module) {}

void FitPreparation::prepare(int treatmentId, const QString& model, Earlier earlier)
{
    const Params pair = pairParams(treatmentId, model);
    TDataModule1::Transaction transaction(m_module);
    OwnTables::ensure(m_module);
    FitSnapshots kept(m_module);
    // Rows kept from a fit that a killed program left go back first: keeping the pair's rows
    // now would otherwise keep that fit's prepared rows as if they were results.
    kept.restoreAll();
    if (earlier == Earlier::Kept)
        kept.keep(treatmentId, model);

    m_module.exec(DELETE_VARPRM_SQL, pair);
    m_module.exec(INSERT_VARPRM_SQL, pair);
    for (const QString& sql : DELETE_EARLIER_QUALITY_SQL)
        m_module.exec(sql, pair);
    m_module.exec(CLEAR_STATE_SQL, {{QStringLiteral("id"), treatmentId}});
    m_module.exec(MARK_CURRENT_SQL, {{QStringLiteral("id"), treatmentId}});
    transaction.commit();
}

void FitPreparation::release(int treatmentId, const QString& model)
{
    FitSnapshots kept(m_module);
    if (!kept.isKept(treatmentId, model))
        return;
    TDataModule1::Transaction transaction(m_module);
    kept.drop(treatmentId, model);
    transaction.commit();
}

bool FitPreparation::restore(int treatmentId, const QString& model)
{
    FitSnapshots kept(m_module);
    if (!kept.isKept(treatmentId, model))
        return false;
    TDataModule1::Transaction transaction(m_module);
    const bool hadRows = kept.putBack(treatmentId, model);
    transaction.commit();
    return hadRows;
}

bool FitPreparation::isKept(int treatmentId, const QString& model)
{
    return FitSnapshots(m_module).isKept(treatmentId, model);
}

int FitPreparation::restoreInterrupted()
{
    return FitSnapshots(m_module).restoreAll();
}

} // namespace tarno
