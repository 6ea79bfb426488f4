// Reading one pair's fitting problem for the native engine from the experiment database, with
// the statements and the selection of the fitting script.
#pragma once

#include "engine/fit.h"

#include <QString>

namespace tarno {

class TDataModule1;

/// Reads what the fitting script reads for a pair: the treatment with its substrate, the
/// model's fixed parameters, the fitted parameters with their bounds, the pool flags and the
/// observed series up to t_max.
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

    /// The names and bounds of the pair's prepared cink_varprm rows, in no particular order:
    /// all a planned fit needs to know whether the pair's preparation kept its plan. Raises
    /// DbError for a failing statement.
    std::vector<engine::VariableParameter> preparedBounds(int treatmentId, const QString& model);

private:
    TDataModule1& m_module;
};

/// Whether `planned` fits the parameters named in `prepared`, each within the same bounds,
/// whatever the order of `prepared`.
bool sameParameters(const engine::FitProblem& planned,
                    const std::vector<engine::VariableParameter>& prepared);

} // namespace tarno
