#include "internal/database/database.h"

#include "internal/core/plain_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace quelmar::db {
namespace {

constexpr auto kSlowThreshold = std::chrono::milliseconds(200);

// The statement on one line, for the log.
std::string OneLine(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool space = false;
  for (char c : sql) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// An error of this layer: SQLite's own message, with its extended code.
Status SqlFailure(sqlite3* db, int rc, std::string message) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if (code == SQLITE_OK) code = rc;
  return Status::Coded(kSqlError, code, std::move(message));
}

// The connections this thread holds, with where it took each; for the
// nesting check. A connection released on another thread than the one that
// took it is simply not found here.
struct Held {
  const Database* db;
  const Conn* conn;
  std::source_location site;
  bool write = false;  // the write connection, for one write's turn
};
thread_local std::vector<Held> held_here;

bool NestingCheckDefault() {
#ifndef NDEBUG
  return true;
#else
  const char* v = std::getenv("QUELMAR_DB_NESTING_CHECK");
  return v != nullptr && std::string_view(v) == "1";
#endif
}

std::string SecondsText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// The commit watchers of a database: replaced whole when one comes or goes,
// so that the update hook reads them without a lock.
struct CommitWatchers {
  struct Watcher {
    std::vector<std::string> tables;
    CommitListener listener;
    // Held while the listener runs; `active` false once the handle is gone,
    // so a transaction that began before that never calls a listener whose
    // owner is being destroyed.
    std::mutex mu;
    bool active = true;  // guarded by mu
  };
  std::vector<std::shared_ptr<Watcher>> list;
};

// Rows listed per transaction before a notice says "everything" instead.
constexpr size_t kMaxListedChanges = 20'000;

namespace {

// The call site of an acquire, as error texts name it: "file:line (function)".
std::string DescribeSite(const std::source_location& site) {
  // The path from the source tree's top folder, not the build machine's.
  std::string_view file = site.file_name();
  for (std::string_view top : {"/internal/", "/cmd/", "/tests/", "/bench/", "/configs/"}) {
    size_t at = file.rfind(top);
    if (at != std::string_view::npos) {
      file.remove_prefix(at + 1);
      break;
    }
  }
  return fmt::format("{}:{} ({})", file, site.line(), site.function_name());
}

}  // namespace

int SqlCode(const Status& status) { return status.CodeOf(kSqlError); }

bool IsUniqueViolation(const Status& status) { return SqlCode(status) == kUniqueViolation; }

// ---------------------------------------------------------------------------
// Row

std::string Row::Text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  if (p == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, i)));
}

std::optional<int64_t> Row::OptInt(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}

std::optional<bool> Row::OptBool(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Bool(i);
}

std::optional<double> Row::OptDouble(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Double(i);
}

std::optional<std::string> Row::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

std::optional<ZonedTime> Row::OptTime(int i) const {
  if (IsNull(i)) return std::nullopt;
  auto t = ParseStoredTime(Text(i));
  if (!t.ok()) return std::nullopt;
  return *t;
}

Value TimeValue(const std::optional<ZonedTime>& t) {
  if (!t) return Value();
  return Value(FormatStoredTime(*t));
}

// ---------------------------------------------------------------------------
// Conn

Conn::~Conn() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void Conn::ReleaseMemory() {
  // Each kept statement holds its compiled program; a connection keeps one
  // per statement text it has run, made among the passing blocks of the
  // requests that ran them. At rest they go, and are made again when next
  // run.
  std::erase_if(statements_, [](const auto& entry) {
    if (sqlite3_stmt_busy(entry.second)) return false;
    sqlite3_finalize(entry.second);
    return true;
  });
  sqlite3_db_release_memory(db_);
}

void Conn::OnUpdate(void* self, int, const char* db_name, const char* table, sqlite3_int64 rowid) {
  auto* c = static_cast<Conn*>(self);
  if (c->owner_ == nullptr || std::strcmp(db_name, "main") != 0) return;
  if (!c->watchers_) {
    c->watchers_ = c->owner_->watch_->current.load();
    if (!c->watchers_) return;
    c->pending_.assign(c->watchers_->list.size(), {});
    c->overflow_.assign(c->watchers_->list.size(), false);
  }
  const auto& list = c->watchers_->list;
  for (size_t w = 0; w < list.size(); ++w) {
    const auto& tables = list[w]->tables;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (tables[t] != table || c->overflow_[w]) continue;
      c->pending_[w].push_back(RowChange{t, rowid});
      if (c->pending_[w].size() > kMaxListedChanges) {
        // This watcher is told "everything" instead; the others keep their rows.
        c->overflow_[w] = true;
        c->pending_[w].clear();
      }
    }
  }
}

int Conn::OnCommit(void* self) {
  auto* c = static_cast<Conn*>(self);
  c->committing_ = true;
  if (c->owner_ != nullptr) c->owner_->commit_count_.fetch_add(1);
  return 0;  // go on with the commit
}

void Conn::OnRollback(void* self) {
  auto* c = static_cast<Conn*>(self);
  c->committing_ = false;
  c->watchers_.reset();
  c->pending_.clear();
  c->overflow_.clear();
}

void Conn::AfterStatement(bool ok) {
  if (!committing_) return;
  committing_ = false;
  // A commit that failed (still in the transaction) is reported when it is
  // retried; one that failed and rolled back was dropped by the hook.
  if (InTransaction()) return;
  if (ok && owner_ != nullptr) owner_->Report(watchers_, pending_, overflow_);
  watchers_.reset();
  pending_.clear();
  overflow_.clear();
}

Conn::ChangeMark Conn::MarkChanges() const {
  ChangeMark mark;
  if (!watchers_) return mark;
  mark.any = true;
  for (const auto& rows : pending_) mark.rows.push_back(rows.size());
  mark.overflow = overflow_;
  return mark;
}

void Conn::DropChangesSince(const ChangeMark& mark) {
  if (!watchers_) return;
  if (!mark.any) {
    // Everything kept came after the mark.
    watchers_.reset();
    pending_.clear();
    overflow_.clear();
    return;
  }
  for (size_t w = 0; w < pending_.size() && w < mark.rows.size(); ++w) {
    if (overflow_[w]) continue;  // its rows from before the mark are gone with the overflow
    if (pending_[w].size() > mark.rows[w]) pending_[w].resize(mark.rows[w]);
  }
}

Status Conn::Fail(int rc) const { return SqlFailure(db_, rc, sqlite3_errmsg(db_)); }

Result<sqlite3_stmt*> Conn::Prepare(std::string_view sql) {
  auto it = statements_.find(std::string(sql));
  if (it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Status st = Fail(rc);
    LogIfDue(sql, {}, 0, st);
    return st;
  }
  if (stmt == nullptr) return Status::Error("empty statement");
  statements_.emplace(std::string(sql), stmt);
  return stmt;
}

Status Conn::Bind(sqlite3_stmt* stmt, const Params& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != int(params.size())) {
    return Status::Error(fmt::format("sql: expected {} arguments, got {}", expected, params.size()));
  }
  for (int i = 0; i < int(params.size()); ++i) {
    const Value& v = params[size_t(i)];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::Type::kNull:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case Value::Type::kInt:
        rc = sqlite3_bind_int64(stmt, i + 1, v.int_value());
        break;
      case Value::Type::kDouble:
        rc = sqlite3_bind_double(stmt, i + 1, v.double_value());
        break;
      case Value::Type::kText:
        rc = sqlite3_bind_text(stmt, i + 1, v.text_value().data(), int(v.text_value().size()),
                               SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return Fail(rc);
  }
  return Status::OK();
}

void Conn::LogIfDue(std::string_view sql, std::chrono::steady_clock::duration took, int64_t rows,
                    const Status& status) const {
  if (quiet_ || (quiet_busy_ && (SqlCode(status) & 0xff) == SQLITE_BUSY)) return;
  bool due = (level_ >= LogLevel::kInfo && !routine_) || (level_ >= LogLevel::kWarn && took > kSlowThreshold) ||
             (level_ >= LogLevel::kError && !status.ok());
  if (due) Log(sql, took, rows, status);
}

void Conn::Log(std::string_view sql, std::chrono::steady_clock::duration took, int64_t rows,
               const Status& status) const {
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::string stamp = LocalLogStamp();
  std::string line;
  if (!status.ok()) {
    line = fmt::format("{} {}\n[{:.3f}ms] [rows:{}] {}\n", stamp, status.message(), ms, rows, OneLine(sql));
  } else if (took > kSlowThreshold) {
    line = fmt::format("{} SLOW SQL >= 200ms\n[{:.3f}ms] [rows:{}] {}\n", stamp, ms, rows, OneLine(sql));
  } else {
    line = fmt::format("{}\n[{:.3f}ms] [rows:{}] {}\n", stamp, ms, rows, OneLine(sql));
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Status Conn::ExecScript(std::string_view sql) {
  auto start = std::chrono::steady_clock::now();
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  Status st;
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    st = SqlFailure(db_, rc, msg);
  }
  AfterStatement(st.ok());
  LogIfDue(sql, std::chrono::steady_clock::now() - start, sqlite3_changes64(db_), st);
  return st;
}

Status Conn::Routine(std::string_view sql) {
  const bool was = routine_;
  routine_ = true;
  Status st = ExecScript(sql);
  routine_ = was;
  return st;
}

Result<int64_t> Conn::Exec(std::string_view sql, const Params& params) {
  Status st = Query(sql, params, [](const Row&) { return Status::OK(); });
  if (!st.ok()) return st;
  return int64_t(sqlite3_changes64(db_));
}

Result<int64_t> Conn::Insert(std::string_view sql, const Params& params) {
  Status st = Query(sql, params, [](const Row&) { return Status::OK(); });
  if (!st.ok()) return st;
  return int64_t(sqlite3_last_insert_rowid(db_));
}

Status Conn::Query(std::string_view sql, const Params& params, const RowFn& fn) {
  auto start = std::chrono::steady_clock::now();
  auto prepared = Prepare(sql);
  if (!prepared.ok()) return prepared.status();
  sqlite3_stmt* stmt = *prepared;
  Status st = Bind(stmt, params);
  int64_t rows = 0;
  try {
    while (st.ok()) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        ++rows;
        st = fn(Row(stmt));
        continue;
      }
      if (rc != SQLITE_DONE) st = Fail(rc);
      break;
    }
  } catch (...) {
    // A statement left running holds its read lock on the file for as long
    // as the connection lives, shutting out every other writer.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    AfterStatement(false);
    throw;
  }
  bool is_write = !sqlite3_stmt_readonly(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  AfterStatement(st.ok());
  auto took = std::chrono::steady_clock::now() - start;
  if (is_write && st.ok()) rows = sqlite3_changes64(db_);
  LogIfDue(sql, took, rows, st);
  return st;
}

Result<int64_t> Conn::QueryInt(std::string_view sql, const Params& params) {
  std::optional<int64_t> value;
  Status st = Query(sql, params, [&](const Row& row) {
    if (!value) value = row.Int(0);
    return Status::OK();
  });
  if (!st.ok()) return st;
  if (!value) return Status::Of(kNoRows);
  return *value;
}

Result<std::string> Conn::QueryText(std::string_view sql, const Params& params) {
  std::optional<std::string> value;
  Status st = Query(sql, params, [&](const Row& row) {
    if (!value) value = row.Text(0);
    return Status::OK();
  });
  if (!st.ok()) return st;
  if (!value) return Status::Of(kNoRows);
  return *value;
}

std::string Conn::NowStamp() const { return FormatStoredTime(clock_->Now()); }

// ---------------------------------------------------------------------------
// Pool and transactions

PooledConn::~PooledConn() {
  if (conn_ && owner_) {
    std::erase_if(held_here, [&](const Held& h) { return h.conn == conn_.get(); });
    owner_->Release(std::move(conn_));
  }
}

// One write: waiting in line, running in its turn, or waiting for the end of
// its group. Lives on the writing thread's stack.
struct Database::Writer {
  enum class State { kWaiting, kTurn, kDone };
  std::condition_variable moved;  // its turn came, or its answer is set
  State state = State::kWaiting;  // guarded by write_mu_
  Status answer;                  // guarded by write_mu_; set with kDone
  Status own;                     // what its fn returned; the holder's
  const std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
};

Transaction::~Transaction() {
  if (!done_) Rollback().IgnoreError();
}

Status Transaction::Commit() {
  if (done_) return Status::Error("sql: transaction has already been committed or rolled back");
  auto st = conn().ExecScript("COMMIT");
  if (!st.ok()) {
    // A failed COMMIT leaves the transaction open; end it so the connection
    // goes back to the pool clean.
    if (conn().InTransaction()) conn().ExecScript("ROLLBACK").IgnoreError();
  }
  done_ = true;
  return st;
}

Status Transaction::Rollback() {
  if (done_) return Status::Error("sql: transaction has already been committed or rolled back");
  done_ = true;
  if (!conn().InTransaction()) return Status::OK();
  return conn().ExecScript("ROLLBACK");
}

namespace {

// SQLite's own busy timeout sleeps in growing steps of up to 100 ms, so under
// contention a writer that has waited long keeps missing the moments the lock
// is free and gives up after 5 s while newer ones pass it. Polling every
// millisecond, with the same 5 s limit, keeps every waiter on an even footing.
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// The most a group waits before its commit to let readers in (see RunInGroup).
constexpr std::chrono::steady_clock::duration kReadersShare = std::chrono::milliseconds(100);

// Set while the write line tries a commit that gives way to readers.
thread_local bool give_way_when_busy = false;

int PollWhileBusy(void*, int attempt) {
  if (give_way_when_busy) return 0;
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;  // a thread runs one statement at a time
  const auto now = Clock::now();
  if (attempt == 0) {
    started = now;
  } else if (now - started >= kBusyTimeout) {
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

Status ConfigureConnection(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, PollWhileBusy, nullptr);
  auto exec = [&](const char* sql, int (*row)(void*, int, char**, char**), void* arg) -> Status {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, row, arg, &err);
    if (rc == SQLITE_OK) return Status::OK();
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return SqlFailure(db, rc, msg);
  };
  QUELMAR_RETURN_IF_ERROR(exec("PRAGMA locking_mode = NORMAL;"
                               "PRAGMA synchronous = NORMAL;"
                               "PRAGMA foreign_keys = OFF;",
                               nullptr, nullptr));
  // The journal mode is the file's own. On a file switched to WAL, NORMAL
  // would leave the last commits in the log until a checkpoint syncs it, so
  // a power failure could take back writes already answered: FULL syncs the
  // log at every commit, as the rollback journal is synced.
  std::string mode;
  QUELMAR_RETURN_IF_ERROR(exec(
      "PRAGMA journal_mode",
      [](void* out, int n, char** values, char**) {
        if (n > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &mode));
  if (mode == "wal") QUELMAR_RETURN_IF_ERROR(exec("PRAGMA synchronous = FULL", nullptr, nullptr));
  return Status::OK();
}

namespace {

// Settings of the SQLite library itself, made once per process before its
// first connection. Each connection's page cache would otherwise begin with
// one bulk allocation that glibc hands back and forth with the kernel
// (madvise) as connections open, reset and close under load: pages are
// taken one by one instead. The library's memory statistics go: they put
// every allocation and free of every connection behind one process-wide
// mutex, the most contended lock of the server under load, and nothing
// here reads them. Had some other caller started the library first,
// SQLite refuses the settings and keeps its defaults.
void ConfigureLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace

Result<sqlite3*> OpenPlain(const std::string& path) {
  ConfigureLibraryOnce();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Status st = SqlFailure(db, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return st;
  }
  Status st = ConfigureConnection(db);
  if (!st.ok()) {
    sqlite3_close_v2(db);
    return st;
  }
  return db;
}

// ---------------------------------------------------------------------------
// Checkpoints of a WAL log (see the top of database.h)

// The log's size, in pages, at which SQLite's own checkpoint would run.
constexpr int kCheckpointAtPages = 1000;

class Database::Checkpointer {
 public:
  explicit Checkpointer(std::string path) : path_(std::move(path)) {}
  ~Checkpointer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    due_cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (conn_ != nullptr) sqlite3_close_v2(conn_);
  }

  // The WAL hook of every connection of the database: runs inside each
  // commit on a WAL file, with the log's size after it. Replaces SQLite's
  // own checkpoint at commit.
  static int OnWalCommit(void* self, sqlite3*, const char* db_name, int pages) {
    if (std::strcmp(db_name, "main") != 0) return SQLITE_OK;
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (pages >= kCheckpointAtPages) {
      // Once the thread has copied the full log, the write line catches up.
      if (!checkpointer->catch_up_.load()) checkpointer->Due();
    } else {
      checkpointer->catch_up_.store(false);  // the log started again
    }
    return SQLITE_OK;
  }

  int64_t done() const { return done_.load(); }

  // Called by the write line between two groups: once the thread has
  // checkpointed the full log, copies on the write connection what writes
  // added meanwhile, before each group until the log starts again. Only a
  // group that finds the whole log copied (and no reader in its later
  // part) starts it again from its beginning; a log that a stream of
  // writes always keeps ahead of the thread would otherwise grow without
  // end. Few pages are left each time, so a write waits far less than for
  // a whole checkpoint.
  void CatchUpOn(sqlite3* write_conn) {
    if (catch_up_.load()) Passive(write_conn);
  }

 private:
  void Due() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      due_ = true;
      // Started by the first full log: a file with the rollback journal
      // never has one.
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    due_cv_.notify_one();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      due_cv_.wait(lock, [&] { return due_ || stopping_; });
      if (stopping_) return;
      due_ = false;
      lock.unlock();
      Checkpoint();
      lock.lock();
      // The commits that found the log full while it ran are the write
      // line's to catch up with now.
      if (catch_up_.load()) due_ = false;
    }
  }

  // One checkpoint on the thread's own connection, then the write line's
  // catch-up.
  void Checkpoint() {
    if (conn_ == nullptr) {
      auto opened = OpenPlain(path_);
      if (!opened.ok()) {
        PlainLog(opened.status().Wrap("database: checkpoint of the WAL log").message());
        return;
      }
      conn_ = *opened;
    }
    if (!Passive(conn_)) return;
    done_.fetch_add(1);
    catch_up_.store(true);
  }

  // A passive checkpoint copies what no reader still needs and never waits
  // for a lock: a busy file is simply tried again at the next full log.
  // False when it did not run to its end. A failure is logged once, not at
  // every commit that tries again, until a checkpoint succeeds.
  bool Passive(sqlite3* conn) {
    const int rc = sqlite3_wal_checkpoint_v2(conn, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      last_failure_.store(SQLITE_OK);
      return true;
    }
    const bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    if (!busy && last_failure_.exchange(rc) != rc) {
      PlainLog(SqlFailure(conn, rc, sqlite3_errmsg(conn)).Wrap("database: checkpoint of the WAL log").message());
    }
    return false;
  }

  const std::string path_;
  std::mutex mu_;
  std::condition_variable due_cv_;
  bool due_ = false;       // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // guarded by mu_
  sqlite3* conn_ = nullptr;  // the thread's own
  std::atomic<int64_t> done_{0};
  // The thread has checkpointed since the log last started again.
  std::atomic<bool> catch_up_{false};
  std::atomic<int> last_failure_{SQLITE_OK};  // the result code logged last
};

Database::Database(std::string path, Options options)
    : path_(std::move(path)),
      options_(options),
      check_nesting_(options.check_nesting.value_or(NestingCheckDefault())),
      checkpointer_(std::make_unique<Checkpointer>(path_)) {}

int64_t Database::wal_checkpoints() const { return checkpointer_->done(); }

Result<std::unique_ptr<Database>> Database::Open(const std::string& path, Options options) {
  if (options.clock == nullptr) options.clock = &SystemUtcClock();
  if (options.max_connections < 1) options.max_connections = 1;
  std::unique_ptr<Database> database(new Database(path, options));
  // Open the first connection now and ping the file, so a bad path fails
  // here rather than at the first request.
  auto conn = database->OpenConn();
  if (!conn.ok()) return conn.status();
  Status ping;
  {
    Conn::Quiet quiet(**conn);
    ping = (*conn)->QueryInt("SELECT 1").status();
  }
  if (!ping.ok()) return ping;
  {
    std::lock_guard<std::mutex> lock(database->mu_);
    database->idle_.push_back(std::move(*conn));
    database->open_count_ = 1;
  }
  return database;
}

Database::~Database() {
  write_conn_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  idle_.clear();
}

Result<std::unique_ptr<Conn>> Database::OpenConn() {
  auto raw = OpenPlain(path_);
  if (!raw.ok()) return raw.status();
  std::unique_ptr<Conn> conn(new Conn(*raw, options_.log_level, options_.clock));
  conn->owner_ = this;
  sqlite3_update_hook(*raw, &Conn::OnUpdate, conn.get());
  sqlite3_commit_hook(*raw, &Conn::OnCommit, conn.get());
  sqlite3_rollback_hook(*raw, &Conn::OnRollback, conn.get());
  sqlite3_wal_hook(*raw, &Checkpointer::OnWalCommit, checkpointer_.get());
  return conn;
}

std::shared_ptr<void> Database::WatchCommits(std::vector<std::string> tables, CommitListener listener) {
  auto watcher = std::make_shared<CommitWatchers::Watcher>();
  watcher->tables = std::move(tables);
  watcher->listener = std::move(listener);
  {
    std::lock_guard lock(watch_->mu);
    auto next = std::make_shared<CommitWatchers>();
    if (auto current = watch_->current.load()) next->list = current->list;
    next->list.push_back(watcher);
    watch_->current.store(std::move(next));
  }
  // The handle takes the watcher off again: it waits for a call in progress,
  // and no later call reaches the listener. A handle that outlives the
  // database finds the list gone.
  return std::shared_ptr<void>(nullptr, [list = std::weak_ptr<WatchList>(watch_), watcher](void*) {
    {
      std::lock_guard off(watcher->mu);  // waits for a call in progress
      watcher->active = false;
    }
    auto watch = list.lock();
    if (!watch) return;
    std::lock_guard lock(watch->mu);
    auto next = std::make_shared<CommitWatchers>();
    if (auto current = watch->current.load()) {
      for (const auto& w : current->list) {
        if (w != watcher) next->list.push_back(w);
      }
    }
    watch->current.store(std::move(next));
  });
}

void Database::Report(const std::shared_ptr<const CommitWatchers>& watchers,
                      std::vector<std::vector<RowChange>>& rows, const std::vector<bool>& overflow) {
  if (watchers) {
    for (size_t w = 0; w < watchers->list.size(); ++w) {
      const bool everything = w < overflow.size() && overflow[w];
      if (!everything && (w >= rows.size() || rows[w].empty())) continue;
      CommitNotice notice;
      notice.overflow = everything;
      if (!everything) notice.rows = std::move(rows[w]);
      CommitWatchers::Watcher& watcher = *watchers->list[w];
      std::lock_guard lock(watcher.mu);
      if (watcher.active) watcher.listener(notice);
    }
  }
}

Status Database::CheckNotNested(std::source_location site, bool write) const {
  for (const Held& h : held_here) {
    if (h.db != this) continue;
    // A write asked during a write's turn would wait for its own turn for
    // ever: refused whether the check is on or not.
    if (!check_nesting_ && !(write && h.write)) continue;
    std::string message = fmt::format(
        "database: nested connection: {} asks for a connection while this thread holds one taken at {}",
        DescribeSite(site), DescribeSite(h.site));
    PlainLog(message);
    return Status::Coded(kNestedAcquire, 0, std::move(message));
  }
  return Status::OK();
}

Result<PooledConn> Database::Acquire(std::source_location site) {
  QUELMAR_RETURN_IF_ERROR(CheckNotNested(site, false));
  auto conn = TakeConn();
  if (!conn.ok()) {
    if (conn.status().Is(kPoolExhausted)) PlainLogf("{} (at {})", conn.status().message(), DescribeSite(site));
    return conn.status();
  }
  held_here.push_back(Held{this, conn->get(), site});
  return PooledConn(this, std::move(*conn));
}

void Database::ReleaseIdleMemory() {
  {
    // Under the pool's lock no one can take these connections meanwhile.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& conn : idle_) conn->ReleaseMemory();
  }
  // The write connection's in a turn of its own, which writes nothing: the
  // follow-up tasks often still write when requests have stopped, and its
  // cache is the largest. Its pages still in use by the group stay.
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    if (!write_conn_) return;
  }
  WithTransaction(TxMode::kWrite, [](Conn& conn) {
    // Only the cache: the line's own statements of this group stay.
    sqlite3_db_release_memory(conn.raw());
    return Status::Error("database: nothing to write");  // rolled back, never committed
  }).IgnoreError();
}

Result<std::unique_ptr<Conn>> Database::TakeConn() {
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_lock<std::mutex> lock(mu_);
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  if (open_count_ < options_.max_connections) return OpenCounted(lock);

  // In line: connections come back to waiters in the order they came, so
  // under a full pool no request is passed over again and again. The wait
  // gives mu_ up; nothing else is held here.
  Waiter me;
  waiters_.push_back(&me);
  for (;;) {
    const bool timed_out = me.handed.wait_until(lock, deadline) == std::cv_status::timeout;
    if (me.conn) return std::move(me.conn);
    if (open_count_ < options_.max_connections || timed_out) {
      std::erase(waiters_, &me);
      if (!timed_out) return OpenCounted(lock);
      return Status::Coded(kPoolExhausted, 0,
                           fmt::format("database: no connection came free within {} (all {} in use)",
                                       SecondsText(options_.acquire_timeout), options_.max_connections));
    }
  }
}

// Opens one more connection, counted before the lock is given up.
Result<std::unique_ptr<Conn>> Database::OpenCounted(std::unique_lock<std::mutex>& lock) {
  ++open_count_;
  lock.unlock();
  auto conn = OpenConn();
  if (!conn.ok()) {
    // The place is free again: the first in line may open it.
    lock.lock();
    --open_count_;
    if (!waiters_.empty()) waiters_.front()->handed.notify_one();
  }
  return conn;
}

Status Database::OpenPool() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mu_);
    if (open_count_ >= options_.max_connections) return Status::OK();
    auto conn = OpenCounted(lock);
    if (!conn.ok()) return conn.status();
    Status read = (*conn)->ExecScript("SELECT COUNT(*) FROM sqlite_master");
    Release(std::move(*conn));
    if (!read.ok()) return read;
  }
}

void Database::Release(std::unique_ptr<Conn> conn) {
  // A connection must come back outside any transaction.
  if (conn->InTransaction()) conn->ExecScript("ROLLBACK").IgnoreError();
  std::lock_guard<std::mutex> lock(mu_);
  if (waiters_.empty()) {
    idle_.push_back(std::move(conn));
    return;
  }
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->conn = std::move(conn);
  first->handed.notify_one();
}

// ---------------------------------------------------------------------------
// The line of writes and their groups

size_t Database::waiting_for_connection() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

size_t Database::waiting_to_write() {
  std::lock_guard lock(write_mu_);
  return write_line_.size();
}

Status Database::TakeTurn(Writer& me) {
  std::unique_lock lock(write_mu_);
  if (write_holder_ == nullptr && write_line_.empty()) {
    write_holder_ = &me;
    me.state = Writer::State::kTurn;
    return Status::OK();
  }
  write_line_.push_back(&me);
  line_grew_.notify_one();
  // Never for ever: a write that held its turn without end (or waited for
  // something a waiting writer holds) fails the writes behind it, as a
  // pooled connection that never comes back fails its waiters.
  const bool moved = me.moved.wait_until(lock, me.asked + options_.acquire_timeout,
                                         [&] { return me.state != Writer::State::kWaiting; });
  if (!moved) {
    std::erase(write_line_, &me);
    Status st = Status::Coded(kPoolExhausted, 0,
                              fmt::format("database: no turn to write came within {} ({} writes waiting)",
                                          SecondsText(options_.acquire_timeout), write_line_.size() + 1));
    PlainLog(st.message());
    return st;
  }
  if (me.state == Writer::State::kDone) return me.answer;
  return Status::OK();
}

void Database::PassTurn(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  if (write_line_.empty()) {
    write_holder_ = nullptr;
    return;
  }
  Writer* next = write_line_.front();
  write_line_.pop_front();
  write_holder_ = next;
  next->state = Writer::State::kTurn;
  next->moved.notify_one();
}

Status Database::BeginGroup() {
  const auto attempt = std::chrono::steady_clock::now();
  Status st;
  if (!write_conn_) {
    auto conn = OpenConn();
    if (conn.ok()) {
      // Only this connection writes, so its cache outlives every commit:
      // room for the pages the writes of a busy day keep touching.
      st = (*conn)->Routine("PRAGMA cache_size = -65536");
      if (st.ok()) write_conn_ = std::move(*conn);
    } else {
      st = conn.status();
    }
  }
  if (st.ok()) checkpointer_->CatchUpOn(write_conn_->raw());
  // BEGIN IMMEDIATE waits (polling) up to the busy timeout for a write
  // lock that another process holds.
  if (st.ok()) st = write_conn_->Routine("BEGIN IMMEDIATE");
  if (st.ok()) {
    group_began_ = std::chrono::steady_clock::now();
    return st;
  }
  // The writes that were in line before this attempt have waited as long
  // as the opener for the same lock: they get its answer. Later ones try
  // again in their turn.
  std::lock_guard lock(write_mu_);
  for (auto it = write_line_.begin(); it != write_line_.end();) {
    Writer* w = *it;
    if (w->asked > attempt) {
      ++it;
      continue;
    }
    w->answer = st;
    w->state = Writer::State::kDone;
    w->moved.notify_one();
    it = write_line_.erase(it);
  }
  return st;
}

Status Database::RunInGroup(Writer& me, const std::function<Status(Conn&)>& fn, std::source_location site) {
  if (group_.empty()) {
    Status begun = BeginGroup();
    if (!begun.ok()) {
      std::unique_lock lock(write_mu_);
      PassTurn(lock);
      return begun;
    }
  }
  Conn& conn = *write_conn_;
  held_here.push_back(Held{this, &conn, site, true});
  std::exception_ptr thrown;
  bool broken = false;  // the group's transaction is no longer what its writes left
  const Conn::ChangeMark mark = conn.MarkChanges();
  Status st = conn.Routine("SAVEPOINT quelmar_write");
  if (st.ok()) {
    try {
      st = fn(conn);
    } catch (...) {
      thrown = std::current_exception();
      st = Status::Error("database: the write threw an exception");
    }
    if (!conn.InTransaction()) {
      // The transaction ended under fn: SQLite rolled it back after an I/O
      // error, a full disk or memory running out, or fn ended it itself.
      broken = true;
      if (st.ok()) st = Status::Error("database: a write ended the transaction of its group");
    } else {
      if (st.ok()) st = conn.Routine("RELEASE quelmar_write");
      if (!st.ok()) {
        if (conn.Routine("ROLLBACK TO quelmar_write; RELEASE quelmar_write").ok()) {
          conn.DropChangesSince(mark);
        } else {
          broken = true;
        }
      }
    }
  } else {
    broken = !conn.InTransaction();
  }
  std::erase_if(held_here, [&](const Held& h) { return h.conn == &conn && h.write; });
  me.own = st;

  std::unique_lock lock(write_mu_);
  group_.push_back(&me);
  bool tried = false;  // this thread found the commit held up by readers
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto age = now - group_began_;
    // A group takes the next write while it has room and has not yet worked
    // its share, or while readers hold up its commit: a write that joins
    // then is answered with that commit instead of waiting for the next.
    // When the last commit kept readers out, this one gives them as long
    // before it tries (up to kReadersShare), taking the writes that ask
    // meanwhile, so that the file is not closed to readers most of the time.
    const bool room = !broken && int(group_.size()) < options_.group_max_writers;
    const auto readers_due = group_held_up_ ? std::chrono::steady_clock::duration::zero()
                                            : std::min(readers_waited_, kReadersShare) - age;
    if (room && !write_line_.empty() &&
        (age < options_.group_max_work || group_held_up_ || readers_due.count() > 0)) {
      // The next write runs in this group; this one is answered at its end.
      PassTurn(lock);
      me.moved.wait(lock, [&] { return me.state == Writer::State::kDone; });
      break;
    }
    if (room && readers_due.count() > 0) {
      line_grew_.wait_for(lock, readers_due, [&] { return !write_line_.empty(); });
      continue;
    }
    // Held up and nobody to take in: wait a moment (or until a write asks).
    if (tried) line_grew_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !write_line_.empty(); });
    lock.unlock();
    std::optional<Status> end = EndGroup(broken, !tried);
    lock.lock();
    if (!end) {
      if (!group_held_up_) held_since_ = std::chrono::steady_clock::now();
      group_held_up_ = tried = true;
      continue;
    }
    readers_waited_ = group_held_up_ ? std::chrono::steady_clock::now() - held_since_
                                     : std::chrono::steady_clock::duration::zero();
    for (Writer* w : group_) {
      w->answer = w->own.ok() ? *end : w->own;
      if (w == &me) continue;
      w->state = Writer::State::kDone;
      w->moved.notify_one();
    }
    group_.clear();
    group_held_up_ = false;
    PassTurn(lock);
    break;
  }
  Status answer = me.answer;
  lock.unlock();
  if (thrown) std::rethrow_exception(thrown);
  return answer;
}

std::optional<Status> Database::EndGroup(bool broken, bool first_try) {
  Conn& conn = *write_conn_;
  const bool any_kept = std::any_of(group_.begin(), group_.end(), [](const Writer* w) { return w->own.ok(); });
  if (broken || !any_kept) {
    if (conn.InTransaction()) conn.Routine("ROLLBACK").IgnoreError();
    if (!broken) return Status::OK();
    Status st = Status::Error("database: the transaction of a group of writes ended during one of them; none of "
                              "the group's writes is kept");
    PlainLog(st.message());
    return st;
  }
  if (first_try && options_.before_group_commit) options_.before_group_commit();
  // With the rollback journal a commit waits until no reader holds the file
  // (its pending lock keeps new ones out meanwhile). Rather than sleep in
  // the busy handler, the attempt gives way at once, so that writes asking
  // meanwhile join this commit; the busy timeout counts from the first try.
  const auto now = std::chrono::steady_clock::now();
  if (first_try && !group_held_up_) group_commit_deadline_ = now + kBusyTimeout;
  const bool may_wait = now < group_commit_deadline_;
  give_way_when_busy = true;  // the deadline above is the wait's limit
  conn.quiet_busy_ = may_wait;
  Status st = conn.Routine("COMMIT");
  give_way_when_busy = conn.quiet_busy_ = false;
  if (st.ok()) return st;
  const bool busy = (SqlCode(st) & 0xff) == SQLITE_BUSY;
  if (may_wait && busy && conn.InTransaction()) return std::nullopt;
  if (may_wait && busy) conn.LogIfDue("COMMIT", {}, 0, st);
  // A failed COMMIT leaves the transaction open: nothing of it is kept.
  if (conn.InTransaction()) conn.Routine("ROLLBACK").IgnoreError();
  return st;
}

Result<Transaction> Database::BeginRead(std::source_location site) {
  auto conn = Acquire(site);
  if (!conn.ok()) return conn.status();
  QUELMAR_RETURN_IF_ERROR((*conn)->ExecScript("BEGIN"));
  return Transaction(std::move(*conn));
}

Status Database::WithTransaction(TxMode mode, const std::function<Status(Conn&)>& fn,
                                 std::source_location site) {
  if (mode == TxMode::kRead) {
    auto tx = BeginRead(site);
    if (!tx.ok()) return tx.status();
    Status st = fn(tx->conn());
    if (!st.ok()) {
      tx->Rollback().IgnoreError();
      return st;
    }
    return tx->Commit();
  }
  QUELMAR_RETURN_IF_ERROR(CheckNotNested(site, true));
  Writer me;
  QUELMAR_RETURN_IF_ERROR(TakeTurn(me));
  return RunInGroup(me, fn, site);
}

Status Database::WithTransaction(TxMode mode, const std::function<Status(Conn&)>& fn, TxStep& failed_at,
                                 std::source_location site) {
  failed_at = TxStep::kBegin;
  return WithTransaction(
      mode,
      [&](Conn& conn) {
        failed_at = TxStep::kWork;
        Status st = fn(conn);
        if (st.ok()) failed_at = TxStep::kCommit;
        return st;
      },
      site);
}

Status WithSavepoint(Conn& conn, const std::function<Status(Conn&)>& fn) {
  const Conn::ChangeMark mark = conn.MarkChanges();
  QUELMAR_RETURN_IF_ERROR(conn.ExecScript("SAVEPOINT quelmar_savepoint"));
  Status st = fn(conn);
  if (!st.ok()) {
    if (conn.ExecScript("ROLLBACK TO quelmar_savepoint; RELEASE quelmar_savepoint").ok()) conn.DropChangesSince(mark);
    return st;
  }
  return conn.ExecScript("RELEASE quelmar_savepoint");
}

std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace quelmar::db
