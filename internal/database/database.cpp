#include "internal/database/database.h"

#include "internal/core/plain_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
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
  if (quiet_) return;
  bool due = level_ >= LogLevel::kInfo || (level_ >= LogLevel::kWarn && took > kSlowThreshold) ||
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
  LogIfDue(sql, std::chrono::steady_clock::now() - start, sqlite3_changes64(db_), st);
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
    throw;
  }
  bool is_write = !sqlite3_stmt_readonly(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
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
  if (conn_ && owner_) owner_->Release(std::move(conn_));
}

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

int PollWhileBusy(void*, int attempt) {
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
  char* err = nullptr;
  int rc = sqlite3_exec(db,
                        "PRAGMA locking_mode = NORMAL;"
                        "PRAGMA synchronous = NORMAL;"
                        "PRAGMA foreign_keys = OFF;",
                        nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return SqlFailure(db, rc, msg);
  }
  return Status::OK();
}

Result<sqlite3*> OpenPlain(const std::string& path) {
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
  std::lock_guard<std::mutex> lock(mu_);
  idle_.clear();
}

Result<std::unique_ptr<Conn>> Database::OpenConn() {
  auto raw = OpenPlain(path_);
  if (!raw.ok()) return raw.status();
  return std::unique_ptr<Conn>(new Conn(*raw, options_.log_level, options_.clock));
}

Result<PooledConn> Database::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return PooledConn(this, std::move(conn));
    }
    if (open_count_ < options_.max_connections) {
      ++open_count_;
      lock.unlock();
      auto conn = OpenConn();
      if (!conn.ok()) {
        std::lock_guard<std::mutex> relock(mu_);
        --open_count_;
        available_.notify_one();
        return conn.status();
      }
      return PooledConn(this, std::move(*conn));
    }
    available_.wait(lock);
  }
}

void Database::Release(std::unique_ptr<Conn> conn) {
  // A connection must come back outside any transaction.
  if (conn->InTransaction()) conn->ExecScript("ROLLBACK").IgnoreError();
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(conn));
  available_.notify_one();
}

Result<Transaction> Database::Begin(TxMode mode) {
  auto conn = Acquire();
  if (!conn.ok()) return conn.status();
  Status st = (*conn)->ExecScript(mode == TxMode::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!st.ok()) return st;
  return Transaction(std::move(*conn));
}

Status Database::WithTransaction(TxMode mode, const std::function<Status(Conn&)>& fn) {
  auto tx = Begin(mode);
  if (!tx.ok()) return tx.status();
  Status st = fn(tx->conn());
  if (!st.ok()) {
    tx->Rollback().IgnoreError();
    return st;
  }
  return tx->Commit();
}

Status WithSavepoint(Conn& conn, const std::function<Status(Conn&)>& fn) {
  QUELMAR_RETURN_IF_ERROR(conn.ExecScript("SAVEPOINT quelmar_savepoint"));
  Status st = fn(conn);
  if (!st.ok()) {
    conn.ExecScript("ROLLBACK TO quelmar_savepoint; RELEASE quelmar_savepoint").IgnoreError();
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
