// The registry of time clocks (`attendance_devices`): a reader and a writer
// over the table. Stamps of this table (created_at, updated_at,
// last_sync_at) are the server's local time with its offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::attendance {

inline constexpr char kDeviceTypeZKTeco[] = "zkteco";
inline constexpr int64_t kDefaultDevicePort = 4370;
inline constexpr char kDefaultDeviceStatus[] = "unknown";

// One row. The zero values of type, port and status are what a creation
// replaces with the defaults.
struct AttendanceDevice {
  int64_t ID = 0;
  std::string Name;
  std::string DeviceType;
  std::string IPAddress;
  int64_t Port = 0;
  std::optional<std::string> CommKey;  // the clock's comm key as given; NULL: none
  bool UseTCP = false;                 // true: TCP, false: UDP
  std::string Status;                  // "unknown", "online", "offline" or any text
  std::optional<ZonedTime> LastSyncAt;
  std::optional<std::string> Location;
  std::optional<std::string> Description;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;

  bool IsZKTeco() const { return DeviceType == kDeviceTypeZKTeco; }
};

// Every field filters only when set: the id when above 0, texts when not
// empty (name, address and location contain the text, type and status
// equal it; the search looks in name, address, location and description;
// "%" and "_" act as wildcards and ASCII letters match in any case).
struct DeviceFilter {
  int64_t ID = 0;
  std::string Name;
  std::string DeviceType;
  std::string IPAddress;
  std::string Status;
  std::string Location;
  std::string Search;
  std::string OrderBy;         // a key of DeviceSortColumns(); others: id, newest first
  std::string OrderDirection;  // "asc" or "desc" in any case; others: ascending
};

struct DevicePage {
  std::vector<AttendanceDevice> Devices;
  int64_t Total = 0;  // matching rows before paging
  int64_t Page = 1;   // offset / limit + 1
  int64_t Limit = 0;
};

// The sort keys of the device list.
const db::SortColumns& DeviceSortColumns();

class DeviceReader : public db::Repository<DeviceReader> {
 public:
  using Repository::Repository;

  // `limit` must be 1 or more. Errors: "failed to count devices: ...",
  // "failed to get devices: ...".
  [[nodiscard]] Result<DevicePage> FindBy(const DeviceFilter& filter, int64_t limit, int64_t offset) const;
  // The device with exactly this id, or nullopt.
  [[nodiscard]] Result<std::optional<AttendanceDevice>> FindByID(int64_t id) const;
  // Whether a device other than `except_id` has exactly this address and
  // port.
  [[nodiscard]] Result<bool> AddressTaken(const std::string& ip_address, int64_t port, int64_t except_id) const;
};

class DeviceWriter : public db::Repository<DeviceWriter> {
 public:
  // `local_clock` gives the stamps; it must outlive the writer.
  explicit DeviceWriter(db::Database& db, const Clock& local_clock = SystemLocalClock())
      : Repository(db), clock_(&local_clock) {}

  // Inserts the device with the defaults for an empty type ("zkteco"), a
  // port of 0 (4370) and an empty status ("unknown"); the transport is
  // always stored as TCP (a UDP clock is switched with an update). Sets ID,
  // CreatedAt and UpdatedAt. Errors: "failed to create device: ..." (the
  // unique address and port among them).
  [[nodiscard]] Status CreateDevice(AttendanceDevice& device) const;
  // Writes name, type, address, port, comm key, transport, status,
  // location, description and updated_at of row device.ID (NULL for an
  // absent text); a missing row changes nothing. Errors: "failed to update
  // device: ...".
  [[nodiscard]] Status UpdateDevice(AttendanceDevice& device) const;
  // Errors: "failed to delete device: ...".
  [[nodiscard]] Status DeleteDevice(int64_t id) const;
  // Records a sync's outcome: last_sync_at and updated_at now; status
  // "online" for "success", "offline" for "failed" or "timeout" (left as
  // it is for any other result). The message is not stored. Errors:
  // "failed to update device sync status: ...".
  [[nodiscard]] Status UpdateDeviceSyncStatus(int64_t id, const std::string& result,
                                              const std::optional<std::string>& message) const;

 private:
  const Clock* clock_;
};

[[nodiscard]] inline DeviceReader NewDeviceReader(db::Database& db) { return DeviceReader(db); }
[[nodiscard]] inline DeviceWriter NewDeviceWriter(db::Database& db) { return DeviceWriter(db); }

}  // namespace quelmar::attendance
