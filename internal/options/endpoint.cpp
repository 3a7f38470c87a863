#include "internal/options/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::options {

Result<OptionsResponse> GetOptionsEndpoint::operator()(httpkit::RequestContext&, GetOptionsRequest& request) const {
  FindOptionsParams params{request.ID, request.Name, request.Pagination.Limit, request.Pagination.Offset};
  auto found = service_->FindOptions(params);
  if (!found.ok()) {
    std::string described = Describe("options.GetOptionsRequest")
                                .Field("ID", request.ID)
                                .Field("Name", request.Name)
                                .Raw("Pagination", Describe("httpkit.Pagination")
                                                       .Field("PageNumber", request.Pagination.PageNumber)
                                                       .Field("Limit", request.Pagination.Limit)
                                                       .Field("Offset", request.Pagination.Offset)
                                                       .Done())
                                .Done();
    return Status::Server(
        fmt::format("failed to fetch options for request {}, {}", described, found.status().message()));
  }
  return std::move(found).value();
}

}  // namespace quelmar::options
