// The attendance routes' decoders. No route checks a JSON Schema: each
// reads its keys itself and refuses with a 400 whose message is a list of
// one text, in the order the route's table gives.
#pragma once

#include <string_view>

#include "internal/attendance/endpoint.h"
#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::attendance {

// A filter date: a real day "YYYY-MM-DD" or a month "YYYY-MM".
[[nodiscard]] bool IsDayOrMonth(std::string_view text);

// POST /attendance/check-in: "unable to decode request body: ...", "user_id
// is required and must be greater than 0", "notes cannot exceed 500
// characters".
[[nodiscard]] Result<CheckInRequest> DecodeCheckInRequest(const httpkit::Request& request);
[[nodiscard]] Result<GetActiveSessionsRequest> DecodeGetActiveSessionsRequest(const httpkit::Request& request);
// "id x is not valid", "user_id x is not valid", "user_id must be greater
// than 0", the date refusals, the paging refusals.
[[nodiscard]] httpkit::ListQuery<GetAttendanceEventsRequest> GetAttendanceEventsDecoder();
// "filter[user_id] must be a valid integer", "filter[user_id] must be
// greater than 0", the date refusals, the paging refusals.
[[nodiscard]] httpkit::ListQuery<GetDailySummaryRequest> GetDailySummaryDecoder();
[[nodiscard]] httpkit::ListQuery<GetMonthlySummaryRequest> GetMonthlySummaryDecoder();

// GET /attendance/devices: "id x is not valid", the paging refusals.
[[nodiscard]] httpkit::ListQuery<GetDevicesRequest> GetDevicesRequestDecoder();
// The device body: "unable to decode request body: ...", "name is
// required", "ip_address is required", "ip_address must be an IPv4 or IPv6
// address", "port must be between 1 and 65535", "comm_key must be a whole
// number from 0 to 4294967295".
[[nodiscard]] Result<CreateDeviceRequest> DecodeCreateDeviceRequest(const httpkit::Request& request);
// "invalid device id: <id>" first, then the body's refusals.
[[nodiscard]] Result<UpdateDeviceRequest> DecodeUpdateDeviceRequest(const httpkit::Request& request);
[[nodiscard]] Result<DeleteDeviceRequest> DecodeDeleteDeviceRequest(const httpkit::Request& request);

// POST /attendance/devices/sync: "unable to decode request body: ...",
// "start_date is required", "end_date is required", "start_date must be in
// YYYY-MM-DD format", "end_date must be in YYYY-MM-DD format", "invalid
// start_date format", "invalid end_date format", "start_date cannot be
// after end_date", "device_id must be greater than 0". Dates are trimmed.
[[nodiscard]] Result<ManualDeviceSyncRequest> DecodeManualDeviceSyncRequest(const httpkit::Request& request);
// POST /attendance/sessions/rebuild: "invalid JSON format", then the date
// refusals of the sync; dates are taken as sent.
[[nodiscard]] Result<RebuildSessionsRequest> DecodeRebuildSessionsRequest(const httpkit::Request& request);

// A comm key as the clocks take it: decimal digits worth 0 to 4294967295;
// nullopt for anything else.
[[nodiscard]] std::optional<uint32_t> ParseCommKey(std::string_view text);

}  // namespace quelmar::attendance
