// The two attendance tasks as the queue holds them: their types, reference
// types, payloads and how a request joins a waiting task of its kind.
//
//   device_manual_sync  reference "device_sync", id = the request's Unix
//                       second; {"start_date", "end_date", "device_id"
//                       only when above 0}
//   rebuild_sessions    reference "session_rebuild", id 0; {"start_date",
//                       "end_date"}
//
// Both are priority 1 with 3 attempts, and both widen: a request made
// while a task of the same kind and reference is pending joins it, the
// range growing to cover both (a sync's device staying when equal and
// becoming every device when not).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::attendance::tasks {

inline constexpr char kDeviceManualSyncTaskType[] = "device_manual_sync";
inline constexpr char kDeviceSyncReferenceType[] = "device_sync";
inline constexpr char kRebuildSessionsTaskType[] = "rebuild_sessions";
inline constexpr char kSessionRebuildReferenceType[] = "session_rebuild";

// Declares the widening of both task types on `queue`.
void DeclareWidenings(taskqueue::Queue& queue);

// Asks for a device sync of the days `start`..`end` ("YYYY-MM-DD"), of one
// device or (none) every time clock, on the caller's write transaction.
[[nodiscard]] Result<taskqueue::Task> EnqueueDeviceSync(db::Conn& tx, taskqueue::Queue& queue, int64_t reference_id,
                                                        const std::string& start, const std::string& end,
                                                        std::optional<int64_t> device_id);
// Asks for a session rebuild of the days `start`..`end`, on the caller's
// write transaction.
[[nodiscard]] Result<taskqueue::Task> EnqueueRebuild(db::Conn& tx, taskqueue::Queue& queue, const std::string& start,
                                                     const std::string& end);

// The days a task covers, read from its payload and cut at today.
struct DayRange {
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;  // at most today
  std::string StartText() const;
  std::string EndText() const;
};

// The payload's dates: each a real day "YYYY-MM-DD" ("invalid start_date
// format: ...", "invalid end_date format: ..."), the start not after the
// end ("start_date cannot be after end_date"). A payload that does not
// read: "failed to unmarshal <what> payload: ...". The device id, when the
// payload names one, goes to `device_id`.
[[nodiscard]] Result<DayRange> ReadRange(std::string_view payload, std::string_view what,
                                         std::optional<int64_t>* device_id = nullptr);

// `range` with its end cut at `today`; nullopt when it starts after today.
[[nodiscard]] std::optional<DayRange> UpToToday(const DayRange& range, std::chrono::year_month_day today);

// Today, the server's local date.
[[nodiscard]] std::chrono::year_month_day LocalToday(const Clock& local_clock);

// "YYYY-MM-DD".
[[nodiscard]] std::string DayText(std::chrono::year_month_day day);

}  // namespace quelmar::attendance::tasks
