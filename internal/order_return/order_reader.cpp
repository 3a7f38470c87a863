/*
 * Loads an order through the sales-order reader, bound to the caller's transaction, and flattens
 * it into the few values a return is checked against. An unknown order is an empty optional, not
 * an error.
 */
#include "internal/order_return/order_reader.h"

#include "internal/order/listener/listener.h"

namespace quelmar::order_return {

Result<std::optional<order::SalesOrder>> SalesOrderLookup::Load(db::Conn& tx, int64_t order_id) const {
  order::FindSalesOrderParams find;
  find.ID = order_id;
  find.Limit = 1;
  auto found = reader_.WithTx(tx).FindSalesOrders(find);
  if (!found.ok()) return found.status();
  if (found->Page.Orders.empty()) return std::optional<order::SalesOrder>();
  return std::optional<order::SalesOrder>(std::move(found->Page.Orders.front()));
}

Result<std::optional<ReturnableOrder>> SalesOrderLookup::FindOrder(db::Conn& tx, int64_t order_id) const {
  auto loaded = Load(tx, order_id);
  if (!loaded.ok()) return loaded.status();
  if (!*loaded) return std::optional<ReturnableOrder>();
  const order::SalesOrder& o = **loaded;
  ReturnableOrder out;
  out.ID = o.ID;
  out.CustomerID = o.CustomerId;
  out.CustomerBalance = o.Customer.Balance;
  for (const auto& item : o.SalesOrderItems) {
    out.Lines.push_back({item.ID, item.ProductId, item.Product.Name, item.Qty, item.SoldUnitPrice});
  }
  // Quantities are not summed per product: earlier returns of 2 and 1 of product 7 give the
  // entries {7, 2} and {7, 1}, so whoever compares them with the sold quantity has to add them up.
  for (const auto& r : o.SalesReturn) {
    for (const auto& item : r.SalesReturnItems) out.Returned.push_back({item.ProductID, item.Qty});
  }
  return std::optional<ReturnableOrder>(std::move(out));
}

Result<std::vector<double>> SalesOrderLookup::CreditYetToBook(db::Conn& tx, int64_t customer_id) const {
  return order::listener::CreditYetToBook(tx, reader_, customer_id);
}

}  // namespace quelmar::order_return
