/*
 * Writes the finished summary as one JSON object, adding no figures of its own beyond fixed zeros.
 * The nested objects are opened and closed by hand, so each BeginObject needs its EndObject before
 * the next key of the outer object.
 */
#include "internal/summary/service.h"

#include "internal/order/service.h"

namespace quelmar::summary {
namespace {

// Holds a reference to the row, not a copy, so it must not outlive the summary being written.
struct PurchasePaymentAnswer {
  const purchase::PaymentMethodTotal& row;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject().Member("total_amount", row.TotalAmount).Member("payment_method_name", row.PaymentMethodName);
    w.EndObject();
  }
};

}  // namespace

void Summary::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("expense", Expense).Member("shop_account_balance", ShopAccountBalance);
  w.Member("sales_summary", order::SaleSummaryAnswer{SalesSummary});
  const purchase::PurchaseSummary& p = PurchaseSummary;
  w.Key("purchase_summary").BeginObject();
  w.Member("purchase_invoice_total", p.TotalInvoiceAmount).Member("total_paid_to_suppliers", p.TotalPaidToSuppliers);
  w.Member("total_shipping_cost", p.TotalShippingCost);
  // The payment rows are wrapped one by one in PurchasePaymentAnswer, which picks their JSON keys.
  w.Member("payment_methods_summary", httpkit::NullWhenEmptyAs<PurchasePaymentAnswer>(p.PaymentMethodsSummary));
  w.EndObject();
  const order_return::ReturnSummary& r = ReturnSummary;
  w.Key("return_summary").BeginObject();
  w.Member("total_returns", r.TotalReturns).Member("total_qty", r.TotalQty).Member("total_amount", r.TotalAmount);
  w.EndObject();
  // Advances and credits are not tracked here: always zeros.
  w.Key("customer_advance_summary").BeginObject();
  w.Member("total_advance_received", 0.0).Member("total_credit_given", 0.0);
  w.EndObject();
  w.EndObject();
}

}  // namespace quelmar::summary
