#include "internal/warehouse/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::warehouse {

namespace {

std::string Describe(const GetWarehouseRequest& r) {
  return fmt::format(
      "endpoint.GetWarehouseRequest{{ID:{}, Name:\"{}\", Location:\"{}\", Priority:{}, IsActive:{}, Search:\"{}\", "
      "OrderBy:\"{}\", OrderDirection:\"{}\", Pagination:httpkit.Pagination{{PageNumber:{}, Limit:{}, Offset:{}}}}}",
      r.ID, r.Name, r.Location, r.Priority, DescribeOptional(r.IsActive), r.Search, r.OrderBy, r.OrderDirection,
      r.Pagination.PageNumber, r.Pagination.Limit, r.Pagination.Offset);
}

}  // namespace

void createWarehouseResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("id", ID).EndObject();
}

Result<WarehouseResponse> GetWarehouseEndpoint::operator()(httpkit::RequestContext&, GetWarehouseRequest& req) const {
  FindWarehouseParams p{req.ID,     req.Name,    req.Location,       req.Priority,
                        req.IsActive, req.Search, req.OrderBy, req.OrderDirection,
                        req.Pagination.Limit, req.Pagination.Offset};
  auto found = s_.FindBy(p);
  if (!found.ok()) {
    return Status::Server(
        fmt::format("failed to fetch warehouse for request {}, {}", Describe(req), found.status().message()));
  }
  return found;
}

Result<createWarehouseResponse> CreateWarehouseEndpoint::operator()(httpkit::RequestContext&,
                                                                    CreateWarehouseRequest& req) const {
  SaveWarehouseParams p{req.Name, req.Location, req.Priority, req.IsActive};
  auto created = s_.CreateWarehouse(p);
  if (!created.ok()) {
    return Status::Server(
        fmt::format("failed to create warehouse with params {}, {}", Describe(p), created.status().message()));
  }
  return createWarehouseResponse{created->ID};
}

Result<WarehouseAnswer> UpdateWarehouseEndpoint::operator()(httpkit::RequestContext&,
                                                            UpdateWarehouseRequest& req) const {
  SaveWarehouseParams p{req.Name, req.Location, req.Priority, req.IsActive};
  auto updated = s_.UpdateWarehouse(req.ID, p);
  if (!updated.ok()) {
    return Status::Server(
        fmt::format("failed to update warehouse with ID {}, {}", req.ID, updated.status().message()));
  }
  return updated;
}

}  // namespace quelmar::warehouse
