/*
 * Compares FormatShortDuration's text with a table that mixes units: after the largest unit, zero
 * minutes and seconds stay (2h is 2h0m0s), and 61001ms splits into 1m and 1.001s.
 */
#include "internal/core/plain_log.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using namespace std::chrono_literals;

TEST(PlainLog, ShortDurationForms) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "0s"},         {1s, "1s"},           {90s, "1m30s"},    {2h, "2h0m0s"},
      {1500ms, "1.5s"},   {250ms, "250ms"},     {10us, "10µs"},    {1500ns, "1.5µs"},
      {7ns, "7ns"},       {-1s, "-1s"},         {3723s, "1h2m3s"}, {61001ms, "1m1.001s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatShortDuration(d), text) << d.count();
}

}  // namespace
}  // namespace quelmar
