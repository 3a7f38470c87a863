/*
 * Writes the payloads of the two attendance tasks and reads them back as day ranges. The enqueue
 * functions and ReadRange share the key names start_date, end_date and device_id, and
 * DeclareWidenings names the first two to the queue, so a key has to be renamed in all of them
 * together. A handler first calls ReadRange, then UpToToday with the date from LocalToday.
 */
#include "internal/attendance/tasks/payload.h"

#include <fmt/format.h>

#include "internal/attendance/rules.h"
#include "internal/core/quote.h"
#include "internal/httpkit/json_body.h"

namespace quelmar::attendance::tasks {
namespace {

constexpr int64_t kPriority = 1;
constexpr int64_t kAttempts = 3;

// The key only serves the message, telling which of the two dates was wrong. An empty text is no
// day either and ends in the same error.
Result<std::chrono::year_month_day> ReadDay(const std::string& text, std::string_view key) {
  auto day = ParseDay(text);
  if (!day) {
    return Status::Error(fmt::format("invalid {} format: {} is not a day of the calendar written YYYY-MM-DD", key,
                                     Quote(text)));
  }
  return *day;
}

}  // namespace

void DeclareWidenings(taskqueue::Queue& queue) {
  queue.DeclareWidening(kDeviceManualSyncTaskType, {"start_date", "end_date"});
  queue.DeclareWidening(kRebuildSessionsTaskType, {"start_date", "end_date"});
}

// The dates are passed on unchecked; ReadRange rejects bad ones when the task's payload is read.
Result<taskqueue::Task> EnqueueDeviceSync(db::Conn& tx, taskqueue::Queue& queue, int64_t reference_id,
                                          const std::string& start, const std::string& end,
                                          std::optional<int64_t> device_id) {
  taskqueue::Payload payload{{"start_date", start}, {"end_date", end}};
  // An id of 0 or below counts as no device: the key is left out, so 0 and nullopt give the same
  // payload.
  if (device_id && *device_id > 0) payload["device_id"] = *device_id;
  return queue.EnqueueWidening(tx, kDeviceManualSyncTaskType, kDeviceSyncReferenceType, reference_id,
                               {.priority = kPriority, .max_retries = kAttempts, .payload = std::move(payload)});
}

Result<taskqueue::Task> EnqueueRebuild(db::Conn& tx, taskqueue::Queue& queue, const std::string& start,
                                       const std::string& end) {
  // With the fixed reference id 0 all rebuild requests carry one reference, which lets a later one
  // join the task still waiting.
  return queue.EnqueueWidening(tx, kRebuildSessionsTaskType, kSessionRebuildReferenceType, 0,
                               {.priority = kPriority,
                                .max_retries = kAttempts,
                                .payload = taskqueue::Payload{{"start_date", start}, {"end_date", end}}});
}

std::string DayText(std::chrono::year_month_day day) {
  // The zero padding matters: 5 March 2024 must give "2024-03-05", the exact form ParseDay
  // accepts.
  return fmt::format("{:04d}-{:02d}-{:02d}", int(day.year()), unsigned(day.month()), unsigned(day.day()));
}

std::string DayRange::StartText() const { return DayText(start); }
std::string DayRange::EndText() const { return DayText(end); }

Result<DayRange> ReadRange(std::string_view payload, std::string_view what, std::optional<int64_t>* device_id) {
  std::string start, end;
  std::optional<int64_t> device;
  Status read = httpkit::ReadJsonBody(payload, [&](httpkit::JsonReader& r) {
    r.Read("start_date", start).Read("end_date", end).Read("device_id", device);
  });
  if (!read.ok()) return read.Wrap(fmt::format("failed to unmarshal {} payload", what));
  auto first = ReadDay(start, "start_date");
  if (!first.ok()) return first.status();
  auto last = ReadDay(end, "end_date");
  if (!last.ok()) return last.status();
  // Equal dates pass and make a range of one day.
  if (std::chrono::sys_days(*first) > std::chrono::sys_days(*last)) {
    return Status::Error("start_date cannot be after end_date");
  }
  // Set only after all checks have passed, so a failed read leaves the caller's value alone. On
  // success it is overwritten even when the payload names no device.
  if (device_id != nullptr) *device_id = device;
  return DayRange{*first, *last};
}

// With today 10 May, 1 to 31 May becomes 1 to 10 May, 10 to 12 May becomes the single day 10 May,
// and a range from 11 May gives nullopt.
std::optional<DayRange> UpToToday(const DayRange& range, std::chrono::year_month_day today) {
  if (std::chrono::sys_days(range.start) > std::chrono::sys_days(today)) return std::nullopt;
  DayRange cut = range;
  if (std::chrono::sys_days(cut.end) > std::chrono::sys_days(today)) cut.end = today;
  return cut;
}

std::chrono::year_month_day LocalToday(const Clock& local_clock) {
  // Only the clock's instant counts; the date comes from the server's zone, whatever offset the
  // clock reports. Flooring to days then drops the time of day, so 23:59 still belongs to the day
  // that is ending.
  const auto local = Zone::Local().At(local_clock.Now().utc).local();
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(local));
}

}  // namespace quelmar::attendance::tasks
