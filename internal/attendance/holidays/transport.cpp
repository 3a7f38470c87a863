/*
 * Decodes the requests of the holiday routes into the structs that the service and the endpoints
 * take. Bodies go through a JsonBodyDecoder and then a check of the date's form, path ids through
 * ParsePathId, and the list's query through callbacks set per key. Whether a well-formed date is a
 * real day is left to the service.
 */
#include "internal/attendance/holidays/transport.h"

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_body.h"

namespace quelmar::attendance::holidays {
namespace {

constexpr char kInvalidJson[] = "invalid JSON format";
constexpr char kDateFormat[] = "date must be in YYYY-MM-DD format";
constexpr char kInvalidId[] = "invalid holiday ID";

void ReadCreate(httpkit::JsonReader& r, CreateHolidayRequest& out) { r.Read("date", out.Date).Read("name", out.Name); }
void ReadUpdate(httpkit::JsonReader& r, UpdateHolidayRequest& out) {
  r.Read("id", out.ID).Read("date", out.Date).Read("name", out.Name);
}

// A whole number, or nothing.
std::optional<int64_t> WholeNumber(const std::string& text) { return ParseInt64(text); }

}  // namespace

bool IsValidDate(std::string_view text) {
  // The length is tested first, because the two index accesses need at least 8 characters.
  // "2025-3-23" has 9 and stops here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // The slices are year, month and day. "2025-ab-01" fails on the second; ranges are not looked
  // at, so month 13 passes.
  return ParseInt64(text.substr(0, 4)) && ParseInt64(text.substr(5, 2)) && ParseInt64(text.substr(8, 2));
}

Result<CreateHolidayRequest> DecodeCreateHolidayRequest(const httpkit::Request& request) {
  // Built on the first request and shared by the later ones; C++ makes the initialisation of a
  // local static happen once even with concurrent requests.
  static const httpkit::JsonBodyDecoder<CreateHolidayRequest> decoder("", ReadCreate, {kInvalidJson, false});
  auto out = decoder(request);
  // The date is read only when decoding succeeded, since a failed result holds no value. The
  // decoder's own error is returned as it is.
  if (out.ok() && !IsValidDate(out->Date)) return httpkit::NewClientError(kDateFormat);
  return out;
}

Result<UpdateHolidayRequest> DecodeUpdateHolidayRequest(const httpkit::Request& request) {
  static const httpkit::JsonBodyDecoder<UpdateHolidayRequest> decoder("", ReadUpdate, {kInvalidJson, false});
  auto out = decoder(request);
  if (out.ok() && !IsValidDate(out->Date)) return httpkit::NewClientError(kDateFormat);
  return out;
}

Result<HolidayIdRequest> DecodeGetHolidayRequest(const httpkit::Request& request) {
  // Two texts are given here, for an id that does not read and for one that is missing; the DELETE
  // decoder gives just the first.
  auto id = httpkit::ParsePathId(request, {kInvalidId, "missing holiday ID"});
  if (!id.ok()) return id.status();
  return HolidayIdRequest{*id};
}

Result<HolidayIdRequest> DecodeDeleteHolidayRequest(const httpkit::Request& request) {
  auto id = httpkit::ParsePathId(request, {kInvalidId});
  if (!id.ok()) return id.status();
  return HolidayIdRequest{*id};
}

httpkit::ListQuery<GetHolidaysRequest> GetHolidaysRequestDecoder() {
  using R = GetHolidaysRequest;
  return httpkit::ListQuery<R>()
      .Custom("id",
              [](const std::string& text, R& out) {
                // Text that is not a whole number leaves the filter unset, so id=abc lists
                // holidays as if no id had been given.
                out.ID = WholeNumber(text);
                return Status::OK();
              })
      .Custom("date",
              [](const std::string& text, R& out) {
                // Refused, not ignored: dropping a mistyped date would return the unfiltered list.
                if (!IsValidDate(text)) return httpkit::NewClientError(kDateFormat);
                out.Date = text;
                return Status::OK();
              })
      .Custom("year",
              [](const std::string& text, R& out) {
                out.Year = WholeNumber(text);
                return Status::OK();
              })
      .Custom("month",
              [](const std::string& text, R& out) {
                auto month = WholeNumber(text);
                // A month outside 1 to 12 is dropped; month=13 leaves the filter unset instead of
                // matching nothing.
                if (month && *month >= 1 && *month <= 12) out.Month = month;
                return Status::OK();
              })
      .Text("name", &R::Name)
      .Text("search", &R::Search)
      .Text("order_by", &R::OrderBy)
      .Text("order_dir", &R::OrderDir)
      .Custom("limit",
              [](const std::string& text, R& out) {
                auto limit = WholeNumber(text);
                // Zero and negative values keep the default 0, which the service turns into 50.
                if (limit && *limit > 0) out.Limit = *limit;
                return Status::OK();
              })
      .Custom("offset", [](const std::string& text, R& out) {
        auto offset = WholeNumber(text);
        // Unlike the limit, 0 is accepted; a negative offset leaves the default, the start of the
        // list.
        if (offset && *offset >= 0) out.Offset = *offset;
        return Status::OK();
      });
}

}  // namespace quelmar::attendance::holidays
