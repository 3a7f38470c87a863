// Value checks and number texts of the JSON Schema validator.
#pragma once

#include <string>
#include <string_view>

namespace quelmar::httpkit {

// The "date-time" format: true when `text` reads in one of five layouts:
//   hh:mm:ss
//   hh:mm:ss followed by "Z" or ±hh:mm
//   YYYY-MM-DD
//   YYYY-MM-DDThh:mm:ss followed by "Z" or ±hh:mm   (RFC 3339)
//   the same with fraction digits after the seconds
// Letters are upper case only ("T", "Z"); fields are range-checked (a day
// must exist in its month, seconds 0-59, offsets below 24 hours).
[[nodiscard]] bool IsSchemaDateTime(std::string_view text);

// The "email" format: one address in the RFC 5322 form, either
// local@domain or a display name followed by <local@domain>.
[[nodiscard]] bool IsSchemaEmail(std::string_view text);

// A number as the validator's messages print it: integers plainly, other
// values in the shortest form that reads back the same ("0.01", "12",
// "1500.5"), in exponent form below 1e-6 and from 1e21 ("1e-7", "1e+21").
[[nodiscard]] std::string FormatSchemaNumber(double value);

}  // namespace quelmar::httpkit
