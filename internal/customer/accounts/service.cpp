/*
 * Stands between the ledger's repository and its callers. A search hands its parameters on as the
 * repository's filter and wraps the page in a response that writes itself as JSON; a booking is
 * stamped from the clock and saved through Writer. When either fails, Describe puts the parameters
 * into the error text ahead of the cause.
 */
#include "internal/customer/accounts/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::customer::accounts {

void CustomerAccountAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("customer_id", row.CustomerId).Member("amount", row.Amount);
  w.Member("type", row.Type).Member("order_id", row.OrderId).Member("date", FormatRfc3339OrZero(row.Date));
  w.EndObject();
}

void CustomerAccountResponse::ToJson(httpkit::JsonWriter& w) const {
  // Total comes from the count over all matches, so it can exceed the number of rows listed: page
  // 1 of 30 matches at limit 10 lists 10 and reports 30.
  w.Value(httpkit::ListOf<CustomerAccountAnswer>("customer_accounts", Page.Accounts, Page.Total));
}

std::string Describe(const SaveCustomerAccountParams& p) {
  return quelmar::Describe("service.SaveCustomerAccountParams")
      .Field("CustomerId", p.CustomerId)
      .Field("Amount", p.Amount)
      .Field("Type", p.Type)
      .Field("OrderId", p.OrderId)
      .Field("Date", p.Date)
      .Done();
}

std::string Describe(const FindCustomerAccountParams& p) {
  return quelmar::Describe("service.FindCustomerAccountParams")
      .Field("ID", p.ID)
      .Field("CustomerId", p.CustomerId)
      .Field("OrderId", p.OrderId)
      .Field("Type", p.Type)
      .Field("Date", p.Date)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Result<CustomerAccountResponse> CustomerAccountReaderService::FindCustomerAccount(
    const FindCustomerAccountParams& p) const {
  auto page = reader_.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    // A new status is built from the cause's text, so the kind of the original error is not passed
    // on.
    return Status::Error(
        fmt::format("fail to find customer account with params {} {}", Describe(p), page.status().message()));
  }
  return CustomerAccountResponse{std::move(page).value()};
}

Result<CustomerAccounts> CustomerAccountCreator::CreateCustomerAccount(const SaveCustomerAccountParams& p) const {
  // One reading serves both CreatedAt and UpdatedAt, so they are equal on a new entry. Date is the
  // caller's and is not filled in when empty.
  const ZonedTime now = clock_->Now();
  auto saved = Writer.Save({.ID = 0, .CustomerId = p.CustomerId, .Amount = p.Amount, .Type = p.Type,
                            .OrderId = p.OrderId, .Date = p.Date, .CreatedAt = now, .UpdatedAt = now});
  if (!saved.ok()) {
    return Status::Error(
        fmt::format("fail to create customer accounts with params {} {}", Describe(p), saved.status().message()));
  }
  // The other members keep their defaults: after booking 25.0 the answer's Amount is still 0.
  return CustomerAccounts{.ID = saved->ID, .CustomerId = saved->CustomerId};
}

}  // namespace quelmar::customer::accounts
