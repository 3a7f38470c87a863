// The request record of GET /summary and its endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/expense/repository.h"
#include "internal/httpkit/context.h"
#include "internal/order/service.h"
#include "internal/order_return/service.h"
#include "internal/purchase/service.h"
#include "internal/summary/service.h"

namespace quelmar::summary {

// At least one bound; each keeps the offset the client wrote.
struct GetSummaryRequest {
  std::optional<ZonedTime> DateFrom;
  std::optional<ZonedTime> DateTo;
  int64_t UserID = 0;  // 0: every user
};

std::string Describe(const GetSummaryRequest& r);

// The four totals the summary reads, each through its owner's reader, all
// in one read transaction of `db`. Borrowed: they live as long as the
// server.
struct Fetchers {
  db::Database& db;
  const expense::ExpenseReaderRepository& expenses;
  const order::SalesOrderReaderService& sales;
  const purchase::PurchaseOrderReaderService& purchases;
  const order_return::SalesReturnReaderService& returns;
};

// The expenses, the sales, the purchases and the returns, one after the
// other in one read transaction, so that the four totals are of one moment
// and the request meets a commit at most once, not at each of their
// statements; the first that fails ends the request as a server error ("failed
// to fetch expense for request <request>, <error>", "... sales summary
// ...", "... purchase summary ...", "... sales return summary ..."). Each
// total gets the bounds as the client wrote them and applies its own
// midnight rule in that offset.
Result<Summary> GetSummaryEndpoint(const Fetchers& fetchers, httpkit::RequestContext&, GetSummaryRequest& req);

}  // namespace quelmar::summary
