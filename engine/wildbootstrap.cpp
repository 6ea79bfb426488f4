// The wild bootstrap of a single fit's intervals.
#include "engine/wildbootstrap.h"

#include "engine/bootstrapinterval.h"
#include "engine/humus.h"
#include "engine/identifiability.h"
#include "engine/levmar.h"

#include <cmath>
#include <random>
#include <sstream>

namespace tarno::engine {

// A wild bootstrap (Wu 1986; Davison & Hinkley 1997, 6.2.6): each replicate keeps every
// residual at its own observation and flips its sign at random (Rademacher weights), so that
// noise that grows with the cumulative CO2 stays large where it is large. Resampling residuals
// across observations instead spreads the late, large errors over the early points and the
// intervals of the parameters that the early points fix become too wide, those of the others
// too narrow. The residuals are divided by 1 − h_ii (HC3, MacKinnon & White 1985) so that their
// size estimates the noise rather than the smaller spread left after the fit pulled the curve
// towards high-leverage points, and by √((m − p)/m) for the degrees of freedom the fit used up
// (as HC1 does): with a dozen observations and proportional noise, the leverage correction alone
// left the interval of CTOOL's fhum covering 0.89 in simulation, this one 0.92 (the bench's
// coverage table).
void wildBootstrap(FitResult& r, const PreparedProblem& p, const std::vector<double>& x,
                   const FitOptions& options)
{
    const int m = p.residualCount();
    const int n = p.parameterCount();
    std::vector<double> fitted(m);
    p.predicted(x.data(), fitted.data());
    const std::vector<double> h = leverages(p, x);
    std::vector<double> e(m);
    const double dfScale = m > n ? std::sqrt(double(m) / double(m - n)) : 1.0;
    for (int i = 0; i < m; ++i) {
        const double raw = p.observed()[i] - fitted[i];
        e[i] = (h[i] < 1 - 1e-8 ? raw / (1 - h[i]) : raw) * dfScale;
    }

    Uncertainty& u = r.uncertainty;
    u.replicates = options.bootstrap;
    std::vector<std::vector<double>> values(n);
    std::vector<double> phums;
    std::vector<double> target(m);
    const ResidualFunction residuals = [&](const double* x, double* out) {
        return p.residuals(x, target.data(), out);
    };
    std::mt19937_64 rng(options.bootstrapSeed);
    std::string error;
    for (int b = 0; b < options.bootstrap; ++b) {
        for (int i = 0; i < m; ++i)
            target[i] = fitted[i] + ((rng() >> 63) ? e[i] : -e[i]);
        LevMarRun refit = levenbergMarquardt(residuals, m, x, p.lower(), p.upper(), options);
        if (options.polish && !refit.modelFailed)
            refit = polishOnBox(residuals, m, refit, p.lower(), p.upper(), options);
        if (refit.modelFailed) {
            ++u.failed;
            continue;
        }
        for (int k = 0; k < n; ++k)
            values[k].push_back(refit.x[k]);
        const std::optional<Humus> h = shortRunHumus(p, refit.x, &error);
        if (h && !h->falls && std::isfinite(h->phumUnrounded))
            phums.push_back(h->phumUnrounded);
    }
    const double level = expandedLevel(m - n);
    for (int k = 0; k < n; ++k)
        u.parameters.push_back(bootstrapInterval(values[k], level));
    // No interval for a PHUM that the fit itself leaves empty.
    if (r.phum)
        u.phum = bootstrapInterval(phums, level);
    std::ostringstream line;
    line << "bootstrap: " << options.bootstrap << " refits";
    if (u.failed)
        line << ", " << u.failed << " failed";
    if (u.phum)
        line << ", PHUM 95 % interval " << u.phum->lower << " .. " << u.phum->upper;
    r.log += line.str() + "\n";
}

} // namespace tarno::engine
