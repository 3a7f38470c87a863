/*
 * Stands between the customer endpoints and the repositories, turning stored rows into answers and
 * writing those as JSON. Reads return customers with their balances, while writes answer with the
 * id alone. An update uses both repositories on one connection, so that it merges into the row it
 * has just read. Repository failures gain a text naming the operation before they go up to the
 * endpoint.
 */
#include "internal/customer/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/core/quote.h"

namespace quelmar::customer {

void CustomerAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("name", Name).Member("email", Email).Member("phone", Phone);
  w.Member("address", Address).Member("balance", Balance);
  w.EndObject();
}

void CustomerResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("customers", httpkit::NullWhenEmpty(Customers));
  // The total counts every match, not the page: 25 matches with a limit of 10 give 10 customers
  // and a total of 25.
  w.Key("meta").BeginObject().Member("total", Total).EndObject();
  w.EndObject();
}

// Flattens the nested balance and leaves the two timestamps out. A customer without ledger rows
// answers 0, the default of CustomerBalance.
CustomerAnswer AnswerOf(const Customer& row) {
  return {row.ID, row.Name, row.Email, row.Phone, row.Address, row.Balance.Balance};
}

std::string Describe(const SaveCustomerParams& p) {
  return quelmar::Describe("service.SaveCustomerParams")
      .Field("Name", p.Name)
      .Field("Email", p.Email)
      .Field("Phone", p.Phone)
      .Field("Address", p.Address)
      .Done();
}

std::string Describe(const FindCustomerParams& p) {
  return quelmar::Describe("service.FindCustomerParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Phone", p.Phone)
      .Field("Email", p.Email)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

Result<CustomerResponse> CustomerReaderService::FindCustomer(const FindCustomerParams& p) const {
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to find Customer with params {} {}", Describe(p), page.status().message()));
  }
  CustomerResponse out;
  out.Total = page->Total;
  out.Customers.reserve(page->Customers.size());
  for (const Customer& row : page->Customers) out.Customers.push_back(AnswerOf(row));
  return out;
}

Result<std::optional<CustomerAnswer>> CustomerReaderService::FindCustomerByPhone(std::string_view phone) const {
  auto found = Repository.FindByPhone(phone);
  if (!found.ok()) {
    return Status::Error(fmt::format("fail to find customer by phone {} {}", Quote(phone), found.status().message()));
  }
  // No match is a success holding nullopt, so callers test the optional as well as the status.
  if (!found->has_value()) return std::optional<CustomerAnswer>();
  return std::optional<CustomerAnswer>(AnswerOf(**found));
}

// The result need not line up with `ids`: asking for 9, 3 and 5 when 5 has no row gives 3, 9.
// Match the answers by ID, not by position.
Result<std::vector<CustomerAnswer>> CustomerReaderService::FindCustomersByIds(const std::vector<int64_t>& ids) const {
  auto found = Repository.FindByIds(ids);
  if (!found.ok()) return found.status().Wrap("fail to find customers by id");
  std::vector<CustomerAnswer> out;
  out.reserve(found->size());
  for (const Customer& row : *found) out.push_back(AnswerOf(row));
  return out;
}

Result<CustomerAnswer> CustomerWriterService::CreateCustomer(const SaveCustomerParams& p) const {
  // Read once, so that both timestamps of a new row are equal.
  const ZonedTime now = clock_->Now();
  // No duplicate test of its own: the table's unique keys on the phone and
  // the e-mail refuse a second customer.
  auto saved = Writer.Save({.ID = 0, .Name = p.Name, .Email = p.Email, .Phone = p.Phone, .Address = p.Address,
                            .Balance = {}, .CreatedAt = now, .UpdatedAt = now});
  if (!saved.ok()) {
    return Status::Error(fmt::format("fail to create customer with params {} {}", Describe(p), saved.status().message()));
  }
  return CustomerAnswer{.ID = saved->ID};
}

Result<CustomerAnswer> CustomerWriterService::UpdateCustomer(int64_t id, const SaveCustomerParams& p) const {
  // Read, merge and write on one transaction, so that two updates of one
  // customer never lose one.
  auto update = [&](db::Conn& conn) -> Status {
    std::vector<Customer> found;
    // A filter ID of 0 means no condition, so without this test an id of 0 would fetch the newest
    // customer and overwrite it.
    if (id > 0) {
      auto page = Repository.WithTx(conn).FindBy({.ID = id}, 1, 0);
      if (!page.ok()) return Status::Error(fmt::format("fail to find customer with id {} {}", id, page.status().message()));
      found = std::move(page->Customers);
    }
    if (found.empty()) {
      return Status::Coded(ErrCustomerNotFound, 0,
                           fmt::format("customer not found with id {}, {}", id, ErrCustomerNotFound.text));
    }
    Customer row = std::move(found.front());
    // An empty text keeps the stored value, so an update can't clear a field: with only Name set
    // to "Ann", the name changes and the e-mail, phone and address stay.
    if (!p.Name.empty()) row.Name = p.Name;
    if (!p.Email.empty()) row.Email = p.Email;
    if (!p.Phone.empty()) row.Phone = p.Phone;
    if (!p.Address.empty()) row.Address = p.Address;
    row.UpdatedAt = clock_->Now();
    // Save writes every column, so it needs the complete row read above; one built from `p` alone
    // would lose CreatedAt and blank the texts that were not sent.
    auto saved = Writer.WithTx(conn).Save(row);
    if (!saved.ok()) {
      return Status::Error(fmt::format("fail to update customer with params {} {}", Describe(p), saved.status().message()));
    }
    return Status::OK();
  };
  QUELMAR_RETURN_IF_ERROR(Writer.InOneWrite(update));
  return CustomerAnswer{.ID = id};
}

}  // namespace quelmar::customer
