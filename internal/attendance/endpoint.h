// Request records of the attendance routes and their endpoints. Every
// refusal a client can mend answers 400 (404, 409) with a list of one text;
// every other failure is a server error whose text names the route's work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/attendance/device_service.h"
#include "internal/attendance/repository.h"
#include "internal/attendance/service.h"
#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::attendance {

inline constexpr char kCheckInSource[] = "manual/ui";
// The longest notes a check-in takes, in bytes.
inline constexpr size_t kMaxNotesBytes = 500;

// POST /attendance/check-in. The notes are checked and stored nowhere.
struct CheckInRequest {
  int64_t UserID = 0;
  ZonedTime Time;  // never filled by the decoder: the punch is now
  std::string Source;
  std::optional<std::string> Notes;
};

struct GetActiveSessionsRequest {};

// GET /attendance/events: the filter and its page.
struct GetAttendanceEventsRequest : AttendanceEventFilter {
  httpkit::Pagination Pagination;
};
// GET /attendance/daily-summary and /attendance/monthly-summary.
struct GetDailySummaryRequest : DailySummaryFilter {
  httpkit::Pagination Pagination;
};
struct GetMonthlySummaryRequest : MonthlySummaryFilter {
  httpkit::Pagination Pagination;
};

// GET /attendance/devices.
struct GetDevicesRequest : FindDeviceParams {
  httpkit::Pagination Pagination;
};
// POST /attendance/devices and PUT /attendance/devices/{id}.
struct CreateDeviceRequest : CreateDeviceParams {};
struct UpdateDeviceRequest : UpdateDeviceParams {
  int64_t ID = 0;
};
struct DeleteDeviceRequest {
  int64_t ID = 0;
};

// POST /attendance/devices/sync: days "YYYY-MM-DD"; no device: every
// time clock.
struct ManualDeviceSyncRequest {
  std::string StartDate;
  std::string EndDate;
  std::optional<int64_t> DeviceID;
};
// POST /attendance/sessions/rebuild.
struct RebuildSessionsRequest {
  std::string StartDate;
  std::string EndDate;
};

// The request records as the internal log texts print them.
std::string Describe(const GetDevicesRequest& r);

struct CheckInResponse {
  std::string Action;
  int64_t UserID = 0;
  std::string WorkDate;  // the work day the punch is paired in
  ZonedTime EntryTime;   // as stored: the business zone's offset, whole seconds
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"sessions": [...] or null, "total": n}.
struct GetActiveSessionsResponse {
  std::vector<ActiveAttendanceSession> Sessions;
  void ToJson(httpkit::JsonWriter& w) const;
};
// {"events": [...] or null, "total": n}.
struct GetAttendanceEventsResponse {
  AttendanceEventPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};
// {"summaries": [...] or null, "meta": {"total": n}}.
struct GetDailySummaryResponse {
  DailySummaryWithSettingsPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};
struct GetMonthlySummaryResponse {
  MonthlySummaryPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

inline constexpr char kSyncQueuedMessage[] = "Manual device sync task has been queued successfully";
inline constexpr char kRebuildQueuedMessage[] = "Rebuild sessions task has been queued successfully";

// 202 {"task_id", "message", "start_date", "end_date", "device_id" when
// asked for}.
struct manualSyncResponse {
  int64_t TaskID = 0;
  std::string Message = kSyncQueuedMessage;
  std::string StartDate;
  std::string EndDate;
  std::optional<int64_t> DeviceID;
  int StatusCode() const { return 202; }
  void ToJson(httpkit::JsonWriter& w) const;
};
// 202 {"task_id", "message", "start_date", "end_date"}.
struct rebuildSessionsResponse {
  int64_t TaskID = 0;
  std::string Message = kRebuildQueuedMessage;
  std::string StartDate;
  std::string EndDate;
  int StatusCode() const { return 202; }
  void ToJson(httpkit::JsonWriter& w) const;
};

// What the sync and rebuild routes call: the queue, asked on a write
// transaction of the database, and the clock whose second names a sync.
struct TaskRequests {
  db::Database* db;
  taskqueue::Queue* queue;
  const Clock* clock;
};

// What the check-in route calls: the event service that pairs and
// summarises, and the server's local clock.
struct CheckInService {
  const AttendanceEventService* events;
  const Clock* clock;
};

// The punch is now, cut to whole seconds. A user that does not exist is the
// client's 400 ["user with ID N not found"].
Result<CheckInResponse> CheckInEndpoint(const CheckInService& service, httpkit::RequestContext&, CheckInRequest& req);
Result<GetActiveSessionsResponse> GetActiveSessionsEndpoint(const AttendanceSessionService& service,
                                                            httpkit::RequestContext&, GetActiveSessionsRequest&);
Result<GetAttendanceEventsResponse> GetAttendanceEventsEndpoint(const AttendanceEventService& fetcher,
                                                                httpkit::RequestContext&,
                                                                GetAttendanceEventsRequest& req);
Result<GetDailySummaryResponse> GetDailySummaryEndpoint(const AttendanceSessionService& service,
                                                        httpkit::RequestContext&, GetDailySummaryRequest& req);
Result<GetMonthlySummaryResponse> GetMonthlySummaryEndpoint(const AttendanceSessionService& service,
                                                            httpkit::RequestContext&, GetMonthlySummaryRequest& req);

Result<DeviceResponse> GetDevicesEndpoint(const DeviceReaderService& service, httpkit::RequestContext&,
                                          GetDevicesRequest& req);
// 409 with the error's text when the address and port are another
// device's; 404 for an id no device has.
Result<httpkit::CreatedResponse> CreateDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      CreateDeviceRequest& req);
Result<httpkit::UpdatedResponse> UpdateDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      UpdateDeviceRequest& req);
Result<httpkit::UpdatedResponse> DeleteDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      DeleteDeviceRequest& req);

// A sync of the request's second joins the pending one of that second,
// a rebuild the pending rebuild (their ranges widen); the answer carries
// the task's id and the dates asked for.
Result<manualSyncResponse> ManualDeviceSyncEndpoint(const TaskRequests& enqueuer, httpkit::RequestContext&,
                                                    ManualDeviceSyncRequest& req);
Result<rebuildSessionsResponse> RebuildSessionsEndpoint(const TaskRequests& enqueuer, httpkit::RequestContext&,
                                                        RebuildSessionsRequest& req);

}  // namespace quelmar::attendance
