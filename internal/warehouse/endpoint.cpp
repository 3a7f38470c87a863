#include "internal/warehouse/endpoint.h"

#include "internal/core/describe.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::warehouse {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch warehouse for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create warehouse with params {request}, {error}"};
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update warehouse with ID {request}, {error}"};

}  // namespace

std::string Describe(const GetWarehouseRequest& r) {
  return quelmar::Describe("endpoint.GetWarehouseRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Location", r.Location)
      .Field("Priority", r.Priority)
      .Field("IsActive", r.IsActive)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

void createWarehouseResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

Result<WarehouseResponse> GetWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                               GetWarehouseRequest& req) {
  return kListAnswers.Of(s.FindBy({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

Result<createWarehouseResponse> CreateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                        CreateWarehouseRequest& req) {
  auto created = kCreateAnswers.Of(s.CreateWarehouse(req), req);
  if (!created.ok()) return created.status();
  return createWarehouseResponse{created->row.ID};
}

Result<WarehouseAnswer> UpdateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                UpdateWarehouseRequest& req) {
  auto updated = s.UpdateWarehouse(req.ID, req.Params);
  if (!updated.ok()) return kUpdateAnswers.Answer(updated.status(), std::to_string(req.ID));
  return updated;
}

}  // namespace quelmar::warehouse
