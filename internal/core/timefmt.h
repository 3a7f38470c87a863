// Every time text the system stores, filters on or answers goes through here.
//
// Stored form:   "2024-05-01 13:04:05.25+05:00" (fraction without trailing
//                zeros, no point when it is zero, offset as ±hh:mm)
// Database form: "2024-05-01 13:04:05" (UTC, what CURRENT_TIMESTAMP writes)
// JSON form:     RFC 3339, "Z" for a zero offset, fraction as stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar {

// Nanoseconds counted in 128 bits: a 64-bit count ends in the year 2262,
// and a time a client sends may lie anywhere in the years 0001 to 9999.
using TimeNanos = std::chrono::duration<__int128, std::nano>;

// An instant together with the offset it is shown in.
struct ZonedTime {
  std::chrono::sys_time<TimeNanos> utc{};
  int offset_seconds = 0;  // east of UTC

  // The wall-clock fields in the offset.
  std::chrono::local_time<TimeNanos> local() const {
    return std::chrono::local_time<TimeNanos>(utc.time_since_epoch() + std::chrono::seconds(offset_seconds));
  }
  // The same instant shown in another offset.
  ZonedTime In(int other_offset_seconds) const { return {utc, other_offset_seconds}; }
  static ZonedTime FromLocal(std::chrono::local_time<TimeNanos> local, int offset_seconds) {
    return {std::chrono::sys_time<TimeNanos>(local.time_since_epoch() - std::chrono::seconds(offset_seconds)),
            offset_seconds};
  }
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// "2024-05-01 13:04:05.25+05:00"
std::string FormatStoredTime(const ZonedTime& t);
// "2024-05-01T13:04:05.25+05:00", or "...Z" for a zero offset.
std::string FormatRfc3339(const ZonedTime& t);
// FormatRfc3339 of `t`, or the zero time "0001-01-01T00:00:00Z" when absent
// (how an unset time has always been answered).
std::string FormatRfc3339OrZero(const std::optional<ZonedTime>& t);
// "2024-05-01"
std::string FormatDate(const ZonedTime& t);
// "2024-05-01 13:04:05": the wall clock of the time's own offset, to the
// second (file downloads).
std::string FormatDateTime(const ZonedTime& t);

// The parsers take the years 0001 to 9999 only (in the text's own offset).
// Reads the stored form, the database form (taken as UTC), or RFC 3339.
Result<ZonedTime> ParseStoredTime(std::string_view text);
// Reads RFC 3339 ("T" or "t", "Z" or "z" or an offset; fraction optional).
Result<ZonedTime> ParseRfc3339(std::string_view text);

// The offset of the machine's local zone at an instant, in seconds.
int LocalOffsetSeconds(std::chrono::sys_seconds at);

// A time zone: the offset in force at each instant. Either a zone of the
// installed zone database, looked up by its IANA name, or the machine's own
// local zone as the C library sees it (which honours TZ, as SQLite's
// 'localtime' does; the zone library's current_zone() reads /etc/localtime
// and ignores it). Cheap to copy; the zone database entries live for the
// whole process.
class Zone {
 public:
  // The zone database's zone of that name, or nullopt when it has none
  // (an empty name included).
  static std::optional<Zone> Find(std::string_view name);
  // The zone of that name, or the machine's local zone when there is none.
  static Zone LoadLocation(std::string_view name);
  static Zone Local();
  static Zone Utc();

  // The offset east of UTC in force at `at`, in seconds.
  int OffsetAt(std::chrono::sys_seconds at) const;
  // `at` shown in this zone's offset at that instant.
  ZonedTime At(std::chrono::sys_time<TimeNanos> at) const;
  // The instant of a wall-clock time of this zone. A time that a forward
  // change skips (a gap) takes the offset in force before the gap; a time
  // that a backward change repeats takes the earlier instant.
  ZonedTime FromLocal(std::chrono::local_time<TimeNanos> local) const;
  // The IANA name, "UTC", or "Local" for the machine's zone.
  std::string Name() const;

 private:
  explicit Zone(const void* tz) : tz_(tz) {}
  const void* tz_;  // a date::time_zone, or nullptr for the machine's zone
};

// Where "now" comes from; tests substitute a fixed clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ZonedTime Now() const = 0;
};

// Current time in UTC: the creation and update stamps of the data layer.
class UtcClock final : public Clock {
 public:
  ZonedTime Now() const override;
};

// Current time in the machine's local zone.
class LocalClock final : public Clock {
 public:
  ZonedTime Now() const override;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(ZonedTime t) : t_(t) {}
  ZonedTime Now() const override { return t_; }
  void Set(ZonedTime t) { t_ = t; }

 private:
  ZonedTime t_;
};

const Clock& SystemUtcClock();
const Clock& SystemLocalClock();

}  // namespace quelmar
