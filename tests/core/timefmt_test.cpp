/*
 * Checks how time texts become ZonedTime values and go back to text, in the stored form with a
 * blank and a numeric offset, and in RFC 3339 with T and Z. Parsing yields a result that must be
 * ok before it is dereferenced; formatting uses the offset the value carries, and In(0) moves it
 * to UTC first. The zone tests go from a wall-clock time through Zone to such a value. One of them
 * changes the process-wide TZ variable and has to put it back.
 */
#include "internal/core/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quelmar {
namespace {

// One time in both forms. With offset zero they differ at the end too: +00:00 when stored, Z in
// RFC 3339.
struct FormatCase {
  const char* stored;
  const char* rfc3339;
};

TEST(TimeFormat, StoredAndRfc3339RoundTrip) {
  const FormatCase cases[] = {
      {"2024-05-01 13:04:05+00:00", "2024-05-01T13:04:05Z"},
      {"2024-05-01 13:04:05.25+05:00", "2024-05-01T13:04:05.25+05:00"},
      {"2024-05-01 13:04:05.123456789-03:30", "2024-05-01T13:04:05.123456789-03:30"},
      {"1999-12-31 23:59:59.1+00:00", "1999-12-31T23:59:59.1Z"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseStoredTime(c.stored);
    ASSERT_TRUE(parsed.ok()) << c.stored << ": " << parsed.status().message();
    // The fraction comes back without padding: .25 stays .25 and does not grow to nine digits.
    EXPECT_EQ(FormatStoredTime(*parsed), c.stored);
    EXPECT_EQ(FormatRfc3339(*parsed), c.rfc3339);
    auto again = ParseRfc3339(c.rfc3339);
    ASSERT_TRUE(again.ok()) << c.rfc3339;
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(TimeFormat, DatabaseDefaultFormIsUtc) {
  // A text without an offset is read as UTC, and a date alone as its midnight.
  auto t = ParseStoredTime("2024-05-01 13:04:05");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatStoredTime(*t), "2024-05-01 13:04:05+00:00");
  auto day = ParseStoredTime("2024-05-01");
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(FormatStoredTime(*day), "2024-05-01 00:00:00+00:00");
}

TEST(TimeFormat, RefusesMalformedTexts) {
  for (const char* bad : {"", "2024-5-01 13:04:05", "2024-02-30 10:00:00", "2024-05-01 24:00:00",
                          "2024-05-01T13:04:05", "2024-05-01 13:04:05.+00:00", "2024-05-01 13:04:05+0500",
                          "2024-05-01 13:04:05.1234567890Z"}) {
    EXPECT_FALSE(ParseStoredTime(bad).ok() && ParseRfc3339(bad).ok()) << bad;
  }
  // The blank belongs to the stored form; RFC 3339 parsing insists on the T even when the rest is
  // well formed.
  EXPECT_FALSE(ParseRfc3339("2024-05-01 13:04:05Z").ok());
}

TEST(TimeFormat, OffsetChangesTheWallClockNotTheInstant) {
  auto t = ParseRfc3339("2024-01-01T00:30:00+05:00");
  ASSERT_TRUE(t.ok());
  // 00:30 at +05:00 is 19:30 UTC on the day before, so the date printed depends on the offset the
  // value carries.
  EXPECT_EQ(FormatStoredTime(t->In(0)), "2023-12-31 19:30:00+00:00");
  EXPECT_EQ(FormatDate(*t), "2024-01-01");
  EXPECT_EQ(FormatDate(t->In(0)), "2023-12-31");
}

TEST(TimeFormat, TakesTheYearsOneTo9999AndComparesThemInOrder) {
  // Outside those years a text is refused, in its own offset.
  for (const char* bad : {"0000-12-31T23:59:59Z", "0000-01-01T00:00:00+05:00", "0000-06-15 10:00:00"}) {
    // Both parsers have to refuse: a single success makes the condition true and fails the case.
    EXPECT_FALSE(ParseRfc3339(bad).ok() || ParseStoredTime(bad).ok()) << bad;
  }
  // Inside, each one reads back and sorts as the calendar does, including
  // past 2262, where a 64-bit nanosecond count would overflow.
  const char* ordered[] = {"0001-01-01T00:00:00Z",           "1677-09-21T00:12:43.145224191Z",
                           "1970-01-01T00:00:00Z",           "2262-04-11T23:47:16.854775807Z",
                           "2262-04-11T23:47:16.854775808Z", "2263-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999999Z"};
  std::optional<ZonedTime> previous;
  for (const char* text : ordered) {
    auto t = ParseRfc3339(text);
    ASSERT_TRUE(t.ok()) << text;
    EXPECT_EQ(FormatRfc3339(*t), text);
    if (previous) {
      // The two texts of 2262 are one nanosecond apart, on either side of the largest signed
      // 64-bit count from 1970, so a wrapped value would break the order here.
      EXPECT_LT(previous->utc, t->utc) << text;
    }
    previous = *t;
  }
  // The last day of 9999 in an offset west of UTC is a later instant than
  // any text can name in UTC; it is shown as the last one there.
  auto late = ParseRfc3339("9999-12-31T23:00:00-05:00");
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(FormatRfc3339(*late), "9999-12-31T23:00:00-05:00");
  EXPECT_EQ(FormatStoredTime(late->In(0)), "9999-12-31 23:59:59.999999999+00:00");
  auto early = ParseRfc3339("0001-01-01T00:00:00+05:00");
  ASSERT_TRUE(early.ok());
  // The lower end is not held back in the same way: the instant falls in year 0000 and is printed
  // so, although parsing refuses that year.
  EXPECT_EQ(FormatStoredTime(early->In(0)), "0000-12-31 19:00:00+00:00");
}


// A wall-clock time of a zone, to the second.
std::chrono::local_time<TimeNanos> Wall(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  // The days are counted as local days, so no offset enters here; FromLocal applies the zone's
  // own.
  return local_time<TimeNanos>(local_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) + minutes(mi) +
                               seconds(s));
}

struct ZoneCase {
  const char* zone;
  std::chrono::local_time<TimeNanos> wall;
  const char* stored;  // the instant chosen, in its own offset
};

TEST(TimeZone, WallClockTimesBecomeInstantsEvenAcrossChanges) {
  const ZoneCase cases[] = {
      {"Asia/Karachi", Wall(2024, 3, 15, 8, 30, 45), "2024-03-15 08:30:45+05:00"},
      {"UTC", Wall(2024, 3, 15, 8, 30, 45), "2024-03-15 08:30:45+00:00"},
      // New York skips 02:00-03:00 on 10 March 2024: the offset before the gap.
      {"America/New_York", Wall(2024, 3, 10, 2, 30, 0), "2024-03-10 02:30:00-05:00"},
      {"America/New_York", Wall(2024, 3, 10, 3, 30, 0), "2024-03-10 03:30:00-04:00"},
      // and repeats 01:00-02:00 on 3 November 2024: the earlier instant.
      {"America/New_York", Wall(2024, 11, 3, 1, 30, 0), "2024-11-03 01:30:00-04:00"},
      {"America/New_York", Wall(2024, 11, 3, 2, 30, 0), "2024-11-03 02:30:00-05:00"},
  };
  for (const auto& c : cases) {
    std::optional<Zone> zone = Zone::Find(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(zone->Name(), c.zone);
    // The printed offset shows which side of a change was taken. On 10 March, 02:30-05:00 and
    // 03:30-04:00 are both 07:30 UTC and differ only in the offset kept.
    EXPECT_EQ(FormatStoredTime(zone->FromLocal(c.wall)), c.stored) << c.zone;
  }
}

TEST(TimeZone, UnknownNamesFallBackToTheMachinesZoneWhichHonoursTz) {
  EXPECT_FALSE(Zone::Find("Mars/Olympus"));
  EXPECT_FALSE(Zone::Find(""));
  // Find reports an unknown name by an empty result, while LoadLocation still returns a usable
  // zone, named Local.
  EXPECT_EQ(Zone::LoadLocation("Mars/Olympus").Name(), "Local");
  EXPECT_EQ(Zone::LoadLocation("Asia/Karachi").Name(), "Asia/Karachi");

  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv; afterwards old only
  // tells whether TZ was set.
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  ZonedTime t = Zone::Local().At(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1));
  EXPECT_EQ(t.offset_seconds, 9 * 3600);
  // An unset TZ differs from an empty one, so each case is restored in its own way for the tests
  // that run later in this process.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quelmar
