// What a clock holds and how its bytes read: the properties, the punch
// records of the attendance log and the packed time stamps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"

namespace quelmar::termlink {

struct ZKProperties {
  std::string ID;  // the client's deviceID
  bool TCP = false;
  ZonedTime Clock;
  std::string Version;  // byte for byte, NUL bytes included
  int RecordCap = 0;
  int TotalRecords = 0;
  int UserCap = 0;
  int TotalUsers = 0;
  int FingerCap = 0;
  int TotalFingers = 0;
};

// One punch of the attendance log.
struct ScanEvent {
  std::string DeviceID;  // the client's deviceID
  int64_t UserID = 0;    // the number the person is enrolled under; 0 with an Error
  ZonedTime Timestamp;   // in the client's zone
  // A problem with this one record ("invalid user number ..."); OK
  // otherwise. The caller logs and skips such a record.
  Status Error;
};

// The data set that holds the attendance log.
inline constexpr int16_t kAttendanceLog = 13;
inline constexpr size_t kRecordSize = 40;

// A packed local time stamp (every month counted as 31 days) as the wall
// clock time it encodes in `loc`, shown in loc's offset at that instant. A
// day past the end of its month rolls into the next month. A time that a
// change to daylight saving skips takes the offset in force before the
// change; a time that the change back repeats is the earlier instant.
ZonedTime decodeTime(uint32_t stamp, const Zone& loc);

// The records of an attendance-log data set (its u32 total, then 40-byte
// records; a shorter tail is ignored). `total_records` is the clock's
// count: 0 gives no records, and a total that divides by it to 8 or 16 is
// a record layout this client does not read.
Result<std::vector<ScanEvent>> decodeAttendanceLog(std::span<const uint8_t> data, int total_records,
                                                   const std::string& device_id, const Zone& loc);

}  // namespace quelmar::termlink
