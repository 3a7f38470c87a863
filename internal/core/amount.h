// How large a figure of money or stock the system keeps.
//
// Every amount, price, discount and quantity a request gives, and every
// total computed from them (line and document totals, stock after a
// movement, balances), is finite and at most kMaxAmount in magnitude:
// beyond any shop's figure, and small enough that money compared at 3
// decimals stays exact in the doubles the system computes with. A figure
// outside the range is refused where it enters, before anything is written:
// an infinite total stored once would fail every list that shows it.
//
//     QUELMAR_RETURN_IF_ERROR(CheckAmount("order_total", net));
//       // "order_total 1e+24 is out of range", of kind kErrAmountOutOfRange
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar {

inline constexpr double kMaxAmount = 1e12;

// The kind of every refusal of CheckAmount; endpoints answer it with 400.
inline const ErrorKind kErrAmountOutOfRange{"amount out of range"};

[[nodiscard]] inline bool InAmountRange(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxAmount; }

// OK when `value` is in range; else an error of kind kErrAmountOutOfRange,
// "<name> <value> is out of range", the value as messages print numbers.
[[nodiscard]] Status CheckAmount(std::string_view name, double value);

// A number as messages print it: the shortest digits that read back as the
// same double, in exponent form ("1e+06", "1.5e-05") when the decimal
// exponent is below -4 or 6 and above; "+Inf", "-Inf", "NaN".
std::string MessageNumber(double value);

}  // namespace quelmar
