/*
 * Builds the decoder for the ledger list's query string, tying each parameter name to the request
 * member it fills.
 */
#include "internal/customer/accounts/transport.h"

namespace quelmar::customer::accounts {

httpkit::ListQuery<GetCustomerAccountRequest> GetCustomerAccountRequestDecoder() {
  using R = GetCustomerAccountRequest;
  // The admitted sort keys come from the same table the repository orders by, so a key added there
  // is accepted here too.
  return httpkit::ListQuery<R>()
      .DecodedInt("filter[order_id]", &R::OrderId)
      .DecodedDateTime("filter[date]", &R::Date)
      .Paging(&R::Pagination)
      .Int("filter[id]", &R::ID, "id")
      .Int("filter[customer_id]", &R::CustomerId, "customer_id")
      .Direction("order_by_dir", &R::OrderDirection, httpkit::Unknown::kRefuse)
      .Sort("order_by", &R::OrderBy, CustomerAccountSortColumns().Keys(), httpkit::Unknown::kRefuse)
      .Text("filter[type]", &R::Type)
      .Text("filter[search]", &R::Search);
}

}  // namespace quelmar::customer::accounts
