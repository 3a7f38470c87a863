/*
 * Runs the warehouse service for the list, create and update routes and words its failures through
 * three message templates. List and create pass the service result and the request to their
 * template together, while update words its own failure because its text names only the id.
 */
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
  // The qualifier is needed: inside this namespace the plain name finds the Describe functions,
  // not the class.
  quelmar::Describe d("endpoint.GetWarehouseRequest");
  return DescribeFilter(d, r).Raw("Pagination", httpkit::Describe(r.Pagination)).Done();
}

Result<WarehouseResponse> GetWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                               GetWarehouseRequest& req) {
  return kListAnswers.Of(s.FindBy({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

Result<createWarehouseResponse> CreateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                        CreateWarehouseRequest& req) {
  auto created = kCreateAnswers.Of(s.CreateWarehouse(req), req);
  if (!created.ok()) return created.status();
  // Only the new id leaves; the rest of the created row is dropped.
  return createWarehouseResponse{created->row.ID};
}

Result<WarehouseAnswer> UpdateWarehouseEndpoint(const WarehouseService& s, httpkit::RequestContext&,
                                                UpdateWarehouseRequest& req) {
  auto updated = s.UpdateWarehouse(req.ID, req);
  // Passes the id in place of the request, so id 7 reads "failed to update warehouse with ID 7,
  // ...".
  if (!updated.ok()) return kUpdateAnswers.Answer(updated.status(), std::to_string(req.ID));
  return updated;
}

}  // namespace quelmar::warehouse
