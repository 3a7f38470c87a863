// Money and quantities are doubles, rounded halves away from zero.
#pragma once

#include <cmath>

namespace quelmar {

inline double Round3(double x) { return std::round(x * 1000.0) / 1000.0; }
inline double Round2(double x) { return std::round(x * 100.0) / 100.0; }

}  // namespace quelmar
