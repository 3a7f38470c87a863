// Request decoder of the ledger route. It has no JSON Schema: the decoder
// checks its keys itself, and every 400 is a client error whose message is
// a list of one text.
#pragma once

#include "internal/customer/accounts/endpoint.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::customer::accounts {

// GET /customer/accounts, in this order:
//   "filter[order_id]" (an integer) and "filter[date]" (an RFC 3339
//   date-time), typed members of the query's decoding: "fail to unmarshal
//   req <query as JSON> to struct <request> err <why>";
//   the page (the texts of NewPagination);
//   "filter[id]", "filter[customer_id]": "id <v> is not valid",
//   "customer_id <v> is not valid";
//   "order_by_dir": "order_by_dir '<v>' is not valid, allowed values `asc` or `desc`";
//   "order_by": "order_by '<v>' is not valid, allowed values `id`, `name`, `email` or `phone`".
[[nodiscard]] httpkit::ListQuery<GetCustomerAccountRequest> GetCustomerAccountRequestDecoder();

}  // namespace quelmar::customer::accounts
