// The holiday routes' answers and endpoints. Every failure of the service
// answers as a server error; only the decoders' refusals reach the client.
#pragma once

#include <cstdint>
#include <string>

#include "internal/attendance/holidays/service.h"
#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::attendance::holidays {

// {"id", "date" (YYYY-MM-DD), "name"}.
template <int kStatus>
struct HolidayResponse {
  // Held by value, so the answer does not depend on the service's result staying alive.
  Holiday holiday;
  // The status belongs to the type: create answers 201, get and update 200, and the three share
  // one body.
  int StatusCode() const { return kStatus; }
  void ToJson(httpkit::JsonWriter& w) const {
    // DayOf reduces the stored midnight to its day, so the client sees 2025-03-23 without a time
    // or an offset.
    w.BeginObject().Member("id", holiday.ID).Member("date", DayOf(holiday)).Member("name", holiday.Name).EndObject();
  }
};
using createHolidayResponse = HolidayResponse<201>;
using getHolidayResponse = HolidayResponse<200>;
using updateHolidayResponse = HolidayResponse<200>;

// {"holidays": [...] or null, "total": n}.
struct getHolidaysResponse {
  HolidayPage page;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct deleteHolidayResponse {
  std::string Message = "Holiday deleted successfully";
  void ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("message", Message).EndObject(); }
};

// A path's holiday id.
struct HolidayIdRequest {
  // Filled from the path for GET and DELETE; an update carries its id in UpdateHolidayRequest
  // instead.
  int64_t ID = 0;
};

// The five endpoints share one shape: service, request context, decoded request. The context is
// unnamed because none of them reads it, and the request has passed its decoder before it gets
// here, so the endpoints check nothing themselves.
Result<createHolidayResponse> CreateHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    CreateHolidayRequest& req);
Result<getHolidayResponse> GetHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                              HolidayIdRequest& req);
Result<getHolidaysResponse> GetHolidaysEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                GetHolidaysRequest& req);
Result<updateHolidayResponse> UpdateHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    UpdateHolidayRequest& req);
Result<deleteHolidayResponse> DeleteHolidayEndpoint(const HolidayService& service, httpkit::RequestContext&,
                                                    HolidayIdRequest& req);

}  // namespace quelmar::attendance::holidays
