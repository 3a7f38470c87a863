// Request records of the sales-order routes, their endpoints and the CSV
// download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/order/service.h"

namespace quelmar::order {

// GET /sales-order: the list's filter and its page.
struct GetSalesOrderRequest : SalesOrderFilter {
  httpkit::Pagination Pagination;
};

// GET /sales-order/download: the list's filter without page or sort.
struct DownloadSalesOrderRequest : SalesOrderFilter {};

// POST /sales-order: the parameters of the sale as the body gives them (the
// phone without its leading "0"s: "items" are the OrderItems, "payments" the
// PaymentMethods); the endpoint adds the acting user.
struct CreateSalesOrderRequest : SaveSalesOrderParams {};

// PUT /sales-order/{id}: the path's id and the payments to add
// (PaymentMethods, the body's "payments").
struct UpdateOrderRequest : SaveSalesOrderParams {
  int64_t ID = 0;
};

struct DownloadSalesOrderResponse {
  std::string Body;  // the CSV file
};

using createSalesOrderResponse = httpkit::CreatedResponse;
using UpdateSalesOrderResponse = httpkit::UpdatedResponse;

std::string Describe(const GetSalesOrderRequest& r);
std::string Describe(const DownloadSalesOrderRequest& r);
std::string Describe(const CreateSalesOrderRequest& r);
std::string Describe(const UpdateOrderRequest& r);

// The endpoints, bound to their services by the domain (app::Bind).
Result<SalesOrderResponse> GetSalesOrderEndpoint(const SalesOrderReaderService& s, httpkit::RequestContext&,
                                                 GetSalesOrderRequest& req);
// The acting user is the one the permission check put into the context
// (400 "invalid request, missing user id" without one); an error the client
// can mend answers 400 with its text.
Result<createSalesOrderResponse> CreateSalesOrderEndpoint(const SalesOrderWriterService& s,
                                                          httpkit::RequestContext& ctx, CreateSalesOrderRequest& req);
// Not found, over-payment and a payment of 0 or less answer 400.
Result<UpdateSalesOrderResponse> UpdateOrderEndpoint(const SalesOrderUpdaterService& s, httpkit::RequestContext&,
                                                     UpdateOrderRequest& req);
// Every matching order, newest first, as "sales_orders.csv".
Result<DownloadSalesOrderResponse> DownloadSalesOrderEndpoint(const SalesOrderReaderService& s,
                                                              httpkit::RequestContext&, DownloadSalesOrderRequest& req);

// The CSV file of the orders: a header row and one row per order.
[[nodiscard]] Result<std::string> generateCSV(const std::vector<SalesOrder>& orders);

// 200, "text/csv", as the attachment "sales_orders.csv".
Status encodeDownloadResponse(httpkit::Response& response, const DownloadSalesOrderResponse& answer);

}  // namespace quelmar::order
