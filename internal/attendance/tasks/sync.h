// The "device_manual_sync" task: reads the time clocks' attendance logs for
// a range of days into punches, then asks for a session rebuild of the
// range.
//
// No database connection is held while a clock talks: a device's log is
// read whole first, then its punches of the range are stored in one write
// transaction (each in a savepoint of it, so one bad punch is logged and
// the others stay). Each device's outcome is recorded on its row
// (UpdateDeviceSyncStatus: "success" after a read, "timeout" when the
// connect or a read ran out of time, "failed" otherwise). The rebuild is
// asked for in the commit that completes the task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/attendance/business_zone.h"
#include "internal/attendance/device_repository.h"
#include "internal/attendance/service.h"
#include "internal/attendance/tasks/payload.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/taskqueue/queue.h"
#include "internal/termlink/records.h"
#include "internal/user/repository.h"

namespace quelmar::attendance::tasks {

// Completes the running task on the given write transaction.
using CompleteTask = std::function<Status(db::Conn& tx)>;

class DeviceManualSyncJob {
 public:
  // `events` is an event service without session builder. Everything
  // borrowed must outlive the job.
  DeviceManualSyncJob(db::Database& db, DeviceReader device_reader, DeviceWriter device_writer,
                      const AttendanceEventService& events, user::UserSettingsRepository user_settings,
                      taskqueue::Queue& queue, const Clock& local_clock = SystemLocalClock())
      : db_(&db),
        deviceReader_(device_reader),
        deviceWriter_(device_writer),
        attendanceEventSvc_(&events),
        userSettingsRepo_(user_settings),
        taskEnqueuer_(&queue),
        clock_(&local_clock) {}

  // The handler. Errors (retried by the queue): a payload that does not
  // read, a day that is not one, a start after the end; after the
  // auto-logout deletion, a device lookup that fails, finds nothing, or
  // finds a device of another type. Anything that happens to one device or
  // one punch is logged and the task completes.
  [[nodiscard]] Status SyncDevice(const taskqueue::Task& task, const CompleteTask& complete) const;

 private:
  [[nodiscard]] BusinessTimezone getTimezoneFromSettings() const;
  // Removes the range's "auto-logout-job" punches: from the start day's
  // midnight up to the midnight after the end day, in the business zone
  // (UTC when its name is unknown), compared as instants.
  [[nodiscard]] Status deleteAutoLogoutEvents(const DayRange& range) const;
  // One device: the number of punches taken.
  [[nodiscard]] Result<int64_t> syncDeviceEvents(const AttendanceDevice& device, const DayRange& range) const;
  // One punch: true when stored (or stored before), false when skipped.
  [[nodiscard]] Result<bool> processSyncEvent(db::Conn& tx, const AttendanceDevice& device,
                                              const termlink::ScanEvent& event) const;
  [[nodiscard]] Result<int64_t> translateMachineUserID(db::Conn& tx, int64_t machine_user_id) const;

  db::Database* db_;
  DeviceReader deviceReader_;
  DeviceWriter deviceWriter_;
  const AttendanceEventService* attendanceEventSvc_;
  user::UserSettingsRepository userSettingsRepo_;
  taskqueue::Queue* taskEnqueuer_;
  const Clock* clock_;
};

}  // namespace quelmar::attendance::tasks
