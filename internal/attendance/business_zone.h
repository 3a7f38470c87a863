// The business time zone: the zone of the settings row, in which punches
// are stored and the time clocks' stamps are read.
#pragma once

#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/settings/repository.h"

namespace quelmar::attendance {

// The zone a business without a readable zone setting works in.
inline constexpr char kDefaultTimezone[] = "Asia/Karachi";

struct BusinessTimezone {
  // The `timezone` of the first settings row; kDefaultTimezone when it is
  // empty, when there is no row, and when it cannot be read.
  std::string Name;
  // Why it could not be read ("failed to get timezone from settings: ..."),
  // OK otherwise; Name is set either way.
  Status Error;
};

// Read through `settings`, which may be bound to the caller's transaction.
[[nodiscard]] BusinessTimezone TimezoneFromSettings(const settings::SettingsReaderRepository& settings);

// The zone of TimezoneFromSettings; a name the zone database does not know
// gives the machine's local zone.
[[nodiscard]] Zone BusinessZone(const settings::SettingsReaderRepository& settings);

}  // namespace quelmar::attendance
