/*
 * Turns attendance HTTP requests into typed structs, or into a client error with the text of the
 * first check that fails. Body decoders parse the JSON through a small reader function, then trim
 * and check the fields in a fixed order, so that order decides which message a request with
 * several mistakes gets. List decoders instead return a ListQuery description, built from shared
 * pieces for dates, users and paging. Two public helpers, IsDayOrMonth and ParseCommKey, hold the
 * formats; the sync job parses stored keys with the latter, so both sides agree on what a key is.
 */
#include "internal/attendance/transport.h"

#include <fmt/format.h>

#include "internal/attendance/rules.h"
#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_body.h"
#include "internal/platform/net.h"

namespace quelmar::attendance {
namespace {

using httpkit::NewClientError;
using httpkit::Trim;

// A body that does not read: "unable to decode request body: <why>".
template <typename T>
httpkit::JsonBodyDecoder<T> Body(void (*read)(httpkit::JsonReader&, T&)) {
  return httpkit::JsonBodyDecoder<T>("", read, httpkit::UndecodableText{"unable to decode request body: "});
}

bool IsMonth(std::string_view text) {
  // The length test comes first because the fixed indexes below rely on seven characters.
  if (text.size() != 7 || text[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // "2024-12" gives 1 * 10 + 2 = 12 and passes; "2024-13" and "2024-00" fall outside 1 to 12.
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  return month >= 1 && month <= 12;
}

// A filter date, trimmed; a non-empty one must be a day or a month.
template <typename R>
std::function<Status(const std::string&, R&)> FilterDate(std::string R::*field, std::string key) {
  // The message is built once and captured by value, since the returned function outlives `key`.
  // The member pointer lets the same code fill either date of any request type. Blank input is
  // accepted and stored as empty text, which StartNotAfterEnd reads as an end not given.
  return [field, message = key + " must be in YYYY-MM-DD or YYYY-MM format"](const std::string& text, R& out) {
    std::string date(TrimSpace(text));
    if (!date.empty() && !IsDayOrMonth(date)) return NewClientError(message);
    out.*field = std::move(date);
    return Status::OK();
  };
}

// Both ends given and the start sorting after the end as text (a month
// against one of its days passes).
template <typename R>
Status StartNotAfterEnd(const R& out) {
  // Text order equals date order here because year, month and day are zero-padded and run from
  // largest to smallest. A start of "2024-03" with an end of "2024-03-15" passes, since a prefix
  // sorts before the longer text.
  if (!out.StartDate.empty() && !out.EndDate.empty() && out.StartDate > out.EndDate) {
    return NewClientError("filter[start_date] cannot be after filter[end_date]");
  }
  return Status::OK();
}

// The summaries' user filter: given, it is an integer above 0.
template <typename R>
Status SummaryUser(const std::string& text, R& out) {
  auto id = ParseInt64(text);
  if (!id) return NewClientError("filter[user_id] must be a valid integer");
  if (*id <= 0) return NewClientError("filter[user_id] must be greater than 0");
  out.UserID = *id;
  return Status::OK();
}

// Shared by the daily and monthly lists. The `requires` test is settled at compile time, so a
// request type without OnlyDeductions still compiles and simply lacks that filter.
template <typename R>
httpkit::ListQuery<R> SummaryQuery() {
  httpkit::ListQuery<R> q = httpkit::ListQuery<R>()
                                .Custom("filter[user_id]", SummaryUser<R>)
                                .Custom("filter[start_date]", FilterDate(&R::StartDate, "filter[start_date]"))
                                .Custom("filter[end_date]", FilterDate(&R::EndDate, "filter[end_date]"))
                                .Text("filter[search]", &R::Search, Trim::kSpaces);
  // Only the daily list has the flag.
  if constexpr (requires { &R::OnlyDeductions; }) q = std::move(q).Bool("filter[only_deductions]", &R::OnlyDeductions);
  return std::move(q).Rule(StartNotAfterEnd<R>).Paging(&R::Pagination);
}

void ReadCheckIn(httpkit::JsonReader& r, CheckInRequest& out) { r.Read("user_id", out.UserID).Read("notes", out.Notes); }

void ReadDevice(httpkit::JsonReader& r, CreateDeviceRequest& out) {
  r.Read("name", out.Name).Read("device_type", out.DeviceType).Read("ip_address", out.IPAddress);
  r.Read("port", out.Port).Read("comm_key", out.CommKey).Read("use_tcp", out.UseTCP).Read("status", out.Status);
  r.Read("location", out.Location).Read("description", out.Description);
}

// A value of spaces alone becomes a present but empty text; it is not turned into an absent one.
void TrimOptional(std::optional<std::string>& text) {
  if (text) *text = std::string(TrimSpace(*text));
}

// The common part of create and update, so both accept the same devices. DeviceType is trimmed but
// not checked against known types, and Status is taken as sent.
Result<CreateDeviceRequest> DecodeDeviceBody(const httpkit::Request& request) {
  // Built on the first call and reused by later requests.
  static const httpkit::JsonBodyDecoder<CreateDeviceRequest> decoder = Body(ReadDevice);
  auto body = decoder(request);
  if (!body.ok()) return body;
  CreateDeviceRequest& d = *body;
  // Trimming comes before the empty checks, so a name of spaces alone is refused as missing, and
  // an address with stray spaces around it still parses.
  d.Name = std::string(TrimSpace(d.Name));
  d.DeviceType = std::string(TrimSpace(d.DeviceType));
  d.IPAddress = std::string(TrimSpace(d.IPAddress));
  TrimOptional(d.Location);
  TrimOptional(d.Description);
  if (d.Name.empty()) return NewClientError("name is required");
  if (d.IPAddress.empty()) return NewClientError("ip_address is required");
  // The clock is dialled at this address and port: refuse what no clock
  // can have.
  if (!platform::IsIpLiteral(d.IPAddress)) return NewClientError("ip_address must be an IPv4 or IPv6 address");
  // Port 0 passes as well as 1 to 65535; 65536 is refused.
  if (d.Port != 0 && (d.Port < 1 || d.Port > 65535)) return NewClientError("port must be between 1 and 65535");
  // An absent or empty key is accepted, matching the sync job, which then connects with pin 0. The
  // key is not trimmed, so " 123" is refused for its space.
  if (d.CommKey && !d.CommKey->empty() && !ParseCommKey(*d.CommKey)) {
    return NewClientError("comm_key must be a whole number from 0 to 4294967295");
  }
  return body;
}

// Used for both update and delete, so a bad id in the path reads the same on either route.
constexpr httpkit::PathIdRule kDeviceId{"invalid device id: {raw}"};

void ReadSync(httpkit::JsonReader& r, ManualDeviceSyncRequest& out) {
  r.Read("start_date", out.StartDate).Read("end_date", out.EndDate).Read("device_id", out.DeviceID);
}
void ReadRebuild(httpkit::JsonReader& r, RebuildSessionsRequest& out) {
  r.Read("start_date", out.StartDate).Read("end_date", out.EndDate);
}

// The range of a task request: each end well formed, then a day, the start
// not after the end.
Status CheckTaskRange(const std::string& start, const std::string& end) {
  if (!IsDayOrMonth(start)) return NewClientError("start_date must be in YYYY-MM-DD format");
  if (!IsDayOrMonth(end)) return NewClientError("end_date must be in YYYY-MM-DD format");
  auto first = ParseDay(start);
  if (!first) return NewClientError("invalid start_date format");
  auto last = ParseDay(end);
  if (!last) return NewClientError("invalid end_date format");
  // Equal days pass, so a range may be a single day.
  if (std::chrono::sys_days(*first) > std::chrono::sys_days(*last)) {
    return NewClientError("start_date cannot be after end_date");
  }
  return Status::OK();
}

}  // namespace

// The length test holds a day to exactly ten characters, whatever else ParseDay may accept. Empty
// text is neither a day nor a month and gives false.
bool IsDayOrMonth(std::string_view text) { return (text.size() == 10 && ParseDay(text)) || IsMonth(text); }

std::optional<uint32_t> ParseCommKey(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
    // Testing after each digit keeps the sum far from overflowing: at most 4294967295 goes into
    // the next round, and ten times that plus 9 fits easily in 64 bits. "4294967296" is refused at
    // its last digit, and a long run of digits stops early. Leading zeros are fine: "007" is 7.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(value);
}

Result<CheckInRequest> DecodeCheckInRequest(const httpkit::Request& request) {
  static const httpkit::JsonBodyDecoder<CheckInRequest> decoder = Body(ReadCheckIn);
  auto out = decoder(request);
  if (!out.ok()) return out;
  // One test covers zero and negative ids, and its message also serves for a missing one.
  if (out->UserID <= 0) return NewClientError("user_id is required and must be greater than 0");
  if (out->Notes && out->Notes->size() > kMaxNotesBytes) return NewClientError("notes cannot exceed 500 characters");
  // Set here after decoding; ReadCheckIn has no key for it, so a client cannot choose the source
  // of its own punch.
  out->Source = kCheckInSource;
  return out;
}

// Takes nothing from the request and cannot fail; it gives the route a decoder of the same form as
// the others.
Result<GetActiveSessionsRequest> DecodeGetActiveSessionsRequest(const httpkit::Request&) {
  return GetActiveSessionsRequest{};
}

httpkit::ListQuery<GetAttendanceEventsRequest> GetAttendanceEventsDecoder() {
  using R = GetAttendanceEventsRequest;
  return httpkit::ListQuery<R>()
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[user_id]", &R::UserID, "user_id")
      .Custom("filter[user_id]",
              [](const std::string&, R& out) {
                // Ignores the text and tests the number that the Int entry for the same key has
                // stored, so it must stay after that entry. "abc" is then refused as not valid and
                // "-5" by this message.
                if (out.UserID <= 0) return NewClientError("user_id must be greater than 0");
                return Status::OK();
              })
      .Custom("filter[start_date]", FilterDate(&R::StartDate, "filter[start_date]"))
      .Custom("filter[end_date]", FilterDate(&R::EndDate, "filter[end_date]"))
      .Rule(StartNotAfterEnd<R>)
      .Text("filter[source]", &R::Source, Trim::kSpaces)
      .Text("filter[search]", &R::Search, Trim::kSpaces)
      .Text("sort[order_by]", &R::OrderBy)
      .Text("sort[direction]", &R::OrderDirection)
      .Paging(&R::Pagination);
}

httpkit::ListQuery<GetDailySummaryRequest> GetDailySummaryDecoder() {
  return SummaryQuery<GetDailySummaryRequest>();
}

httpkit::ListQuery<GetMonthlySummaryRequest> GetMonthlySummaryDecoder() {
  return SummaryQuery<GetMonthlySummaryRequest>();
}

httpkit::ListQuery<GetDevicesRequest> GetDevicesRequestDecoder() {
  using R = GetDevicesRequest;
  // The text filters are taken without a check of their content, so an unknown status or a partial
  // address is not refused here.
  return httpkit::ListQuery<R>()
      .Int("filter[id]", &R::ID, "id")
      .Text("filter[name]", &R::Name)
      .Text("filter[device_type]", &R::DeviceType)
      .Text("filter[ip_address]", &R::IPAddress)
      .Text("filter[status]", &R::Status)
      .Text("filter[location]", &R::Location)
      .Text("filter[search]", &R::Search)
      .Text("sort[order_by]", &R::OrderBy)
      .Text("sort[direction]", &R::OrderDirection)
      .Paging(&R::Pagination);
}

Result<CreateDeviceRequest> DecodeCreateDeviceRequest(const httpkit::Request& request) {
  return DecodeDeviceBody(request);
}

Result<UpdateDeviceRequest> DecodeUpdateDeviceRequest(const httpkit::Request& request) {
  auto id = httpkit::ParsePathId(request, kDeviceId);
  // Returned before the body is decoded, so a bad id hides any mistake in the body.
  if (!id.ok()) return id.status();
  auto body = DecodeDeviceBody(request);
  if (!body.ok()) return body.status();
  UpdateDeviceRequest out;
  // Assigns only the base part of the request. The id is no part of the body and is set from the
  // path on the next line, so the path alone decides which device is updated.
  static_cast<UpdateDeviceParams&>(out) = std::move(*body);
  out.ID = *id;
  return out;
}

Result<ManualDeviceSyncRequest> DecodeManualDeviceSyncRequest(const httpkit::Request& request) {
  static const httpkit::JsonBodyDecoder<ManualDeviceSyncRequest> decoder = Body(ReadSync);
  auto out = decoder(request);
  if (!out.ok()) return out;
  out->StartDate = std::string(TrimSpace(out->StartDate));
  out->EndDate = std::string(TrimSpace(out->EndDate));
  if (out->StartDate.empty()) return NewClientError("start_date is required");
  if (out->EndDate.empty()) return NewClientError("end_date is required");
  // Runs after the two "is required" checks, which would otherwise never be reached for an empty
  // date: CheckTaskRange refuses that too, with a message about the format.
  QUELMAR_RETURN_IF_ERROR(CheckTaskRange(out->StartDate, out->EndDate));
  // An absent id passes and makes the job sync the ZKTeco devices as a group. An explicit 0 is
  // refused here, although the job would read it the same way as an absent one.
  if (out->DeviceID && *out->DeviceID <= 0) return NewClientError("device_id must be greater than 0");
  return out;
}

Result<RebuildSessionsRequest> DecodeRebuildSessionsRequest(const httpkit::Request& request) {
  static const httpkit::JsonBodyDecoder<RebuildSessionsRequest> decoder(
      "", ReadRebuild, httpkit::UndecodableText{"invalid JSON format", false});
  auto out = decoder(request);
  if (!out.ok()) return out;
  // With no separate "is required" check, an empty date gets the "must be in YYYY-MM-DD format"
  // message, and so does a date with spaces around it.
  QUELMAR_RETURN_IF_ERROR(CheckTaskRange(out->StartDate, out->EndDate));
  return out;
}

// Reads only the path id; a body, if sent, is not looked at.
Result<DeleteDeviceRequest> DecodeDeleteDeviceRequest(const httpkit::Request& request) {
  auto id = httpkit::ParsePathId(request, kDeviceId);
  if (!id.ok()) return id.status();
  return DeleteDeviceRequest{*id};
}

}  // namespace quelmar::attendance
