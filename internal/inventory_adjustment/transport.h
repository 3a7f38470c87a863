// Request decoders of the adjustment routes. Neither route has a JSON
// Schema; every 400 is a client error whose message is a list of one text.
#pragma once

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/inventory_adjustment/endpoint.h"

namespace quelmar::inventory_adjustment {

[[nodiscard]] Result<GetAdjustmentRequest> GetAdjustmentRequestDecoder(const httpkit::Request& request);
[[nodiscard]] Result<CreateAdjustmentRequest> CreateAdjustmentRequestDecoder(const httpkit::Request& request);

}  // namespace quelmar::inventory_adjustment
