// Sales returns: goods of one earlier sales order taken back, a header with
// its lines. The table records, the reader with its filters, search, sort
// and totals, and the writer. A stored return never changes; only the cost
// stamp of its lines is written later (by the cost task).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::order_return {

struct SalesReturnItems {
  int64_t ID = 0;
  int64_t OrderID = 0;
  int64_t ReturnID = 0;     // set when the return is saved
  int64_t OrderItemID = 0;  // the first line of the order that sold the product
  int64_t ProductID = 0;
  double Qty = 0;
  double UnitPrice = 0;  // the refund price of one unit
  // Never filled by the system: 0 and empty.
  int64_t OptionID = 0;
  std::string OptionName;
  int64_t OptionValueID = 0;
  std::string OptionValue;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
  struct {
    int64_t ID = 0;
    std::string Name;  // empty when the product row is missing
  } Product;  // read only
};

struct SalesReturn {
  int64_t ID = 0;
  int64_t OrderID = 0;
  int64_t UserID = 0;
  std::optional<ZonedTime> ReturnDate;  // UTC
  int64_t CustomerID = 0;
  // None of the amounts is rounded.
  double TotalQty = 0;
  double ItemsAmount = 0;  // sum of price x quantity over the lines
  double DeductionAmount = 0;
  std::string Reason;
  double TotalAmount = 0;  // ItemsAmount - DeductionAmount
  std::vector<SalesReturnItems> ReturnItems;
  struct {
    int64_t ID = 0;
    std::string Name;
    double Balance = 0;  // from the view customer_balances; 0 without ledger rows
  } Customer;  // read only: filled by the reader service
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// Zero values mean no condition. FindBy reads all but UserID; FindTotalBy
// only UserID and the dates.
struct SalesReturnFilter {
  int64_t ID = 0;
  int64_t OrderID = 0;
  int64_t UserID = 0;
  int64_t CustomerID = 0;
  std::optional<ZonedTime> DateFrom;
  std::optional<ZonedTime> DateTo;  // at midnight with a DateFrom: the whole day
  std::string Search;
  std::string OrderBy;         // a key of ReturnSortColumns(); others: newest first
  std::string OrderDirection;  // "desc" is descending, anything else ascending
};

struct SalesReturnPage {
  std::vector<SalesReturn> Returns;
  int64_t Total = 0;
};

struct ReturnSummary {
  int64_t TotalReturns = 0;
  double TotalQty = 0;
  double TotalAmount = 0;
};

// The sort keys of the list and what each orders by.
const db::SortColumns& ReturnSortColumns();

class SalesReturnReaderRepository : public db::Repository<SalesReturnReaderRepository> {
 public:
  using Repository::Repository;
  // Returns with their lines (each with its product, deleted or not);
  // `Total` counts every match. The customers are the service's to add.
  [[nodiscard]] Result<SalesReturnPage> FindBy(const SalesReturnFilter& filter, int64_t limit, int64_t offset) const;
  // The count, quantity and amount of the returns a user recorded between
  // the dates (each bound optional). A failing query is an error, never
  // zeros that would pass for "no returns".
  [[nodiscard]] Result<ReturnSummary> FindTotalBy(const SalesReturnFilter& filter) const;
};

class SalesReturnWriter : public db::Repository<SalesReturnWriter> {
 public:
  using Repository::Repository;
  // Inserts the return (ID 0) and then its lines, each with the new
  // return_id; the result carries the new ids. The data-access error comes
  // back unchanged.
  [[nodiscard]] Result<SalesReturn> Save(const SalesReturn& sales_return) const;
};

}  // namespace quelmar::order_return
