// Storage of the main window's shared values.
#include "core/appcontext.h"

namespace tarno {

MainValues& mainValues()
{
    static MainValues values;
    return values;
}

} // namespace tarno
