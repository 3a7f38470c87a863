// The holiday rules: one holiday per day, days written YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "internal/attendance/holidays/repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::attendance::holidays {

struct CreateHolidayRequest {
  std::string Date;  // "YYYY-MM-DD"
  std::string Name;
};

struct UpdateHolidayRequest {
  int64_t ID = 0;
  std::string Date;
  std::string Name;
};

// The list's keys as read (GetHolidays hands the set ones to the
// repository).
struct GetHolidaysRequest {
  std::optional<int64_t> ID;
  std::string Date;
  std::optional<int64_t> Year;
  std::optional<int64_t> Month;
  std::string Name;
  std::string Search;
  std::string OrderBy;
  std::string OrderDir;
  int64_t Limit = 0;  // 0 or less: 50
  int64_t Offset = 0;
};

// Every operation that writes runs its look-ups and its write in one write
// transaction. No error is the client's: all answer as server errors.
class HolidayService {
 public:
  // `db` must outlive the service.
  HolidayService(db::Database& db, HolidayRepository repo) : db_(&db), repo_(repo) {}

  // Errors: "invalid date format, expected YYYY-MM-DD: ...", "holiday
  // already exists for date <date>", "failed to create holiday: ...".
  [[nodiscard]] Result<Holiday> CreateHoliday(const CreateHolidayRequest& request) const;
  [[nodiscard]] Result<Holiday> GetHoliday(int64_t id) const { return repo_.GetByID(id); }
  [[nodiscard]] Result<HolidayPage> GetHolidays(const GetHolidaysRequest& request) const;
  // Errors: "invalid date format, ...", "holiday not found: ...", "holiday
  // already exists for date <date>", "failed to update holiday: ...".
  [[nodiscard]] Result<Holiday> UpdateHoliday(const UpdateHolidayRequest& request) const;
  // Errors: "holiday not found: ...", "failed to delete holiday: ...".
  [[nodiscard]] Status DeleteHoliday(int64_t id) const;
  [[nodiscard]] Result<std::pair<bool, std::optional<Holiday>>> IsHoliday(const ZonedTime& day) const {
    return repo_.IsHoliday(day);
  }

 private:
  db::Database* db_;
  HolidayRepository repo_;
};

[[nodiscard]] inline HolidayService NewHolidayService(db::Database& db, HolidayRepository repo) {
  return HolidayService(db, repo);
}

}  // namespace quelmar::attendance::holidays
