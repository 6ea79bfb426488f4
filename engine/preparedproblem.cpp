// Checks a fit problem the way the fitting script would stop on it, and evaluates its residuals
// without allocating.
#include "engine/preparedproblem.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace tarno::engine {

namespace {

// Formats with up to ten significant digits, so 0.25 prints as 0.25 and 1/3 as 0.3333333333; used
// for messages only.
std::string number(double v)
{
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

// Writes through `error` without a null test, so callers must pass a valid string; on success the
// string is left as it was.
bool finiteOrSay(double v, const std::string& what, std::string* error)
{
    if (std::isfinite(v))
        return true;
    *error = what + " is not a finite number (" + number(v) + ")";
    return false;
}

} // namespace

// Runs its checks in order and returns nullopt at the first failure with that one message. The
// order matters: the model is needed for the temperature check, and the observations are filtered
// before they are counted and sorted.
std::optional<PreparedProblem> PreparedProblem::prepare(const FitProblem& problem,
                                                        std::string* error)
{
    // A null `error` is redirected to a local string, so every later check can write its message
    // unconditionally.
    std::string scratch;
    if (!error)
        error = &scratch;
    PreparedProblem p;
    p.m_problem = problem;
    p.m_model = findModel(problem.model);
    if (!p.m_model) {
        *error = "unknown model code '" + problem.model + "'";
        return std::nullopt;
    }
    const ModelRecord& model = *p.m_model;
    if (!finiteOrSay(problem.clay, "clay", error) || !finiteOrSay(problem.silt, "silt", error) ||
        !finiteOrSay(problem.socSoil, "soc_soil", error) ||
        !finiteOrSay(problem.cFom, "c_fom", error) ||
        !finiteOrSay(problem.inkTemp, "ink_temp", error))
        return std::nullopt;
    // Must come before the temperature factor is computed, which has no real value above the
    // limit; a temperature equal to the limit passes.
    if (model.temperatureLimit && problem.inkTemp > *model.temperatureLimit) {
        *error = temperatureLimitMessage(model, problem.inkTemp);
        return std::nullopt;
    }
    p.m_b = model.temperature(problem.inkTemp);

    for (const NamedValue& f : problem.fixedParameters)
        if (!finiteOrSay(f.value, "fixed parameter '" + f.name + "'", error))
            return std::nullopt;
    if (problem.variableParameters.empty()) {
        *error = "no parameters to fit for " + problem.model;
        return std::nullopt;
    }
    for (const VariableParameter& v : problem.variableParameters) {
        if (!finiteOrSay(v.minimum, "the minimum of '" + v.name + "'", error) ||
            !finiteOrSay(v.maximum, "the maximum of '" + v.name + "'", error))
            return std::nullopt;
        // Equal bounds pass, which holds the parameter at a single value.
        if (v.minimum > v.maximum) {
            *error = "the range of '" + v.name + "' is empty (minimum " + number(v.minimum) +
                     " > maximum " + number(v.maximum) + ")";
            return std::nullopt;
        }
        p.m_lower.push_back(v.minimum);
        p.m_upper.push_back(v.maximum);
        // The fitting script's start value is half the width of the range.
        p.m_start.push_back((v.maximum - v.minimum) / 2);
    }

    for (const Observation& o : problem.observations) {
        // Skipped before the finite checks, so a null row may carry any time or value.
        if (o.isNull)
            continue;
        if (!finiteOrSay(o.time, "an observation time", error) ||
            !finiteOrSay(o.value, "the observation at day " + number(o.time), error))
            return std::nullopt;
        p.m_observations.push_back(o);
    }
    if (p.m_observations.empty()) {
        *error = "no observations to fit";
        return std::nullopt;
    }
    // Counts the rows left after null ones are dropped; replicates at one time count separately,
    // and as many rows as parameters is enough.
    if (p.m_observations.size() < problem.variableParameters.size()) {
        *error = "fewer observations (" + std::to_string(p.m_observations.size()) +
                 ") than fitted parameters (" + std::to_string(problem.variableParameters.size()) +
                 ")";
        return std::nullopt;
    }
    // Sorting puts equal times side by side, which the grouping below relies on. Rows from here on
    // are in time order, not the problem's order, with replicates kept in their given order.
    std::stable_sort(p.m_observations.begin(), p.m_observations.end(),
                     [](const Observation& l, const Observation& r) { return l.time < r.time; });
    for (const Observation& o : p.m_observations) {
        p.m_observed.push_back(o.value);
        // Each distinct time is simulated once: observation times 0, 7, 7, 14 give m_times 0, 7,
        // 14 and m_timeOfRow 0, 1, 1, 2.
        if (p.m_times.empty() || p.m_times.back() != o.time)
            p.m_times.push_back(o.time);
        p.m_timeOfRow.push_back(static_cast<int>(p.m_times.size()) - 1);
    }

    // The fit adapts only the fixed parameters, and reads the silt by the USDA limit; a fitted
    // parameter of the same name comes first and wins unadapted.
    p.m_texture = {problem.clay, usdaSchluff(problem.clay, problem.silt)};
    const ParameterList fixed = adaptToTexture(model, problem.fixedParameters, p.m_texture);
    for (std::string_view name : model.parameters) {
        int source = -1;
        // Stops at the first fitted parameter of that name; a source of -1 marks a slot filled
        // from the fixed values.
        for (std::size_t j = 0; j < problem.variableParameters.size() && source < 0; ++j)
            if (problem.variableParameters[j].name == name)
                source = static_cast<int>(j);
        double constant = 0;
        if (source < 0) {
            const std::optional<double> v = lookup(fixed, name);
            if (!v) {
                *error =
                    "parameter '" + std::string(name) + "' of " + problem.model + " is missing";
                return std::nullopt;
            }
            constant = *v;
        }
        // Both lists grow by one entry per model parameter, so slot k always matches
        // model.parameters[k]. A fitted slot's constant stays 0 and is not read.
        p.m_sourceOfSlot.push_back(source);
        p.m_constants.push_back(constant);
    }
    // soilStart() leaves the case of no soil carbon to its caller. It gets the silt as stored, not
    // the USDA silt in m_texture. The trial soil uses the split of library model 7 whichever model
    // is fitted.
    if (problem.socSoil > 0) {
        p.m_soil = soilStart(model, problem.clay, problem.silt, problem.socSoil);
        p.m_trialSoil = soilStart(*modelByIndex(7), problem.clay, problem.silt, problem.socSoil);
    }
    // Sized once here so that simulate() can reuse them. Its calls share these buffers even though
    // it is const, so two threads must not evaluate the same object at once.
    p.m_values.resize(p.m_constants.size());
    p.m_states.resize(p.m_times.size());
    p.m_y0.resize(p.m_observed.size());
    return p;
}

// Fills `y0` with one predicted cumulative CO2-C per observation row, in sorted order. On false,
// `y0` may be partly written.
bool PreparedProblem::simulate(const double* x, const State& soil, double* y0) const
{
    for (std::size_t k = 0; k < m_values.size(); ++k)
        m_values[k] = m_sourceOfSlot[k] >= 0 ? x[m_sourceOfSlot[k]] : m_constants[k];
    State start{};
    // substrate() adds to the state, so it must start from zero. The soil's carbon has to be in
    // before rates() is called, because that reads the start state.
    m_model->substrate(m_values.data(), m_problem.cFom, start);
    for (int i = 0; i < 6; ++i)
        start[i] += soil[i];
    RateMatrix a;
    m_model->rates(m_values.data(), m_b, start, a);
    // Slot 0 is the time lag, as every model record lists `t_lag` first.
    solveExact(a, m_model->dimension, m_values[0], start, m_times, m_states);
    for (std::size_t i = 0; i < m_timeOfRow.size(); ++i) {
        y0[i] = m_states[m_timeOfRow[i]][0];
        if (!std::isfinite(y0[i]))
            return false;
    }
    return true;
}

// `target` must follow the sorted row order of m_observed; passing it in lets other data be
// compared with the same simulation. `out` is untouched when the simulation fails.
bool PreparedProblem::residuals(const double* x, const double* target, double* out) const
{
    if (!simulate(x, m_soil, m_y0.data()))
        return false;
    for (std::size_t i = 0; i < m_y0.size(); ++i)
        out[i] = target[i] - m_y0[i];
    return true;
}

bool PreparedProblem::predicted(const double* x, double* out) const
{
    return simulate(x, m_soil, out);
}

// Simulates once at the start values with the trial soil rather than the fit's own, and fails if a
// predicted value is not finite.
bool PreparedProblem::trial(std::string* error) const
{
    if (simulate(m_start.data(), m_trialSoil, m_y0.data()))
        return true;
    if (error)
        *error = "the " + m_problem.model +
                 " model gives a value that is not a number at the start values";
    return false;
}

// Fitted values go first because lookup() takes the first of equal names. The fixed values come
// from the problem unadapted, so each entry is adapted exactly once.
ParameterList PreparedProblem::checkParameters(const std::vector<double>& x) const
{
    ParameterList list;
    for (std::size_t i = 0; i < x.size(); ++i)
        list.push_back({m_problem.variableParameters[i].name, x[i]});
    list.insert(list.end(), m_problem.fixedParameters.begin(), m_problem.fixedParameters.end());
    // The same silt as the fit's: adapted with the stored silt, CENTURY's rates would belong to
    // another soil than the one fitted.
    return adaptToTexture(*m_model, std::move(list), m_texture);
}

// Gives the values by slot, without building a list; `values` needs room for one number per model
// parameter.
void PreparedProblem::checkValues(const double* x, double* values) const
{
    // The fixed values are adapted with the same texture already; a fitted value is adapted
    // here, as checkParameters() adapts every entry.
    for (std::size_t k = 0; k < m_constants.size(); ++k) {
        const int source = m_sourceOfSlot[k];
        values[k] = source >= 0 ? m_model->texture(m_model->parameters[k], x[source], m_texture)
                                : m_constants[k];
    }
}

} // namespace tarno::engine
