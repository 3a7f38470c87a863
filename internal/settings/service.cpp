/*
 * Holds the rules for reading, creating and changing the business settings. Both a settings update
 * and a logo upload end in the private Update, which reads the row, merges the parameters with
 * ApplyUpdate and saves the row on the transaction its caller opened. The upload prepares its
 * picture first, then stores the file and records its address inside one transaction. Error texts
 * gain context on the way up, often with the parameters printed by DescribeParams.
 */
#include "internal/settings/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/settings/logo.h"

namespace quelmar::settings {

std::string DescribeParams(const SaveSettingsParams& p) {
  // Quotes set a present but empty text ("") apart from an absent one (<nil>).
  auto opt_text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("<nil>"); };
  return fmt::format(
      "{{BusinessName:{} Address:{} TaxNumber:{} Logo:{} LogoImage:{} CurrencySymbol:{} ShopOpeningBalance:{} "
      "Phone1:{} Phone2:{} Timezone:{} VatPercentage:{} BillNote:{} CompanyShiftStartTime:{} "
      "CompanyShiftEndTime:{} PreventOverselling:{}}}",
      p.BusinessName, p.Address, p.TaxNumber, p.Logo, opt_text(p.LogoImage), p.CurrencySymbol,
      p.ShopOpeningBalance, p.Phone1, p.Phone2, p.Timezone, DescribeOptional(p.VatPercentage), p.BillNote,
      p.CompanyShiftStartTime, p.CompanyShiftEndTime, DescribeOptional(p.PreventOverselling));
}

Result<SettingsResponse> SettingsReaderService::FindSettings(const FindSettingsParams& params) const {
  // Limit and offset are handed on, but FindBy ignores them; here they matter only to the error
  // text.
  auto page = reader_.FindBy({params.ID}, params.Limit, params.Offset);
  if (!page.ok()) {
    return page.status().Wrap(fmt::format("fail to find settings with params {{ID:{} Limit:{} Offset:{}}}",
                                          params.ID, params.Limit, params.Offset));
  }
  return SettingsResponse{page->settings};
}

// The clock is kept as a plain pointer and not owned, so one passed in must outlive the service.
SettingsWriterService::SettingsWriterService(db::Database& db, const Clock* clock)
    : db_(db), reader_(db), writer_(db), clock_(clock ? clock : &SystemUtcClock()) {}

// An empty text or a zero opening balance means "not sent" and keeps the stored value, whereas the
// optional members can also set empty, zero or false. With a stored balance of 500 and VAT of 17,
// sending 0 for both leaves 500 and sets VAT to 0. ID and CreatedAt are left alone, so the save
// hits the same row and keeps its creation time.
void ApplyUpdate(Settings& row, const SaveSettingsParams& p, const ZonedTime& now) {
  auto text = [](std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
  };
  text(row.BusinessName, p.BusinessName);
  text(row.Address, p.Address);
  text(row.TaxNumber, p.TaxNumber);
  text(row.Logo, p.Logo);
  text(row.CurrencySymbol, p.CurrencySymbol);
  text(row.Phone1, p.Phone1);
  text(row.Phone2, p.Phone2);
  text(row.Timezone, p.Timezone);
  text(row.BillNote, p.BillNote);
  text(row.CompanyShiftStartTime, p.CompanyShiftStartTime);
  text(row.CompanyShiftEndTime, p.CompanyShiftEndTime);
  if (p.LogoImage) row.LogoImage = *p.LogoImage;
  if (p.PreventOverselling) row.PreventOverselling = *p.PreventOverselling;
  if (p.VatPercentage) row.VatPercentage = *p.VatPercentage;
  if (p.ShopOpeningBalance != 0) row.ShopOpeningBalance = p.ShopOpeningBalance;
  // Set even when no other field changed.
  row.UpdatedAt = now;
}

Result<Settings> SettingsWriterService::CreateSettings(const SaveSettingsParams& p) const {
  Settings row;
  row.BusinessName = p.BusinessName;
  row.Address = p.Address;
  row.TaxNumber = p.TaxNumber;
  row.Logo = p.Logo;
  row.CurrencySymbol = p.CurrencySymbol;
  row.ShopOpeningBalance = p.ShopOpeningBalance;
  row.Phone1 = p.Phone1;
  row.Phone2 = p.Phone2;
  row.Timezone = p.Timezone;
  row.VatPercentage = p.VatPercentage.value_or(0);
  row.BillNote = p.BillNote;
  row.CompanyShiftStartTime = p.CompanyShiftStartTime;
  row.CompanyShiftEndTime = p.CompanyShiftEndTime;
  // One clock reading serves both stamps, so a new row starts with them equal. The ID is still 0
  // at this point, which makes Save insert.
  row.CreatedAt = row.UpdatedAt = clock_->Now();
  auto saved = writer_.Save(row);
  if (!saved.ok()) return saved.status().Wrap(fmt::format("fail to create settings with params {}", DescribeParams(p)));
  Settings out;
  out.ID = saved->ID;
  return out;
}

Result<Settings> SettingsWriterService::UpdateSettings(int64_t id, const SaveSettingsParams& params) const {
  // The write transaction is opened before the row is read, so no other writer can change the row
  // between the read and the save.
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) { return Update(tx, id, params); });
  if (!st.ok()) return st;
  Settings out;
  out.ID = id;
  return out;
}

Status SettingsWriterService::Update(db::Conn& tx, int64_t id, const SaveSettingsParams& params) const {
  // Reader and writer are both bound to tx; without that, the read would not be part of the
  // transaction that saves.
  auto page = reader_.WithTx(tx).FindBy({id});
  if (!page.ok()) {
    // The cause's text only: callers see one message, not a chain.
    return Status::Error(fmt::format("fail to find settings with id {} {}", id, page.status().message()));
  }
  Settings row = page->settings;
  ApplyUpdate(row, params, clock_->Now().In(0));
  // The row goes back with the ID it was read with, which sends Save down its UPDATE path, and
  // with every column the merge left untouched.
  auto saved = writer_.WithTx(tx).Save(row);
  if (!saved.ok()) return saved.status().Wrap(fmt::format("failed to save settings {}", DescribeParams(params)));
  return Status::OK();
}

Result<std::string> SettingsWriterService::UploadLogoImage(std::string_view content, std::string_view filename) const {
  // Decoding and fitting run before the transaction: only the file and the
  // row are written under the write lock.
  auto png = RenderLogo(content, filename);
  if (!png.ok()) return png.status();
  std::string address;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // The file comes first because its address is what the row records; if storing fails, the row
    // is not touched. Holding the write lock also keeps two uploads from writing the one temporary
    // file name at the same time.
    auto stored = StoreLogo(*png, clock_->Now());
    if (!stored.ok()) return stored.status();
    address = *stored;
    // Everything but LogoImage stays at its default, so the merge changes just the logo address
    // and UpdatedAt of row 1.
    SaveSettingsParams params;
    params.LogoImage = address;
    return Update(tx, 1, params);
  });
  if (!st.ok()) return st;
  return address;
}

}  // namespace quelmar::settings
