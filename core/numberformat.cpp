// Rounding for reading: 'g' format with a fixed count of significant digits, in the C locale so
// that a file or a window never depends on the system's decimal separator.
#include "core/numberformat.h"

#include <cmath>

namespace tarno {

QString readableNumber(double value, int digits)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return QStringLiteral("0"); // never "-0"
    return QString::number(value, 'g', digits);
}

QString readableNumber(const std::optional<double>& value, int digits)
{
    return value ? readableNumber(*value, digits) : QString();
}

} // namespace tarno
