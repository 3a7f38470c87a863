// The attendance domain, as the server assembles it: one router of its
// own, mounted on the prefix "/attendance/" with every path in full, whose
// routes are tried in this order (a route whose path matches but whose
// method does not lets the later ones try):
//
//   POST   /attendance/check-in         token only
//   GET    /attendance/active-sessions  token only
//   GET    /attendance/daily-summary    ("user", "read")
//   GET    /attendance/monthly-summary  ("user", "read")
//   GET    /attendance/events           ("user", "read")
//   GET    /attendance/devices          ("user", "update")
//   POST   /attendance/devices          ("user", "update")
//   PUT    /attendance/devices/{id}     ("user", "update")
//   DELETE /attendance/devices/{id}     ("user", "update")
//   POST   /attendance/devices/sync     ("user", "update")
//   POST   /attendance/sessions/rebuild ("user", "update")
//   POST   /attendance/holidays         ("user", "update")
//   GET    /attendance/holidays         token only
//   GET    /attendance/holidays/{id}    token only
//   PUT    /attendance/holidays/{id}    ("user", "update")
//   DELETE /attendance/holidays/{id}    ("user", "update")
//
// RegisterTasks registers the "device_manual_sync" and "rebuild_sessions"
// tasks, each completed in the commit of its last write.
//
// "admin" passes every grant. A path under the prefix that no route has
// answers the plain-text "404 page not found"; a known path with another
// method 405 with an empty body. Every error message of these routes is a
// list of one text, the token and permission refusals included.
#pragma once

#include "internal/app/domain.h"
#include "internal/attendance/calculator.h"
#include "internal/attendance/device_repository.h"
#include "internal/attendance/device_service.h"
#include "internal/attendance/endpoint.h"
#include "internal/attendance/holidays/service.h"
#include "internal/attendance/holidays/transport.h"
#include "internal/attendance/repository.h"
#include "internal/attendance/service.h"
#include "internal/attendance/tasks/rebuild.h"
#include "internal/attendance/tasks/sync.h"
#include "internal/attendance/transport.h"

namespace quelmar::attendance {

class Domain final : public app::Domain {
 public:
  // `local_clock` gives "now" in the server's local zone: the check-ins'
  // time, a sync request's second and the tasks' today (the machine's
  // local clock when null); it must outlive the domain. Declares how the
  // two tasks widen on the queue.
  explicit Domain(const app::Deps& deps, const Clock* local_clock = nullptr);

  // The attendance router, with the full paths of its routes.
  [[nodiscard]] httpkit::Router MakeAttendanceHandler() const;
  void Mount(httpkit::Router& top) const override { top.Mount("/attendance/", MakeAttendanceHandler()); }
  void RegisterTasks(taskqueue::WorkerPool& pool) const override;

 private:
  const app::Deps deps_;
  const Clock* const clock_;
  const Repository repo_;
  const AttendanceSessionRepository session_repo_;
  const DailySummaryCalculator calculator_;
  const AttendanceSessionService sessions_;
  const AttendanceEventService events_;
  const CheckInService check_ins_;
  const DeviceReaderService device_reader_;
  const DeviceWriterService device_writer_;
  const holidays::HolidayService holidays_;
  const AttendanceEventService sync_events_;
  const tasks::DeviceManualSyncJob sync_job_;
  const tasks::RebuildSessionsJob rebuild_job_;
  const TaskRequests task_requests_;
  const httpkit::ListQuery<GetAttendanceEventsRequest> events_decoder_ = GetAttendanceEventsDecoder();
  const httpkit::ListQuery<GetDailySummaryRequest> daily_decoder_ = GetDailySummaryDecoder();
  const httpkit::ListQuery<GetMonthlySummaryRequest> monthly_decoder_ = GetMonthlySummaryDecoder();
  const httpkit::ListQuery<GetDevicesRequest> devices_decoder_ = GetDevicesRequestDecoder();
  const httpkit::ListQuery<holidays::GetHolidaysRequest> holidays_decoder_ = holidays::GetHolidaysRequestDecoder();
};

}  // namespace quelmar::attendance
