// The one reader of list query keys: a table that says which key fills
// which field of the request record, as what kind of value, and under which
// name a bad value is reported.
//
//     const httpkit::ListQuery<GetWarehouseRequest> kQuery =
//         httpkit::ListQuery<GetWarehouseRequest>(kGetWarehouseQuerySchema)
//             .Text("filter[search]", &GetWarehouseRequest::Search)
//             .Direction("order_by_dir", &GetWarehouseRequest::OrderDirection, httpkit::Unknown::kRefuse)
//             .Sort("order_by", &GetWarehouseRequest::OrderBy, WarehouseSortColumns().Keys(), httpkit::Unknown::kRefuse)
//             .Paging(&GetWarehouseRequest::Pagination)
//             .Int("filter[id]", &GetWarehouseRequest::ID, "id");
//     Result<GetWarehouseRequest> req = kQuery.Read(request);
//
// Only the first value of each key counts. With a JSON Schema the keys are
// first validated as an object of texts (its 400 comes before anything
// else); then the table is read in its order, and the first bad value ends
// the reading with a client error 400 whose message is a list of one text:
//   integer, number, optional integer, flag, date-time, date, comma list:
//     "<name> <value> is not valid";
//   a typed member of the query's decoding (DecodedInt, DecodedDateTime):
//     "fail to unmarshal req <the query as JSON> to struct <the empty
//     record, described> err <key>: <value> is not <what>";
//   a refused sort key or direction:
//     "<key> '<value>' is not valid, allowed values `a`, `b` or `c`"
//     (kRefuseAsList: "... allowed values [a b c]");
//   the quoted integer and day: "<key> '<value>' is not valid" and
//     "<key> '<value>' is not valid, expected YYYY-MM-DD";
//   paging: the texts of NewPagination.
// A key that is absent or empty leaves its field as it is. A table is built
// once and may be read by every request thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/httpkit/pagination.h"

namespace quelmar::httpkit {

// The first value of each key, as sent.
using QueryTexts = std::map<std::string, std::string>;
[[nodiscard]] QueryTexts FirstQueryValues(const Request& request);

// What a sort key or a direction that is not admitted does.
enum class Unknown {
  kPass,    // passes to the record; the repository falls back to its default order
  kRefuse,  // answers 400 naming the admitted values
  kRefuseAsList,  // answers 400 naming the admitted values as a bracketed list
};

// How a text is taken.
enum class Trim { kAsSent, kSpaces };

namespace query_detail {

// The readers of one value; each fills `out` and answers OK, or the 400.
Status ReadInt(std::string_view name, const std::string& text, int64_t& out);
Status ReadNumber(std::string_view name, const std::string& text, double& out);
Status ReadFlag(std::string_view name, const std::string& text, std::optional<bool>& out);
Status ReadDateTime(std::string_view name, const std::string& text, std::optional<ZonedTime>& out);
Status ReadDate(std::string_view name, const std::string& text, std::optional<ZonedTime>& out);
Status ReadIntList(std::string_view name, const std::string& text, std::vector<int64_t>& out);
// The forms that quote the value and name the key.
Status ReadQuotedInt(std::string_view key, const std::string& text, int64_t& out);
Status ReadQuotedDate(std::string_view key, const std::string& text, std::optional<ZonedTime>& out);
// The parts between commas, each without its white space; empty parts are
// dropped.
std::vector<std::string> ReadTextList(const std::string& text);
// "true"/"1" and "false"/"0" (any case, blanks around ignored); anything
// else leaves the flag unset.
void ReadBool(const std::string& text, std::optional<bool>& out);
std::string ReadText(const std::string& text, Trim trim);
Status CheckAdmitted(std::string_view key, const std::string& text, const std::vector<std::string>& admitted,
                     Unknown form = Unknown::kRefuse);
// The refusal of a typed member of the query's decoding; `record` is the
// empty request record as described text.
Status Undecoded(const QueryTexts& texts, const std::string& record, const std::string& why);
Status DecodeInt(const QueryTexts& texts, const std::string& record, const std::string& key, const std::string& text,
                 int64_t& out);
Status DecodeDateTime(const QueryTexts& texts, const std::string& record, const std::string& key,
                      const std::string& text, std::optional<ZonedTime>& out);

}  // namespace query_detail

template <typename R>
class ListQuery {
 public:
  // Keys read without a JSON Schema.
  ListQuery() = default;
  // Keys validated against `schema` before they are read.
  explicit ListQuery(std::string_view schema)
      : schema_(std::make_shared<const JsonSchemaValidator>(std::string(schema))) {}

  ListQuery Int(std::string key, int64_t R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadInt(name, text, out.*field);
    });
  }
  // A decimal number (an exponent allowed), finite.
  ListQuery Number(std::string key, double R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadNumber(name, text, out.*field);
    });
  }
  // An integer that may be absent: an absent or empty key leaves it unset.
  ListQuery OptionalInt(std::string key, std::optional<int64_t> R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      int64_t value = 0;
      QUELMAR_RETURN_IF_ERROR(query_detail::ReadInt(name, text, value));
      out.*field = value;
      return Status::OK();
    });
  }
  // A flag written "1", "t", "T", "TRUE", "true", "True" or their false
  // forms (ParseBool); any other text is refused.
  ListQuery Flag(std::string key, std::optional<bool> R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadFlag(name, text, out.*field);
    });
  }
  // Members typed by the query's decoding into the request record, as some
  // lists keep it: an integer, and an RFC 3339 date-time. Their refusal
  // names the whole query and the record (Describe(R{})).
  ListQuery DecodedInt(std::string key, int64_t R::*field) && {
    return std::move(*this).Whole(std::move(key), [field](const QueryTexts& texts, const std::string& key,
                                                          const std::string& text, R& out) {
      return query_detail::DecodeInt(texts, Describe(R{}), key, text, out.*field);
    });
  }
  ListQuery DecodedDateTime(std::string key, std::optional<ZonedTime> R::*field) && {
    return std::move(*this).Whole(std::move(key), [field](const QueryTexts& texts, const std::string& key,
                                                          const std::string& text, R& out) {
      return query_detail::DecodeDateTime(texts, Describe(R{}), key, text, out.*field);
    });
  }
  ListQuery Text(std::string key, std::string R::*field, Trim trim = Trim::kAsSent) && {
    return std::move(*this).Step(std::move(key), [field, trim](const std::string& text, R& out) {
      out.*field = query_detail::ReadText(text, trim);
      return Status::OK();
    });
  }
  // An RFC 3339 date-time.
  ListQuery DateTime(std::string key, std::optional<ZonedTime> R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadDateTime(name, text, out.*field);
    });
  }
  // A day, "YYYY-MM-DD", as its midnight in UTC.
  ListQuery Date(std::string key, std::optional<ZonedTime> R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadDate(name, text, out.*field);
    });
  }
  ListQuery Bool(std::string key, std::optional<bool> R::*field) && {
    return std::move(*this).Step(std::move(key), [field](const std::string& text, R& out) {
      query_detail::ReadBool(text, out.*field);
      return Status::OK();
    });
  }
  // An integer refused as "<key> '<value>' is not valid".
  ListQuery QuotedInt(std::string key, int64_t R::*field) && {
    std::string name = key;
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadQuotedInt(name, text, out.*field);
    });
  }
  // A day, "YYYY-MM-DD", as its midnight in UTC, refused as "<key> '<value>'
  // is not valid, expected YYYY-MM-DD".
  ListQuery QuotedDate(std::string key, std::optional<ZonedTime> R::*field) && {
    std::string name = key;
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadQuotedDate(name, text, out.*field);
    });
  }
  // Texts separated by commas ("payment, return"), each trimmed; empty
  // parts are dropped.
  ListQuery TextList(std::string key, std::vector<std::string> R::*field) && {
    return std::move(*this).Step(std::move(key), [field](const std::string& text, R& out) {
      out.*field = query_detail::ReadTextList(text);
      return Status::OK();
    });
  }
  // Integers separated by commas ("3,5,8").
  ListQuery IntList(std::string key, std::vector<int64_t> R::*field, std::string name) && {
    return std::move(*this).Step(std::move(key), [field, name = std::move(name)](const std::string& text, R& out) {
      return query_detail::ReadIntList(name, text, out.*field);
    });
  }
  // A sort key among `columns` (the keys of the repository's column map).
  ListQuery Sort(std::string key, std::string R::*field, std::vector<std::string> columns, Unknown unknown) && {
    return std::move(*this).Admitted(std::move(key), field, std::move(columns), unknown);
  }
  // "asc" or "desc".
  ListQuery Direction(std::string key, std::string R::*field, Unknown unknown) && {
    return std::move(*this).Admitted(std::move(key), field, {"asc", "desc"}, unknown);
  }
  // "page[number]" and "page[limit]", read at this place of the table.
  ListQuery Paging(Pagination R::*field) && {
    steps_.push_back([field](const QueryTexts& texts, R& out) -> Status {
      auto page = NewPagination(texts);
      if (!page.ok()) return page.status();
      out.*field = *page;
      return Status::OK();
    });
    return std::move(*this);
  }

  [[nodiscard]] Result<R> Read(const Request& request) const { return Read(FirstQueryValues(request)); }
  // The table as a request decoder.
  [[nodiscard]] Result<R> operator()(const Request& request) const { return Read(request); }
  [[nodiscard]] Result<R> Read(const QueryTexts& texts) const {
    if (schema_) QUELMAR_RETURN_IF_ERROR(schema_->ValidateQuery(texts));
    R out{};
    for (const auto& step : steps_) QUELMAR_RETURN_IF_ERROR(step(texts, out));
    return out;
  }

 private:
  using StepFn = std::function<Status(const QueryTexts&, R&)>;

  // A step that reads one key when it is present and not empty.
  template <typename Fn>
  ListQuery Step(std::string key, Fn read) && {
    return std::move(*this).Whole(std::move(key), [read = std::move(read)](const QueryTexts&, const std::string&,
                                                                           const std::string& text, R& out) {
      return read(text, out);
    });
  }
  // The same, with the whole query and the key at hand.
  template <typename Fn>
  ListQuery Whole(std::string key, Fn read) && {
    steps_.push_back([key = std::move(key), read = std::move(read)](const QueryTexts& texts, R& out) -> Status {
      auto it = texts.find(key);
      if (it == texts.end() || it->second.empty()) return Status::OK();
      return read(texts, key, it->second, out);
    });
    return std::move(*this);
  }
  ListQuery Admitted(std::string key, std::string R::*field, std::vector<std::string> admitted, Unknown unknown) && {
    std::string name = key;
    return std::move(*this).Step(std::move(key), [field, name = std::move(name), admitted = std::move(admitted),
                                                  unknown](const std::string& text, R& out) -> Status {
      if (unknown != Unknown::kPass) {
        QUELMAR_RETURN_IF_ERROR(query_detail::CheckAdmitted(name, text, admitted, unknown));
      }
      out.*field = text;
      return Status::OK();
    });
  }

  std::shared_ptr<const JsonSchemaValidator> schema_;  // constant after construction
  std::vector<StepFn> steps_;
};

}  // namespace quelmar::httpkit
