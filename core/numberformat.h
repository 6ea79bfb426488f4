// How the windows, the report and the table output round numbers for reading; the database and
// the exports keep every digit.
#pragma once

#include <QString>
#include <optional>

namespace tarno {

/// The significant digits a number is shown with for reading.
inline constexpr int kReadableDigits = 4;

/// `value` rounded to `digits` significant digits, without trailing zeros ("0.6039", "1234",
/// "2.5e-05"); an empty text for a value that is not a finite number.
QString readableNumber(double value, int digits = kReadableDigits);

/// As above; an empty text for no value.
QString readableNumber(const std::optional<double>& value, int digits = kReadableDigits);

} // namespace tarno
