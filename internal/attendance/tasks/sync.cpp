/*
 * Pulls punches from ZKTeco clocks for a range of days, as a queued task. SyncDevice turns the
 * payload into a range, clears that range's auto-logout events, picks the devices and gives each
 * to syncDeviceEvents, which reads the clock and passes the punches inside the range to
 * processSyncEvent on one write transaction. The session rebuild is enqueued last, once for the
 * whole range, when the punches it depends on are already stored. Errors in the payload or the
 * device lookup are returned to the caller; those of a single device or punch are logged and the
 * work goes on.
 */
#include "internal/attendance/tasks/sync.h"

#include <fmt/format.h>

#include "internal/attendance/tasks/log.h"
#include "internal/attendance/transport.h"
#include "internal/core/plain_log.h"
#include "internal/settings/repository.h"
#include "internal/termlink/zk.h"

namespace quelmar::attendance::tasks {
namespace {

namespace p = pictogram;
using std::chrono::days;
using std::chrono::local_days;

// "2024-03-15 08:30:45 +0500".
std::string LogStamp(const ZonedTime& t) {
  // Sign and size are split so that a negative offset still prints two clean fields: 18000 seconds
  // gives 300 minutes and "+0500", -12600 gives 210 minutes and "-0330".
  const int offset = t.offset_seconds;
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  // The first 19 characters of the stored form are the date and the time to the second; its own
  // offset suffix is cut off and replaced by the one built above.
  const std::string stored = FormatStoredTime({std::chrono::floor<std::chrono::seconds>(t.utc), offset});
  return fmt::format("{} {}{:02d}{:02d}", stored.substr(0, 19), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// The day on the wall clock of the event's own offset, not the UTC day: 20:30 UTC on 14 March at
// +0500 is 01:30 on the 15th, so the punch belongs to the 15th.
std::chrono::year_month_day DayOf(const ZonedTime& t) {
  return std::chrono::year_month_day(std::chrono::floor<days>(t.local()));
}

}  // namespace

// Builds a new settings reader at each call. The deletion calls it once and the sync once per
// device.
BusinessTimezone DeviceManualSyncJob::getTimezoneFromSettings() const {
  return TimezoneFromSettings(settings::SettingsReaderRepository(*db_));
}

Status DeviceManualSyncJob::SyncDevice(const taskqueue::Task& task, const CompleteTask& complete) const {
  std::optional<int64_t> device_id;
  auto asked = ReadRange(task.payload, "device sync", &device_id);
  if (!asked.ok()) return asked.status();
  // No range comes back when the asked start lies after today. Everything below, the rebuild
  // included, uses this range and not the asked one.
  const std::optional<DayRange> range = UpToToday(*asked, LocalToday(*clock_));
  if (!range) {
    PlainLogf("{}Nothing to do: {} is after today", p::kSkip, asked->StartText());
    // This early way out returns OK without calling `complete` and without asking for a rebuild.
    return Status::OK();
  }
  const std::string start = range->StartText(), end = range->EndText();
  PlainLogf("{}Starting manual sync for date range: {} to {}", p::kStart, start, end);

  PlainLogf("{}Deleting auto-logout events for date range: {} to {}", p::kDelete, start, end);
  // Runs before the device lookup, so a retry after a failed lookup deletes again, which is
  // harmless for rows already gone. A failed deletion is only a warning: the punches are still
  // fetched.
  Status deleted = deleteAutoLogoutEvents(*range);
  if (!deleted.ok()) {
    PlainLogf("{}Failed to delete auto-logout events: {}", p::kWarning, deleted.message());
  } else {
    PlainLogf("{}Successfully deleted auto-logout events for date range", p::kSuccess);
  }

  std::vector<AttendanceDevice> devices;
  // A missing id, zero or a negative one selects the ZKTeco devices as a group; from 1 up it names
  // a single device, which must exist and be a ZKTeco one.
  if (!device_id || *device_id < 1) {
    DeviceFilter filter;
    filter.DeviceType = kDeviceTypeZKTeco;
    auto page = deviceReader_.FindBy(filter, 100, 0);
    if (!page.ok()) return page.status().Wrap("failed to get devices");
    if (page->Devices.empty()) {
      return Status::Error("no device found").Wrap(" No ZKTeco devices found for manual sync", " ");
    }
    devices = std::move(page->Devices);
  } else {
    DeviceFilter filter;
    filter.ID = *device_id;
    auto page = deviceReader_.FindBy(filter, 1, 0);
    if (!page.ok()) return page.status().Wrap(fmt::format("failed to get device {}", *device_id));
    if (page->Devices.empty()) return Status::Error(fmt::format("device {} not found", *device_id));
    if (!page->Devices[0].IsZKTeco()) return Status::Error(fmt::format("device {} is not a ZKTeco device", *device_id));
    devices = std::move(page->Devices);
  }

  int64_t total = 0;
  for (const AttendanceDevice& device : devices) {
    auto synced = syncDeviceEvents(device, *range);
    if (!synced.ok()) {
      PlainLogf("{}Failed to sync device {} ({}): {}", p::kFailure, device.ID, device.Name, synced.status().message());
      // Going on to the next device keeps one unreachable clock from blocking the others; the
      // failed one adds nothing to the total.
      continue;
    }
    PlainLogf("{}Synced {} events from device {} ({})", p::kSuccess, *synced, device.ID, device.Name);
    total += *synced;
  }
  PlainLogf("{}Manual sync completed. Total events synced: {}", p::kCompleted, total);

  PlainLogf("{}Enqueuing rebuild sessions task for date range: {} to {}", p::kStart, start, end);
  // Declared outside the lambda so that the task's id can be logged after the transaction. The
  // error is a placeholder: `rebuild` is dereferenced only when `enqueued` is OK, which means that
  // the lambda has replaced it with a task.
  Result<taskqueue::Task> rebuild = Status::Error("not enqueued");
  Status enqueued = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    rebuild = EnqueueRebuild(tx, *taskEnqueuer_, start, end);
    QUELMAR_RETURN_IF_ERROR(rebuild.status());
    // Shares the transaction with the enqueue, so a failing completion also fails the enqueue. An
    // empty `complete` is allowed and counts as success.
    return complete ? complete(tx) : Status::OK();
  });
  if (!enqueued.ok()) {
    PlainLogf("{}Failed to enqueue rebuild sessions task: {}", p::kWarning, enqueued.message());
  } else {
    PlainLogf("{}Rebuild sessions task enqueued successfully with ID: {}", p::kSuccess, rebuild->id);
  }
  return Status::OK();
}

Status DeviceManualSyncJob::deleteAutoLogoutEvents(const DayRange& range) const {
  const BusinessTimezone business = getTimezoneFromSettings();
  const Zone zone = Zone::Find(business.Name).value_or(Zone::Utc());
  const ZonedTime from = zone.FromLocal(local_days(range.start));
  // The day is added to the local date before the conversion, not as 24 hours to the instant, so a
  // day of 23 or 25 hours at a clock change is covered exactly. For 15 March alone at +0500 the
  // bounds are 19:00 UTC on the 14th, included, and 19:00 UTC on the 15th, excluded.
  const ZonedTime to = zone.FromLocal(local_days(range.end) + days(1));
  Result<int64_t> removed = int64_t{0};
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    removed = tx.Exec(
        "DELETE FROM attendance_events WHERE source = 'auto-logout-job' "
        "AND julianday(event_time) >= julianday(?) AND julianday(event_time) < julianday(?)",
        {FormatStoredTime(from), FormatStoredTime(to)});
    return removed.status();
  });
  if (!st.ok()) return st.Wrap("failed to delete auto-logout events");
  PlainLogf("{}Deleted {} auto-logout events for date range {} to {}", p::kDelete, *removed, range.StartText(),
            range.EndText());
  return Status::OK();
}

Result<int64_t> DeviceManualSyncJob::syncDeviceEvents(const AttendanceDevice& device, const DayRange& range) const {
  PlainLogf("{}Connecting to device {}: {} ({}:{})", p::kConnect, device.ID, device.Name, device.IPAddress,
            device.Port);
  BusinessTimezone business = getTimezoneFromSettings();
  if (!business.Error.ok()) {
    PlainLogf("{}Failed to get timezone from settings, using default: {}", p::kWarning, business.Error.message());
  }
  // Recorded on the device's row whatever happens from here on.
  std::string outcome = "failed";
  // Captures `outcome` by reference, so a branch must set it before calling this. An OK status
  // stores no error text. If the write itself fails, that is logged and the sync's own result
  // stands.
  auto record = [&](const Status& why) {
    Status st = deviceWriter_.UpdateDeviceSyncStatus(device.ID, outcome,
                                                     why.ok() ? std::nullopt : std::optional(why.message()));
    if (!st.ok()) PlainLogf("{}Failed to record the sync of device {}: {}", p::kWarning, device.ID, st.message());
  };

  // Stays 0 when the device has no comm key or an empty one. A key that does not parse ends the
  // sync before any connection is tried, with the outcome still "failed".
  uint32_t pin = 0;
  if (device.CommKey && !device.CommKey->empty()) {
    auto key = ParseCommKey(*device.CommKey);
    if (!key) {
      Status bad = Status::Error(fmt::format("invalid comm_key for device {}", device.ID));
      record(bad);
      return bad;
    }
    pin = *key;
  }

  // The clock is read whole, holding no database connection.
  termlink::ZK zk = termlink::NewZK(device.IPAddress, {termlink::WithPort(int(device.Port)),
                                                       termlink::WithPin(static_cast<int>(pin)),
                                                       termlink::WithTCP(device.UseTCP),
                                                       termlink::WithTimezone(Zone::LoadLocation(business.Name))});
  Status connected = zk.Connect();
  if (!connected.ok()) {
    if (connected.Is(termlink::kErrTimeout)) outcome = "timeout";
    Status failed = connected.Wrap(
        fmt::format("failed to connect to device {} ({}:{})", device.ID, device.IPAddress, device.Port));
    record(failed);
    return failed;
  }
  auto events = zk.GetAllScannedEvents();
  // Comes before the result is checked, so the connection is closed after a failed read too. A
  // failing disconnect is ignored, since the log has already been read or lost.
  zk.Disconnect().IgnoreError();
  if (!events.ok()) {
    if (events.status().Is(termlink::kErrTimeout)) outcome = "timeout";
    Status failed = events.status().Wrap(fmt::format("failed to get scanned events from device {}", device.ID));
    record(failed);
    return failed;
  }
  // Describes the read only: it is recorded before the punches are stored, and a failed
  // transaction below does not change it.
  outcome = "success";
  record(Status::OK());

  PlainLogf("{}Retrieved {} total events from device {}", p::kRetrieved, events->size(), device.ID);
  const std::string start = range.StartText(), end = range.EndText();
  PlainLogf("{}Filtering events for date range: {} to {}", p::kFilter, start, end);
  int64_t taken = 0;
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    for (const termlink::ScanEvent& event : *events) {
      const std::chrono::year_month_day day = DayOf(event.Timestamp);
      const std::string day_text = DayText(day);
      PlainLogf("{}Event date: {}, Event date only: {}, Start: {}, End: {}", p::kFilter, LogStamp(event.Timestamp),
                day_text, start, end);
      // Both end days are included: for 2024-03-01 to 2024-03-03, a punch late on the 3rd is kept
      // and one on the 4th is skipped.
      if (std::chrono::sys_days(day) < std::chrono::sys_days(range.start) ||
          std::chrono::sys_days(day) > std::chrono::sys_days(range.end)) {
        PlainLogf("{}Skipping event from {} (outside date range)", p::kSkip, day_text);
        continue;
      }
      PlainLogf("{}Processing event from {} (within date range)", p::kSuccess, day_text);
      auto stored = processSyncEvent(tx, device, event);
      if (!stored.ok()) {
        // The error stops here instead of leaving the lambda, because returning it would fail the
        // transaction for the device's other punches.
        PlainLogf("{}Failed to process sync event for device {}: {}", p::kFailure, device.ID,
                  stored.status().message());
      } else if (*stored) {
        // Counts punches accepted, not new rows: one stored by an earlier run counts again.
        ++taken;
      }
    }
    return Status::OK();
  });
  if (!st.ok()) return st.Wrap(fmt::format("failed to store the events of device {}", device.ID));
  return taken;
}

Result<bool> DeviceManualSyncJob::processSyncEvent(db::Conn& tx, const AttendanceDevice& device,
                                                   const termlink::ScanEvent& event) const {
  // A record whose user number did not read names nobody: skipped.
  if (!event.Error.ok()) {
    PlainLogf("{}Event Error: {}", p::kWarning, event.Error.message());
    return false;
  }
  auto user_id = translateMachineUserID(tx, event.UserID);
  if (!user_id.ok()) return user_id.status().Wrap(fmt::format("failed to translate machine user ID {}", event.UserID));
  // An id of 0 is treated as no user, so no event is created for it.
  if (*user_id == 0) return Status::Error(fmt::format("no system user found for machine user ID {}", event.UserID));
  // The source differs from the 'auto-logout-job' that deleteAutoLogoutEvents matches, so a later
  // sync of the same days leaves these rows alone.
  auto created = attendanceEventSvc_->CreateEvent(tx, {*user_id, event.Timestamp, "device_sync"});
  if (!created.ok()) return created.status().Wrap("failed to create attendance event");
  return true;
}

// Looks up through the open transaction, not a second connection. A missing row becomes a message
// naming the machine id, while other database errors keep their cause under a wrap.
Result<int64_t> DeviceManualSyncJob::translateMachineUserID(db::Conn& tx, int64_t machine_user_id) const {
  auto settings = userSettingsRepo_.WithTx(tx).FindByAttendanceMachineUserID(machine_user_id);
  if (!settings.ok()) {
    if (settings.status().Is(db::kNoRows)) {
      return Status::Error(fmt::format("no user settings found for machine user ID {}", machine_user_id));
    }
    return settings.status().Wrap("failed to find user settings");
  }
  return settings->UserID;
}

}  // namespace quelmar::attendance::tasks
