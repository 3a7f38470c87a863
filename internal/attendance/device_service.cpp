/*
 * Lists, creates, changes and deletes the stored time clocks, and writes them as JSON. A listing
 * copies its parameters into a repository filter and runs outside any transaction opened here.
 * Each change opens one write transaction, rebinds the reader and the writer to it, checks first
 * and writes last. Failures gain a text on the way up but keep their error kind, which the
 * endpoints use to pick the HTTP status.
 */
#include "internal/attendance/device_service.h"

#include <fmt/format.h>

#include "internal/attendance/errors.h"
#include "internal/core/describe.h"

namespace quelmar::attendance {
namespace {

// An answer stamp: UTC to the second.
std::string AnswerTime(const ZonedTime& t) {
  // Floor cuts instead of rounding, so 10:00:00.900 is answered as 10:00:00. The 0 is the offset,
  // which makes the text end in Z whatever offset the stored time carries.
  return FormatRfc3339({std::chrono::floor<std::chrono::seconds>(t.utc), 0});
}

// An absent key stays absent, so a log text still tells a device without a key from one whose key
// is masked.
std::optional<std::string> Hidden(const std::optional<std::string>& secret) {
  if (!secret) return std::nullopt;
  return std::string("***");
}

Status AlreadyExists(const std::string& ip, int64_t port) {
  // The kind has to stay ErrDeviceAlreadyExists under the longer text: the endpoints match on it
  // to answer 409.
  return Status::Of(ErrDeviceAlreadyExists)
      .WrapAs(ErrDeviceAlreadyExists, fmt::format("device with IP {} and port {} already exists", ip, port));
}

Status NotFound(int64_t id) {
  // Keeps the kind ErrDeviceNotFound, which the change and delete routes turn into 404.
  return Status::Of(ErrDeviceNotFound).WrapAs(ErrDeviceNotFound, fmt::format("device with ID {} not found", id));
}

}  // namespace

void Device::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("name", row.Name).Member("device_type", row.DeviceType);
  w.Member("ip_address", row.IPAddress).Member("port", row.Port);
  if (row.CommKey) w.Member("comm_key", *row.CommKey);
  w.Member("use_tcp", row.UseTCP).Member("status", row.Status);
  // A device that never synced gives an empty text here, while a missing created_at or updated_at
  // below goes through the zero-time formatter instead.
  w.Member("last_sync_at", row.LastSyncAt ? AnswerTime(*row.LastSyncAt) : std::string());
  if (row.Location) w.Member("location", *row.Location);
  if (row.Description) w.Member("description", *row.Description);
  w.Member("created_at", row.CreatedAt ? AnswerTime(*row.CreatedAt) : FormatRfc3339OrZero(std::nullopt));
  w.Member("updated_at", row.UpdatedAt ? AnswerTime(*row.UpdatedAt) : FormatRfc3339OrZero(std::nullopt));
  w.EndObject();
}

void DeviceResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("devices", httpkit::NullWhenEmptyAs<Device>(Devices));
  w.Key("meta").BeginObject().Member("total", Total).Member("page", Page).Member("limit", Limit).EndObject();
  w.EndObject();
}

std::string Describe(const FindDeviceParams& p) {
  return quelmar::Describe("attendance.FindDeviceParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("DeviceType", p.DeviceType)
      .Field("IPAddress", p.IPAddress)
      .Field("Status", p.Status)
      .Field("Location", p.Location)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

std::string Describe(const CreateDeviceParams& p) {
  // This text ends up in error messages, so the comm key goes through Hidden. A new secret field
  // must do the same.
  return quelmar::Describe("attendance.CreateDeviceParams")
      .Field("Name", p.Name)
      .Field("DeviceType", p.DeviceType)
      .Field("IPAddress", p.IPAddress)
      .Field("Port", p.Port)
      .Field("CommKey", Hidden(p.CommKey))
      .Field("UseTCP", p.UseTCP)
      .Field("Status", p.Status)
      .Field("Location", p.Location)
      .Field("Description", p.Description)
      .Done();
}

Result<DeviceResponse> DeviceReaderService::FindDevice(const FindDeviceParams& p) const {
  DeviceFilter filter;
  filter.ID = p.ID;
  filter.Name = p.Name;
  filter.DeviceType = p.DeviceType;
  filter.IPAddress = p.IPAddress;
  filter.Status = p.Status;
  filter.Location = p.Location;
  filter.Search = p.Search;
  filter.OrderBy = p.OrderBy;
  filter.OrderDirection = p.OrderDirection;
  // Limit and offset are passed beside the filter, not in it.
  auto page = reader_.FindBy(filter, p.Limit, p.Offset);
  if (!page.ok()) return page.status().Wrap(fmt::format("failed to find devices with params {}", Describe(p)));
  return DeviceResponse{std::move(page->Devices), page->Total, page->Page, page->Limit};
}

Result<AttendanceDevice> DeviceWriterService::CreateDevice(const CreateDeviceParams& p) const {
  AttendanceDevice device;
  device.Name = p.Name;
  device.DeviceType = p.DeviceType;
  device.IPAddress = p.IPAddress;
  // The default is put in before the conflict test, so the test sees the port that gets stored: a
  // request with port 0 is tested and saved as 4370.
  device.Port = p.Port == 0 ? kDefaultDevicePort : p.Port;
  device.CommKey = p.CommKey;
  device.UseTCP = p.UseTCP;
  device.Status = p.Status;
  device.Location = p.Location;
  device.Description = p.Description;
  // The record is captured by reference, so whatever the writer fills in, such as the ID the
  // endpoint answers with, is in the returned device.
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // The last argument is the id left out of the test. A new device has none yet, hence 0.
    auto taken = reader_.WithTx(tx).AddressTaken(device.IPAddress, device.Port, 0);
    if (!taken.ok()) return taken.status().Wrap("failed to check existing device");
    if (*taken) return AlreadyExists(device.IPAddress, device.Port);
    // Wrap also runs on success, so an OK status has to pass through it unchanged.
    return writer_.WithTx(tx).CreateDevice(device).Wrap(
        fmt::format("failed to create device with params {}", Describe(p)));
  });
  if (!st.ok()) return st;
  return device;
}

Result<AttendanceDevice> DeviceWriterService::UpdateDevice(int64_t id, const UpdateDeviceParams& p) const {
  AttendanceDevice device;
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const DeviceReader reader = reader_.WithTx(tx);
    auto stored = reader.FindByID(id);
    if (!stored.ok()) return stored.status().Wrap("failed to check existing device");
    if (!*stored) return NotFound(id);
    // Starting from the stored row keeps what the parameters do not carry, such as the ID and the
    // last sync time.
    device = **stored;
    // The old pair must be saved before the assignments below overwrite it.
    const std::string old_ip = device.IPAddress;
    const int64_t old_port = device.Port;
    if (!p.DeviceType.empty()) device.DeviceType = p.DeviceType;
    if (!p.Status.empty()) device.Status = p.Status;
    if (p.Port != 0) device.Port = p.Port;
    // From here on values are replaced even when absent: a change that leaves out the comm key,
    // location or description clears the stored one.
    device.Name = p.Name;
    device.IPAddress = p.IPAddress;
    device.CommKey = p.CommKey;
    device.UseTCP = p.UseTCP;
    device.Location = p.Location;
    device.Description = p.Description;
    if (device.IPAddress != old_ip || device.Port != old_port) {
      auto taken = reader.AddressTaken(device.IPAddress, device.Port, id);
      if (!taken.ok()) return taken.status().Wrap("failed to check for conflicting devices");
      if (*taken) return AlreadyExists(device.IPAddress, device.Port);
    }
    return writer_.WithTx(tx).UpdateDevice(device).Wrap(
        fmt::format("failed to update device with params {}", Describe(p)));
  });
  if (!st.ok()) return st;
  return device;
}

Status DeviceWriterService::DeleteDevice(int64_t id) const {
  return db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto stored = reader_.WithTx(tx).FindByID(id);
    if (!stored.ok()) return stored.status().Wrap("failed to check existing device");
    // Two outcomes are kept apart: a failed read returned above, and a read that found no row,
    // which becomes a not-found error before the delete is tried.
    if (!*stored) return NotFound(id);
    return writer_.WithTx(tx).DeleteDevice(id).Wrap(fmt::format("failed to delete device with ID {}", id));
  });
}

}  // namespace quelmar::attendance
