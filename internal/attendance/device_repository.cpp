/*
 * Reads and writes the table of time clocks. The reader builds filtered, sorted pages and single
 * lookups, and turns rows into devices through one shared column list and scan function. The
 * writer fills in defaults and stamps from its clock, changes the caller's device object along the
 * way, and records sync outcomes in a separate narrow update.
 */
#include "internal/attendance/device_repository.h"

#include <fmt/format.h>

#include "internal/core/text.h"

namespace quelmar::attendance {
namespace {

// The order is a contract with ScanDevice, which reads by position: a column added or moved here
// must be matched by the indexes there.
constexpr char kDeviceColumns[] =
    "id, name, device_type, ip_address, port, comm_key, use_tcp, status, last_sync_at, location, description, "
    "created_at, updated_at";

AttendanceDevice ScanDevice(const db::Row& row) {
  AttendanceDevice d;
  d.ID = row.Int(0);
  d.Name = row.Text(1);
  d.DeviceType = row.Text(2);
  d.IPAddress = row.Text(3);
  d.Port = row.Int(4);
  d.CommKey = row.OptText(5);
  d.UseTCP = row.Bool(6);
  d.Status = row.Text(7);
  d.LastSyncAt = row.OptTime(8);
  d.Location = row.OptText(9);
  d.Description = row.OptText(10);
  d.CreatedAt = row.OptTime(11);
  d.UpdatedAt = row.OptTime(12);
  return d;
}

}  // namespace

const db::SortColumns& DeviceSortColumns() {
  // The stamps are text with an offset, so they sort through julianday, which compares instants.
  // As text, 10:00+05:00 would sort after 07:00+00:00, although it is 05:00 UTC and therefore
  // earlier.
  static const db::SortColumns columns = {
      {"id", "id"},
      {"name", "name"},
      {"device_type", "device_type"},
      {"ip_address", "ip_address"},
      {"port", "port"},
      {"use_tcp", "use_tcp"},
      {"status", "status"},
      {"last_sync_at", "julianday(last_sync_at)"},
      {"location", "location"},
      {"description", "description"},
      {"created_at", "julianday(created_at)"},
      {"updated_at", "julianday(updated_at)"},
  };
  return columns;
}

Result<DevicePage> DeviceReader::FindBy(const DeviceFilter& f, int64_t limit, int64_t offset) const {
  db::Where where;
  where.Equal("id", f.ID).Contains("name", f.Name).Equal("device_type", f.DeviceType);
  where.Contains("ip_address", f.IPAddress).Equal("status", f.Status).Contains("location", f.Location);
  // One search text is tried against four columns, so the pattern is bound four times, once per
  // placeholder. The parentheses keep the ORs together as one condition beside the other filters.
  if (!f.Search.empty()) {
    const std::string like = "%" + f.Search + "%";
    where.Add("(name LIKE ? OR ip_address LIKE ? OR location LIKE ? OR description LIKE ?)", {like, like, like, like});
  }
  const std::string direction = AsciiLower(f.OrderDirection);
  const std::string order = DeviceSortColumns().OrderBy(f.OrderBy, direction != "desc", "id", "id DESC");

  DevicePage page;
  page.Limit = limit;
  // Integer division gives the page holding the offset: with limit 20, offset 40 gives 40 / 20 + 1
  // = 3, and so does offset 45. The check on limit avoids a division by zero.
  page.Page = limit > 0 ? offset / limit + 1 : 1;
  // The count and the rows share the same conditions and parameters, so Total describes the same
  // filter as the listed devices.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM attendance_devices" + where.Sql(),
                        .rows = fmt::format("SELECT {} FROM attendance_devices{}{}", kDeviceColumns, where.Sql(), order),
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kNever,
                        .count_error = "failed to count devices",
                        .rows_error = "failed to get devices"};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Devices, page.Total, ScanDevice));
  return page;
}

Result<std::optional<AttendanceDevice>> DeviceReader::FindByID(int64_t id) const {
  // Stays empty when no row matches, so a missing device is a successful result with nullopt, not
  // an error.
  std::optional<AttendanceDevice> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    return c.Query(fmt::format("SELECT {} FROM attendance_devices WHERE id = ?", kDeviceColumns), {id},
                   [&](const db::Row& row) {
                     found = ScanDevice(row);
                     return Status::OK();
                   });
  }));
  return found;
}

Result<bool> DeviceReader::AddressTaken(const std::string& ip_address, int64_t port, int64_t except_id) const {
  Result<bool> taken = false;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    // Excluding except_id lets a device keep its own address and port when it is checked before an
    // update.
    auto n = c.QueryInt("SELECT COUNT(*) FROM attendance_devices WHERE ip_address = ? AND port = ? AND id <> ?",
                        {ip_address, port, except_id});
    if (!n.ok()) return n.status();
    taken = *n > 0;
    return Status::OK();
  }));
  return taken;
}

Status DeviceWriter::CreateDevice(AttendanceDevice& d) const {
  // The defaults are written into the caller's object, not just the row, so it shows what was sent
  // to the table.
  if (d.DeviceType.empty()) d.DeviceType = kDeviceTypeZKTeco;
  if (d.Port == 0) d.Port = kDefaultDevicePort;
  if (d.Status.empty()) d.Status = kDefaultDeviceStatus;
  // A false transport is the zero value that the column's default replaces.
  d.UseTCP = true;
  // One clock reading serves both stamps, so a new device has equal creation and update times.
  const ZonedTime now = clock_->Now();
  d.CreatedAt = now;
  d.UpdatedAt = now;
  return Write([&](db::Conn& c) -> Status {
           auto id = c.Insert(
               "INSERT INTO attendance_devices (name, device_type, ip_address, port, comm_key, use_tcp, status, "
               "last_sync_at, location, description, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?)",
               {d.Name, d.DeviceType, d.IPAddress, d.Port, d.CommKey, d.UseTCP, d.Status, d.Location, d.Description,
                FormatStoredTime(now), FormatStoredTime(now)});
           if (!id.ok()) return id.status();
           // Set only after a successful insert; the defaults and stamps above stay in the object
           // even when the insert fails.
           d.ID = *id;
           return Status::OK();
         })
      .Wrap("failed to create device");
}

Status DeviceWriter::UpdateDevice(AttendanceDevice& d) const {
  // Changes the caller's object before the write, so the new stamp remains there if the write
  // fails or no row has this id.
  d.UpdatedAt = clock_->Now();
  return Write([&](db::Conn& c) {
           return c
               .Exec("UPDATE attendance_devices SET name = ?, device_type = ?, ip_address = ?, port = ?, "
                     "comm_key = ?, use_tcp = ?, status = ?, location = ?, description = ?, updated_at = ? "
                     "WHERE id = ?",
                     {d.Name, d.DeviceType, d.IPAddress, d.Port, d.CommKey, d.UseTCP, d.Status, d.Location,
                      d.Description, FormatStoredTime(*d.UpdatedAt), d.ID})
               .status();
         })
      .Wrap("failed to update device");
}

Status DeviceWriter::DeleteDevice(int64_t id) const {
  return Write([&](db::Conn& c) { return c.Exec("DELETE FROM attendance_devices WHERE id = ?", {id}).status(); })
      .Wrap("failed to delete device");
}

Status DeviceWriter::UpdateDeviceSyncStatus(int64_t id, const std::string& result,
                                            const std::optional<std::string>&) const {
  // Left empty for an unrecognised result, it binds as NULL and COALESCE keeps the stored status.
  // For example, "partial" on an online device leaves it "online", while "timeout" makes it
  // "offline". The comparison is exact, including case.
  std::optional<std::string> status;
  if (result == "success") status = "online";
  if (result == "failed" || result == "timeout") status = "offline";
  // The sync time moves forward for failed results too, so last_sync_at marks the last recorded
  // attempt, not the last success.
  const std::string now = FormatStoredTime(clock_->Now());
  return Write([&](db::Conn& c) {
           return c
               .Exec("UPDATE attendance_devices SET last_sync_at = ?, updated_at = ?, status = COALESCE(?, status) "
                     "WHERE id = ?",
                     {now, now, status, id})
               .status();
         })
      .Wrap("failed to update device sync status");
}

}  // namespace quelmar::attendance
