// The one selection rule among starts' optima.
#include "engine/multistart.h"

#include <cmath>

namespace tarno::engine {

std::size_t bestStart(const std::vector<double>& rss)
{
    std::size_t best = 0;
    for (std::size_t k = 0; k < rss.size(); ++k) {
        if (std::isnan(rss[k]))
            continue;
        if (std::isnan(rss[best]) || rss[k] < rss[best] * (1 - kStartTieMargin))
            best = k;
    }
    return best;
}

} // namespace tarno::engine
