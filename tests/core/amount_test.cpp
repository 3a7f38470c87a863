// The amount range and how a refusal prints its number.
#include "internal/core/amount.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelmar {
namespace {

// Plain digits serve from 0.0001 up to below 1e6 in these cases. At 1e6, or down at 0.00001, the
// exponent form takes over, with at least two digits in the exponent.
TEST(Amount, NumbersPrintAsMessagesPrintThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0, "0"},         {-0.5, "-0.5"},     {123456, "123456"},   {1e6, "1e+06"},
      {1234567, "1.234567e+06"},            {0.0001, "0.0001"},   {0.00001, "1e-05"},
      {1e308, "1e+308"}, {-2.5e13, "-2.5e+13"}, {inf, "+Inf"},    {-inf, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(MessageNumber(value), text) << text;
}

TEST(Amount, TheRangeHoldsItsEnds) {
  // Doubles near 1e12 lie about 0.00012 apart, so 1e12 + 0.001 is a distinct number just past the
  // limit.
  const std::pair<double, const char*> cases[] = {
      {1e12, ""},
      {-1e12, ""},
      {0, ""},
      {1e12 + 0.001, "items.0.qty 1.000000000000001e+12 is out of range"},
      {-1e13, "items.0.qty -1e+13 is out of range"},
      {std::numeric_limits<double>::infinity(), "items.0.qty +Inf is out of range"},
      {std::numeric_limits<double>::quiet_NaN(), "items.0.qty NaN is out of range"},
  };
  for (const auto& [value, message] : cases) {
    Status st = CheckAmount("items.0.qty", value);
    EXPECT_EQ(st.message(), message);
    // The code must be set exactly when the status is not ok, so this also fails if an accepted
    // value carries it.
    EXPECT_EQ(st.Is(kErrAmountOutOfRange), !st.ok());
  }
}

}  // namespace
}  // namespace quelmar
