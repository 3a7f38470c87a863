/*
 * Carries sales order requests between the HTTP layer and the order services: listing, creating,
 * updating and downloading as CSV. Each endpoint makes one service call and passes its result
 * through an error table that picks the status and wording, with the request described in the text
 * where the template names it. The download takes a further step, turning the orders found into
 * CSV text that a separate encoder sends as an attachment.
 */
#include "internal/order/endpoint.h"

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/core/describe.h"
#include "internal/csv/csv.h"
#include "internal/httpkit/error_answers.h"
#include "internal/httpkit/errors.h"

namespace quelmar::order {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch data for request {request}, {error}"};
const httpkit::ErrorAnswers kDownloadAnswers{"failed to fetch data for download: {error}"};
// The listed kinds are faults of the caller and answer 400. A new error kind that a client can
// cause needs its own entry here, and in the update table if updates can raise it.
const httpkit::ErrorAnswers kCreateAnswers{"failed to create SalesOrder with params {request}, {error}",
                                           {{ErrClientFault, 400}, {kErrAmountOutOfRange, 400}}};
const httpkit::ErrorAnswers kUpdateAnswers{
    "failed to Update order with params {request}, {error}",
    {{ErrOrderNotFound, 400}, {ErrPaymentExceedsTotal, 400}, {ErrClientFault, 400}}};

// Shared by the list and download descriptions so both print the filter alike. It takes and
// returns a reference, which is why callers keep the builder in a named variable until Done.
quelmar::Describe& FilterFields(quelmar::Describe& d, const SalesOrderFilter& f) {
  return d.Field("ID", f.ID)
      .Field("CustomerID", f.CustomerID)
      .Field("UserID", f.UserID)
      .Field("SalespersonID", f.SalespersonID)
      .Field("Search", f.Search)
      .Field("DateFrom", f.DateFrom)
      .Field("DateTo", f.DateTo);
}

}  // namespace

std::string Describe(const GetSalesOrderRequest& r) {
  quelmar::Describe d("endpoint.GetSalesOrderRequest");
  return FilterFields(d, r)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const DownloadSalesOrderRequest& r) {
  quelmar::Describe d("endpoint.DownloadSalesOrderRequest");
  return FilterFields(d, r).Done();
}

std::string Describe(const CreateSalesOrderRequest& r) {
  return quelmar::Describe("endpoint.CreateSalesOrderRequest")
      .Field("CustomerId", r.CustomerId)
      .Field("SalesPersonID", r.SalesPersonID)
      .Field("CustomerPhone", r.CustomerPhone)
      .Raw("Items", DescribeList("[]endpoint.Item", r.OrderItems,
                                 [](const SaveOrderItemParams& i) {
                                   return quelmar::Describe("endpoint.Item")
                                       .Field("ProductId", i.ProductId)
                                       .Field("Qty", i.Qty)
                                       .Field("Price", i.Price)
                                       .Field("ItemDiscount", i.ItemDiscount)
                                       .Done();
                                 }))
      .Raw("Payments", DescribeList("[]endpoint.Payment", r.PaymentMethods,
                                    [](const SaveOrderPaymentMethodParams& p) {
                                      return quelmar::Describe("endpoint.Payment")
                                          .Field("Method", p.Method)
                                          .Field("Amount", p.Amount)
                                          .Done();
                                    }))
      .Done();
}

std::string Describe(const UpdateOrderRequest& r) {
  // The plain form is used for the update request and, with an empty list name, for its payments,
  // unlike the named form of the other requests.
  return quelmar::Describe::Plain()
      .Field("ID", r.ID)
      .Raw("Payments", DescribeList("", r.PaymentMethods,
                                    [](const SaveOrderPaymentMethodParams& p) {
                                      return quelmar::Describe::Plain()
                                          .Field("Method", p.Method)
                                          .Field("Amount", p.Amount)
                                          .Field("Description", p.Description)
                                          .Done();
                                    }))
      .Done();
}

Result<SalesOrderResponse> GetSalesOrderEndpoint(const SalesOrderReaderService& s, httpkit::RequestContext&,
                                                 GetSalesOrderRequest& req) {
  // The inner braces initialise the base of the parameters from the request; the page follows as
  // separate limit and offset.
  return kListAnswers.Of(s.FindSalesOrders({{req}, req.Pagination.Limit, req.Pagination.Offset}), req);
}

Result<createSalesOrderResponse> CreateSalesOrderEndpoint(const SalesOrderWriterService& s,
                                                          httpkit::RequestContext& ctx, CreateSalesOrderRequest& req) {
  // Payments taken with a sale are told from those added later by the user
  // they carry, so a sale needs a real acting user.
  const std::optional<int64_t> user = httpkit::GetUserID(ctx);
  // This returns before the service is called, so a request without a user, or with an id of 0 or
  // less, writes nothing.
  if (!user || *user <= 0) return httpkit::NewClientError("invalid request, missing user id");
  // Must be set before CreateOrder, which receives the request itself. It overwrites whatever the
  // field held, so the acting user always comes from the request context.
  req.UserID = *user;
  auto created = kCreateAnswers.Of(s.CreateOrder(req), req);
  if (!created.ok()) return created.status();
  return createSalesOrderResponse{created->ID};
}

Result<UpdateSalesOrderResponse> UpdateOrderEndpoint(const SalesOrderUpdaterService& s, httpkit::RequestContext&,
                                                     UpdateOrderRequest& req) {
  // The request is passed twice: first as the order's id and its update parameters, then for the
  // error text.
  auto updated = kUpdateAnswers.Of(s.UpdateOrder(req.ID, req), req);
  if (!updated.ok()) return updated.status();
  return UpdateSalesOrderResponse{updated->ID};
}

Result<DownloadSalesOrderResponse> DownloadSalesOrderEndpoint(const SalesOrderReaderService& s,
                                                              httpkit::RequestContext&,
                                                              DownloadSalesOrderRequest& req) {
  // Limit and offset keep their default values, so no page is requested and the file is not cut to
  // one.
  FindSalesOrderParams params{{req}};
  // Every matching order, newest first, whatever sort the query names.
  params.OrderBy.clear();
  params.OrderDirection.clear();
  auto found = kDownloadAnswers.Of(s.FindSalesOrders(params), req);
  if (!found.ok()) return found.status();
  auto file = generateCSV(found->Page.Orders);
  // A failure to build the file is reported as a server error, because by this point the request
  // was accepted and the orders were read.
  if (!file.ok()) return Status::Server(fmt::format("failed to generate CSV: {}", file.status().message()));
  return DownloadSalesOrderResponse{std::move(file).value()};
}

namespace {

// Three decimals, always written out: 2.5 becomes "2.500", so money columns line up and match the
// amounts inside the text cells.
std::string Amount(double x) { return fmt::format("{:.3f}", x); }

// Builds one line of the file, with cells in the same order as the header in generateCSV; a column
// added, moved or removed in one must change in the other. Orders without payments, returns or
// items give empty text cells and zero sums, never a shorter row.
std::vector<std::string> CsvRow(const SalesOrder& o) {
  double payments = 0;
  std::string methods;
  for (const auto& p : o.SalesOrderPayment) {
    // The sum feeds the Credit column, which is the order total less the payments. A total of 100
    // with payments of 60 and 15 shows 25.000, and an order paid beyond its total shows a negative
    // figure. PaidByCustomer is a separate stored amount and plays no part in it.
    payments += p.Amount;
    // Each entry ends with its separator, the last one too: "cash: 60.000, card: 15.000, ".
    methods += fmt::format("{}: {:.3f}, ", p.PaymentMethodName, p.Amount);
  }
  double returned = 0;
  std::string returns;
  for (const auto& r : o.SalesReturn) {
    returned += r.TotalAmount;
    // Every entry starts with the fixed word "Amount", so the cell never begins with the typed
    // reason and is written without the formula guard.
    returns += fmt::format("Amount: {:.3f}, Qty: {:.3f},  Reason: {}; ", r.TotalAmount, r.TotalQty, r.Reason);
  }
  std::string items;
  for (const auto& i : o.SalesOrderItems) {
    items += fmt::format("{}, Qty: {:.3f}, Unit Price: {:.3f}, Discount: {:.3f}, Unit Cost: {:.3f};", i.Product.Name,
                         i.Qty, i.SoldUnitPrice, i.ItemDiscount, i.CostPriceAtSale);
  }
  // Cells that begin with typed text (names, payment methods, the items'
  // product names) never run as spreadsheet formulas.
  return {std::to_string(o.ID),
          csv::GuardFormula(o.User.Username),
          csv::GuardFormula(o.SalesPerson.Username),
          o.Date ? FormatDate(*o.Date) : std::string(),
          csv::GuardFormula(o.Customer.Name),
          Amount(o.TotalWithDiscount),
          Amount(o.Discount),
          Amount(o.OrderTotal),
          Amount(o.PaidByCustomer),
          Amount(TotalCostPrice(o)),
          Amount(o.OrderTotal - payments),
          Amount(returned),
          csv::GuardFormula(methods),
          o.PaymentStatus,
          csv::GuardFormula(items),
          returns};
}

}  // namespace

// Builds the whole file in memory: a header, then one row per order in the order given. An empty
// list still yields the header row. Any write error ends the work and no partial text is returned.
Result<std::string> generateCSV(const std::vector<SalesOrder>& orders) {
  std::string out;
  csv::Writer writer(out);
  Status st = writer.Write({"Order ID", "Cashier", "Salesperson", "Date", "Customer", "Grand Total", "Discount",
                            "Amount after discount", "Paid By Customer", "Total Cost", "Credit", "Return Amount",
                            "Payment Method", "Payment Status", "Items", "Return Details"});
  if (!st.ok()) return st.Wrap("error writing CSV headers");
  for (const SalesOrder& o : orders) {
    st = writer.Write(CsvRow(o));
    if (!st.ok()) return st.Wrap("error writing CSV row");
  }
  // Flushed before the text is returned, so that a late write error is reported instead of handing
  // back a file that may be incomplete.
  st = writer.Flush();
  if (!st.ok()) return st.Wrap("error flushing CSV writer");
  return out;
}

// Fills the response for a finished file. The attachment disposition makes browsers save it as
// sales_orders.csv rather than display it.
Status encodeDownloadResponse(httpkit::Response& response, const DownloadSalesOrderResponse& answer) {
  response.status = 200;
  response.SetHeader("Content-Type", "text/csv");
  response.SetHeader("Content-Disposition", "attachment; filename=sales_orders.csv");
  response.body = answer.Body;
  return Status::OK();
}

}  // namespace quelmar::order
