#include "internal/options/repository.h"

#include "internal/database/select.h"

namespace quelmar::options {

Result<OptionsPage> OptionReaderRepository::FindBy(const OptionsFilter& filter, int64_t limit,
                                                   int64_t offset) const {
  db::Where where;
  where.Equal("id", filter.ID).Contains("name", filter.Name);
  OptionsPage page;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto total = c.QueryInt("SELECT COUNT(*) FROM options" + where.Sql(), where.params());
    if (!total.ok()) return total.status();
    page.Total = *total;
    db::Params params = where.params();
    std::string sql = "SELECT id, name FROM options" + where.Sql() + " ORDER BY id DESC";
    if (limit > 0 || offset > 0) sql += db::LimitOffset(limit, offset, params);
    QUELMAR_RETURN_IF_ERROR(c.Query(sql, params, [&](const db::Row& row) {
      page.Options.push_back(Option{row.Int(0), row.Text(1), {}});
      return Status::OK();
    }));
    // The values of the options found, in id order.
    db::ById<Option> options(page.Options, [](const Option& o) { return o.ID; });
    return db::QueryByIds(c, "SELECT id, option_id, option_value FROM option_values WHERE option_id IN ({ids}) ORDER BY id",
                          options.ids(), [&](const db::Row& row) {
                            options.Each(row.Int(1), [&](Option& o) {
                              o.OptionValues.push_back(OptionValue{row.Int(0), row.Int(1), row.Text(2)});
                            });
                            return Status::OK();
                          });
  }));
  return page;
}

}  // namespace quelmar::options
