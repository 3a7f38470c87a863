/*
 * Moves the settings row between the database and the Settings record. Reads share one column list
 * and one positional scan, and a write sends the whole record back, so a caller that wants to
 * change one field must first read the row and save it with the rest intact. Queries run inside
 * the Read and Write helpers of the base class and hand their results out through captured
 * variables.
 */
#include "internal/settings/repository.h"

namespace quelmar::settings {
namespace {

// Scan reads these by position, 0 for id to 17 for updated_at. Adding or moving a column here
// means renumbering there, and extending both statements in Save.
constexpr const char* kColumns =
    "id, business_name, address, tax_number, logo, logo_image, currency, shop_opening_balance, phone_1, phone_2, "
    "timezone, vat_percentage, bill_note, company_shift_start_time, company_shift_end_time, prevent_overselling, "
    "created_at, updated_at";

Settings Scan(const db::Row& row) {
  Settings s;
  s.ID = row.Int(0);
  s.BusinessName = row.Text(1);
  s.Address = row.Text(2);
  s.TaxNumber = row.Text(3);
  s.Logo = row.Text(4);
  s.LogoImage = row.Text(5);
  s.CurrencySymbol = row.Text(6);
  s.ShopOpeningBalance = row.Double(7);
  s.Phone1 = row.Text(8);
  s.Phone2 = row.Text(9);
  s.Timezone = row.Text(10);
  s.VatPercentage = row.Double(11);
  s.BillNote = row.Text(12);
  s.CompanyShiftStartTime = row.Text(13);
  s.CompanyShiftEndTime = row.Text(14);
  s.PreventOverselling = row.Bool(15);
  // The stamps stay optional so that a NULL can be told from a real time and is saved back as
  // absent.
  s.CreatedAt = row.OptTime(16);
  s.UpdatedAt = row.OptTime(17);
  return s;
}

}  // namespace

Result<SettingPage> SettingsReaderRepository::FindBy(const SettingsFilter& filter, int, int) const {
  std::string sql = std::string("SELECT ") + kColumns + " FROM settings";
  db::Params params;
  // An id of 0 or below is not an error but selects the newest row: with rows 1 and 3, filter 0
  // finds 3 and filter 2 finds none.
  if (filter.ID > 0) {
    sql += " WHERE id = ? ORDER BY id LIMIT 1";
    params.push_back(filter.ID);
  } else {
    sql += " ORDER BY id DESC LIMIT 1";
  }
  std::optional<Settings> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& conn) {
    return conn.Query(sql, params, [&](const db::Row& row) {
      found = Scan(row);
      return Status::OK();
    });
  }));
  // The query succeeds even when nothing matches, so an unset optional is the sign of a missing
  // row.
  if (!found) return Status::Of(db::kNoRows);
  return SettingPage{*found};
}

Result<std::string> SettingsReaderRepository::Timezone() const {
  Result<std::string> zone = Status::Of(db::kNoRows);
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& conn) {
    zone = conn.QueryText("SELECT timezone FROM settings ORDER BY id LIMIT 1");
    // A missing row counts as success for Read, and its kNoRows status leaves through zone
    // instead; other failures return through the macro.
    return zone.ok() || zone.status().Is(db::kNoRows) ? Status::OK() : zone.status();
  }));
  return zone;
}

Result<Settings> SettingsWriter::Save(const Settings& s) const {
  // The order matches the 17 placeholders of both statements below, so the three lists must change
  // together.
  db::Params values = {s.BusinessName, s.Address, s.TaxNumber, s.Logo, s.LogoImage, s.CurrencySymbol,
                       s.ShopOpeningBalance, s.Phone1, s.Phone2, s.Timezone, s.VatPercentage, s.BillNote,
                       s.CompanyShiftStartTime, s.CompanyShiftEndTime, s.PreventOverselling,
                       db::TimeValue(s.CreatedAt), db::TimeValue(s.UpdatedAt)};
  Settings saved = s;
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& conn) -> Status {
    if (s.ID == 0) {
      auto id = conn.Insert(
          "INSERT INTO settings (business_name, address, tax_number, logo, logo_image, currency, "
          "shop_opening_balance, phone_1, phone_2, timezone, vat_percentage, bill_note, company_shift_start_time, "
          "company_shift_end_time, prevent_overselling, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          values);
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    // The id has to come last, as the 18th value, because the WHERE placeholder follows all the
    // assignments.
    values.push_back(s.ID);
    return conn
        .Exec("UPDATE settings SET business_name = ?, address = ?, tax_number = ?, logo = ?, logo_image = ?, "
              "currency = ?, shop_opening_balance = ?, phone_1 = ?, phone_2 = ?, timezone = ?, vat_percentage = ?, "
              "bill_note = ?, company_shift_start_time = ?, company_shift_end_time = ?, prevent_overselling = ?, "
              "created_at = ?, updated_at = ? WHERE id = ?",
              values)
        .status();
  }));
  // For an insert this copy carries the new id; for an update it equals the input.
  return saved;
}

}  // namespace quelmar::settings
