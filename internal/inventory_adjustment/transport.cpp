#include "internal/inventory_adjustment/transport.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"
#include "internal/httpkit/pagination.h"
#include "internal/warehouse/transport.h"

namespace quelmar::inventory_adjustment {

Result<GetAdjustmentRequest> GetAdjustmentRequestDecoder(const httpkit::Request& request) {
  std::map<std::string, std::string> first;
  for (const auto& [key, value] : request.QueryValues()) first.emplace(key, value);
  auto get = [&](const char* key) {
    auto it = first.find(key);
    return it == first.end() ? std::string() : it->second;
  };

  GetAdjustmentRequest req;
  auto page = httpkit::NewPagination(request);
  if (!page.ok()) return page.status();
  req.Pagination = *page;

  struct IdKey {
    const char* key;
    const char* name;
    int64_t* out;
  };
  for (const IdKey& k : {IdKey{"filter[id]", "id", &req.ID}, IdKey{"filter[warehouse_id]", "warehouseID", &req.WarehouseID},
                         IdKey{"filter[user_id]", "userID", &req.UserID},
                         IdKey{"filter[product_id]", "productID", &req.ProductID}}) {
    std::string text = get(k.key);
    if (!text.empty() && !warehouse::ParseDecimalInt(text, *k.out)) {
      return httpkit::NewClientError(fmt::format("{} {} is not valid", k.name, text));
    }
  }
  if (std::string text = get("filter[date_from]"); !text.empty()) {
    auto t = ParseRfc3339(text);
    if (!t.ok()) return httpkit::NewClientError(fmt::format("dateFrom {} is not valid", text));
    req.DatetimeFrom = *t;
  }
  if (std::string text = get("filter[date_to]"); !text.empty()) {
    auto t = ParseRfc3339(text);
    if (!t.ok()) return httpkit::NewClientError(fmt::format("dateTo {} is not valid", text));
    req.DatetimeTo = *t;
  }
  req.Type = get("filter[type]");
  req.Search = get("filter[search]");
  req.OrderBy = get("sort[order_by]");
  req.OrderDirection = get("sort[direction]");
  return req;
}

namespace {

// Reads the members that are present; null and absent leave the zero value;
// any other wrong type throws.
template <typename T>
void Read(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(fmt::format("cannot decode {} into string {}", it->type_name(), key));
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) {
      throw std::invalid_argument(fmt::format("cannot decode {} into integer {}", it->type_name(), key));
    }
  } else {
    if (!it->is_number()) throw std::invalid_argument(fmt::format("cannot decode {} into number {}", it->type_name(), key));
  }
  out = it->get<T>();
}

const nlohmann::json* Object(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw std::invalid_argument(fmt::format("cannot decode {} into object {}", it->type_name(), key));
  return &*it;
}

}  // namespace

Result<CreateAdjustmentRequest> CreateAdjustmentRequestDecoder(const httpkit::Request& request) {
  auto fail = [&](std::string_view why) {
    return Status::Server(fmt::format("unable to decode request {} {} error: {}", request.method, request.url, why));
  };
  auto read = httpkit::ParseJsonInput(request.body);
  if (!read.ok()) return read.status();  // nested too deeply or too costly to read
  nlohmann::json doc = std::move(*read);
  if (doc.is_discarded()) return fail("invalid JSON");
  CreateAdjustmentRequest req;
  if (doc.is_null()) return req;
  if (!doc.is_object()) return fail("not a JSON object");
  try {
    if (const auto* w = Object(doc, "warehouse")) Read(*w, "id", req.Warehouse.Id);
    if (const auto* u = Object(doc, "user")) Read(*u, "id", req.User.Id);
    Read(doc, "reason", req.Reason);
    Read(doc, "type", req.Type);
    Read(doc, "reference_note", req.ReferenceNote);
    if (auto it = doc.find("items"); it != doc.end() && !it->is_null()) {
      if (!it->is_array()) throw std::invalid_argument("cannot decode items: not an array");
      for (const auto& line : *it) {
        if (!line.is_object()) throw std::invalid_argument("cannot decode an item: not an object");
        CreateAdjustmentRequest::Item item;
        Read(line, "product_id", item.ProductId);
        Read(line, "previous_qty", item.PreviousQty);
        Read(line, "qty", item.Qty);
        Read(line, "new_qty", item.NewQty);
        Read(line, "reason_detail", item.ReasonDetail);
        req.Items.push_back(std::move(item));
      }
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return req;
}

}  // namespace quelmar::inventory_adjustment
