/*
 * Applies the rules of payment methods between the endpoints and the repositories. The list is one
 * read outside a transaction of its own, while a creation or an update runs its reads, its name
 * check and its write in one write transaction, with reader and writer both bound to it through
 * WithTx. Refusals carry an error kind, which the endpoints turn into a status. The answers hold
 * the row as stored and format it only when they are written as JSON.
 */
#include "internal/payment_method/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/core/timefmt.h"

namespace quelmar::payment_method {

namespace {

// A stored stamp in RFC 3339: the database's default stamp has no offset
// and is UTC; a text that is no date-time is the zero time.
std::string StampText(const std::string& stored) {
  auto t = ParseStoredTime(stored);
  return FormatRfc3339OrZero(t.ok() ? std::optional<ZonedTime>(*t) : std::nullopt);
}

}  // namespace

void PaymentMethodAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  // The stamps are converted during output only. The row keeps the stored text, which an update
  // has to write back unchanged.
  w.Member("id", row.ID).Member("name", row.Name).Member("active", row.Active).Member("priority", row.Priority);
  w.Member("is_cash", row.IsCash).Member("created_at", StampText(row.CreatedAt));
  w.Member("updated_at", StampText(row.UpdatedAt));
  w.EndObject();
}

void PaymentMethodResponse::ToJson(httpkit::JsonWriter& w) const {
  w.Value(httpkit::ListOf<PaymentMethodAnswer>("payment_methods", Page.PaymentMethods, Page.Total));
}

std::string Describe(const SavePaymentMethodParams& p) {
  return quelmar::Describe("service.SavePaymentMethodParams")
      .Field("Name", p.Name)
      .Field("Active", p.Active)
      .Field("Priority", p.Priority)
      .Field("IsCash", p.IsCash)
      .Done();
}

std::string Describe(const UpdatePaymentMethodParams& p) {
  return quelmar::Describe("service.UpdatePaymentMethodParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Active", p.Active)
      .Field("Priority", p.Priority)
      .Field("IsCash", p.IsCash)
      .Done();
}

// The reader comes from the caller, so that the check runs in the same transaction as the write
// that follows it.
Status PaymentMethodService::CheckNameFree(const PaymentMethodReaderRepository& reader, const std::string& name) {
  auto found = reader.FindByName(name);
  // A failed read must not pass for a free name, so it is an error of its own and does not carry
  // the "already exists" kind.
  if (!found.ok()) return found.status().Wrap("failed to check existing payment method");
  if (found->has_value()) {
    return Status::Coded(
        ErrPaymentMethodAlreadyExists, 0,
        fmt::format("{}: payment method with name '{}' already exists", ErrPaymentMethodAlreadyExists.text, name));
  }
  return Status::OK();
}

Result<PaymentMethodResponse> PaymentMethodService::GetPaymentMethods(const PaymentMethodFilter& filter, int64_t limit,
                                                                      int64_t offset) const {
  auto page = reader.FindBy(filter, limit, offset);
  if (!page.ok()) return page.status().Wrap("failed to get payment methods");
  return PaymentMethodResponse{std::move(page).value()};
}

Result<PaymentMethodAnswer> PaymentMethodService::CreatePaymentMethod(const SavePaymentMethodParams& p) const {
  // The test and the insert share one write transaction, so two creations
  // of one name cannot both pass the test; the unique key stays the last
  // guard.
  PaymentMethod stored;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    QUELMAR_RETURN_IF_ERROR(CheckNameFree(reader.WithTx(tx), p.Name));
    // The ID of 0 and the empty stamps are placeholders: Create takes the ID from the insert and
    // stamps the row itself.
    auto created = writer.WithTx(tx).Create({.ID = 0, .Name = p.Name, .Active = p.Active, .Priority = p.Priority,
                                             .IsCash = p.IsCash, .CreatedAt = {}, .UpdatedAt = {}});
    if (!created.ok()) return created.status().Wrap("failed to create payment method");
    stored = std::move(created).value();
    return Status::OK();
  });
  // Returned without another wrap: the text is complete, and a refused name keeps the kind that
  // the endpoint answers with 409.
  if (!st.ok()) return st;
  return PaymentMethodAnswer{std::move(stored)};
}

Result<PaymentMethodAnswer> PaymentMethodService::UpdatePaymentMethod(const UpdatePaymentMethodParams& p) const {
  PaymentMethod method;
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto found = reader.WithTx(tx).FindByID(p.ID);
    if (!found.ok()) {
      return Status::Coded(ErrPaymentMethodNotFound, 0,
                           fmt::format("{}: {}", ErrPaymentMethodNotFound.text, found.status().message()));
    }
    // The stored row is the base of the update. Update writes every column, so a record built from
    // the parameters alone would blank both stamps.
    method = std::move(found).value();
    // Checked only when the name changes, since an unchanged name would find the method itself and
    // be refused. "Card" to "Card" skips the check, "Card" to "card" does not. The comparison has
    // to come before method.Name is overwritten below.
    if (p.Name != method.Name) QUELMAR_RETURN_IF_ERROR(CheckNameFree(reader.WithTx(tx), p.Name));
    method.Name = p.Name;
    method.Active = p.Active;
    method.Priority = p.Priority;
    method.IsCash = p.IsCash;
    auto written = writer.WithTx(tx).Update(method);
    if (!written.ok()) return written.status().Wrap("failed to update payment method");
    return Status::OK();
  });
  // The record has been changed in memory even if the write failed, so it is answered only after
  // the whole transaction succeeded.
  if (!st.ok()) return st;
  return PaymentMethodAnswer{std::move(method)};
}

}  // namespace quelmar::payment_method
