// The texts of a Levenberg–Marquardt run's end, in nls.lm's words and in exact conditions.
#include "engine/termination.h"

#include <algorithm>
#include <cstdio>

namespace tarno::engine {

namespace {

// `pattern` must hold exactly one conversion, for a double. Text beyond 159 characters is cut off,
// not overrun, so a longer pattern needs a larger buffer.
std::string format(const char* pattern, double value)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

} // namespace

// The codes 0 to 8 map one to one; -1 and any other value fall to MaxIterations. conditionOf and
// minpackMessage switch over the same codes with the same fallback, so a new code has to be added
// to all three.
Termination terminationOf(int info)
{
    switch (info) {
    case 0:
        return Termination::ImproperInput;
    case 1:
        return Termination::FunctionTolerance;
    case 2:
        return Termination::ParameterTolerance;
    case 3:
        return Termination::FunctionAndParameterTolerance;
    case 4:
        return Termination::GradientTolerance;
    case 5:
        return Termination::MaxFunctionEvaluations;
    case 6:
        return Termination::FunctionToleranceTooSmall;
    case 7:
        return Termination::ParameterToleranceTooSmall;
    case 8:
        return Termination::GradientToleranceTooSmall;
    default:
        return Termination::MaxIterations;
    }
}

// Words the condition with the run's own numbers, where minpackMessage names only the tolerance.
// `maxfev` is passed in because it is the limit the run was under, whatever the options say.
std::string conditionOf(int info, const FitOptions& o, int maxfev)
{
    // Built ahead of the switch because several cases share them. %g keeps six significant digits,
    // so a tolerance of 1.490116e-8 reads "ftol = 1.49012e-08".
    const std::string ftol = format("ftol = %g", o.functionTolerance);
    const std::string ptol = format("ptol = %g", o.parameterTolerance);
    switch (info) {
    case 0:
        return "improper input: no parameters, fewer residuals than parameters, a negative "
               "tolerance, maxfev <= 0 or factor <= 0";
    case 1:
        return "the actual and the predicted relative reduction of the sum of squares are both "
               "at most " +
               ftol;
    case 2:
        return "the relative distance between two consecutive scaled iterates is at most " + ptol;
    // Code 3 means that the conditions of codes 1 and 2 hold together, so its text joins both and
    // names both tolerances.
    case 3:
        return "the actual and the predicted relative reduction of the sum of squares are both "
               "at most " +
               ftol +
               ", and the relative distance between two consecutive scaled iterates is "
               "at most " +
               ptol;
    case 4:
        return format("the cosine of the angle between the residuals and every Jacobian column "
                      "is at most gtol = %g in absolute value",
                      o.gradientTolerance);
    case 5:
        return "the model was evaluated maxfev = " + std::to_string(maxfev) + " times";
    case 6:
        return ftol + " is too small: no further reduction of the sum of squares is possible";
    case 7:
        return ptol + " is too small: no further improvement of the parameters is possible";
    case 8:
        return format("gtol = %g is too small: the residuals are orthogonal to the Jacobian's "
                      "columns to machine precision",
                      o.gradientTolerance);
    default:
        // The text names at most 1024 iterations: maxIterations = 5000 reads "maxiter = 1024",
        // while 50 stays 50.
        return "maxiter = " + std::to_string(std::min(o.maxIterations, 1024)) +
               " iterations were reached";
    }
}

// Only codes 1 to 4, where a tolerance test was met, count as converged. Running into an
// evaluation or iteration limit does not, nor do codes 6 to 8, where a tolerance is too small for
// further progress, nor improper input.
bool FitSummary::isConverged() const
{
    return termination == Termination::FunctionTolerance ||
           termination == Termination::ParameterTolerance ||
           termination == Termination::FunctionAndParameterTolerance ||
           termination == Termination::GradientTolerance;
}

// The wording, with its `ftol' style of quoting, is that of nls.lm, so an edit here makes the text
// differ from what R prints for the same code.
std::string minpackMessage(int info, int maxfev, int maxiter)
{
    switch (info) {
    case 1:
        return "Relative error in the sum of squares is at most `ftol'.";
    case 2:
        return "Relative error between `par' and the solution is at most `ptol'.";
    case 3:
        return "Conditions for `info = 1' and `info = 2' both hold.";
    case 4:
        return "The cosine of the angle between `fvec' and any column of the Jacobian is at most "
               "`gtol' in absolute value.";
    case 5:
        return "Number of calls to `fcn' has reached or exceeded `maxfev' == " +
               std::to_string(maxfev) + ".";
    case 6:
        return "`ftol' is too small. No further reduction in the sum of squares is possible.";
    case 7:
        return "`ptol' is too small. No further improvement in the approximate solution `par' is "
               "possible.";
    case 8:
        return "`gtol' is too small. `fvec' is orthogonal to the columns of the Jacobian to "
               "machine precision.";
    case 0:
        return "Improper input parameters.";
    default:
        // Reached by -1 and by every code outside 0 to 8. `maxiter` is printed as given, without
        // the cap of 1024 that conditionOf applies, so the two texts agree only if the caller
        // passes the capped number.
        return "Number of iterations has reached `maxiter' == " + std::to_string(maxiter) + ".";
    }
}

} // namespace tarno::engine
