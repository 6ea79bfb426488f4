// The processors the process may use, by the engine's rule, so that the window, the command line
// and the engine's own pool count alike.
#include "core/cpucount.h"

#include "engine/cpucount.h"

namespace tarno {

int usableCpuCount()
{
    return engine::usableCpuCount();
}

} // namespace tarno
