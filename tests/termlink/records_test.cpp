// Reading the clock's bytes: packed time stamps and attendance records.
#include "internal/termlink/records.h"

#include <gtest/gtest.h>

#include "internal/termlink/errors.h"
#include "internal/termlink/packet.h"
#include "tests/support/clock_wire.h"
#include "tests/support/fake_time_clock.h"

namespace quelmar::termlink {
namespace {

using testing::ClockRecord;
using testing::clockwire::PackStamp;

// Checks how bytes from the clock become values: a 32-bit stamp becomes a zoned time, and a set of
// records becomes scan events. The log tests describe a clock's content as FakeClockData, let
// BuildDataSet turn it into the bytes of a data set, and decode those bytes with no connection
// involved. Expected times are compared in stored form, so one string covers date, time and
// offset. A record with a bad user number still gives an event, while an unsupported record size
// fails the whole log.
TEST(DecodeTime, Vectors) {
  struct Case {
    const char* name;
    uint32_t stamp;
    const char* zone;
    const char* want;  // stored form
  };
  // Days count in months of 31, so the packed number is ((year - 2000) * 372 + (month - 1) * 31 +
  // day - 1) * 86400 plus the seconds of the day. For 2024-03-15 08:30:45 that is 9004 * 86400 +
  // 30645 = 777976245. The layout leaves room for dates such as 30 February, and decoding has to
  // carry them into the next month.
  const Case cases[] = {
      {"the worked example", 777976245, "Asia/Karachi", "2024-03-15 08:30:45+05:00"},
      {"the first second", 0, "UTC", "2000-01-01 00:00:00+00:00"},
      {"day 30 of February rolls into March", PackStamp(2024, 2, 30, 10, 0, 0), "UTC", "2024-03-01 10:00:00+00:00"},
      {"day 31 of April rolls into May", PackStamp(2023, 4, 31, 7, 5, 9), "UTC", "2023-05-01 07:05:09+00:00"},
      {"the last second of a day", PackStamp(2024, 3, 15, 23, 59, 59), "Asia/Karachi", "2024-03-15 23:59:59+05:00"},
      {"a time the change to summer time skips: the offset before it", PackStamp(2024, 3, 31, 2, 30, 0),
       "Europe/Berlin", "2024-03-31 03:30:00+02:00"},
      {"a time the change back repeats: the earlier instant", PackStamp(2024, 10, 27, 2, 30, 0), "Europe/Berlin",
       "2024-10-27 02:30:00+02:00"},
      {"after the change back", PackStamp(2024, 10, 27, 3, 30, 0), "Europe/Berlin", "2024-10-27 03:30:00+01:00"},
      {"the largest stamp", 0xFFFFFFFF, "UTC", "2133-08-18 06:28:15+00:00"},
  };
  for (const auto& c : cases) {
    auto zone = Zone::Find(c.zone);
    ASSERT_TRUE(zone.has_value()) << c.zone;
    EXPECT_EQ(FormatStoredTime(decodeTime(c.stamp, *zone)), c.want) << c.name;
  }
  // The low byte comes first: 0x2E5EF9B5 is 777976245, the first vector above.
  const uint8_t wire[4] = {0xB5, 0xF9, 0x5E, 0x2E};
  EXPECT_EQ(GetU32(wire, 0), 777976245u);
  EXPECT_EQ(PackStamp(2024, 3, 15, 8, 30, 45), 777976245u) << "the fake clock packs as the client unpacks";
}

testing::FakeClockData WithRecords(std::vector<ClockRecord> records) {
  testing::FakeClockData d;
  d.records = std::move(records);
  return d;
}

TEST(AttendanceLog, UserNumbers) {
  struct Case {
    std::string number;
    int64_t want_id;
    const char* want_error;  // "" when the record reads
  };
  // NUL bytes are dropped wherever they stand, so a field of 24 NULs reads as empty and 4, NUL, 2
  // reads as 42. That literal is written in two parts because \02 would be one octal escape. A
  // space is not trimmed, and one past the largest int64_t is an error instead of a wrapped
  // number.
  const Case cases[] = {
      {"00042", 42, ""},
      {"1", 1, ""},
      {"-5", -5, ""},
      {"+9", 9, ""},
      {"9223372036854775807", 9223372036854775807, ""},
      {"", 0, R"(invalid user number "" in record 6)"},
      {"12a", 0, R"(invalid user number "12a" in record 7)"},
      {" 7", 0, R"(invalid user number " 7" in record 8)"},
      {std::string(24, '\0'), 0, R"(invalid user number "" in record 9)"},
      {"9223372036854775808", 0, R"(invalid user number "9223372036854775808" in record 10)"},
      {std::string("4\0" "2", 3), 42, ""},
  };
  std::vector<ClockRecord> records;
  for (const auto& c : cases) records.push_back({c.number, 2024, 3, 15, 8, 0, 0});
  const auto set = testing::BuildDataSet(WithRecords(records));
  auto events = decodeAttendanceLog(set, int(records.size()), "clock-1", Zone::Utc());
  ASSERT_TRUE(events.ok()) << events.status().message();
  ASSERT_EQ(events->size(), std::size(cases));
  for (size_t i = 0; i < events->size(); ++i) {
    const ScanEvent& e = (*events)[i];
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(e.DeviceID, "clock-1");
    EXPECT_EQ(e.UserID, cases[i].want_id);
    EXPECT_EQ(e.Error.message(), cases[i].want_error);
    if (!e.Error.ok()) {
      EXPECT_TRUE(e.Error.Is(kErrInvalidUserNumber));
      // The error carries the record's position counted from 1, so the sixth case reports 6.
      EXPECT_EQ(e.Error.CodeOf(kErrInvalidUserNumber), int(i + 1));
    }
    EXPECT_EQ(FormatStoredTime(e.Timestamp), "2024-03-15 08:00:00+00:00") << "a bad number keeps its time";
  }
}

TEST(AttendanceLog, RecordSizes) {
  const std::vector<ClockRecord> two = {{"1", 2024, 3, 15, 8, 0, 0}, {"2", 2024, 3, 15, 9, 0, 0}};
  struct Case {
    const char* name;
    testing::FakeClockData data;
    int total_records;
    size_t want_events;
    const char* want_error;
  };
  auto with = [&](auto change) {
    testing::FakeClockData d = WithRecords(two);
    change(d);
    return d;
  };
  // The record size comes from the set's total divided by the record count: 16 / 2 is 8, 32 / 2 is
  // 16, and 78 / 2 is 39, which falls through to 40-byte records. The usual 84 / 2 gives 42 and
  // lands there too.
  const Case cases[] = {
      {"records x 40 + 4", WithRecords(two), 2, 2, ""},
      {"records x 40", with([](auto& d) { d.total_counts_itself = false; }), 2, 2, ""},
      {"no records counted", WithRecords(two), 0, 0, ""},
      {"8-byte records", with([](auto& d) { d.total_field = 16; }), 2, 0, "sorry but I'm too lazy to implement this"},
      {"16-byte records", with([](auto& d) { d.total_field = 32; }), 2, 0, "sorry but I'm too lazy to implement this"},
      {"any other size reads 40-byte records", with([](auto& d) { d.total_field = 78; }), 2, 2, ""},
      {"a set under 4 bytes", with([](auto& d) { d.raw_set = "ab"; }), 2, 0, ""},
      {"an empty set", with([](auto& d) { d.raw_set = ""; }), 2, 0, ""},
      {"a short tail is ignored", with([](auto& d) { d.raw_set = std::string(4 + 40 + 39, '1'); }), 1, 1, ""},
  };
  for (const auto& c : cases) {
    auto events = decodeAttendanceLog(testing::BuildDataSet(c.data), c.total_records, "", Zone::Utc());
    if (*c.want_error) {
      EXPECT_EQ(events.status().message(), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(events.ok()) << c.name << ": " << events.status().message();
    EXPECT_EQ(events->size(), c.want_events) << c.name;
  }
}

}  // namespace
}  // namespace quelmar::termlink
