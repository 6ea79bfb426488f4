// Exact simulation of an inkubation: the start state from the substrate and soil splits, and the
// state at each output time as a matrix exponential of the model's constant rate matrix.
#pragma once

#include "engine/modellibrary.h"

#include <span>
#include <string>
#include <vector>

namespace tarno::engine {

/// One observation of the cumulative CO2-C series.
struct Observation
{
    double time = 0;     ///< days
    double value = 0;    ///< observed cumulative CO2-C; read only when not null
    bool isNull = false; ///< a missing value: no part in the fit, the check run or statistics
};

/// One row of a check run: the observation and the simulated state at its time.
struct SeriesRow
{
    double time = 0;
    double observed = 0; ///< the observation's value (NaN for a null one)
    State state{};       ///< y0 (the predicted cumulative CO2-C) and the pools y1..y5
};

/// The states at `times` (ascending, distinct; the first is the start time, where `start`
/// holds) of a model with rate matrix `a` that stands still up to `tLag` days: the exact
/// solution expm(A·τ)·start, τ being the time since the later of the start and `tLag`.
/// `dimension` is the number of leading states that can change; the others keep their start.
void solveExact(const RateMatrix& a, int dimension, double tLag, const State& start,
                std::span<const double> times, std::span<State> out);

/// A model's parameter values in the order of its record, the first of equally named entries
/// of `list` winning; false (with the missing name in `missing`) when one is missing.
bool gatherValues(const ModelRecord& model, const ParameterList& list, std::vector<double>& out,
                  std::string* missing);

/// The start state of an inkubation (ink_opt_soil): `mfom` by `model`'s substrate split plus,
/// when msoc > 0, the soil carbon by `soilModel`'s split.
State startState(const ModelRecord& model, const double* values, const ModelRecord& soilModel,
                 double mfom, double msoc, double clay, double silt);

/// The check run of the R library's ink_opt_soil for a complete parameter list (already
/// adapted to texture): one row per observation, null ones included (the caller leaves out what
/// should not take part), in ascending time (equal times in their given order), the soil split
/// taken from `soilModel`. Empty with `error` set when a
/// parameter is missing or the model gives a value that is not a number.
std::vector<SeriesRow> checkRun(const ModelRecord& model, const ParameterList& parameters,
                                double temperatureFactor, std::span<const Observation> observations,
                                const ModelRecord& soilModel, double mfom, double msoc, double clay,
                                double silt, std::string* error);

} // namespace tarno::engine
