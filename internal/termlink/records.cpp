/*
 * Turns the bytes of an attendance-log data set into events. decodeAttendanceLog passes over the
 * leading total, cuts the rest into fixed-size records and has decodeTime unpack each stamp. A
 * record whose number does not parse keeps its place in the result with an Error, so it does not
 * cost the others. Neither function keeps state between calls.
 */
#include "internal/termlink/records.h"

#include <fmt/format.h>

#include "internal/core/quote.h"
#include "internal/core/text.h"
#include "internal/termlink/errors.h"
#include "internal/termlink/packet.h"

namespace quelmar::termlink {

ZonedTime decodeTime(uint32_t t, const Zone& loc) {
  using namespace std::chrono;
  const int second = int(t % 60);
  const int minute = int(t / 60 % 60);
  const int hour = int(t / 3600 % 24);
  // 2678400 is 31 days of 86400 seconds and 32140800 is twelve such months. A stamp of 5270400
  // gives month 2 and day 31 of 2000, which the addition below turns into 2 March.
  const unsigned day = t / 86400 % 31 + 1;
  const unsigned month = t / 2678400 % 12 + 1;
  const int year = int(t / 32140800) + 2000;
  // Days counted from the first of the month roll past its end.
  const sys_days date = sys_days(std::chrono::year(year) / std::chrono::month(month) / 1) + days(day - 1);
  const local_time<TimeNanos> wall(date.time_since_epoch() + hours(hour) + minutes(minute) + seconds(second));
  return loc.At(loc.FromLocal(wall).utc);
}

Result<std::vector<ScanEvent>> decodeAttendanceLog(std::span<const uint8_t> data, int total_records,
                                                   const std::string& device_id, const Zone& loc) {
  std::vector<ScanEvent> events;
  if (data.size() < 4 || total_records == 0) return events;
  // The return above for a zero count also keeps this division defined.
  const int64_t record_size = int64_t(GetU32(data, 0)) / total_records;
  if (record_size == 8 || record_size == 16) return Status::Of(kErrRecordSizeNotSupported);

  const std::span<const uint8_t> records = data.subspan(4);
  const size_t count = records.size() / kRecordSize;
  events.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> r = records.subspan(i * kRecordSize, kRecordSize);
    std::string number;
    for (uint8_t c : r.subspan(2, 24)) {
      // NUL bytes are left out wherever they stand in the field.
      if (c != 0) number += char(c);
    }
    ScanEvent e;
    e.DeviceID = device_id;
    e.Timestamp = decodeTime(GetU32(r, 27), loc);
    if (auto id = ParseInt64(number)) {
      e.UserID = *id;
    } else {
      e.Error = Status::Coded(kErrInvalidUserNumber, int(i + 1),
                              fmt::format("invalid user number {} in record {}", Quote(number), i + 1));
    }
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace quelmar::termlink
