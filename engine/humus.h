// The fitting script's humification short run (PHUM, MHUM, THUM) and the share of the added
// carbon a fit leaves in the soil.
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <optional>
#include <string>
#include <vector>

namespace tarno::engine {

/// The humification coefficient of the fitting script's short run.
struct Humus
{
    bool falls = false;       ///< the humus content falls in some step: PHUM is empty
    double phumUnrounded = 0; ///< fphum + (1 − fphum)·vphum
    double phum = 0;          ///< rounded to 3 decimals
    double mhum = 0;          ///< rounded to 2 decimals
    double thum = 0;          ///< rounded to 2 decimals
};

/// The 51-point short run over 0.00005 days from the substrate alone with the complete,
/// adapted parameter list `all`, and its humification coefficient; nullopt with `error` set
/// when the simulation fails.
std::optional<Humus> shortRunHumus(const PreparedProblem& p, const ParameterList& all,
                                   std::string* error);

/// shortRunHumus(p, p.checkParameters(x), error) for fitted values `x`, with the same figures,
/// without building the parameter list.
std::optional<Humus> shortRunHumus(const PreparedProblem& p, const std::vector<double>& x,
                                   std::string* error);

/// The share of the added carbon still in the soil at the last observation and at day 365 of the
/// incubation, from the substrate alone with the complete, adapted parameter list `all`. The
/// simulation starts at the first observation, as the fit's does, and both days are on the
/// series' own axis: for a series whose first observation is on day 20, day 365 is 345 days
/// after the start. Empty when day 365 comes before the first observation or the model fails.
std::optional<RetainedCarbon> retainedCarbon(const PreparedProblem& p, const ParameterList& all);

} // namespace tarno::engine
