// Request decoders of the purchase routes. Every 400 is a client error
// whose message is a list of one text.
#pragma once

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/purchase/endpoint.h"

namespace quelmar::purchase {

// GET: the list's keys, checked against their JSON Schema (no other key is
// admitted), then read in the order of the table (transport.cpp): the page
// first, then the ids, the dates and the texts. An unlisted sort key passes
// and sorts by the newest id.
[[nodiscard]] httpkit::ListQuery<GetPurchaseRequest> GetPurchaseOrderRequestDecoder();

// POST: the body checked against its JSON Schema (no other keys at any
// level), then read; every amount, cost and quantity within the amount
// range. A body that passes the schema but does not read is a server error.
[[nodiscard]] httpkit::JsonBodyDecoder<CreatePurchaseOrderRequest> CreatePurchaseRequestDecoder();

}  // namespace quelmar::purchase
