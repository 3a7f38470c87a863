/*
 * Turns decoded attendance requests into service calls and the results into JSON answers. Each
 * endpoint takes its service and a typed request, calls the service, and on failure passes the
 * status to that route's answer table, which builds the error the client or the log gets. List
 * routes first copy the request's page into the filter. The sync and rebuild routes do no work
 * themselves: they put a task on the queue inside a write transaction and answer with its id.
 */
#include "internal/attendance/endpoint.h"

#include <fmt/format.h>

#include "internal/attendance/errors.h"
#include "internal/attendance/tasks/payload.h"
#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::attendance {
namespace {

using httpkit::MessageForm;

// In these tables the pattern is the text for failures with no entry of their own, with {request}
// and {error} filled in. The entries after it name the error kinds that get their own status code.
// A kind missing from the table falls back to a server error, so a new client-side error needs an
// entry here.
const httpkit::ErrorAnswers kCheckInAnswers{"failed to process check-in/check-out for user {request}: {error}",
                                            {{ErrUserNotFound, 400, MessageForm::kList}}};
// The four tables from here on have no {request} in their pattern, so their endpoints pass the
// status alone.
const httpkit::ErrorAnswers kEventsAnswers{"failed to fetch attendance events: {error}"};
const httpkit::ErrorAnswers kActiveAnswers{"failed to get active sessions: {error}"};
const httpkit::ErrorAnswers kDailyAnswers{"failed to get daily summary: {error}"};
const httpkit::ErrorAnswers kMonthlyAnswers{"failed to get monthly summary: {error}"};
const httpkit::ErrorAnswers kDevicesAnswers{"failed to fetch devices for request {request}: {error}"};
const httpkit::ErrorAnswers kCreateDeviceAnswers{"failed to create device with params {request}: {error}",
                                                 {{ErrDeviceAlreadyExists, 409, MessageForm::kList}}};
// A change can fail both ways: the id has no device, or the new address and port belong to another
// one.
const httpkit::ErrorAnswers kUpdateDeviceAnswers{"failed to update device with params {request}: {error}",
                                                 {{ErrDeviceNotFound, 404, MessageForm::kList},
                                                  {ErrDeviceAlreadyExists, 409, MessageForm::kList}}};
// The request text for this pattern and the rebuild one is the date range, built by the endpoint
// as start, " to ", end.
const httpkit::ErrorAnswers kSyncAnswers{"failed to enqueue manual sync task for date range {request}: {error}"};
const httpkit::ErrorAnswers kRebuildAnswers{
    "failed to enqueue rebuild sessions task for date range {request}: {error}"};
const httpkit::ErrorAnswers kDeleteDeviceAnswers{"failed to delete device with id {request}: {error}",
                                                 {{ErrDeviceNotFound, 404, MessageForm::kList}}};

}  // namespace

std::string Describe(const GetDevicesRequest& r) {
  // The page is already a described text, so it is added with Raw and not as a field value.
  return quelmar::Describe("attendance.GetDevicesRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("DeviceType", r.DeviceType)
      .Field("IPAddress", r.IPAddress)
      .Field("Status", r.Status)
      .Field("Location", r.Location)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

void CheckInResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("action", Action).Member("user_id", UserID).Member("work_date", WorkDate);
  w.Member("entry_time", FormatRfc3339(EntryTime)).EndObject();
}

void manualSyncResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("task_id", TaskID).Member("message", Message).Member("start_date", StartDate);
  w.Member("end_date", EndDate);
  // Left out when the request named no device, which means the sync covers every time clock.
  if (DeviceID) w.Member("device_id", *DeviceID);
  w.EndObject();
}

void rebuildSessionsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("task_id", TaskID).Member("message", Message).Member("start_date", StartDate);
  w.Member("end_date", EndDate).EndObject();
}

void GetActiveSessionsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("sessions", httpkit::NullWhenEmptyAs<ActiveSessionAnswer>(Sessions));
  // This list has no pages, so its total is simply the number of sessions in the answer.
  w.Member("total", int64_t(Sessions.size())).EndObject();
}

void GetAttendanceEventsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("events", httpkit::NullWhenEmptyAs<EventAnswer>(Page.Events));
  // The total comes from the page record and not from the size of the list, which holds only the
  // rows of one page.
  w.Member("total", Page.Total).EndObject();
}

void GetDailySummaryResponse::ToJson(httpkit::JsonWriter& w) const {
  w.Value(httpkit::ListOf<DailySummaryAnswer>("summaries", Page.Summaries, Page.Total));
}

void GetMonthlySummaryResponse::ToJson(httpkit::JsonWriter& w) const {
  w.Value(httpkit::ListOf<MonthlySummaryAnswer>("summaries", Page.Summaries, Page.Total));
}

Result<CheckInResponse> CheckInEndpoint(const CheckInService& service, httpkit::RequestContext&,
                                        CheckInRequest& req) {
  // A default-valued time means none was given. The decoder leaves it that way, so over HTTP the
  // clock decides.
  const ZonedTime given = req.Time == ZonedTime{} ? service.clock->Now() : req.Time;
  // Cut before the event is created, so the stored event and the work date come from the same
  // whole second. Only the instant is cut; the offset is carried over.
  const ZonedTime at{std::chrono::floor<std::chrono::seconds>(given.utc), given.offset_seconds};
  auto made = service.events->CreateEvent({req.UserID, at, kCheckInSource});
  // The date is taken in the server's zone and not from the offset in the time: a punch at 22:30
  // UTC on a server two hours ahead belongs to the next day. The entry time, in contrast, is the
  // one the event service returns.
  if (!made.ok()) return kCheckInAnswers.Answer(made.status(), std::to_string(req.UserID));
  // The work day is the server's local date of the punch, as the pairing
  // computes it.
  return CheckInResponse{made->Message, req.UserID, FormatDate(Zone::Local().At(at.utc)), made->EventTime};
}

Result<GetActiveSessionsResponse> GetActiveSessionsEndpoint(const AttendanceSessionService& service,
                                                            httpkit::RequestContext&, GetActiveSessionsRequest&) {
  auto rows = service.GetActiveSessions();
  if (!rows.ok()) return kActiveAnswers.Answer(rows.status());
  return GetActiveSessionsResponse{std::move(*rows)};
}

Result<GetAttendanceEventsResponse> GetAttendanceEventsEndpoint(const AttendanceEventService& fetcher,
                                                                httpkit::RequestContext&,
                                                                GetAttendanceEventsRequest& req) {
  // Copies only the filter part of the request. The page is a separate member of the request, so
  // its limit and offset have to be carried over by hand; without that the filter would keep
  // whatever limit it had before.
  AttendanceEventFilter filter = req;
  filter.Limit = req.Pagination.Limit;
  filter.Offset = req.Pagination.Offset;
  auto page = fetcher.FindAttendanceEvents(filter);
  if (!page.ok()) return kEventsAnswers.Answer(page.status());
  return GetAttendanceEventsResponse{std::move(*page)};
}

Result<GetDailySummaryResponse> GetDailySummaryEndpoint(const AttendanceSessionService& service,
                                                        httpkit::RequestContext&, GetDailySummaryRequest& req) {
  // Same pattern as for events: filter part first, then the page.
  DailySummaryFilter filter = req;
  filter.Limit = req.Pagination.Limit;
  filter.Offset = req.Pagination.Offset;
  auto page = service.GetDailySummaryWithSettings(filter);
  if (!page.ok()) return kDailyAnswers.Answer(page.status());
  return GetDailySummaryResponse{std::move(*page)};
}

Result<GetMonthlySummaryResponse> GetMonthlySummaryEndpoint(const AttendanceSessionService& service,
                                                            httpkit::RequestContext&, GetMonthlySummaryRequest& req) {
  MonthlySummaryFilter filter = req;
  filter.Limit = req.Pagination.Limit;
  filter.Offset = req.Pagination.Offset;
  auto page = service.GetMonthlySummary(filter);
  if (!page.ok()) return kMonthlyAnswers.Answer(page.status());
  return GetMonthlySummaryResponse{std::move(*page)};
}

Result<DeviceResponse> GetDevicesEndpoint(const DeviceReaderService& service, httpkit::RequestContext&,
                                          GetDevicesRequest& req) {
  // Limit must be set from the page here, since the parameters start with 0 and the service
  // expects 1 or more.
  FindDeviceParams params = req;
  params.Limit = req.Pagination.Limit;
  params.Offset = req.Pagination.Offset;
  // Of covers both outcomes in one call: the service's result and the request to describe if it
  // failed.
  return kDevicesAnswers.Of(service.FindDevice(params), req);
}

Result<httpkit::CreatedResponse> CreateDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      CreateDeviceRequest& req) {
  auto made = service.CreateDevice(req);
  if (!made.ok()) {
    // The cast picks the Describe overload for device parameters, the one that masks the comm key.
    return kCreateDeviceAnswers.Answer(made.status(), Describe(static_cast<const CreateDeviceParams&>(req)));
  }
  return httpkit::CreatedResponse{made->ID};
}

Result<httpkit::UpdatedResponse> UpdateDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      UpdateDeviceRequest& req) {
  // The request serves twice: its ID, which the parameters do not contain, and its base part as
  // the new values.
  auto changed = service.UpdateDevice(req.ID, req);
  if (!changed.ok()) {
    // Describes the parameters only, so the device's id is not part of the {request} text.
    return kUpdateDeviceAnswers.Answer(changed.status(), Describe(static_cast<const UpdateDeviceParams&>(req)));
  }
  return httpkit::UpdatedResponse{req.ID};
}

Result<httpkit::UpdatedResponse> DeleteDeviceEndpoint(const DeviceWriterService& service, httpkit::RequestContext&,
                                                      DeleteDeviceRequest& req) {
  // There is no record to return, so the answer repeats the id from the request.
  Status deleted = service.DeleteDevice(req.ID);
  if (!deleted.ok()) return kDeleteDeviceAnswers.Answer(deleted, std::to_string(req.ID));
  return httpkit::UpdatedResponse{req.ID};
}

Result<manualSyncResponse> ManualDeviceSyncEndpoint(const TaskRequests& enqueuer, httpkit::RequestContext&,
                                                    ManualDeviceSyncRequest& req) {
  // Whole seconds since the epoch. Syncs asked for in the same second share this number and so
  // join one pending task; a request one second later gets another.
  const int64_t second =
      int64_t(std::chrono::floor<std::chrono::seconds>(enqueuer.clock->Now().utc).time_since_epoch().count());
  // A placeholder, needed because the task is assigned inside the lambda but read after it. If the
  // transaction fails before the lambda runs, st carries that failure.
  Result<taskqueue::Task> task = Status::Error("not enqueued");
  Status st = enqueuer.db->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    task = tasks::EnqueueDeviceSync(tx, *enqueuer.queue, second, req.StartDate, req.EndDate, req.DeviceID);
    // Returning the task's status makes a failed enqueue fail the transaction too, so the one
    // check below covers both.
    return task.status();
  });
  if (!st.ok()) return kSyncAnswers.Answer(st, req.StartDate + " to " + req.EndDate);
  // The task is read only after the transaction succeeded. The dates are those of this request,
  // even if the pending task it joined covers a wider range.
  return manualSyncResponse{task->id, kSyncQueuedMessage, req.StartDate, req.EndDate, req.DeviceID};
}

Result<rebuildSessionsResponse> RebuildSessionsEndpoint(const TaskRequests& enqueuer, httpkit::RequestContext&,
                                                        RebuildSessionsRequest& req) {
  Result<taskqueue::Task> task = Status::Error("not enqueued");
  Status st = enqueuer.db->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // No second is passed, unlike for a sync: a rebuild joins the pending rebuild whenever that
    // one was asked for.
    task = tasks::EnqueueRebuild(tx, *enqueuer.queue, req.StartDate, req.EndDate);
    return task.status();
  });
  if (!st.ok()) return kRebuildAnswers.Answer(st, req.StartDate + " to " + req.EndDate);
  return rebuildSessionsResponse{task->id, kRebuildQueuedMessage, req.StartDate, req.EndDate};
}

}  // namespace quelmar::attendance
