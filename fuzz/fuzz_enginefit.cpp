// Fuzz target: bytes made into a fit problem of one of the seven models (treatment, bounds,
// observations and the iteration limit, each clamped to a range a database could hold) and
// fitted once, from the script's start.
#include "engine/fit.h"
#include "engine/referencedata.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarno::engine;

namespace {

/// A broken rule is a finding: abort, so that libFuzzer keeps the input.
void require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_enginefit: %s\n", rule);
        std::abort();
    }
}

/// Mostly an ordinary number in [lo, hi]; now and then 0, a bound, or one that is not finite,
/// which the engine must refuse rather than fit.
double number(FuzzedDataProvider& in, double lo, double hi)
{
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
        return 0;
    case 1:
        return lo;
    case 2:
        return hi;
    case 3:
        return in.ConsumeBool() ? NAN : INFINITY;
    default:
        return in.ConsumeFloatingPointInRange(lo, hi);
    }
}

/// The problem an input makes, for reading a finding: run the target on one input with
/// FUZZ_ENGINEFIT_PRINT set.
void print(const FitProblem& p, const FitOptions& o)
{
    std::fprintf(stderr, "%s at %g °C, clay %g, silt %g, soc %g, c_fom %g\n", p.model.c_str(),
                 p.inkTemp, p.clay, p.silt, p.socSoil, p.cFom);
    for (const VariableParameter& v : p.variableParameters)
        std::fprintf(stderr, "  %s in [%g, %g]\n", v.name.c_str(), v.minimum, v.maximum);
    for (const Observation& obs : p.observations)
        std::fprintf(stderr, "  day %g: %g%s\n", obs.time, obs.value, obs.isNull ? " (null)" : "");
    std::fprintf(stderr, "  polish %d, maxiter %d\n", int(o.polish), o.maxIterations);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::array<const char*, 7> models = {"ICBM",  "YASSO",   "CCB", "CTOOL",
                                                      "ROTHC", "CENTURY", "CNP"};
    FuzzedDataProvider in(data, size);
    const std::string model = models[in.ConsumeIntegralInRange<std::size_t>(0, models.size() - 1)];
    const double temperature = number(in, -10, 60);
    const double clay = number(in, 0, 100);
    const double silt = number(in, 0, 100);
    FitProblem p =
        referenceProblem(model, temperature, clay, silt, number(in, 0, 50), number(in, 0, 1000));
    for (VariableParameter& v : p.variableParameters) {
        if (in.ConsumeBool())
            continue;
        // A range moved or narrowed, down to a single value or an empty one.
        const double a = number(in, 0, 2 * v.maximum + 1);
        const double b = in.ConsumeBool() ? a : number(in, 0, 2 * v.maximum + 1);
        v.minimum = a;
        v.maximum = b;
    }
    const int count = in.ConsumeIntegralInRange(0, 20);
    for (int i = 0; i < count; ++i) {
        Observation o;
        o.time = in.ConsumeBool() ? double(in.ConsumeIntegralInRange(0, 60)) : number(in, -1, 400);
        o.value = number(in, -100, 1000);
        o.isNull = in.ConsumeIntegralInRange(0, 7) == 0;
        p.observations.push_back(o);
    }

    // One fit from the script's start, without further starts, intervals or posterior draws:
    // the search runs a thousand inputs a second only when an input costs a millisecond, and
    // every other part of a default fit repeats this one (the starts, the refits) or works on
    // its result. Tests of the engine cover those on known problems.
    FitOptions options;
    options.starts = 0;
    options.intervals = IntervalMethod::None;
    options.bootstrap = 0;
    options.mcmcSamples = 0;
    options.polish = in.ConsumeBool();
    options.maxIterations = in.ConsumeIntegralInRange(1, 60);

    if (std::getenv("FUZZ_ENGINEFIT_PRINT"))
        print(p, options);
    const FitResult r = fit(p, options);
    if (!r.ok()) {
        require(!r.message.empty(), "a fit was refused without a reason");
        return 0;
    }
    require(r.parameters.size() == p.variableParameters.size(), "a parameter is missing");
    for (std::size_t k = 0; k < r.parameters.size(); ++k) {
        const double x = r.parameters[k].value;
        require(std::isfinite(x), "a fitted parameter is not a number");
        require(x >= p.variableParameters[k].minimum && x <= p.variableParameters[k].maximum,
                "a fitted parameter left its bounds");
    }
    require(std::isfinite(r.summary.finalCost) && r.summary.finalCost >= 0,
            "the final cost is not a number");
    require(!(r.flags.conditionNumber < 1 - 1e-9), "a condition number below 1");
    return 0;
}
