// The option list endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/pagination.h"
#include "internal/options/service.h"

namespace quelmar::options {

struct GetOptionsRequest {
  int64_t ID = 0;
  std::string Name;
  httpkit::Pagination Pagination;
};

// GET /options. A failure is a server error.
class GetOptionsEndpoint {
 public:
  explicit GetOptionsEndpoint(std::shared_ptr<const OptionsReaderService> service) : service_(std::move(service)) {}
  Result<OptionsResponse> operator()(httpkit::RequestContext& context, GetOptionsRequest& request) const;

 private:
  std::shared_ptr<const OptionsReaderService> service_;
};

}  // namespace quelmar::options
