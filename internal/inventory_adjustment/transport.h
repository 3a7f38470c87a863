// Request decoders of the adjustment routes. Neither route has a JSON
// Schema; every 400 is a client error whose message is a list of one text.
#pragma once

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/inventory_adjustment/endpoint.h"

namespace quelmar::inventory_adjustment {

// GET: the list's keys, read in the order of the table (transport.cpp).
[[nodiscard]] httpkit::ListQuery<GetAdjustmentRequest> GetAdjustmentRequestDecoder();

// POST: the body read without a schema; a body that does not read is a
// server error.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateAdjustmentRequest> CreateAdjustmentRequestDecoder();

}  // namespace quelmar::inventory_adjustment
