// The built-in engine's check of a fit another engine stored: the same problem evaluated at the
// stored parameters and from the engine's own starts, so that an R-road fit carries the same
// flags, intervals and retained carbon as a built-in one.
#pragma once

#include "engine/fit.h"

#include <QString>
#include <optional>

namespace tarno {

class TDataModule1;

/// Checks stored fits with the built-in engine's options (its starts, interval method and
/// posterior). The quality rows are written under the engine that stored the fit.
class RoadCheck
{
public:
    RoadCheck(TDataModule1& module, const engine::FitOptions& options);

    /// The engine's assessment of the pair's stored parameters (engine::assessAt), or nullopt
    /// with the reason in `why`: the problem cannot be read (bad data), a stored parameter is
    /// missing, or the model fails at the stored values. Raises DbError for a failing statement.
    std::optional<engine::FitResult> assess(int treatmentId, const QString& model, double tMax,
                                            QString* why);

    /// assess(), then the quality rows stored for `engineName` in one transaction; false with
    /// the reason in `why` when there is nothing to store.
    bool check(int treatmentId, const QString& model, double tMax, const QString& engineName,
               QString* why);

private:
    TDataModule1& m_module;
    engine::FitOptions m_options;
};

} // namespace tarno
