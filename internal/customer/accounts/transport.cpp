#include "internal/customer/accounts/transport.h"

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::customer::accounts {

GetCustomerAccountRequestDecoder::GetCustomerAccountRequestDecoder() {
  using R = GetCustomerAccountRequest;
  keys_ = httpkit::ListQuery<R>()
              .Paging(&R::Pagination)
              .Int("filter[id]", &R::ID, "id")
              .Int("filter[customer_id]", &R::CustomerId, "customer_id")
              .Direction("order_by_dir", &R::OrderDirection, httpkit::Unknown::kRefuse)
              .Sort("order_by", &R::OrderBy, CustomerAccountSortColumns().Keys(), httpkit::Unknown::kRefuse)
              .Text("filter[type]", &R::Type)
              .Text("filter[search]", &R::Search);
}

Result<GetCustomerAccountRequest> GetCustomerAccountRequestDecoder::operator()(const httpkit::Request& request) const {
  const httpkit::QueryTexts texts = httpkit::FirstQueryValues(request);
  // The two keys that are typed values rather than texts come first, as
  // one decoding of the whole query.
  std::optional<int64_t> order_id;
  std::optional<ZonedTime> date;
  std::string why;
  if (auto it = texts.find("filter[order_id]"); it != texts.end() && !it->second.empty()) {
    order_id = ParseInt64(it->second);
    if (!order_id) why = fmt::format("filter[order_id]: {} is not an integer", it->second);
  }
  if (auto it = texts.find("filter[date]"); why.empty() && it != texts.end() && !it->second.empty()) {
    auto parsed = ParseRfc3339(it->second);
    if (parsed.ok()) {
      date = *parsed;
    } else {
      why = fmt::format("filter[date]: {} is not an RFC 3339 date-time", it->second);
    }
  }
  if (!why.empty()) {
    return httpkit::NewClientError(fmt::format("fail to unmarshal req {} to struct {} err {}",
                                               httpkit::ToJsonText(texts), Describe(GetCustomerAccountRequest{}),
                                               why));
  }
  auto out = keys_.Read(texts);
  if (!out.ok()) return out;
  out->OrderId = order_id.value_or(0);
  out->Date = date;
  return out;
}

}  // namespace quelmar::customer::accounts
