// The data-access layer over the one SQLite file of the system.
//
// One Database per process opens the file and hands out connections from a
// small pool. A connection is used by one thread at a time: a Transaction
// owns its connection from BEGIN to COMMIT or ROLLBACK, and a pooled
// connection taken with Acquire() belongs to its holder until released.
//
// Writes go through one door, WithTransaction(TxMode::kWrite, fn). They
// run on one connection kept for writing, not on the pool's, in the order
// they asked: a write waits for its turn holding nothing, so readers find
// the pool's connections free however many writes queue. Writes asking at
// the same moment share a commit (a group): the first in line begins the
// transaction, each write's `fn` runs in turn, on its own thread, in a
// savepoint of its own (its refusal or error rolls back only its writes),
// and the group commits once; only then does any of them return. A group
// holds at most Options::group_max_writers writes or about
// Options::group_max_work of work, except while its commit cannot be had:
// with the rollback journal a commit waits until no reader holds the file
// (and keeps new readers out meanwhile), and the writes that ask during that
// wait join the commit instead of waiting for the next one. When a commit
// kept readers out, the next group gives them as long (at most 100 ms)
// before it tries, taking the writes that ask meanwhile, so that a stream
// of commits never closes the file to readers most of the time. Each write
// sees its own writes and every write ordered before it; a failed commit
// fails every write it held.
//
// On a file switched to WAL, the log is copied back into the file (a
// checkpoint) by a thread of the Database, once a commit has left it at
// 1,000 pages or more, instead of by that commit, as SQLite would: a
// checkpoint syncs the whole file and takes several milliseconds, which
// the write that happened to fill the log, and every write queued behind
// it, would otherwise wait for. The checkpoint gives way to readers and
// writers (SQLite's passive checkpoint), as SQLite's own would. What writes
// add meanwhile is copied by the write line before its next group, so that
// the log starts again from its beginning as it does after SQLite's own.
//
// The rule every caller keeps: no code path holds a pooled connection while
// it takes another. With a bounded pool, N threads each holding one and
// asking for a second wait for each other for ever, and then every request
// queues behind them. Whoever holds a connection (or a transaction) passes
// it down instead: repositories bound with WithTx, readers that take a
// db::Conn&. The rule is checked: with the nesting check on (debug builds,
// and every test run, which sets QUELMAR_DB_NESTING_CHECK=1), a thread that
// asks for a second connection of the same database gets kNestedAcquire at
// once, naming where it asks and where it took the one it holds, instead of
// a hang under load. Acquire(), and a write waiting for its turn, never
// wait for ever: after Options::acquire_timeout they answer kPoolExhausted,
// an ordinary server error. No lock of this layer is held while a caller waits for a
// connection.
//
// Every value goes in as a bound parameter; statement texts are fixed in the
// code. SQL is logged at the configured level with its placeholders, never
// with the bound values.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"

namespace quelmar::db {

// The extended result code of a UNIQUE refusal.
inline constexpr int kUniqueViolation = SQLITE_CONSTRAINT_UNIQUE;  // 2067

// A failed statement; test with Is(kSqlError) and read the code with SqlCode().
inline const ErrorKind kSqlError{"sql error"};
// No row where one was required.
inline const ErrorKind kNoRows{"record not found"};
// A thread asked for a connection while it holds one (nesting check on).
inline const ErrorKind kNestedAcquire{"nested connection"};
// No connection came free within Options::acquire_timeout.
inline const ErrorKind kPoolExhausted{"no free connection"};

// The extended SQLite result code carried by an error of this layer, or 0.
int SqlCode(const Status& status);
bool IsUniqueViolation(const Status& status);

// Log levels of the configuration.
enum class LogLevel { kSilent = 1, kError = 2, kWarn = 3, kInfo = 4 };

// One bound parameter.
class Value {
 public:
  enum class Type { kNull, kInt, kDouble, kText };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}  // NOLINT
  Value(int v) : type_(Type::kInt), i_(v) {}  // NOLINT
  Value(long v) : type_(Type::kInt), i_(v) {}  // NOLINT
  Value(long long v) : type_(Type::kInt), i_(v) {}  // NOLINT
  Value(unsigned v) : type_(Type::kInt), i_(v) {}  // NOLINT
  Value(bool v) : type_(Type::kInt), i_(v ? 1 : 0) {}  // NOLINT
  Value(double v) : type_(Type::kDouble), d_(v) {}  // NOLINT
  Value(std::string v) : type_(Type::kText), s_(std::move(v)) {}  // NOLINT
  Value(std::string_view v) : type_(Type::kText), s_(v) {}  // NOLINT
  Value(const char* v) : type_(Type::kText), s_(v) {}  // NOLINT
  template <typename T>
  Value(const std::optional<T>& v) {  // NOLINT: NULL when empty
    if (v) *this = Value(*v);
  }

  Type type() const { return type_; }
  int64_t int_value() const { return i_; }
  double double_value() const { return d_; }
  const std::string& text_value() const { return s_; }

 private:
  Type type_ = Type::kNull;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

using Params = std::vector<Value>;

// A time bound as its stored text, or NULL when absent.
Value TimeValue(const std::optional<ZonedTime>& t);

// The current row of a running query. Valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int size() const { return sqlite3_column_count(stmt_); }
  bool IsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double Double(int i) const { return sqlite3_column_double(stmt_, i); }
  bool Bool(int i) const { return sqlite3_column_int64(stmt_, i) != 0; }
  std::string Text(int i) const;
  std::optional<int64_t> OptInt(int i) const;
  std::optional<bool> OptBool(int i) const;
  std::optional<double> OptDouble(int i) const;
  std::optional<std::string> OptText(int i) const;
  // A stored time text; nullopt for NULL or a text that is no time.
  std::optional<ZonedTime> OptTime(int i) const;
  std::string Name(int i) const { return sqlite3_column_name(stmt_, i); }

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<Status(const Row&)>;

class Database;

// Rows that a committed transaction of this process changed in the tables a
// commit watcher follows (see Database::WatchCommits).
struct RowChange {
  size_t table;  // index into the watcher's tables
  int64_t rowid;
};
struct CommitNotice {
  std::vector<RowChange> rows;
  // Too many rows to list (a bulk write): take every row of every followed
  // table as changed; `rows` is then empty.
  bool overflow = false;
};
using CommitListener = std::function<void(const CommitNotice&)>;
struct CommitWatchers;  // internal to database.cpp

// One SQLite connection. Not safe for concurrent use: one holder at a time.
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one or more statements without parameters (scripts, pragmas).
  Status ExecScript(std::string_view sql);
  // Runs one statement; returns the number of rows it changed.
  Result<int64_t> Exec(std::string_view sql, const Params& params = {});
  // Runs an INSERT; returns the new row id.
  Result<int64_t> Insert(std::string_view sql, const Params& params = {});
  // Runs a query and calls `fn` for every row; an error from `fn` stops it.
  Status Query(std::string_view sql, const Params& params, const RowFn& fn);
  // Runs a query and reads the first column of its first row as an integer;
  // kNoRows when there is no row.
  Result<int64_t> QueryInt(std::string_view sql, const Params& params = {});
  // Like QueryInt but for text; a NULL reads as the empty text.
  Result<std::string> QueryText(std::string_view sql, const Params& params = {});

  // The time text for creation and update stamps (the database's clock, UTC).
  std::string NowStamp() const;
  const Clock& clock() const { return *clock_; }

  // Within a transaction of this connection?
  bool InTransaction() const { return !sqlite3_get_autocommit(db_); }

  // Where the row changes kept for the commit watchers stand, so that a
  // savepoint rolled back inside a transaction that commits drops its own.
  struct ChangeMark {
    bool any = false;  // any change kept at the mark
    std::vector<size_t> rows;   // per watcher
    std::vector<bool> overflow;  // per watcher
  };
  ChangeMark MarkChanges() const;
  // Forgets the changes kept since `mark`; a watcher told "everything" since
  // then stays so (its earlier rows are gone).
  void DropChangesSince(const ChangeMark& mark);

  sqlite3* raw() const { return db_; }

  // While alive, statements of this connection are not logged (the task
  // queue's own queries).
  class Quiet {
   public:
    explicit Quiet(Conn& c) : c_(c), was_(c.quiet_) { c_.quiet_ = true; }
    ~Quiet() { c_.quiet_ = was_; }

   private:
    Conn& c_;
    bool was_;
  };

 private:
  friend class Database;
  Conn(sqlite3* db, LogLevel level, const Clock* clock) : db_(db), level_(level), clock_(clock) {}

  // SQLite's hooks: rows changed, commit begun, transaction rolled back.
  static void OnUpdate(void* self, int op, const char* db_name, const char* table, sqlite3_int64 rowid);
  static int OnCommit(void* self);
  static void OnRollback(void* self);
  // After every statement: a commit that went through is reported to the
  // database's watchers; `ok` is the statement's outcome.
  void AfterStatement(bool ok);

  // Prepared statements are kept per connection and reused.
  Result<sqlite3_stmt*> Prepare(std::string_view sql);
  Status Bind(sqlite3_stmt* stmt, const Params& params);
  // An error of this layer for a failed call: SQLite's message and code.
  Status Fail(int rc) const;
  // Logs the statement when the configured level asks for it.
  void LogIfDue(std::string_view sql, std::chrono::steady_clock::duration took, int64_t rows,
                const Status& status) const;
  void Log(std::string_view sql, std::chrono::steady_clock::duration took, int64_t rows,
           const Status& status) const;

  sqlite3* db_;
  LogLevel level_;
  const Clock* clock_;
  bool quiet_ = false;
  // The write line's own statements (BEGIN, SAVEPOINT, RELEASE, COMMIT)
  // reach the log only when they fail or are slow.
  bool routine_ = false;
  Status Routine(std::string_view sql);
  // A commit that gives way to readers and is tried again: its refusals
  // for a busy file are not failures to log.
  bool quiet_busy_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  // Finalizes the kept statements that are not running, and frees the
  // connection's cache pages nobody uses: for a connection at rest.
  void ReleaseMemory();
  // Row changes of the current transaction in watched tables, kept until it
  // commits (then reported) or rolls back (then dropped).
  Database* owner_ = nullptr;
  std::shared_ptr<const CommitWatchers> watchers_;  // as when the transaction's first change came
  std::vector<std::vector<RowChange>> pending_;     // per watcher
  std::vector<bool> overflow_;                     // per watcher: past the listed rows
  bool committing_ = false;
};

// A connection borrowed from the pool; goes back when destroyed.
class PooledConn {
 public:
  PooledConn(Database* owner, std::unique_ptr<Conn> conn) : owner_(owner), conn_(std::move(conn)) {}
  PooledConn(PooledConn&& other) noexcept : owner_(other.owner_), conn_(std::move(other.conn_)) {}
  PooledConn& operator=(PooledConn&&) = delete;
  ~PooledConn();
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }
  Conn& get() const { return *conn_; }

 private:
  Database* owner_;
  std::unique_ptr<Conn> conn_;
};

enum class TxMode {
  kRead,   // BEGIN (deferred)
  kWrite,  // BEGIN IMMEDIATE: takes the write lock at once
};

// Where a transaction run by WithTransaction stopped, for callers whose
// errors name the step: it did not begin, its work failed, or (its work
// done) its commit failed.
enum class TxStep { kBegin, kWork, kCommit };

// A read transaction that owns its pooled connection (see BeginRead).
// Rolled back when destroyed without Commit().
class Transaction {
 public:
  // A moved-from transaction has nothing left to roll back.
  Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), done_(other.done_) {
    other.done_ = true;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Conn& conn() { return conn_.get(); }
  Status Commit();
  Status Rollback();

 private:
  friend class Database;
  explicit Transaction(PooledConn conn) : conn_(std::move(conn)) {}
  PooledConn conn_;
  bool done_ = false;
};

struct Options {
  LogLevel log_level = LogLevel::kSilent;
  const Clock* clock = nullptr;  // defaults to the UTC system clock
  int max_connections = 16;
  // How long Acquire() waits for a free connection, and a write for its
  // turn, before it gives up (kPoolExhausted).
  std::chrono::milliseconds acquire_timeout{10'000};
  // Refuse nested acquires (see the top of this file); unset: on in debug
  // builds and when QUELMAR_DB_NESTING_CHECK=1 is in the environment.
  std::optional<bool> check_nesting;
  // The bounds of a group of writes sharing one commit: no write waits
  // behind more than this many others, or behind a group that has worked
  // longer than this since it began (unless readers hold up its commit; see
  // the top of this file).
  int group_max_writers = 64;
  std::chrono::milliseconds group_max_work{10};
  // For tests: runs on the committing thread after the last write of a
  // group and before its COMMIT.
  std::function<void()> before_group_commit;
};

class Database {
 public:
  // Opens (creating when missing) the file and checks that it answers.
  static Result<std::unique_ptr<Database>> Open(const std::string& path, Options options = {});
  ~Database();

  // A connection for statements outside a transaction. Waits while all
  // connections are in use, at most Options::acquire_timeout
  // (kPoolExhausted). With the nesting check on, a thread that already
  // holds a connection of this database gets kNestedAcquire at once.
  // `site` is the caller, for those messages.
  Result<PooledConn> Acquire(std::source_location site = std::source_location::current());

  // Hands the page caches of the connections nobody holds back to the heap
  // (the server calls it once it has been idle, before its freed memory
  // goes back to the system). Pooled connections in use keep theirs; the
  // write connection's goes in a turn of its own, after the writes waiting
  // before it (nothing is written or committed in that turn).
  void ReleaseIdleMemory();

  // Opens every connection the pool may hold and reads the schema on each,
  // so that what they keep for good is allocated at once, before any load,
  // and not among a load's passing blocks, whose freed pages it would pin.
  // Error: the first connection that fails to open or read.
  Status OpenPool();

  // Begins a read transaction (deferred BEGIN) on a connection of its own,
  // taken as Acquire does. Writes have one door: WithTransaction(kWrite).
  Result<Transaction> BeginRead(std::source_location site = std::source_location::current());

  // Runs `fn` in a transaction; every write of the system goes through
  // here, with kWrite. A read (kRead) runs on a pooled connection
  // and commits when `fn` returns OK. A write (kWrite) waits for its turn
  // on the write connection and runs in the group of writes at hand (see
  // the top of this file): when `fn` fails (or throws, which is passed on)
  // its writes are rolled back and its error returned; otherwise the
  // group's commit is, which has happened when this returns. Either way it
  // returns only once its group has ended. Asked while the thread holds a
  // connection of this database, it answers kNestedAcquire at once (for a
  // write inside a write, even with the nesting check off: it would wait
  // for its own turn).
  Status WithTransaction(TxMode mode, const std::function<Status(Conn&)>& fn,
                         std::source_location site = std::source_location::current());
  // The same, telling in `failed_at` where a failure came from.
  Status WithTransaction(TxMode mode, const std::function<Status(Conn&)>& fn, TxStep& failed_at,
                         std::source_location site = std::source_location::current());

  bool checks_nesting() const { return check_nesting_; }

  // Calls `listener` after every commit of a connection of this database
  // that changed rows of any of `tables`, with those rows (by rowid), on the
  // committing thread before the call that committed returns: whatever is
  // done after a write returns sees it reported. A rolled-back transaction
  // is never reported; a savepoint rolled back inside a committed one may
  // be (a listener must treat a row as "may have changed"). Commits of
  // other processes are not seen: follow PRAGMA data_version for those. The
  // listener must be quick and must not use the database. It is called
  // until the returned handle is destroyed.
  [[nodiscard]] std::shared_ptr<void> WatchCommits(std::vector<std::string> tables, CommitListener listener);

  // Write transactions that connections of this database have begun to
  // commit so far (a group of writes commits once): counted as each COMMIT
  // starts, before the file changes, so that a reader that sees the file
  // move has already seen the count move with it (a commit that then fails
  // is counted too).
  int64_t commit_count() const { return commit_count_.load(); }

  // Checkpoints of the WAL log that this database's own thread has run to
  // their end (for tests; always 0 with the rollback journal).
  int64_t wal_checkpoints() const;

  // Threads waiting for a connection (for tests), and writes waiting for
  // their turn, not the one whose turn it is (a long write gives way when
  // some wait).
  size_t waiting_for_connection();
  size_t waiting_to_write();

  const std::string& path() const { return path_; }
  const Clock& clock() const { return *options_.clock; }
  LogLevel log_level() const { return options_.log_level; }

 private:
  friend class PooledConn;
  Database(std::string path, Options options);
  Result<std::unique_ptr<Conn>> OpenConn();
  Result<std::unique_ptr<Conn>> TakeConn();
  void Release(std::unique_ptr<Conn> conn);

  const std::string path_;
  const Options options_;
  const bool check_nesting_;

  friend class Conn;
  void Report(const std::shared_ptr<const CommitWatchers>& watchers, std::vector<std::vector<RowChange>>& rows,
              const std::vector<bool>& overflow);

  // Shared with the watch handles, so a handle that outlives the database
  // finds the list gone instead of touching freed memory.
  struct WatchList {
    std::mutex mu;  // guards changes to current
    std::atomic<std::shared_ptr<const CommitWatchers>> current;
  };
  const std::shared_ptr<WatchList> watch_ = std::make_shared<WatchList>();
  std::atomic<int64_t> commit_count_{0};

  // Checkpoints a WAL log off the committing threads (database.cpp).
  class Checkpointer;
  const std::unique_ptr<Checkpointer> checkpointer_;

  // A thread waiting for a connection; a released connection is handed to
  // the one that has waited longest.
  struct Waiter {
    std::condition_variable handed;
    std::unique_ptr<Conn> conn;  // guarded by mu_
  };
  Result<std::unique_ptr<Conn>> OpenCounted(std::unique_lock<std::mutex>& lock);

  // The line of writes and the group being run (database.cpp). The turn
  // passes from thread to thread under write_mu_; the write connection and
  // the group's state are used only by the thread whose turn it is.
  struct Writer;
  Status CheckNotNested(std::source_location site, bool write) const;
  Status TakeTurn(Writer& me);
  void PassTurn(std::unique_lock<std::mutex>& lock);
  Status BeginGroup();
  Status RunInGroup(Writer& me, const std::function<Status(Conn&)>& fn, std::source_location site);
  // Ends the group: rolls it back, or commits it; nullopt while readers
  // hold up its commit (see RunInGroup). `first_try`: the first attempt of
  // the calling thread.
  std::optional<Status> EndGroup(bool broken, bool first_try);
  std::mutex write_mu_;
  std::deque<Writer*> write_line_;    // guarded by write_mu_; first asked first
  Writer* write_holder_ = nullptr;    // guarded by write_mu_; whose turn it is
  std::unique_ptr<Conn> write_conn_;  // opened at the first write
  // The group in progress; used by the turn's holder only.
  std::vector<Writer*> group_;        // its writes so far, in order
  std::chrono::steady_clock::time_point group_began_;
  bool group_held_up_ = false;  // its commit found readers in the file
  std::chrono::steady_clock::time_point held_since_;  // since when
  // How long the last group's commit kept readers out.
  std::chrono::steady_clock::duration readers_waited_{};
  std::chrono::steady_clock::time_point group_commit_deadline_;  // the busy timeout of its commit
  std::condition_variable line_grew_;  // a write came into the line; with write_mu_

  std::mutex mu_;
  std::deque<Waiter*> waiters_;               // guarded by mu_; oldest first
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_; empty while anyone waits
  int open_count_ = 0;                       // guarded by mu_
};

// Runs `fn` in a savepoint of `conn`: when it fails, none of its writes stay
// and its error is returned; the rest of the enclosing transaction is the
// caller's to decide. On a connection without a transaction the savepoint
// is a transaction of its own.
Status WithSavepoint(Conn& conn, const std::function<Status(Conn&)>& fn);

// Applies the connection settings every connection of the system uses
// (busy timeout, locking mode, synchronous, foreign keys off, extended codes).
Status ConfigureConnection(sqlite3* db);

// Opens a plain connection with the same settings (the migration runner and
// the doctor); the caller closes it with sqlite3_close_v2.
Result<sqlite3*> OpenPlain(const std::string& path);

// "?, ?, ?" for n values.
std::string Placeholders(size_t n);

}  // namespace quelmar::db
