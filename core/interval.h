// A 95 % interval as the program stores and shows it: the value a fitted parameter or PHUM
// lies in, from the 2.5 % to the 97.5 % point.
#pragma once

namespace tarno {

struct Interval
{
    double lower = 0;
    double upper = 0;
};

} // namespace tarno
