/*
 * Stores tasks as database rows and moves them between states with SQL. Enqueue, Complete, Fail
 * and Defer come in two forms: one opens a write transaction and hands over to the other, which
 * works on a given connection. DequeueBatch first takes up expired claims, then picks ids, then
 * marks those rows as processing. Two things live in memory, each under its own mutex: held_,
 * which tells a running task from a cut-off one, and widenings_, which EnqueueWidening and
 * HandToPendingTwin consult. Fail and TakeUpInterrupted try HandToPendingTwin before they put a
 * task back to pending.
 */
#include "internal/taskqueue/queue.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/plain_log.h"

namespace quelmar::taskqueue {
namespace {

// The order is a contract with ReadTask, which reads by position. It serves SELECT lists and
// RETURNING clauses alike, so a column added or moved here must change there too.
constexpr std::string_view kColumns =
    "id, task_type, reference_type, reference_id, status, priority, payload, created_at, processed_at, "
    "error_message, retry_count, max_retries, locked_until";

// Expects a row selected with kColumns. The two OptText columns keep NULL apart from a text,
// because a task may have no processing time and no lock.
Task ReadTask(const db::Row& row) {
  Task t;
  t.id = row.Int(0);
  t.task_type = row.Text(1);
  t.reference_type = row.Text(2);
  t.reference_id = row.Int(3);
  t.status = row.Text(4);
  t.priority = row.Int(5);
  t.payload = row.Text(6);  // NULL reads as no payload; text or bytes as stored
  t.created_at = row.Text(7);
  t.processed_at = row.OptText(8);
  t.error_message = row.Text(9);
  t.retry_count = row.Int(10);
  t.max_retries = row.Int(11);
  t.locked_until = row.OptText(12);
  return t;
}

// The payload as JSON text, keys in sorted order (the map keeps them so).
Result<std::string> EncodePayload(const std::optional<Payload>& payload) {
  // An absent payload is stored as the text null and an empty map as {}. Widen reads both as an
  // object without keys.
  if (!payload) return std::string("null");
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : *payload) {
    // JSON has no NaN or infinity, and the library would write them as null without complaint, so
    // the value is refused before it can be lost.
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
      return Status::Error(fmt::format("json: unsupported value: {}", *d));
    }
    // The key is captured by an explicit initializer because a structured binding cannot be
    // captured directly before C++20. The visitor assigns the held alternative, so a nullptr
    // becomes JSON null and an int64_t stays an integer.
    std::visit([&, &key = key](const auto& v) { doc[key] = v; }, value);
  }
  // Invalid UTF-8 in a text is replaced rather than refused.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Which live twins FindTwin looks for.
enum class Twins { kOpen, kPendingOnly };

// The first live twin ("pending" or "processing", or "pending" alone),
// lowest id first, or nullopt.
Result<std::optional<Task>> FindTwin(db::Conn& conn, std::string_view task_type, std::string_view reference_type,
                                     int64_t reference_id, Twins which = Twins::kOpen) {
  // Stays empty when no row matches, so callers test two levels: the Result for a database error,
  // then the optional inside it for "no twin".
  std::optional<Task> twin;
  Status st = conn.Query(fmt::format("SELECT {} FROM tasks WHERE task_type = ? AND reference_type = ? AND "
                                     "reference_id = ? AND {} AND deleted_at IS NULL ORDER BY id LIMIT 1",
                                     kColumns,
                                     which == Twins::kPendingOnly ? "status = 'pending'"
                                                                  : "status IN ('pending', 'processing')"),
                         {task_type, reference_type, reference_id}, [&](const db::Row& row) {
                           twin = ReadTask(row);
                           return Status::OK();
                         });
  if (!st.ok()) return st;
  return twin;
}

// Inserts a pending task with its payload text.
Result<Task> InsertPending(db::Conn& conn, std::string_view task_type, std::string_view reference_type,
                           int64_t reference_id, const TaskOptions& options, const std::string& payload,
                           const std::string& now) {
  std::optional<Task> inserted;
  // RETURNING reads the row back in the same statement, which gives the caller the new id and the
  // values as stored without a second query.
  Status st = conn.Query(
      fmt::format("INSERT INTO tasks (task_type, reference_type, reference_id, status, priority, max_retries, "
                  "payload, error_message, retry_count, created_at) VALUES (?, ?, ?, 'pending', ?, ?, ?, '', 0, ?) "
                  "RETURNING {}",
                  kColumns),
      {task_type, reference_type, reference_id, options.priority, options.max_retries == 0 ? 3 : options.max_retries,
       payload, now},
      [&](const db::Row& row) {
        inserted = ReadTask(row);
        return Status::OK();
      });
  // Passed on unwrapped, since both enqueue methods test this status with IsUniqueViolation to
  // recognise a twin inserted by another writer.
  if (!st.ok()) return st;
  if (!inserted) return Status::Error("no row returned");
  return *inserted;
}

// A payload text as an object; anything else reads as an empty one.
nlohmann::json PayloadObject(std::string_view text) {
  // With exceptions switched off, a parse error gives a discarded value, which is not an object.
  // Broken text, an empty text and null therefore all end as {}.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

// The payload that covers both ranges (see Widening).
std::string Widen(const Widening& w, std::string_view pending, std::string_view asked) {
  // For example, a pending range "05" to "10" with device 3 and an asked range "03" to "08" with
  // device 4 give "03" to "10" with no device key. With the same device in both, the key would
  // stay.
  const nlohmann::json a = PayloadObject(pending), b = PayloadObject(asked);
  nlohmann::json out = nlohmann::json::object();
  // Walking the pending side alone is enough: a key found just in the asked payload never reaches
  // the result, which is the same outcome as a key whose values differ.
  for (const auto& [key, value] : a.items()) {
    if (key == w.low_key || key == w.high_key) continue;
    auto other = b.find(key);
    if (other != b.end() && *other == value) out[key] = value;
  }
  // Picks one end of the range. When one side lacks the end or holds something other than a text,
  // the other side's value is taken as it is; when neither has the key, the result has none.
  auto end = [&](const std::string& key, bool lowest) {
    auto x = a.find(key), y = b.find(key);
    if (x == a.end() || !x->is_string()) {
      if (y != b.end()) out[key] = *y;
      return;
    }
    if (y == b.end() || !y->is_string()) {
      out[key] = *x;
      return;
    }
    // The pending value wins when "it sorts first" agrees with "the lowest is wanted". For "05"
    // and "03", x_first is false, so the low end takes "03" and the high end keeps "05". The
    // comparison is by text, where "10" sorts before "9", so the ends need a fixed width.
    const bool x_first = x->get<std::string>() < y->get<std::string>();
    out[key] = x_first == lowest ? *x : *y;
  };
  end(w.low_key, true);
  end(w.high_key, false);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Uses the constructor's default clock. The queue keeps a reference to the database, which must
// outlive it.
std::unique_ptr<Queue> NewQueue(db::Database& db) { return std::make_unique<Queue>(db); }

// The guard lives inside the callback, on the connection the transaction was given, and so covers
// all of the statements of `fn`. The status of `fn` becomes the callback's result.
Status Queue::QuietWrite(const std::function<Status(db::Conn&)>& fn) {
  return db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& conn) {
    db::Conn::Quiet quiet(conn);
    return fn(conn);
  });
}

Result<Task> Queue::Enqueue(std::string_view task_type, std::string_view reference_type, int64_t reference_id,
                            const TaskOptions& options) {
  std::optional<Task> task;
  // Keeps an error of the inner Enqueue apart from one of the transaction itself. The first
  // already carries its own context and is returned as it is; just the second gets wrapped below.
  Status refused;
  Status st = QuietWrite([&](db::Conn& conn) -> Status {
    auto enqueued = Enqueue(conn, task_type, reference_type, reference_id, options);
    if (!enqueued.ok()) return refused = enqueued.status();
    task = std::move(*enqueued);
    return Status::OK();
  });
  // Tested before `st`, because a refusal makes the callback fail too and would otherwise be
  // wrapped a second time.
  if (!refused.ok()) return refused;
  if (!st.ok()) return st.Wrap("failed to enqueue task");
  return *task;
}

Result<Task> Queue::Enqueue(db::Conn& conn, std::string_view task_type, std::string_view reference_type,
                            int64_t reference_id, const TaskOptions& options) {
  db::Conn::Quiet quiet(conn);
  // Encoded before the look for a twin, so a payload that cannot be written is an error even when
  // a live twin would have made the options irrelevant.
  auto payload = EncodePayload(options.payload);
  if (!payload.ok()) return payload.status().Wrap("failed to marshal payload");

  auto twin = FindTwin(conn, task_type, reference_type, reference_id);
  if (!twin.ok()) return twin.status().Wrap("failed to check for existing task");
  if (*twin) return **twin;

  auto inserted = InsertPending(conn, task_type, reference_type, reference_id, options, *payload, Now());
  if (inserted.ok()) return inserted;
  Status st = inserted.status();
  if (db::IsUniqueViolation(st)) {
    // Another writer inserted the twin between our look and our insert.
    auto raced = FindTwin(conn, task_type, reference_type, reference_id);
    // The twin may have ended again before this second look. Then there is nothing to return, and
    // the original insert error is reported below.
    if (raced.ok() && *raced) return **raced;
  }
  return st.Wrap("failed to enqueue task");
}

void Queue::DeclareWidening(std::string task_type, Widening widening) {
  std::lock_guard<std::mutex> lock(widenings_mu_);
  // A second declaration for the same type replaces the first.
  widenings_[std::move(task_type)] = std::move(widening);
}

// Returns a copy, so the caller can go on using it after the mutex is released, whatever is
// declared later.
std::optional<Widening> Queue::WideningOf(std::string_view task_type) const {
  std::lock_guard<std::mutex> lock(widenings_mu_);
  auto it = widenings_.find(task_type);
  if (it == widenings_.end()) return std::nullopt;
  return it->second;
}

Result<Task> Queue::EnqueueWidening(db::Conn& conn, std::string_view task_type, std::string_view reference_type,
                                    int64_t reference_id, const TaskOptions& options) {
  db::Conn::Quiet quiet(conn);
  const std::optional<Widening> widening = WideningOf(task_type);
  // Checked before anything is read or written, so a type without a declaration leaves the table
  // untouched.
  if (!widening) return Status::Of(kNoWidening).Wrap(fmt::format("failed to enqueue task {}", task_type));
  auto payload = EncodePayload(options.payload);
  if (!payload.ok()) return payload.status().Wrap("failed to marshal payload");
  // Twice at most: a pending twin claimed or inserted by another writer
  // between our look and our write (a caller without a write transaction)
  // is looked for once more.
  for (int attempt = 0;; ++attempt) {
    // Looks for pending twins alone: a processing one has already been given its payload, and
    // widening the row now would not reach its handler.
    auto twin = FindTwin(conn, task_type, reference_type, reference_id, Twins::kPendingOnly);
    if (!twin.ok()) return twin.status().Wrap("failed to check for existing task");
    if (*twin) {
      std::optional<Task> widened;
      // The status is tested again in the UPDATE. If the twin was claimed after the look, no row
      // comes back, `widened` stays empty and control falls through to the insert.
      Status st = conn.Query(fmt::format("UPDATE tasks SET payload = ? WHERE id = ? AND status = 'pending' "
                                         "AND deleted_at IS NULL RETURNING {}",
                                         kColumns),
                             {Widen(*widening, (*twin)->payload, *payload), (*twin)->id}, [&](const db::Row& row) {
                               widened = ReadTask(row);
                               return Status::OK();
                             });
      if (!st.ok()) return st.Wrap("failed to widen task");
      if (widened) return *widened;
    }
    auto inserted = InsertPending(conn, task_type, reference_type, reference_id, options, *payload, Now());
    if (inserted.ok()) return inserted;
    // A unique violation on attempt 0 means a pending twin appeared after the look, so the loop
    // runs again and can widen it. On attempt 1 any insert error is returned, which bounds the
    // loop.
    if (!db::IsUniqueViolation(inserted.status()) || attempt > 0) {
      return inserted.status().Wrap("failed to enqueue task");
    }
  }
}

// False means that nothing was written and the caller must deal with the task itself. The two
// updates belong together, so the caller's transaction has to cover both; otherwise the twin could
// widen while the task stays in processing.
Result<bool> Queue::HandToPendingTwin(db::Conn& conn, int64_t id, std::string_view error) {
  std::optional<Task> task;
  QUELMAR_RETURN_IF_ERROR(conn.Query(fmt::format("SELECT {} FROM tasks WHERE id = ? AND deleted_at IS NULL", kColumns),
                                     {id}, [&](const db::Row& row) {
                                       task = ReadTask(row);
                                       return Status::OK();
                                     }));
  // A missing task or one in another state is no error here. A pending task that is failed
  // directly thus takes the ordinary path in Fail.
  if (!task || task->status != kStatusProcessing) return false;
  const std::optional<Widening> widening = WideningOf(task->task_type);
  if (!widening) return false;
  auto twin = FindTwin(conn, task->task_type, task->reference_type, task->reference_id, Twins::kPendingOnly);
  if (!twin.ok()) return twin.status();
  if (!*twin) return false;
  // The twin takes the range before the task is set aside. Its priority, attempts and lock stay as
  // they were.
  QUELMAR_RETURN_IF_ERROR(conn.Exec("UPDATE tasks SET payload = ? WHERE id = ?",
                                    {Widen(*widening, (*twin)->payload, task->payload), (*twin)->id})
                              .status());
  // The soft deletion hides the row from the lookups that ask for deleted_at IS NULL. Without it,
  // AwaitEarlier could take this row for a failed earlier task although its work lives on in the
  // twin. The failure is not added to retry_count.
  QUELMAR_RETURN_IF_ERROR(
      conn.Exec("UPDATE tasks SET status = 'failed', locked_until = NULL, deleted_at = ?, error_message = ? "
                "WHERE id = ?",
                {Now(), fmt::format("{} (its range went to task {})", error, (*twin)->id), id})
          .status());
  return true;
}

Result<Task> Queue::Dequeue(std::chrono::milliseconds lock) {
  // With a limit of 1 and no batched types, the first runnable row is taken whatever its type.
  auto claimed = DequeueBatch(lock, 1, {});
  if (!claimed.ok()) return claimed.status();
  if (claimed->empty()) return Status::Of(kNoTasksAvailable);
  return std::move(claimed->front());
}

Result<std::vector<Task>> Queue::DequeueBatch(std::chrono::milliseconds lock, size_t max,
                                              const std::set<std::string, std::less<>>& batched) {
  // One reading of the clock serves the expiry test, the lock test and the new lock's end, so the
  // three cannot disagree within a claim.
  ZonedTime now = clock_.Now();
  ZonedTime until{now.utc + lock, now.offset_seconds};
  std::vector<Task> claimed;
  Status st = QuietWrite([&](db::Conn& conn) -> Status {
    // Starts from nothing on each run of the callback, so the list holds just what this run
    // claimed.
    claimed.clear();
    // A claim that expired while no worker here holds it was cut off (its
    // process stopped, or its completion could not be recorded): it goes
    // back to pending first, so that it can be claimed now.
    QUELMAR_RETURN_IF_ERROR(TakeUpInterrupted(conn, "locked_until < ?", {FormatStoredTime(now)}).status());
    // Chosen and claimed in one write transaction: no other claimer, of this
    // process or another, runs in between. A task whose twin (same type and
    // reference) is still processing waits for it.
    std::vector<int64_t> ids;
    // Turns false at the first row that ends the batch. With A batched and rows A, A, B, A, the
    // first two are claimed: B stops the run and the last A is passed over, which keeps the
    // queue's order. With B first, B is claimed alone.
    bool more = true;
    // On a processing row locked_until is the end of the claim; on a pending row it is the time
    // before which the task may not run, as left by Fail or set by Defer. The times are compared
    // as stored texts.
    QUELMAR_RETURN_IF_ERROR(conn.Query(
        "SELECT id, task_type FROM tasks t WHERE status = 'pending' AND (locked_until IS NULL OR locked_until < ?) "
        "AND retry_count < max_retries AND deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM tasks p "
        "WHERE p.task_type = t.task_type AND p.reference_type = t.reference_type "
        "AND p.reference_id = t.reference_id AND p.status = 'processing' AND p.deleted_at IS NULL) "
        "ORDER BY priority DESC, created_at ASC, id ASC LIMIT ?",
        {FormatStoredTime(now), int64_t(max)}, [&](const db::Row& row) {
          if (!more) return Status::OK();
          const bool in_batch = batched.count(row.Text(1)) > 0;
          if (ids.empty() || in_batch) ids.push_back(row.Int(0));
          more = in_batch;
          return Status::OK();
        }));
    for (int64_t id : ids) {
      // Just the rows that this statement returns count as claimed, and they already show the
      // status "processing" and the new lock. The list keeps the order in which the ids were
      // chosen.
      QUELMAR_RETURN_IF_ERROR(conn.Query(
          fmt::format("UPDATE tasks SET status = 'processing', locked_until = ? WHERE id = ? AND status = 'pending' "
                      "AND deleted_at IS NULL RETURNING {}",
                      kColumns),
          {FormatStoredTime(until), id}, [&](const db::Row& row) {
            claimed.push_back(ReadTask(row));
            return Status::OK();
          }));
    }
    return Status::OK();
  });
  if (!st.ok()) return st;
  // Done after the transaction has succeeded: an id held for a claim that was never written would
  // keep TakeUpInterrupted away from that task later.
  for (const Task& task : claimed) Hold(task.id);
  return claimed;
}

void Queue::Hold(int64_t id) {
  std::lock_guard<std::mutex> lock(held_mu_);
  // The set lives in memory only. A new process starts with it empty, so tasks left in processing
  // by the previous one are recognised as cut off.
  held_.insert(id);
}

void Queue::Release(int64_t id) {
  std::lock_guard<std::mutex> lock(held_mu_);
  held_.erase(id);
}

Status Queue::Complete(int64_t id) {
  // Recorded or not, the claim ends here: a completion that could not be
  // written leaves the task to be taken up once its claim expires.
  Release(id);
  return QuietWrite([&](db::Conn& conn) { return CompleteOn(conn, id); });
}

Status Queue::Complete(db::Conn& conn, int64_t id) { return CompleteOn(conn, id); }

Status Queue::CompleteOn(db::Conn& conn, int64_t id) {
  db::Conn::Quiet quiet(conn);
  // Pending is accepted as well, so a task put back while its handler was still running can be
  // recorded as done instead of running again.
  auto changed = conn.Exec(
      "UPDATE tasks SET status = 'completed', locked_until = NULL, processed_at = ? "
      "WHERE id = ? AND deleted_at IS NULL AND status IN ('pending', 'processing')",
      {Now(), id});
  if (!changed.ok()) return changed.status().Wrap("failed to complete task");
  if (*changed > 0) return Status::OK();
  // Already completed (by the handler, in its own transaction): nothing to do.
  auto status = conn.QueryText("SELECT status FROM tasks WHERE id = ? AND deleted_at IS NULL", {id});
  if (status.ok() && *status == kStatusCompleted) return Status::OK();
  // A missing row falls through to kTaskNotFound, as does a failed task; other read errors are
  // reported as errors.
  if (!status.ok() && !status.status().Is(db::kNoRows)) return status.status().Wrap("failed to complete task");
  return Status::Of(kTaskNotFound);
}

Status Queue::Fail(int64_t id, std::string_view error_text) {
  Release(id);
  Status refused;
  // Assigning inside the return keeps the inner result, so kTaskNotFound reaches the caller
  // unwrapped while a transaction error gets its own context.
  Status st = QuietWrite([&](db::Conn& conn) { return refused = Fail(conn, id, error_text); });
  if (!refused.ok()) return refused;
  return st.Wrap("failed to commit transaction");
}

Status Queue::Fail(db::Conn& conn, int64_t id, std::string_view error_text) {
  db::Conn::Quiet quiet(conn);
  std::optional<std::pair<int64_t, int64_t>> counts;  // retry_count, max_retries
  Status st = conn.Query(
      "SELECT retry_count, max_retries FROM tasks WHERE id = ? AND deleted_at IS NULL "
      "AND status IN ('pending', 'processing')",
      {id}, [&](const db::Row& row) {
        counts.emplace(row.Int(0), row.Int(1));
        return Status::OK();
      });
  if (!st.ok()) return st.Wrap("failed to get task state");
  if (!counts) return Status::Of(kTaskNotFound);

  // Decided on the values before this failure is counted.
  bool attempts_left = counts->first < counts->second - 1;
  // With max_retries 3, failures at a stored retry_count of 0 and 1 leave attempts (0 < 2, 1 < 2).
  // The one at 2 does not (2 < 2 is false), so the third failure is final and stores a count of 3.
  if (attempts_left) {
    // Back to pending, unless a later request of its range waits there.
    auto handed = HandToPendingTwin(conn, id, error_text);
    if (!handed.ok()) return handed.status().Wrap("failed to update task");
    if (*handed) return Status::OK();
  }
  // The kept lock acts as the pause before the retry: a task claimed for 30 seconds that fails
  // after 5 can be claimed again about 25 seconds later.
  auto changed = conn.Exec(
      "UPDATE tasks SET status = ?, error_message = ?, retry_count = retry_count + 1, "
      "locked_until = CASE WHEN ? THEN locked_until ELSE NULL END WHERE id = ? AND deleted_at IS NULL",
      {attempts_left ? kStatusPending : kStatusFailed, error_text, attempts_left, id});
  if (!changed.ok()) return changed.status().Wrap("failed to update task");
  if (*changed == 0) return Status::Of(kTaskNotFound);
  return Status::OK();
}

Result<Task> Queue::GetTask(int64_t id) {
  auto conn = db_.Acquire();
  if (!conn.ok()) return conn.status().Wrap("failed to get task");
  // Declared after the connection, so it is destroyed first, while the connection is still there.
  db::Conn::Quiet quiet(conn->get());
  std::optional<Task> task;
  Status st = conn->get().Query(fmt::format("SELECT {} FROM tasks WHERE id = ? AND deleted_at IS NULL", kColumns),
                                {id}, [&](const db::Row& row) {
                                  task = ReadTask(row);
                                  return Status::OK();
                                });
  if (!st.ok()) return st.Wrap("failed to get task");
  if (!task) return Status::Of(kTaskNotFound);
  return *task;
}

Status Queue::Defer(int64_t id, std::chrono::milliseconds delay) {
  Release(id);
  Status refused;
  Status st = QuietWrite([&](db::Conn& conn) { return refused = Defer(conn, id, delay); });
  if (!refused.ok()) return refused;
  return st.Wrap("failed to defer task");
}

Status Queue::Defer(db::Conn& conn, int64_t id, std::chrono::milliseconds delay) {
  db::Conn::Quiet quiet(conn);
  ZonedTime now = clock_.Now();
  // Requiring "processing" keeps a task that its handler already completed from being reopened.
  // Neither retry_count nor error_message is touched, so an interruption count in the text
  // survives the wait.
  auto changed = conn.Exec(
      "UPDATE tasks SET status = 'pending', locked_until = ? WHERE id = ? AND status = 'processing' "
      "AND deleted_at IS NULL",
      {FormatStoredTime(ZonedTime{now.utc + delay, now.offset_seconds}), id});
  if (!changed.ok()) return changed.status().Wrap("failed to defer task");
  if (*changed == 0) return Status::Of(kTaskNotFound);
  return Status::OK();
}

Status Queue::AwaitEarlier(db::Conn& tx, const Task& waiting, std::string_view task_type,
                           std::string_view reference_type, int64_t reference_id) {
  db::Conn::Quiet quiet(tx);
  // Rows arrive with the highest id first, so the first row is the latest task and the first live
  // row is the latest live one.
  std::optional<Task> latest;
  std::optional<Task> live;
  Status st = tx.Query(fmt::format("SELECT {} FROM tasks WHERE task_type = ? AND reference_type = ? AND "
                                   "reference_id = ? AND id < ? AND deleted_at IS NULL ORDER BY id DESC",
                                   kColumns),
                       {task_type, reference_type, reference_id, waiting.id}, [&](const db::Row& row) {
                         Task t = ReadTask(row);
                         // Copied into `live` before the next line moves `t` away; the other order
                         // would copy an emptied task.
                         if (!live && (t.status == kStatusPending || t.status == kStatusProcessing)) live = t;
                         if (!latest) latest = std::move(t);
                         return Status::OK();
                       });
  if (!st.ok()) return st.Wrap("failed to read the earlier tasks");
  auto name = [](const Task& t) {
    return fmt::format("task {} ({} of {} {})", t.id, t.task_type, t.reference_type, t.reference_id);
  };
  // A live task counts before the latest one's failure. With 5 processing and 7 failed, task 9
  // waits for 5. With 5 failed and 7 completed it may run, since an older failure is superseded by
  // the latest result.
  if (live) return Status::Coded(kWaiting, 0, fmt::format("waiting for {}, which is {}", name(*live), live->status));
  if (latest && latest->status == kStatusFailed) {
    return Status::Error(fmt::format("the earlier {} failed: {}", name(*latest), latest->error_message));
  }
  return Status::OK();
}

Result<int64_t> Queue::TakeUpInterrupted(db::Conn& conn, std::string_view where, const db::Params& params) {
  // The candidates are collected first and sifted afterwards, because which ids are held is known
  // in memory and not to the database.
  std::vector<int64_t> found;
  Status st = conn.Query(
      fmt::format("SELECT id FROM tasks WHERE status = 'processing' AND deleted_at IS NULL AND {}", where), params,
      [&](const db::Row& row) {
        found.push_back(row.Int(0));
        return Status::OK();
      });
  if (!st.ok()) return st;
  std::vector<int64_t> cut_off;
  {
    // The mutex covers the look at the set alone and is free again before the next statement runs.
    std::lock_guard<std::mutex> lock(held_mu_);
    for (int64_t id : found) {
      if (!held_.count(id)) cut_off.push_back(id);
    }
  }
  // A cut-off task whose later request of its range waits pending hands its
  // range to that one (both cannot be pending); the others go back.
  int64_t taken = 0;
  nlohmann::json ids = nlohmann::json::array();
  for (int64_t id : cut_off) {
    auto handed = HandToPendingTwin(conn, id, kInterruptedText);
    if (!handed.ok()) return handed.status();
    if (*handed) {
      ++taken;
    } else {
      // Gathered as one JSON array, so a list of any length fits in a single bound value that
      // json_each unpacks.
      ids.push_back(id);
    }
  }
  if (ids.empty()) return taken;

  // The count so far is read back from the error text ("interrupted 3
  // times: ..."); a handler's error in between starts it again, but those
  // use up attempts, so the task still ends.
  constexpr std::string_view count =
      "(CASE WHEN error_message GLOB 'interrupted [0-9]*' THEN CAST(substr(error_message, 13) AS INTEGER) "
      "ELSE 0 END + 1)";
  // The count expression reads from character 13, just after the 12 characters of "interrupted ".
  // The cast takes the leading digits, so "interrupted 3 times: ..." gives 3 and, with 1 added, 4.
  db::Params bound = {kMaxInterruptions, kMaxInterruptions, kInterruptedText, ids.dump()};
  // These values follow the four numbered ones. SQLite gives a plain ? the number after the
  // highest one so far, so the ? of `where` becomes ?5. That holds because `where` stands after ?4
  // in the statement.
  bound.insert(bound.end(), params.begin(), params.end());
  // The SET expressions all see the row as it was before the update, so status and text agree on
  // the count. A stored 19 becomes 20, which reaches the limit and fails the task; a stored 4
  // becomes "interrupted 5 times: ...".
  st = conn.Query(
      fmt::format("UPDATE tasks SET locked_until = NULL, "
                  "status = CASE WHEN {0} >= ?1 THEN 'failed' ELSE 'pending' END, "
                  "error_message = CASE WHEN {0} >= ?1 THEN 'interrupted ' || ?2 || ' times' "
                  "ELSE 'interrupted ' || {0} || CASE WHEN {0} = 1 THEN ' time: ' ELSE ' times: ' END || ?3 END "
                  "WHERE id IN (SELECT value FROM json_each(?4)) AND status = 'processing' AND deleted_at IS NULL "
                  "AND {1} RETURNING id, task_type, reference_type, reference_id, status",
                  count, where),
      bound, [&](const db::Row& row) {
        ++taken;
        // RETURNING shows the status after the update, which tells the tasks that reached the
        // limit from those that went back to pending.
        if (row.Text(4) == kStatusFailed) {
          PlainLogf("⚠️ Task {} ({} of {} {}) failed: interrupted {} times", row.Int(0), row.Text(1), row.Text(2),
                    row.Int(3), kMaxInterruptions);
        }
        return Status::OK();
      });
  if (!st.ok()) return st;
  return taken;
}

// Passes the condition "1", which is true for every row, so a claim is taken up even if its lock
// has not expired yet. DequeueBatch, by contrast, asks for expired claims.
Result<int64_t> Queue::RecoverInterrupted() {
  int64_t recovered = 0;
  Status st = QuietWrite([&](db::Conn& conn) -> Status {
    // A cut-off task whose later request waits pending hands its range to
    // that one (TakeUpInterrupted); the others go back to pending.
    auto taken = TakeUpInterrupted(conn, "1", {});
    if (!taken.ok()) return taken.status();
    recovered = *taken;
    return Status::OK();
  });
  if (!st.ok()) return st;
  return recovered;
}

}  // namespace quelmar::taskqueue
