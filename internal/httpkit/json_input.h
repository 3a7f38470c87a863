// Reading JSON that a client sent: the one way a request body (or any other
// client text) becomes a JSON document.
//
// A client chooses the shape of what it sends, so reading it must cost a
// bounded amount whatever that shape is:
//   - nesting deeper than kMaxJsonDepth levels is refused by a scan of the
//     text before anything is built (a deeper document could overflow the
//     stack of whatever walks it later);
//   - a document whose parsed form would take more than about ten times the
//     text's size in memory (twelve, plus a 1 MiB allowance) is refused
//     while it is built: a body of tiny containers ("[[],[],...]") costs
//     some 20 times its size as nlohmann values.
// Both refusals are client errors 400 with a list message (NewClientError).
//
// A text that is not JSON is not an error here: the result is a discarded
// value, as nlohmann's parse without exceptions gives, so that each caller
// keeps its own answer for it.
//
//     auto parsed = httpkit::ParseJsonInput(request.body);
//     if (!parsed.ok()) return parsed.status();    // too deep or too costly
//     nlohmann::json doc = std::move(*parsed);
//     if (doc.is_discarded()) return ...;           // the route's own answer
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/core/status.h"

namespace quelmar::httpkit {

inline constexpr size_t kMaxJsonDepth = 512;

inline constexpr char kJsonTooDeepMessage[] = "json input nested too deeply: the limit is 512 levels";
inline constexpr char kJsonTooCostlyMessage[] =
    "json input too complex: reading it would take more than twelve times its size in memory";

// The deepest nesting of arrays and objects in `text` (brackets inside
// strings do not count), stopping early once it passes `limit`.
[[nodiscard]] size_t JsonNestingDepth(std::string_view text, size_t limit = kMaxJsonDepth);

[[nodiscard]] Result<nlohmann::json> ParseJsonInput(std::string_view text);
// The same, keeping members in the order sent (the schema validator).
[[nodiscard]] Result<nlohmann::ordered_json> ParseOrderedJsonInput(std::string_view text);

}  // namespace quelmar::httpkit
