#include "internal/options/repository.h"

#include <unordered_map>

#include "internal/database/id_chunks.h"

namespace quelmar::options {

Result<OptionsPage> OptionReaderRepository::FindBy(const OptionsFilter& filter, int64_t limit,
                                                   int64_t offset) const {
  std::string where = " WHERE 1 = 1";
  db::Params params;
  if (filter.ID > 0) {
    where += " AND id = ?";
    params.push_back(filter.ID);
  }
  if (!filter.Name.empty()) {
    where += " AND name LIKE ?";
    params.push_back("%" + filter.Name + "%");
  }

  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status();
  OptionsPage page;
  auto total = (*conn)->QueryInt("SELECT COUNT(*) FROM options" + where, params);
  if (!total.ok()) return total.status();
  page.Total = *total;

  std::string sql = "SELECT id, name FROM options" + where + " ORDER BY id DESC";
  if (limit > 0 || offset > 0) {
    sql += " LIMIT ? OFFSET ?";
    params.push_back(limit);
    params.push_back(offset);
  }
  QUELMAR_RETURN_IF_ERROR((*conn)->Query(sql, params, [&](const db::Row& row) {
    page.Options.push_back(Option{row.Int(0), row.Text(1), {}});
    return Status::OK();
  }));
  if (page.Options.empty()) return page;

  // The values of the options found, in id order.
  std::unordered_map<int64_t, Option*> by_id;
  std::vector<int64_t> ids;
  for (Option& option : page.Options) {
    by_id[option.ID] = &option;
    ids.push_back(option.ID);
  }
  QUELMAR_RETURN_IF_ERROR(db::ForEachIdChunk(ids, [&](const db::Params& chunk) {
    return (*conn)->Query(
        "SELECT id, option_id, option_value FROM option_values WHERE option_id IN (" + db::IdChunkPlaceholders() +
            ") ORDER BY id",
        chunk, [&](const db::Row& row) {
          auto it = by_id.find(row.Int(1));
          if (it != by_id.end()) it->second->OptionValues.push_back(OptionValue{row.Int(0), row.Int(1), row.Text(2)});
          return Status::OK();
        });
  }));
  return page;
}

std::shared_ptr<OptionReaderRepository> NewOptionReaderRepository(db::Database& db) {
  return std::make_shared<OptionReaderRepository>(db);
}

}  // namespace quelmar::options
