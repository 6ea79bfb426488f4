// R discovery moved to the fitting layer, where the command line reaches it too; the main
// window and its tests still include it under this name.
#pragma once

#include "fitting/r/rlocator.h"
