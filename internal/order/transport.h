// Request decoders of the sales-order routes, with their JSON Schemas.
// Every 400 is a client error whose message is a list of one text.
#pragma once

#include <string_view>

#include "internal/httpkit/json_body.h"
#include "internal/httpkit/list_query.h"
#include "internal/order/endpoint.h"

namespace quelmar::order {

extern const std::string_view kGetSalesOrderSchema;
extern const std::string_view kCreateSalesOrderSchema;
extern const std::string_view kUpdateOrderSchema;

// GET /sales-order: the keys checked against the list schema, then read.
[[nodiscard]] httpkit::ListQuery<GetSalesOrderRequest> GetSalesOrderRequestDecoder();
// GET /sales-order/download: the same schema; paging and sort are ignored.
[[nodiscard]] httpkit::ListQuery<DownloadSalesOrderRequest> DownloadSalesOrderRequestDecoder();
// POST /sales-order.
[[nodiscard]] httpkit::JsonBodyDecoder<CreateSalesOrderRequest> CreateOrderRequestDecoder();

// PUT /sales-order/{id}: the path's id first ("order id is required in the
// url to update", "failed to parse order id: ..."), then the body.
[[nodiscard]] httpkit::BodyWithPathId<UpdateOrderRequest> UpdateOrderRequestDecoder();

}  // namespace quelmar::order
