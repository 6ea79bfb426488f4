// A coverage study of the 95 % intervals, profile likelihood or bootstrap: synthetic series of
// known parameters with noise of constant size or proportional to the value, refitted, and the
// share of intervals that hold the truth. Shared by the engine's test (a lean run) and the native
// bench (the full table).
#pragma once

#include "engine/fit.h"
#include "engine/humus.h"
#include "engine/preparedproblem.h"
#include "engine/referencedata.h"

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarno::test {

/// One case of the study: a model, its true parameters and the shape of the noise.
struct CoverageCase
{
    std::string model;
    std::vector<double> truth;
    bool proportional = false; ///< noise sd 2 % of each value; otherwise 2 % of the largest
};

/// The share of intervals that held the truth, per fitted parameter and for PHUM.
struct CoverageRow
{
    CoverageCase c;
    std::vector<std::string> names; ///< the parameters, then "PHUM"
    std::vector<double> coverage;   ///< in the order of `names`
    int series = 0;
};

/// The cases of the study: CTOOL and CNP, each with noise of constant size and proportional.
inline std::vector<CoverageCase> coverageCases()
{
    return {{"CTOOL", {0.2, 3}, false},
            {"CTOOL", {0.2, 3}, true},
            {"CNP", {0.15, 0.08, 0.1}, false},
            {"CNP", {0.15, 0.08, 0.1}, true}};
}

/// The 95 % interval of fitted parameter `k` (PHUM for −1) that `r` carries, of the method its
/// options chose: the profile likelihood or the bootstrap.
inline std::optional<std::pair<double, double>> interval(const engine::FitResult& r, int k)
{
    if (!r.profile.parameters.empty() || r.profile.phum) {
        const std::optional<engine::ProfileInterval>& i =
            k < 0 ? r.profile.phum : r.profile.parameters[std::size_t(k)];
        return i ? std::optional(std::pair(i->lower, i->upper)) : std::nullopt;
    }
    if (k >= 0 && std::size_t(k) >= r.uncertainty.parameters.size())
        return std::nullopt;
    const std::optional<engine::BootstrapInterval>& i =
        k < 0 ? r.uncertainty.phum : r.uncertainty.parameters[std::size_t(k)];
    return i ? std::optional(std::pair(i->lower, i->upper)) : std::nullopt;
}

/// Fits `series` synthetic series of `c` (14 observations over 56 days, 20 °C, noise 2 %, seeds
/// from `seed`) with `options` and counts the intervals of the method they choose that hold the
/// truth.
inline CoverageRow coverage(const CoverageCase& c, int series, const engine::FitOptions& options,
                            unsigned seed)
{
    using namespace engine;
    const std::vector<double> times = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56};
    FitProblem p = referenceProblem(c.model, 20, 15, 40, 5);
    for (double t : times)
        p.observations.push_back({t, 0, false});
    const std::vector<double> clean = predictAt(p, c.truth);
    // The true PHUM: the short run at the true parameters.
    const std::optional<PreparedProblem> prepared = PreparedProblem::prepare(p, nullptr);
    std::string error;
    const std::optional<Humus> humus =
        shortRunHumus(*prepared, prepared->checkParameters(c.truth), &error);
    const double truePhum = humus && !humus->falls ? humus->phumUnrounded : std::nan("");

    CoverageRow row;
    row.c = c;
    for (const VariableParameter& v : p.variableParameters)
        row.names.push_back(v.name);
    row.names.push_back("PHUM");
    std::vector<int> held(row.names.size(), 0), counted(row.names.size(), 0);
    double largest = 0;
    for (double y : clean)
        largest = std::max(largest, std::fabs(y));
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    for (int s = 0; s < series; ++s) {
        for (std::size_t i = 0; i < clean.size(); ++i)
            p.observations[i].value =
                clean[i] + 0.02 * (c.proportional ? std::fabs(clean[i]) : largest) * noise(rng);
        const FitResult r = fit(p, options);
        if (!r.ok())
            continue;
        ++row.series;
        for (std::size_t k = 0; k < c.truth.size(); ++k)
            if (const std::optional<std::pair<double, double>> i = interval(r, int(k))) {
                ++counted[k];
                held[k] += i->first <= c.truth[k] && c.truth[k] <= i->second;
            }
        if (const std::optional<std::pair<double, double>> i = interval(r, -1);
            i && std::isfinite(truePhum)) {
            ++counted.back();
            held.back() += i->first <= truePhum && truePhum <= i->second;
        }
    }
    for (std::size_t k = 0; k < held.size(); ++k)
        row.coverage.push_back(counted[k] ? double(held[k]) / counted[k] : std::nan(""));
    return row;
}

} // namespace tarno::test
