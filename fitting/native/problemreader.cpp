// The fitting script's reads of a pair, as statements with bound values.
#include "fitting/native/problemreader.h"

#include "db/datamodule.h"
#include "db/designtables.h"
#include "fitting/numbercheck.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace tarno {

namespace {

// The inner join gives no row for a treatment whose substrate row is missing, and treatmentPart()
// then leaves `found` false. The columns are read by position there, so their order must stay as
// it is.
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

// Minimum comes before maximum here, the reverse of the two unions above; preparedBounds() reads
// the columns by position.
const QString PREPARED_BOUNDS_SQL = QStringLiteral(
    "select pname, MINIMUM, MAXIMUM from cink_varprm where model = :model and ID = :id");

// The order y1 to y5 becomes the index 0 to 4 of `poolFlags`.
const QString POOL_FLAGS_SQL =
    QStringLiteral("select y1, y2, y3, y4, y5 from master_mod_list where model = :model");

// The script selects the current treatment's rows; the pair's own id selects the same rows
// without the mark, so that a run can read every pair before the first is prepared.
const QString OBSERVATIONS_SQL = QStringLiteral(
    "select time, obsval from master_inkres where ID = :id and s_ix = 5 and time <= :tmax "
    "and obsval is not null order by time asc");

// Ordering by jar first is essential: jars() opens a new series whenever the jar number changes,
// so interleaved rows would split one jar into several series.
const QString FURTHER_JARS_SQL =
    QStringLiteral("select jar, time, obsval from treatment_replicate_point where id = :id and "
                   "time <= :tmax and obsval is not null order by jar, time");

} // namespace

std::vector<engine::JarSeries> NativeProblemReader::jars(int treatmentId, double tMax,
                                                         const engine::FitProblem& problem)
{
    std::vector<engine::JarSeries> jars = {problem.observations};
    // With fewer than two columns there are no further jars to look for, and the points query is
    // spared.
    if (replicateColumns(m_module, treatmentId).size() < 2)
        return jars;
    // No row may carry jar number 0: its points would join the problem's own series instead of
    // opening a new one.
    int current = 0;
    for (QSqlQuery q = m_module.query(FURTHER_JARS_SQL, {{QStringLiteral("id"), treatmentId},
                                                         {QStringLiteral("tmax"), tMax}});
         q.next();) {
        // Rows of jars 2, 2, 3 open a series at the first row, extend it at the second and open
        // another at the third, so that three series are returned with the problem's own.
        if (q.value(0).toInt() != current) {
            current = q.value(0).toInt();
            jars.emplace_back();
        }
        jars.back().push_back({q.value(1).toDouble(), q.value(2).toDouble(), false});
    }
    return jars;
}

// Keeps one entry per treatment, whatever its t_max: asking for another t_max reads the treatment
// again and replaces the entry. A refusal is kept like a successful read, so a treatment with a
// number problem is not checked again by this reader.
const NativeProblemReader::TreatmentPart& NativeProblemReader::treatmentPart(int treatmentId,
                                                                             double tMax)
{
    auto it = m_treatments.find(treatmentId);
    if (it != m_treatments.end() && it->tMax == tMax)
        return *it;
    TreatmentPart t;
    t.tMax = tMax;
    // A text where a number belongs would be read as 0 below.
    t.numberProblem = NumberCheck::treatmentProblem(m_module, treatmentId);
    // After a number problem `found` stays false although nothing was looked up, which is why
    // read() must test `numberProblem` before `found`.
    if (t.numberProblem.isEmpty()) {
        const QList<QVariantList> treatment =
            m_module.rows(TREATMENT_SQL, {{QStringLiteral("id"), treatmentId}});
        t.found = !treatment.isEmpty();
        if (t.found) {
            const QVariantList& row = treatment.first();
            t.clay = row.at(0).toDouble();
            t.silt = row.at(1).toDouble();
            t.socSoil = row.at(2).toDouble();
            t.cFom = row.at(3).toDouble();
            t.inkTemp = row.at(4).toDouble();
            for (const QVariantList& o :
                 m_module.rows(OBSERVATIONS_SQL, {{QStringLiteral("id"), treatmentId},
                                                  {QStringLiteral("tmax"), tMax}}))
                t.observations.push_back({o.at(0).toDouble(), o.at(1).toDouble(), false});
        }
    }
    return *m_treatments.insert(treatmentId, std::move(t));
}

// Keyed by the model's name alone, so the treatment id of whichever pair asks first serves for all
// later ones. As with treatments, a refusal is kept too.
const NativeProblemReader::ModelPart& NativeProblemReader::modelPart(const QString& model,
                                                                     int treatmentId)
{
    if (auto it = m_models.find(model); it != m_models.end())
        return *it;
    ModelPart m;
    m.numberProblem = NumberCheck::modelProblem(m_module, model);
    if (m.numberProblem.isEmpty()) {
        // The template's rows are the same for every treatment; the id only labels them.
        readParameters(TEMPLATE_PARAMETERS_SQL, treatmentId, model, &m.fixedParameters,
                       &m.templateParameters);
        QSqlQuery flags = m_module.query(POOL_FLAGS_SQL, {{QStringLiteral("model"), model}});
        // A model without a row here keeps the five zeros `poolFlags` starts with; that alone does
        // not make read() refuse the pair.
        if (flags.next())
            for (int i = 0; i < 5; ++i)
                m.poolFlags[i] = flags.value(i).toInt();
    }
    return *m_models.insert(model, std::move(m));
}

// Appends to both lists without clearing them, so callers pass empty ones. The last column
// separates the union's halves: -99 marks a fixed parameter, read with its value, and another id
// marks a fitted one, read with its bounds. A row with maximum 0.9, minimum 0.1, pval 0.4 and id
// 12 is thus stored as name, 0.1, 0.9, and the 0.4 is not used. A treatment id of -99 would turn
// fitted parameters into fixed ones.
void NativeProblemReader::readParameters(const QString& sql, int treatmentId, const QString& model,
                                         engine::ParameterList* fixed,
                                         std::vector<engine::VariableParameter>* variable)
{
    QSqlQuery parameters = m_module.query(sql, {{QStringLiteral("fixmodel"), model},
                                                {QStringLiteral("varmodel"), model},
                                                {QStringLiteral("id"), treatmentId}});
    while (parameters.next()) {
        const std::string name = parameters.value(0).toString().toStdString();
        if (parameters.value(5).toInt() == -99)
            fixed->push_back({name, parameters.value(4).toDouble()});
        else
            variable->push_back(
                {name, parameters.value(3).toDouble(), parameters.value(2).toDouble()});
    }
}

// `problem` is written only on success and `why` only on refusal. The first obstacle found is the
// one reported: the treatment's numbers, the model's numbers, the missing treatment, then the
// empty series.
bool NativeProblemReader::read(int treatmentId, const QString& model, double tMax, Bounds bounds,
                               engine::FitProblem* problem, QString* why)
{
    const TreatmentPart& t = treatmentPart(treatmentId, tMax);
    if (!t.numberProblem.isEmpty()) {
        *why = t.numberProblem;
        return false;
    }
    // `t` stays valid across this call because models are inserted into a hash of their own;
    // another treatmentPart() call could invalidate it.
    const ModelPart& m = modelPart(model, treatmentId);
    if (!m.numberProblem.isEmpty()) {
        *why = m.numberProblem;
        return false;
    }
    if (!t.found) {
        *why = QStringLiteral("treatment %1 was not found together with its substrate")
                   .arg(treatmentId);
        return false;
    }
    engine::FitProblem p;
    p.model = model.toStdString();
    p.clay = t.clay;
    p.silt = t.silt;
    p.socSoil = t.socSoil;
    p.cFom = t.cFom;
    p.inkTemp = t.inkTemp;
    // Prepared rows belong to one pair and are read anew at each call; from the model's kept part
    // such a pair takes only the pool flags.
    if (bounds == Bounds::Prepared) {
        readParameters(PREPARED_PARAMETERS_SQL, treatmentId, model, &p.fixedParameters,
                       &p.variableParameters);
    } else {
        p.fixedParameters = m.fixedParameters;
        p.variableParameters = m.templateParameters;
    }
    p.poolFlags = m.poolFlags;
    if (t.observations.empty()) {
        *why = QStringLiteral("treatment %1 has no observations up to t_max = %2")
                   .arg(treatmentId)
                   .arg(tMax);
        return false;
    }
    // Copied, not moved: the kept series serves the treatment's other models as well.
    p.observations = t.observations;
    *problem = std::move(p);
    return true;
}

// Not kept between calls. A pair without prepared rows gives an empty list, which sameParameters()
// rejects unless the plan has no fitted parameters either.
std::vector<engine::VariableParameter> NativeProblemReader::preparedBounds(int treatmentId,
                                                                           const QString& model)
{
    std::vector<engine::VariableParameter> bounds;
    for (const QVariantList& row :
         m_module.rows(PREPARED_BOUNDS_SQL,
                       {{QStringLiteral("model"), model}, {QStringLiteral("id"), treatmentId}}))
        bounds.push_back(
            {row.at(0).toString().toStdString(), row.at(1).toDouble(), row.at(2).toDouble()});
    return bounds;
}

// Only the fitted parameters are compared, not the fixed ones, the soil values or the series. A
// plan of a in [0, 1] and b in [0, 5] matches b in [0, 5] and a in [0, 1], but not a in [0, 2].
bool sameParameters(const engine::FitProblem& planned,
                    const std::vector<engine::VariableParameter>& prepared)
{
    // Equal sizes let the one-way search below suffice, as it would not notice an extra prepared
    // parameter. A duplicated prepared row, which the unions drop but preparedBounds() keeps, also
    // ends here, and the engine then fits the pair anew.
    if (planned.variableParameters.size() != prepared.size())
        return false;
    for (const engine::VariableParameter& x : planned.variableParameters) {
        const auto match =
            std::find_if(prepared.begin(), prepared.end(), [&](const engine::VariableParameter& y) {
                // The bounds are compared exactly, without a tolerance, so even the smallest
                // change counts as a different plan.
                return y.name == x.name && y.minimum == x.minimum && y.maximum == x.maximum;
            });
        if (match == prepared.end())
            return false;
    }
    return true;
}

} // namespace tarno
