/*
 * Applies the holiday rules on top of HolidayRepository. Create and update parse the date before
 * they open a transaction, so a bad date does not start one; inside, the repository is bound to
 * the transaction, the day is checked and the row is written. The listing needs no transaction
 * here and just translates request keys into a filter.
 */
#include "internal/attendance/holidays/service.h"

#include <fmt/format.h>

#include "internal/attendance/rules.h"
#include "internal/core/quote.h"

namespace quelmar::attendance::holidays {
namespace {

// Midnight UTC of a day written YYYY-MM-DD.
Result<ZonedTime> ParseHolidayDate(const std::string& text) {
  // Decides whether the day exists. 2025-02-30 passes the decoder's check of form and is turned
  // away here.
  auto day = ParseDay(text);
  if (!day) {
    return Status::Error(fmt::format("invalid date format, expected YYYY-MM-DD: {} is not a day of the calendar",
                                     Quote(text)));
  }
  // The 0 is the UTC offset. One day thus has one stored text, which the UNIQUE date relies on.
  return ZonedTime{std::chrono::sys_days(*day), 0};
}

// The day is free for holiday `id` (0: a new one); a failed look-up counts
// as free (the table's UNIQUE date still holds).
Status DayFree(const HolidayRepository& repo, const ZonedTime& day, int64_t id, const std::string& date_text) {
  auto found = repo.GetByDate(day);
  // A holiday may keep its own day: when holiday 7 is updated without a new date, the look-up
  // finds 7 itself and passes, while finding 9 refuses.
  if (found.ok() && found->ID != id) return Status::Error(fmt::format("holiday already exists for date {}", date_text));
  return Status::OK();
}

}  // namespace

Result<Holiday> HolidayService::CreateHoliday(const CreateHolidayRequest& request) const {
  auto date = ParseHolidayDate(request.Date);
  if (!date.ok()) return date.status();
  // Declared outside the lambda, so the id that Create fills in is still there after the commit.
  Holiday holiday{0, *date, request.Name};
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const HolidayRepository repo = repo_.WithTx(tx);
    QUELMAR_RETURN_IF_ERROR(DayFree(repo, *date, 0, request.Date));
    return repo.Create(holiday).Wrap("failed to create holiday");
  });
  if (!st.ok()) return st;
  return holiday;
}

Result<HolidayPage> HolidayService::GetHolidays(const GetHolidaysRequest& r) const {
  HolidayFilter filter;
  filter.ID = r.ID;
  filter.Year = r.Year;
  filter.Month = r.Month;
  // An empty text means the key was not given. Set as a filter, an empty date would match no row
  // at all.
  if (!r.Date.empty()) filter.Date = r.Date;
  if (!r.Name.empty()) filter.Name = r.Name;
  if (!r.Search.empty()) filter.Search = r.Search;
  filter.OrderBy = r.OrderBy;
  filter.OrderDir = r.OrderDir;
  return repo_.FindBy(filter, r.Limit > 0 ? r.Limit : 50, r.Offset);
}

Result<Holiday> HolidayService::UpdateHoliday(const UpdateHolidayRequest& request) const {
  auto date = ParseHolidayDate(request.Date);
  if (!date.ok()) return date.status();
  Holiday holiday;
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const HolidayRepository repo = repo_.WithTx(tx);
    auto stored = repo.GetByID(request.ID);
    if (!stored.ok()) return stored.status().Wrap("holiday not found");
    QUELMAR_RETURN_IF_ERROR(DayFree(repo, *date, request.ID, request.Date));
    // Starts from the stored row to keep its id. Date and name are both replaced, so an empty name
    // in the request is written as an empty name.
    holiday = *stored;
    holiday.Date = *date;
    holiday.Name = request.Name;
    return repo.Update(holiday).Wrap("failed to update holiday");
  });
  if (!st.ok()) return st;
  return holiday;
}

Status HolidayService::DeleteHoliday(int64_t id) const {
  return db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const HolidayRepository repo = repo_.WithTx(tx);
    // Needed for the not-found answer, since the repository's Delete also succeeds when no row has
    // the id.
    auto stored = repo.GetByID(id);
    if (!stored.ok()) return stored.status().Wrap("holiday not found");
    return repo.Delete(id).Wrap("failed to delete holiday");
  });
}

}  // namespace quelmar::attendance::holidays
