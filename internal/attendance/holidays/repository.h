// The holiday register (`holidays`): one named holiday per calendar day,
// each stored as its day's midnight UTC ("2025-03-23 00:00:00+00:00"), so
// the table's UNIQUE date keeps one holiday per day. Nothing else reads it:
// holidays do not enter summaries or pay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::attendance::holidays {

// "holiday with ID N not found".
inline const ErrorKind ErrHolidayNotFound{"holiday not found"};
// "holiday on date YYYY-MM-DD not found".
inline const ErrorKind ErrNoHolidayOnDate{"no holiday on date"};

struct Holiday {
  int64_t ID = 0;
  ZonedTime Date;  // midnight UTC of the day
  std::string Name;
};

// Each field filters only when set.
struct HolidayFilter {
  std::optional<int64_t> ID;
  std::optional<std::string> Date;  // "YYYY-MM-DD": the holiday of that day
  std::optional<int64_t> Year;
  std::optional<int64_t> Month;
  std::optional<std::string> Name;    // name contains it
  std::optional<std::string> Search;  // name contains it as well
  std::string OrderBy;   // "id", "date" or "name"; others: "date"
  std::string OrderDir;  // "ASC" or "DESC" in any case; others: ascending
};

struct HolidayPage {
  std::vector<Holiday> Holidays;
  int64_t Total = 0;
};

// The day of a holiday's stored date, "YYYY-MM-DD".
[[nodiscard]] std::string DayOf(const Holiday& holiday);

class HolidayRepository : public db::Repository<HolidayRepository> {
 public:
  using Repository::Repository;

  // Inserts the holiday and fills in its id. Errors: "failed to create
  // holiday: ..." (a day already taken among them).
  [[nodiscard]] Status Create(Holiday& holiday) const;
  // Errors: ErrHolidayNotFound, "failed to get holiday: ...".
  [[nodiscard]] Result<Holiday> GetByID(int64_t id) const;
  // The holiday of the calendar day of `day` in its own offset. Errors:
  // ErrNoHolidayOnDate, "failed to get holiday: ...".
  [[nodiscard]] Result<Holiday> GetByDate(const ZonedTime& day) const;
  // Errors: "failed to count holidays: ...", "failed to get holidays: ...".
  [[nodiscard]] Result<HolidayPage> FindBy(const HolidayFilter& filter, int64_t limit, int64_t offset) const;
  // Writes date and name of row holiday.ID.
  [[nodiscard]] Status Update(const Holiday& holiday) const;
  [[nodiscard]] Status Delete(int64_t id) const;
  // Errors: "failed to delete holiday by date: ...".
  [[nodiscard]] Status DeleteByDate(const ZonedTime& day) const;
  // Whether the day of `day` is a holiday, and which.
  [[nodiscard]] Result<std::pair<bool, std::optional<Holiday>>> IsHoliday(const ZonedTime& day) const;
  // Errors: "failed to count holidays for YYYY-MM: ...".
  [[nodiscard]] Result<int64_t> CountByYearMonth(int year, int month) const;
};

[[nodiscard]] inline HolidayRepository NewHolidayRepository(db::Database& db) { return HolidayRepository(db); }

}  // namespace quelmar::attendance::holidays
