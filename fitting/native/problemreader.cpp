// The fitting script's reads of a pair, as statements with bound values.
#include "fitting/native/problemreader.h"

#include "db/datamodule.h"
#include "fitting/numbercheck.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace tarno {

namespace {

const QString TREATMENT_SQL =
    QStringLiteral("select clay, silt, soc_soil, c_fom, master_treatments.ink_temp "
                   "from master_treatments inner join master_substrate "
                   "on master_substrate.substrat_id = master_treatments.substrat_id "
                   "where master_treatments.ID = :id");

// The script's union: duplicates removed, and the fitted parameters in the order the union
// gives them, which is the order their values are stored and reported in.
const QString PREPARED_PARAMETERS_SQL =
    QStringLiteral("select pname, model, maximum, minimum, pval, -99 as trtmnt_id "
                   "from cink_fixprm where model = :fixmodel "
                   "union "
                   "select pname, model, MAXIMUM as maximum, MINIMUM as minimum, "
                   "(MAXIMUM - MINIMUM) / 2 as pval, ID as trtmnt_id "
                   "from cink_varprm where model = :varmodel and ID = :id");

// The same union over the template rows that the preparation copies for the pair.
const QString TEMPLATE_PARAMETERS_SQL =
    QStringLiteral("select pname, model, maximum, minimum, pval, -99 as trtmnt_id "
                   "from cink_fixprm where model = :fixmodel "
                   "union "
                   "select pname, model, MAXIMUM as maximum, MINIMUM as minimum, "
                   "(MAXIMUM - MINIMUM) / 2 as pval, :id as trtmnt_id "
                   "from cink_varprm_tmpl where model = :varmodel");

const QString PREPARED_BOUNDS_SQL = QStringLiteral(
    "select pname, MINIMUM, MAXIMUM from cink_varprm where model = :model and ID = :id");

const QString POOL_FLAGS_SQL =
    QStringLiteral("select y1, y2, y3, y4, y5 from master_mod_list where model = :model");

// The script selects the current treatment's rows; the pair's own id selects the same rows
// without the mark, so that a run can read every pair before the first is prepared.
const QString OBSERVATIONS_SQL = QStringLiteral(
    "select time, obsval from master_inkres where ID = :id and s_ix = 5 and time <= :tmax "
    "and obsval is not null order by time asc");

} // namespace

bool NativeProblemReader::read(int treatmentId, const QString& model, double tMax, Bounds bounds,
                               engine::FitProblem* problem, QString* why)
{
    // A text where a number belongs would be read as 0 below.
    if (const QString problem = NumberCheck::pairProblem(m_module, treatmentId, model);
        !problem.isEmpty()) {
        *why = problem;
        return false;
    }
    engine::FitProblem p;
    p.model = model.toStdString();

    QSqlQuery treatment = m_module.query(TREATMENT_SQL, {{QStringLiteral("id"), treatmentId}});
    if (!treatment.next()) {
        *why = QStringLiteral("treatment %1 was not found together with its substrate")
                   .arg(treatmentId);
        return false;
    }
    p.clay = treatment.value(0).toDouble();
    p.silt = treatment.value(1).toDouble();
    p.socSoil = treatment.value(2).toDouble();
    p.cFom = treatment.value(3).toDouble();
    p.inkTemp = treatment.value(4).toDouble();

    QSqlQuery parameters = m_module.query(bounds == Bounds::Prepared ? PREPARED_PARAMETERS_SQL
                                                                     : TEMPLATE_PARAMETERS_SQL,
                                          {{QStringLiteral("fixmodel"), model},
                                           {QStringLiteral("varmodel"), model},
                                           {QStringLiteral("id"), treatmentId}});
    while (parameters.next()) {
        const std::string name = parameters.value(0).toString().toStdString();
        if (parameters.value(5).toInt() == -99) {
            p.fixedParameters.push_back({name, parameters.value(4).toDouble()});
        } else {
            p.variableParameters.push_back(
                {name, parameters.value(3).toDouble(), parameters.value(2).toDouble()});
        }
    }

    QSqlQuery flags = m_module.query(POOL_FLAGS_SQL, {{QStringLiteral("model"), model}});
    if (flags.next())
        for (int i = 0; i < 5; ++i)
            p.poolFlags[i] = flags.value(i).toInt();

    QSqlQuery observations = m_module.query(
        OBSERVATIONS_SQL, {{QStringLiteral("id"), treatmentId}, {QStringLiteral("tmax"), tMax}});
    while (observations.next())
        p.observations.push_back(
            {observations.value(0).toDouble(), observations.value(1).toDouble(), false});
    if (p.observations.empty()) {
        *why = QStringLiteral("treatment %1 has no observations up to t_max = %2")
                   .arg(treatmentId)
                   .arg(tMax);
        return false;
    }
    *problem = std::move(p);
    return true;
}

std::vector<engine::VariableParameter> NativeProblemReader::preparedBounds(int treatmentId,
                                                                           const QString& model)
{
    std::vector<engine::VariableParameter> bounds;
    QSqlQuery q = m_module.query(PREPARED_BOUNDS_SQL, {{QStringLiteral("model"), model},
                                                       {QStringLiteral("id"), treatmentId}});
    while (q.next())
        bounds.push_back(
            {q.value(0).toString().toStdString(), q.value(1).toDouble(), q.value(2).toDouble()});
    return bounds;
}

bool sameParameters(const engine::FitProblem& planned,
                    const std::vector<engine::VariableParameter>& prepared)
{
    if (planned.variableParameters.size() != prepared.size())
        return false;
    for (const engine::VariableParameter& x : planned.variableParameters) {
        const auto match =
            std::find_if(prepared.begin(), prepared.end(), [&](const engine::VariableParameter& y) {
                return y.name == x.name && y.minimum == x.minimum && y.maximum == x.maximum;
            });
        if (match == prepared.end())
            return false;
    }
    return true;
}

} // namespace tarno
