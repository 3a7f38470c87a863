// Lists of ids in SQL: `column IN (...)` bound in fixed-size chunks.
//
// A list of any length is cut into chunks of kIdChunk ids, far below the
// parameter limit of every SQLite build, and each chunk is padded to exactly
// kIdChunk values by repeating its last id. Every chunk therefore binds the
// same statement text, so a query keeps one prepared statement per
// connection instead of one per list length. A repeated id changes nothing
// in an IN list.
//
//     QUELMAR_RETURN_IF_ERROR(db::ForEachIdChunk(ids, [&](db::Params chunk) {
//       return conn.Query("SELECT ... WHERE product_id IN (" + db::IdChunkPlaceholders() + ")", chunk, row_fn);
//     }));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/database/database.h"

namespace quelmar::db {

inline constexpr size_t kIdChunk = 200;

// "?, ?, ..." with kIdChunk placeholders.
inline const std::string& IdChunkPlaceholders() {
  static const std::string text = Placeholders(kIdChunk);
  return text;
}

// Calls `fn(Params)` once per chunk of `ids`, with exactly kIdChunk values;
// the first error stops the walk and is returned. Nothing is called for an
// empty list.
template <typename Fn>
Status ForEachIdChunk(const std::vector<int64_t>& ids, Fn&& fn) {
  return ForEachChunk(ids, kIdChunk, [&](const std::vector<int64_t>& part) -> Status {
    Params params;
    params.reserve(kIdChunk);
    for (int64_t id : part) params.emplace_back(id);
    while (params.size() < kIdChunk) params.emplace_back(part.back());
    return fn(std::move(params));
  });
}

}  // namespace quelmar::db
