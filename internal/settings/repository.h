// The business settings row: its record and its two queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"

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

class SettingsReaderRepository : public db::Repository<SettingsReaderRepository> {
 public:
  using Repository::Repository;
  // The row; db::kNoRows when it is missing. Limit and offset have no effect.
  [[nodiscard]] Result<SettingPage> FindBy(const SettingsFilter& filter, int limit = 1, int offset = 0) const;
  // The `timezone` of the first row (lowest id), "" when NULL; db::kNoRows
  // when the table has no row.
  [[nodiscard]] Result<std::string> Timezone() const;
};

class SettingsWriter : public db::Repository<SettingsWriter> {
 public:
  using Repository::Repository;
  // Writes every column of the record to its row; id 0 inserts a new row.
  [[nodiscard]] Result<Settings> Save(const Settings& settings) const;
};

}  // namespace quelmar::settings
