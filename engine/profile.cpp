// Placeholder until the profile likelihood lands: no intervals.
#include "engine/profile.h"

namespace tarno::engine {

Profiles profileIntervals(const PreparedProblem&, const std::vector<double>&, double, bool,
                          const FitOptions&)
{
    return {};
}

} // namespace tarno::engine
