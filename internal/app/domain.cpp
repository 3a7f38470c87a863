/*
 * Runs lists of index statements in a single write transaction and collects the failures of each
 * list instead of stopping at the first.
 */
#include "internal/app/domain.h"

namespace quelmar::app {

std::vector<Status> CreateIndexes(db::Database& db, const std::vector<Indexes>& lists) {
  std::vector<Status> failures;
  Status done = db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& conn) {
    for (const Indexes& indexes : lists) {
      if (indexes.statements.empty()) continue;
      // The savepoint undoes a list's earlier statements when a later one fails, so a list is made
      // whole or not at all.
      Status created = db::WithSavepoint(conn, [&](db::Conn& c) -> Status {
        for (std::string_view statement : indexes.statements) QUELMAR_RETURN_IF_ERROR(c.ExecScript(statement));
        return Status::OK();
      });
      if (!created.ok()) failures.push_back(created.Wrap("failed to create " + std::string(indexes.what) + " indexes"));
    }
    // Returns OK even after failed lists, because an error would roll back the ones that
    // succeeded.
    return Status::OK();
  });
  if (!done.ok()) failures.push_back(done.Wrap("failed to create indexes"));
  return failures;
}

void CreateIndexes(db::Database& db, const std::vector<std::unique_ptr<Domain>>& domains,
                   const httpkit::LoggerPtr& logger) {
  std::vector<Indexes> lists;
  for (const auto& domain : domains) lists.push_back(domain->DeclaredIndexes());
  for (const Status& failed : CreateIndexes(db, lists)) logger->Log({"error", failed});
}

}  // namespace quelmar::app
