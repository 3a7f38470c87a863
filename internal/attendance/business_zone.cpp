/*
 * Turns the timezone setting into a usable zone, falling back to a default rather than failing.
 */
#include "internal/attendance/business_zone.h"

namespace quelmar::attendance {

BusinessTimezone TimezoneFromSettings(const settings::SettingsReaderRepository& settings) {
  auto zone = settings.Timezone();
  if (zone.ok()) return {zone->empty() ? kDefaultTimezone : *zone, Status::OK()};
  // A missing settings row counts as unset, so unlike other read errors it leaves Error OK.
  if (zone.status().Is(db::kNoRows)) return {kDefaultTimezone, Status::OK()};
  return {kDefaultTimezone, zone.status().Wrap("failed to get timezone from settings")};
}

Zone BusinessZone(const settings::SettingsReaderRepository& settings) {
  return Zone::LoadLocation(TimezoneFromSettings(settings).Name);
}

}  // namespace quelmar::attendance
