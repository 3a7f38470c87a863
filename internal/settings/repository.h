// The business settings row: its record and its two queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"

namespace quelmar::settings {

// One row of `settings`. A NULL column reads as "" or 0.
struct Settings {
  int64_t ID = 0;
  std::string BusinessName;
  std::string Address;
  std::string TaxNumber;
  std::string Logo;
  std::string LogoImage;
  std::string CurrencySymbol;
  double ShopOpeningBalance = 0;
  std::string Phone1;
  std::string Phone2;
  std::string Timezone;
  double VatPercentage = 0;
  std::string BillNote;
  std::string CompanyShiftStartTime;
  std::string CompanyShiftEndTime;
  bool PreventOverselling = false;
  std::optional<ZonedTime> CreatedAt;  // absent when the column is NULL
  std::optional<ZonedTime> UpdatedAt;
};

struct SettingsFilter {
  int64_t ID = 0;  // above 0 selects that row; otherwise the row with the highest id
};

struct SettingPage {
  Settings settings;
};

class SettingsReaderRepository {
 public:
  explicit SettingsReaderRepository(db::Database& db) : db_(db) {}
  // The row; db::kNoRows when it is missing. Limit and offset have no effect.
  Result<SettingPage> FindBy(const SettingsFilter& filter, int limit, int offset) const;
  // The same on a connection the caller holds (inside its transaction).
  static Result<SettingPage> FindBy(db::Conn& conn, const SettingsFilter& filter);

 private:
  db::Database& db_;
};

class SettingsWriter {
 public:
  explicit SettingsWriter(db::Database& db) : db_(db) {}
  // Writes every column of the record to its row; id 0 inserts a new row.
  Result<Settings> Save(const Settings& settings) const;
  // The same on a connection the caller holds (inside its transaction).
  static Result<Settings> Save(db::Conn& conn, const Settings& settings);

 private:
  db::Database& db_;
};

}  // namespace quelmar::settings
