// Placeholder until the sampler lands.
#include "engine/posterior.h"

namespace tarno::engine {

Posterior samplePosterior(const PreparedProblem&, const std::vector<double>&, bool,
                          const FitOptions&)
{
    return {};
}

} // namespace tarno::engine
