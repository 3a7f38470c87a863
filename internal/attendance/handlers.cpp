/*
 * Wires the attendance domain together: its constructor builds repositories, services and
 * background jobs from the shared dependencies, and two methods hand them out. RegisterTasks
 * connects the queued sync and rebuild tasks to their jobs, and MakeAttendanceHandler maps each
 * route to an access rule, a decoder and an endpoint. The two halves meet in the queue: the sync
 * and rebuild routes enqueue tasks, and a worker pool runs them later through the handlers
 * registered here.
 */
#include "internal/attendance/handlers.h"

#include "internal/attendance/holidays/endpoint.h"
#include "internal/settings/repository.h"
#include "internal/user/repository.h"

namespace quelmar::attendance {
namespace {

// Every refusal of these routes answers a list of one text.
app::Access TokenOnly() { return app::Access::TokenOnly().Listed(); }
// The grants are on "user", so attendance has no grant name of its own: reading summaries and
// events takes the right to read users.
app::Access Reader() { return app::Access::Granted({"user", "read"}).Listed(); }
// Guards changes to devices and holidays as well as the sync and rebuild requests.
app::Access Updater() { return app::Access::Granted({"user", "update"}).Listed(); }

}  // namespace

// A null clock selects the system's local clock; a given one must outlive the domain. C++
// initialises members in the order the class declares them, not in the order of this list, so the
// declarations must keep clock_, repo_, session_repo_, calculator_, sessions_ and events_ ahead of
// the members built from them. check_ins_ holds the address of events_, and sessions_ is given
// that of calculator_, so a copied or moved domain would still point into the old one. The
// database and the queue are used through deps and must outlive it too.
Domain::Domain(const app::Deps& deps, const Clock* local_clock)
    : deps_(deps),
      clock_(local_clock != nullptr ? local_clock : &SystemLocalClock()),
      repo_(deps.db),
      session_repo_(deps.db),
      calculator_(deps.db, repo_, user::UserReaderRepository(deps.db), user::UserWriterRepository(deps.db)),
      sessions_(repo_, &calculator_, session_repo_),
      events_(NewAttendanceEventService(deps.db, user::UserWriterRepository(deps.db),
                                        settings::SettingsReaderRepository(deps.db), sessions_)),
      check_ins_{&events_, clock_},
      device_reader_(NewDeviceReader(deps.db)),
      device_writer_(deps.db, NewDeviceWriter(deps.db), NewDeviceReader(deps.db)),
      holidays_(holidays::NewHolidayService(deps.db, holidays::NewHolidayRepository(deps.db))),
      sync_events_(NewAttendanceEventServiceWithoutSessionBuilder(deps.db, user::UserWriterRepository(deps.db),
                                                                  settings::SettingsReaderRepository(deps.db))),
      sync_job_(deps.db, NewDeviceReader(deps.db), NewDeviceWriter(deps.db), sync_events_,
                user::UserSettingsRepository(deps.db), deps.queue, *clock_),
      rebuild_job_(deps.db, session_repo_, NewAttendanceDailySummaryRepository(deps.db), calculator_,
                   user::UserReaderRepository(deps.db), *clock_),
      task_requests_{&deps.db, &deps.queue, clock_} {
  // Done in the constructor so that the queue knows how to widen a pending task's date range
  // before any route of this domain can enqueue a second one.
  tasks::DeclareWidenings(deps.queue);
}

void Domain::RegisterTasks(taskqueue::WorkerPool& pool) const {
  // Each task is completed in the commit of its last write.
  taskqueue::Queue& queue = deps_.queue;
  // The handler keeps this, so the domain must outlive the pool's use of it. The queue is a
  // reference to the shared object, so capturing it stays valid after this method returns.
  pool.RegisterHandler(tasks::kDeviceManualSyncTaskType, [this, &queue](const taskqueue::Task& task) {
    // The job gets the completion as a callback and runs it on its own transaction, so the task is
    // marked done together with the data or not at all. The callback refers to the task by
    // reference and must not be kept after the job returns.
    return sync_job_.SyncDevice(task, [&](db::Conn& tx) { return queue.Complete(tx, task.id); });
  });
  pool.RegisterHandler(tasks::kRebuildSessionsTaskType, [this, &queue](const taskqueue::Task& task) {
    // Same contract as the sync: the rebuild job decides which transaction is its last and
    // completes the task in it.
    return rebuild_job_.RebuildSessions(task, [&](db::Conn& tx) { return queue.Complete(tx, task.id); });
  });
}

httpkit::Router Domain::MakeAttendanceHandler() const {
  using namespace holidays;  // NOLINT: the holiday endpoints and decoders
  httpkit::Router router;
  // Set before the first route, because the table lists some paths more than once with different
  // methods. POST /attendance/devices/sync also fits the pattern /attendance/devices/{id}, which
  // is listed earlier but takes only PUT and DELETE.
  router.LaterRoutesTakeOtherMethods();
  // Each entry reads the same way: path, methods, then access rule, decoder and the endpoint bound
  // to its service. The device list is a GET that takes the update grant and not the read one; its
  // answers include comm_key. Check-in, active sessions and holiday reads need only a token.
  // Decoders named as members, such as daily_decoder_, belong to this domain; the others are plain
  // functions.
  router
      .Handle("/attendance/check-in", {"POST"},
              app::Guarded(deps_, TokenOnly(), DecodeCheckInRequest, app::Bind(CheckInEndpoint, check_ins_)))
      .Handle("/attendance/active-sessions", {"GET"},
              app::Guarded(deps_, TokenOnly(), DecodeGetActiveSessionsRequest,
                           app::Bind(GetActiveSessionsEndpoint, sessions_)))
      .Handle("/attendance/daily-summary", {"GET"},
              app::Guarded(deps_, Reader(), daily_decoder_, app::Bind(GetDailySummaryEndpoint, sessions_)))
      .Handle("/attendance/monthly-summary", {"GET"},
              app::Guarded(deps_, Reader(), monthly_decoder_, app::Bind(GetMonthlySummaryEndpoint, sessions_)))
      .Handle("/attendance/events", {"GET"},
              app::Guarded(deps_, Reader(), events_decoder_, app::Bind(GetAttendanceEventsEndpoint, events_)))
      .Handle("/attendance/devices", {"GET"},
              app::Guarded(deps_, Updater(), devices_decoder_, app::Bind(GetDevicesEndpoint, device_reader_)))
      .Handle("/attendance/devices", {"POST"},
              app::Guarded(deps_, Updater(), DecodeCreateDeviceRequest,
                           app::Bind(CreateDeviceEndpoint, device_writer_)))
      .Handle("/attendance/devices/{id}", {"PUT"},
              app::Guarded(deps_, Updater(), DecodeUpdateDeviceRequest,
                           app::Bind(UpdateDeviceEndpoint, device_writer_)))
      .Handle("/attendance/devices/{id}", {"DELETE"},
              app::Guarded(deps_, Updater(), DecodeDeleteDeviceRequest,
                           app::Bind(DeleteDeviceEndpoint, device_writer_)))
      .Handle("/attendance/devices/sync", {"POST"},
              app::Guarded(deps_, Updater(), DecodeManualDeviceSyncRequest,
                           app::Bind(ManualDeviceSyncEndpoint, task_requests_)))
      .Handle("/attendance/sessions/rebuild", {"POST"},
              app::Guarded(deps_, Updater(), DecodeRebuildSessionsRequest,
                           app::Bind(RebuildSessionsEndpoint, task_requests_)))
      .Handle("/attendance/holidays", {"POST"},
              app::Guarded(deps_, Updater(), DecodeCreateHolidayRequest, app::Bind(CreateHolidayEndpoint, holidays_)))
      .Handle("/attendance/holidays", {"GET"},
              app::Guarded(deps_, TokenOnly(), holidays_decoder_, app::Bind(GetHolidaysEndpoint, holidays_)))
      .Handle("/attendance/holidays/{id}", {"GET"},
              app::Guarded(deps_, TokenOnly(), DecodeGetHolidayRequest, app::Bind(GetHolidayEndpoint, holidays_)))
      .Handle("/attendance/holidays/{id}", {"PUT"},
              app::Guarded(deps_, Updater(), DecodeUpdateHolidayRequest, app::Bind(UpdateHolidayEndpoint, holidays_)))
      .Handle("/attendance/holidays/{id}", {"DELETE"},
              app::Guarded(deps_, Updater(), DecodeDeleteHolidayRequest,
                           app::Bind(DeleteHolidayEndpoint, holidays_)));
  return router;
}

}  // namespace quelmar::attendance
