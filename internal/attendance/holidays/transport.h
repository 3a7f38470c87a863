// The holiday routes' decoders. Bodies are read without a JSON Schema;
// keys the request does not name are ignored. Every refusal is a 400 whose
// message is a list of one text.
#pragma once

#include "internal/attendance/holidays/endpoint.h"
#include "internal/attendance/holidays/service.h"
#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::attendance::holidays {

// A day written YYYY-MM-DD as far as its form goes: 10 characters, "-" as
// the 5th and 8th, whole numbers between (2025-02-30 passes).
[[nodiscard]] bool IsValidDate(std::string_view text);

// POST: "invalid JSON format", "date must be in YYYY-MM-DD format".
[[nodiscard]] Result<CreateHolidayRequest> DecodeCreateHolidayRequest(const httpkit::Request& request);
// PUT: the same; the id comes from the body.
[[nodiscard]] Result<UpdateHolidayRequest> DecodeUpdateHolidayRequest(const httpkit::Request& request);
// GET /{id}: "missing holiday ID", "invalid holiday ID".
[[nodiscard]] Result<HolidayIdRequest> DecodeGetHolidayRequest(const httpkit::Request& request);
// DELETE /{id}: "invalid holiday ID".
[[nodiscard]] Result<HolidayIdRequest> DecodeDeleteHolidayRequest(const httpkit::Request& request);
// The list keys "id", "date", "year", "month", "name", "search",
// "order_by", "order_dir", "limit", "offset"; only a bad "date" is
// refused, other values that do not read are ignored.
[[nodiscard]] httpkit::ListQuery<GetHolidaysRequest> GetHolidaysRequestDecoder();

}  // namespace quelmar::attendance::holidays
