// Rules of the business settings: reading row 1, the update merge, and the
// logo upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/settings/repository.h"

namespace quelmar::settings {

struct FindSettingsParams {
  int64_t ID = 0;
  int Limit = 0;
  int Offset = 0;
};

struct SettingsResponse {
  Settings settings;  // `meta` is never filled: it answers null
};

// What an update or a creation may carry. The optional members are absent
// when the request does not carry them.
struct SaveSettingsParams {
  std::string BusinessName;
  std::string Address;
  std::string TaxNumber;
  std::string Logo;
  std::optional<std::string> LogoImage;
  std::string CurrencySymbol;
  double ShopOpeningBalance = 0;
  std::string Phone1;
  std::string Phone2;
  std::string Timezone;
  std::optional<double> VatPercentage;
  std::string BillNote;
  std::string CompanyShiftStartTime;
  std::string CompanyShiftEndTime;
  std::optional<bool> PreventOverselling;
};

// The parameters as "{field:value ...}", for internal log texts.
std::string DescribeParams(const SaveSettingsParams& p);

class SettingsReaderService {
 public:
  explicit SettingsReaderService(db::Database& db) : reader_(db) {}
  Result<SettingsResponse> FindSettings(const FindSettingsParams& params) const;

 private:
  SettingsReaderRepository reader_;
};

// Every change of the row reads, merges and saves it in one write
// transaction, so two changes never lose one, in this process or another
// (the console editor runs in a process of its own).
class SettingsWriterService {
 public:
  // `clock` stamps the updates (UTC); the system clock when null.
  explicit SettingsWriterService(db::Database& db, const Clock* clock = nullptr);

  Result<Settings> CreateSettings(const SaveSettingsParams& params) const;
  // Reads the row, applies the merge rules and saves it whole; the answer
  // holds only the id.
  Result<Settings> UpdateSettings(int64_t id, const SaveSettingsParams& params) const;
  // Fits, greys and stores the logo, then records its address in row 1; the
  // file is replaced inside the row's write transaction, so the stored
  // address always belongs to the file's content.
  Result<std::string> UploadLogoImage(std::string_view content, std::string_view filename) const;

 private:
  // Read, merge and save on the caller's write transaction.
  Status Update(db::Conn& tx, int64_t id, const SaveSettingsParams& params) const;

  db::Database& db_;
  SettingsReaderRepository reader_;
  SettingsWriter writer_;
  const Clock* clock_;
};

// Applies the update rules of `params` onto `row` (exposed for tests).
void ApplyUpdate(Settings& row, const SaveSettingsParams& params, const ZonedTime& now);

}  // namespace quelmar::settings
