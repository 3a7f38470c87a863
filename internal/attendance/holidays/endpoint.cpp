/*
 * Carries decoded holiday requests to HolidayService and turns the results into JSON answers. An
 * endpoint makes one service call; a failed status goes through the ErrorAnswers constant of its
 * own operation, and a good value is put into the response struct whose ToJson writes the body.
 * Nothing is kept between calls, and for create, update and delete the write transaction has
 * already ended inside the service when the answer is built.
 */
#include "internal/attendance/holidays/endpoint.h"

#include "internal/httpkit/error_answers.h"

namespace quelmar::attendance::holidays {
namespace {

// Refers to the Holiday instead of copying it, so a view must not outlive the row it was made
// from.
struct HolidayView {
  const Holiday& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject().Member("id", row.ID).Member("date", DayOf(row)).Member("name", row.Name).EndObject();
  }
};

const httpkit::ErrorAnswers kCreateAnswers{"failed to create holiday: {error}"};
const httpkit::ErrorAnswers kGetAnswers{"failed to get holiday: {error}"};
const httpkit::ErrorAnswers kListAnswers{"failed to get holidays: {error}"};
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update holiday: {error}"};
const httpkit::ErrorAnswers kDeleteAnswers{"failed to delete holiday: {error}"};

}  // namespace

void getHolidaysResponse::ToJson(httpkit::JsonWriter& w) const {
  // A page without rows is written as null, not as an empty list. Total still counts what the
  // filter matches: with 3 holidays and an offset of 50 the answer holds null and a total of 3.
  w.BeginObject().Member("holidays", httpkit::NullWhenEmptyAs<HolidayView>(page.Holidays));
  w.Member("total", page.Total).EndObject();
}

Result<createHolidayResponse> CreateHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    CreateHolidayRequest& req) {
  auto made = service.CreateHoliday(req);
  if (!made.ok()) return kCreateAnswers.Answer(made.status());
  return createHolidayResponse{*made};
}

Result<getHolidayResponse> GetHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                              HolidayIdRequest& req) {
  auto found = service.GetHoliday(req.ID);
  if (!found.ok()) return kGetAnswers.Answer(found.status());
  return getHolidayResponse{*found};
}

Result<getHolidaysResponse> GetHolidaysEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                GetHolidaysRequest& req) {
  auto page = service.GetHolidays(req);
  if (!page.ok()) return kListAnswers.Answer(page.status());
  // Moved, since the page owns the vector of rows and is not needed here afterwards.
  return getHolidaysResponse{std::move(*page)};
}

Result<updateHolidayResponse> UpdateHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    UpdateHolidayRequest& req) {
  auto changed = service.UpdateHoliday(req);
  if (!changed.ok()) return kUpdateAnswers.Answer(changed.status());
  return updateHolidayResponse{*changed};
}

Result<deleteHolidayResponse> DeleteHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    HolidayIdRequest& req) {
  Status deleted = service.DeleteHoliday(req.ID);
  if (!deleted.ok()) return kDeleteAnswers.Answer(deleted);
  return deleteHolidayResponse{};
}

}  // namespace quelmar::attendance::holidays
