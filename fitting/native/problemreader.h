// Reading one pair's fitting problem for the native engine from the experiment database, with
// the statements and the selection of the fitting script.
#pragma once

#include "engine/fit.h"
#include "engine/replicates.h"

#include <QHash>
#include <QString>
#include <array>
#include <vector>

namespace tarno {

class TDataModule1;

/// Reads what the fitting script reads for a pair: the treatment with its substrate, the
/// model's fixed parameters, the fitted parameters with their bounds, the pool flags and the
/// observed series up to t_max.
///
/// A reader keeps what it has read of each treatment and each model (all but a prepared
/// pair's own bounds), so that a run's plan reads a treatment once for its seven models and a
/// model once for every treatment: make one for the reads of one moment.
class NativeProblemReader
{
public:
    /// Where the fitted parameters' names and bounds come from.
    enum class Bounds {
        Prepared, ///< the pair's cink_varprm rows, as a prepared pair holds them
        Template, ///< cink_varprm_tmpl, the rows a preparation will copy (planning ahead)
    };

    explicit NativeProblemReader(TDataModule1& module) : m_module(module) {}

    /// The problem, or false with the reason in `why` (a value read as a number that is not
    /// one (NumberCheck), no such treatment with a substrate, no observations up to t_max).
    /// Raises DbError for a failing statement.
    bool read(int treatmentId, const QString& model, double tMax, Bounds bounds,
              engine::FitProblem* problem, QString* why);

    /// Every replicate jar's points up to t_max, jar by jar: the first jar is `problem`'s own
    /// series (as read() read it), the others come from the treatment's further columns. One
    /// jar for a treatment of one column. Raises DbError for a failing statement.
    std::vector<engine::JarSeries> jars(int treatmentId, double tMax,
                                        const engine::FitProblem& problem);

    /// The names and bounds of the pair's prepared cink_varprm rows, in no particular order:
    /// all a planned fit needs to know whether the pair's preparation kept its plan. Raises
    /// DbError for a failing statement.
    std::vector<engine::VariableParameter> preparedBounds(int treatmentId, const QString& model);

private:
    /// A treatment as read: why a fit of it cannot be read, or its soil and series.
    struct TreatmentPart
    {
        QString numberProblem;
        bool found = false; ///< with its substrate
        double clay = 0, silt = 0, socSoil = 0, cFom = 0, inkTemp = 0;
        double tMax = 0; ///< the series below holds the observations up to this time
        std::vector<engine::Observation> observations;
    };
    /// A model as read: why a fit of it cannot be read, or its parameters from the template.
    struct ModelPart
    {
        QString numberProblem;
        engine::ParameterList fixedParameters;
        std::vector<engine::VariableParameter> templateParameters;
        std::array<int, 5> poolFlags{};
    };
    const TreatmentPart& treatmentPart(int treatmentId, double tMax);
    const ModelPart& modelPart(const QString& model, int treatmentId);
    /// Reads the union of the model's fixed parameters and the fitted ones of `sql`.
    void readParameters(const QString& sql, int treatmentId, const QString& model,
                        engine::ParameterList* fixed,
                        std::vector<engine::VariableParameter>* variable);

    TDataModule1& m_module;
    QHash<int, TreatmentPart> m_treatments;
    QHash<QString, ModelPart> m_models;
};

/// Whether `planned` fits the parameters named in `prepared`, each within the same bounds,
/// whatever the order of `prepared`.
bool sameParameters(const engine::FitProblem& planned,
                    const std::vector<engine::VariableParameter>& prepared);

} // namespace tarno
