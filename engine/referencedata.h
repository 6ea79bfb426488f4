// The template database's parameter rows of the seven models, for tools and tests that fit
// without an experiment database (benchmarks, the engine's own tests).
#pragma once

#include "engine/fit.h"

#include <string_view>
#include <vector>

namespace tarno::engine {

/// The cink_fixprm rows of `model` in table order, as stored (not adapted); empty for an
/// unknown code.
ParameterList referenceFixedParameters(std::string_view model);

/// The cink_varprm_tmpl rows of `model` (name and bounds) in table order; empty for an unknown
/// code.
std::vector<VariableParameter> referenceVariableParameters(std::string_view model);

/// A problem of `model` with the reference parameters and pool flags and the given treatment,
/// without observations.
FitProblem referenceProblem(std::string_view model, double inkTemp, double clay, double silt,
                            double socSoil, double cFom = 100);

} // namespace tarno::engine
