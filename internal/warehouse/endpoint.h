// Request records of the warehouse routes and their endpoints. Every
// service failure answers as a server error (the fixed 500 answer; the text
// goes to the log).
#pragma once

#include <cstdint>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/warehouse/service.h"

namespace quelmar::warehouse {

// GET /warehouse: the list's filter and its page.
struct GetWarehouseRequest : WarehouseFilter {
  httpkit::Pagination Pagination;
};
std::string Describe(const GetWarehouseRequest& r);

// POST /warehouse: the body.
using CreateWarehouseRequest = SaveWarehouseParams;

// PUT /warehouse/{id}: the path id and the body.
struct UpdateWarehouseRequest : SaveWarehouseParams {
  int64_t ID = 0;
};

using createWarehouseResponse = httpkit::CreatedResponse;

// The endpoints, bound to the service by the domain (app::Bind).
Result<WarehouseResponse> GetWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                               GetWarehouseRequest& req);
Result<createWarehouseResponse> CreateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                        CreateWarehouseRequest& req);
Result<WarehouseAnswer> UpdateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                UpdateWarehouseRequest& req);

}  // namespace quelmar::warehouse
