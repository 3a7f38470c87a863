/*
 * Reads one page of options, then fills in their values with a second query keyed by the ids just
 * read.
 */
#include "internal/options/repository.h"

#include "internal/database/select.h"

namespace quelmar::options {

Result<OptionsPage> OptionReaderRepository::FindBy(const OptionsFilter& filter, int64_t limit,
                                                   int64_t offset) const {
  db::Where where;
  where.Equal("id", filter.ID).Contains("name", filter.Name);
  OptionsPage page;
  // Count and rows share one WHERE text and one parameter list, so the total and the page agree on
  // what matches.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM options" + where.Sql(),
                        .rows = "SELECT id, name FROM options" + where.Sql() + " ORDER BY id DESC",
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kUnlessEither};
  QUELMAR_RETURN_IF_ERROR(ReadPage(
      q, page.Options, page.Total, [](const db::Row& row) { return Option{row.Int(0), row.Text(1), {}}; },
      [&](db::Conn& c) {
        // The values of the options found, in id order.
        db::ById<Option> options(page.Options, [](const Option& o) { return o.ID; });
        // One query serves the whole page rather than one per option. Ordering by id here is what
        // leaves each option's values in id order, because rows are appended as they arrive.
        return db::QueryByIds(
            c, "SELECT id, option_id, option_value FROM option_values WHERE option_id IN ({ids}) ORDER BY id",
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
