// Where the fitting window was declared before it moved to gui/; kept for code that still
// includes it from there.
#pragma once

#include "gui/tform3.h"
