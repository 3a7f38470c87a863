// What the stock task reads of the documents that move stock.
//
// The stock code depends on no other domain's tables: each document is read
// through an interface declared here and implemented by the domain that owns
// the document (sales orders and returns by sales, purchases by purchasing,
// adjustments by inventory_adjustment). The task calls each with only the
// document's id and a limit of 1 and takes the first element of the answer;
// an empty answer means that the document does not exist (or is deleted).
//
// The records carry only what the task reads. An implementer maps its own
// answer onto them (usually a small adapter over its reader service).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::warehouse::tasks {

// --- sales orders ---------------------------------------------------------

struct FindSalesOrderParams {
  int64_t ID = 0;
  int Limit = 0;
};
struct SaleOrderItem {
  int64_t ProductId = 0;
  double Qty = 0;
};
struct SaleOrder {
  int64_t ID = 0;
  std::vector<SaleOrderItem> OrderItems;  // in the order's line order
};
struct SalesOrderResponse {
  std::vector<SaleOrder> SaleOrders;
};

class OrderService {
 public:
  virtual ~OrderService() = default;
  [[nodiscard]] virtual Result<SalesOrderResponse> FindSalesOrders(const FindSalesOrderParams& params) const = 0;
};

// --- sales returns --------------------------------------------------------

struct FindSalesReturnParams {
  int64_t ID = 0;
  int Limit = 0;
};
struct SaleReturnItem {
  int64_t ProductID = 0;
  double Qty = 0;
};
struct SaleReturn {
  int64_t ID = 0;
  int64_t OrderID = 0;  // 0: a return without an order
  std::vector<SaleReturnItem> ReturnItems;
};
struct SalesReturnResponse {
  std::vector<SaleReturn> SaleReturns;
};

class SalesReturnService {
 public:
  virtual ~SalesReturnService() = default;
  [[nodiscard]] virtual Result<SalesReturnResponse> FindSalesReturns(const FindSalesReturnParams& params) const = 0;
};

// --- purchases ------------------------------------------------------------

struct FindPurchaseParams {
  int64_t ID = 0;
  int Limit = 0;
};
struct PurchaseOrderItem {
  int64_t ProductId = 0;
  double Qty = 0;
  int64_t WarehouseId = 0;  // the warehouse that receives the line
};
struct PurchaseOrder {
  int64_t ID = 0;
  std::vector<PurchaseOrderItem> PurchaseOrderItems;  // live lines only
};
struct PurchaseOrderResponse {
  std::vector<PurchaseOrder> PurchaseOrders;
};

class PurchaseStockMovementService {
 public:
  virtual ~PurchaseStockMovementService() = default;
  [[nodiscard]] virtual Result<PurchaseOrderResponse> FindPurchaseOrders(const FindPurchaseParams& params) const = 0;
};

// --- inventory adjustments ------------------------------------------------

struct FindAdjustmentParams {
  int64_t ID = 0;
  int Limit = 0;
};
struct AdjustmentItem {
  int64_t ProductId = 0;
  double Qty = 0;  // signed change
  std::string ReasonDetail;
};
struct Adjustment {
  int64_t ID = 0;
  int64_t WarehouseId = 0;
  std::string Type;
  std::vector<AdjustmentItem> Items;
};
struct InventoryAdjustmentResponse {
  std::vector<Adjustment> Adjustments;
};

class AdjustmentService {
 public:
  virtual ~AdjustmentService() = default;
  [[nodiscard]] virtual Result<InventoryAdjustmentResponse> FindAdjustments(
      const FindAdjustmentParams& params) const = 0;
};

// The four readers the task is built with. A reader that is not given
// (its domain is not part of the build yet) fails its movements with
// "<document> reader is not available"; the task's attempts then run out
// and it ends "failed", as for any other reader error.
struct StockReaders {
  const OrderService* orders = nullptr;
  const SalesReturnService* returns = nullptr;
  const PurchaseStockMovementService* purchases = nullptr;
  const AdjustmentService* adjustments = nullptr;
};

}  // namespace quelmar::warehouse::tasks
