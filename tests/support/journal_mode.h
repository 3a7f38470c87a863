// The journal mode the tests run their database files in: the rollback
// journal the system's own files keep, or WAL when the run sets
// QUELMAR_TEST_JOURNAL_MODE=wal (CTest runs the write paths both ways), as
// an operator may switch a shop's file to.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::testing {

inline bool TestsUseWal() {
  const char* mode = std::getenv("QUELMAR_TEST_JOURNAL_MODE");
  return mode != nullptr && std::string_view(mode) == "wal";
}

// Puts the file at `path` (made when missing) into WAL.
inline Status SwitchToWal(const std::string& path) {
  auto db = db::OpenPlain(path);
  if (!db.ok()) return db.status();
  std::string mode;
  char* err = nullptr;
  int rc = sqlite3_exec(
      *db, "PRAGMA journal_mode = WAL",
      [](void* out, int n, char** values, char**) {
        if (n > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &mode, &err);
  Status st;
  if (rc != SQLITE_OK) st = Status::Error(err ? err : sqlite3_errstr(rc));
  sqlite3_free(err);
  sqlite3_close_v2(*db);
  if (st.ok() && mode != "wal") st = Status::Error("journal mode stayed " + mode);
  return st.Wrap("switching " + path + " to WAL");
}

// Puts a new file into the tests' journal mode.
inline Status UseTestJournalMode(const std::string& path) {
  return TestsUseWal() ? SwitchToWal(path) : Status::OK();
}

}  // namespace quelmar::testing
