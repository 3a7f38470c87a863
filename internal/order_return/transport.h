// Request decoders of the sales-return routes. Every 400 is a client error
// whose message is a list of one text.
#pragma once

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/order_return/endpoint.h"

namespace quelmar::order_return {

// GET: the list's keys, checked against their JSON Schema (no other key is
// admitted), then read in the order of the table (transport.cpp).
[[nodiscard]] httpkit::ListQuery<GetSalesReturnRequest> GetSalesReturnRequestDecoder();

// POST: the body checked against its JSON Schema, then read; a body that
// passes the schema but does not read (an id that is no whole number) is a
// server error.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateSalesReturnRequest> SalesReturnRequestDecoder();

}  // namespace quelmar::order_return
