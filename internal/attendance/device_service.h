// The time-clock registry's rules: the list, and creation, change and
// removal with the conflict test on address and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/attendance/device_repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::attendance {

// The list's filter (0 and empty texts filter nothing) and its page.
struct FindDeviceParams {
  int64_t ID = 0;
  std::string Name;
  std::string DeviceType;
  std::string IPAddress;
  std::string Status;
  std::string Location;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
  int64_t Limit = 0;  // 1 or more
  int64_t Offset = 0;
};

// A device as a creation or a change gives it.
struct CreateDeviceParams {
  std::string Name;
  std::string DeviceType;  // "" on creation: "zkteco"; on a change: the stored one
  std::string IPAddress;
  int64_t Port = 0;  // 0 on creation: 4370; on a change: the stored one
  std::optional<std::string> CommKey;
  bool UseTCP = false;
  std::string Status;  // "" on creation: "unknown"; on a change: the stored one
  std::optional<std::string> Location;
  std::optional<std::string> Description;
};
using UpdateDeviceParams = CreateDeviceParams;

// A device as answered: times in UTC to the second ("...Z"), last_sync_at
// "" when it never synced, comm_key, location and description left out
// when NULL.
struct Device {
  AttendanceDevice row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct DeviceResponse {
  std::vector<AttendanceDevice> Devices;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t Limit = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The records as the internal log texts print them (a comm key as "***").
std::string Describe(const FindDeviceParams& params);
std::string Describe(const CreateDeviceParams& params);

class DeviceReaderService {
 public:
  explicit DeviceReaderService(DeviceReader reader) : reader_(reader) {}

  // Errors: "failed to find devices with params <params>: ...".
  [[nodiscard]] Result<DeviceResponse> FindDevice(const FindDeviceParams& params) const;

 private:
  DeviceReader reader_;
};

// Each operation reads and writes in one write transaction, so the
// conflict test sees every device stored before it and none can slip in
// between the test and the write.
class DeviceWriterService {
 public:
  // `db` must outlive the service.
  DeviceWriterService(db::Database& db, DeviceWriter writer, DeviceReader reader)
      : db_(&db), writer_(writer), reader_(reader) {}

  // Errors: ErrDeviceAlreadyExists ("device with IP <ip> and port <port>
  // already exists: device already exists"), "failed to check existing
  // device: ...", "failed to create device with params <params>: ...".
  [[nodiscard]] Result<AttendanceDevice> CreateDevice(const CreateDeviceParams& params) const;
  // Name, address, comm key, transport, location and description as given
  // (an absent text stored as NULL); type, status and port kept when
  // empty or 0. Errors: ErrDeviceNotFound ("device with ID <id> not found:
  // device not found", 0 and below included), ErrDeviceAlreadyExists when
  // the address or port moves onto another device's, "failed to check
  // existing device: ...", "failed to check for conflicting devices: ...",
  // "failed to update device with params <params>: ...".
  [[nodiscard]] Result<AttendanceDevice> UpdateDevice(int64_t id, const UpdateDeviceParams& params) const;
  // Errors: ErrDeviceNotFound, "failed to check existing device: ...",
  // "failed to delete device with ID <id>: ...".
  [[nodiscard]] Status DeleteDevice(int64_t id) const;

 private:
  db::Database* db_;
  DeviceWriter writer_;
  DeviceReader reader_;
};

}  // namespace quelmar::attendance
