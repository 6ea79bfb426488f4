// The check of a stored fit: its problem and stored parameters read, the engine's assessment at
// them, and the quality rows written.
#include "fitting/roadcheck.h"

#include "db/datamodule.h"
#include "fitting/fitstore.h"
#include "fitting/native/problemreader.h"
#include "fitting/qualityrows.h"

#include <QHash>
#include <QSqlQuery>
#include <QVariant>

namespace tarno {

namespace {

// The rows come in no set order, so assess() matches them to the problem's parameters by name.
const QString STORED_VALUES_SQL =
    QStringLiteral("select pname, pval from cink_varprm where ID = :id and model = :model");

} // namespace

RoadCheck::RoadCheck(TDataModule1& module, const engine::FitOptions& options)
    : m_module(module), m_options(options)
{
}

// A result is given only when the problem was read, each variable parameter has a stored number
// and the engine accepted the point. Each earlier return fills `why` if the caller passed a
// pointer, and nothing is written to the database here.
std::optional<engine::FitResult> RoadCheck::assess(int treatmentId, const QString& model,
                                                   double tMax, QString* why)
{
    engine::FitProblem problem;
    QString reason;
    if (!NativeProblemReader(m_module).read(treatmentId, model, tMax,
                                            NativeProblemReader::Bounds::Prepared, &problem,
                                            &reason)) {
        if (why)
            *why = reason;
        return std::nullopt;
    }
    QHash<QString, QVariant> stored;
    for (QSqlQuery q = m_module.query(STORED_VALUES_SQL, {{QStringLiteral("id"), treatmentId},
                                                          {QStringLiteral("model"), model}});
         q.next();)
        stored.insert(q.value(0).toString(), q.value(1));
    std::vector<double> x;
    // The engine takes a bare vector, so its values must stand in the order of
    // problem.variableParameters. With parameters k1, M0 and rows read as M0 = 98, k1 = 0.1, x
    // becomes {0.1, 98}.
    for (const engine::VariableParameter& v : problem.variableParameters) {
        const QVariant value = stored.value(QString::fromStdString(v.name));
        bool ok = false;
        const double number = value.toDouble(&ok);
        // A name without a row gives an invalid QVariant and leaves `ok` false. The null test is
        // separate so that a stored NULL is not taken for the number 0.
        if (!ok || value.isNull()) {
            if (why)
                *why = QStringLiteral("the stored fit has no value of %1")
                           .arg(QString::fromStdString(v.name));
            return std::nullopt;
        }
        x.push_back(number);
    }
    engine::FitResult result = engine::assessAt(problem, x, m_options);
    if (!result.ok()) {
        if (why)
            *why = QString::fromStdString(result.message);
        return std::nullopt;
    }
    return result;
}

bool RoadCheck::check(int treatmentId, const QString& model, double tMax,
                      const QString& engineName, QString* why)
{
    const std::optional<engine::FitResult> result = assess(treatmentId, model, tMax, why);
    if (!result)
        return false;
    // Reached only with a good assessment, so a failed check leaves the quality rows as they were.
    FitStore(m_module).storeQuality(treatmentId, model, engineName,
                                    qualityOf(*result, m_options));
    return true;
}

} // namespace tarno
