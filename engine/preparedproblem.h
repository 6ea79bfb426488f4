// A fit problem checked and set up for fast repeated evaluation: the model record, the
// temperature factor, the adapted fixed values, the sorted observations and the soil's start.
#pragma once

#include "engine/fit.h"

#include <optional>
#include <string>
#include <vector>

namespace tarno::engine {

/// A FitProblem that passed every check, with what each residual evaluation needs precomputed.
/// Its evaluation uses scratch space of its own: one thread at a time.
class PreparedProblem
{
public:
    /// The problem set up, or nullopt with the reason in `error` (bad data).
    static std::optional<PreparedProblem> prepare(const FitProblem& problem, std::string* error);

    const FitProblem& problem() const { return m_problem; }
    const ModelRecord& model() const { return *m_model; }
    double temperatureFactor() const { return m_b; }
    /// Simulates with factor `b` in place of the model's own at the treatment's temperature:
    /// a joint fit that estimates the temperature sensitivity sets it before each evaluation.
    void setTemperatureFactor(double b) { m_b = b; }
    int residualCount() const { return static_cast<int>(m_observed.size()); }
    int parameterCount() const { return static_cast<int>(m_lower.size()); }
    /// The non-null observations in ascending time (equal times in their given order).
    const std::vector<Observation>& observations() const { return m_observations; }
    /// Their values, in the same order.
    const std::vector<double>& observed() const { return m_observed; }
    /// The script's start values: (maximum − minimum)/2, not the midpoint.
    const std::vector<double>& start() const { return m_start; }
    const std::vector<double>& lower() const { return m_lower; }
    const std::vector<double>& upper() const { return m_upper; }

    /// The fit's residuals target − y0 at `x` (variable parameters, unadapted, fixed ones
    /// adapted with USDA silt), as ink_opt_soil in mode FIT; false when one is not a number.
    bool residuals(const double* x, const double* target, double* out) const;
    /// The simulated cumulative CO2-C y0 at the observations for `x`, as `residuals` sees it.
    bool predicted(const double* x, double* out) const;
    /// The script's trial evaluation at the start values with the soil split of the library's
    /// seventh model; false with the reason when its result is not a number.
    bool trial(std::string* error) const;
    /// The check run's parameter list for fitted values `x`: fitted first, then the fixed
    /// ones, all adapted to texture with the USDA silt the fit adapts with.
    ParameterList checkParameters(const std::vector<double>& x) const;
    /// The values checkParameters(x) gives the model, in the order of its record, into `values`
    /// (one per record parameter), without building the named list: for the many short runs of
    /// a profile or a posterior.
    void checkValues(const double* x, double* values) const;

private:
    bool simulate(const double* x, const State& soil, double* y0) const;

    FitProblem m_problem;
    const ModelRecord* m_model = nullptr;
    double m_b = 0;
    std::vector<Observation> m_observations;
    std::vector<double> m_observed;
    std::vector<double> m_times;     // distinct observation times
    std::vector<int> m_timeOfRow;    // index into m_times per observation
    std::vector<double> m_constants; // record slot values that are not fitted
    Texture m_texture;               // clay and USDA silt, as the fit and the check run adapt
    std::vector<int> m_sourceOfSlot; // fitted parameter per record slot, or −1
    std::vector<double> m_start, m_lower, m_upper;
    State m_soil{};      // the soil's carbon by the model's own split
    State m_trialSoil{}; // ... by the seventh model's split
    mutable std::vector<double> m_values;
    mutable std::vector<State> m_states;
    mutable std::vector<double> m_y0;
};

} // namespace tarno::engine
