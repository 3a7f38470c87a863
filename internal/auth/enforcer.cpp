/*
 * Keeps the permission rules and user names in memory as one immutable snapshot and answers checks
 * from it. New parses the model, opens a separate connection and loads once. Later Refresh calls
 * go through RefreshLocked, which compares version and commit counts and, if needed, has
 * ReadSnapshot build a replacement for Publish to swap in. Checks reach the snapshot through
 * Current, which caches it per thread, and Enforce does not refresh by itself.
 */
#include "internal/auth/enforcer.h"

#include "internal/embed/embed.h"

namespace quelmar::auth {

namespace {

// Numbers start at 1, so a thread's default HeldSnapshot with instance 0 matches no enforcer. They
// are not reused, so an enforcer built at a destroyed one's address cannot match its cached entry.
std::atomic<uint64_t> next_instance{1};

// The snapshot this thread read last, of which enforcer and publication.
struct HeldSnapshot {
  uint64_t instance = 0;
  uint64_t generation = 0;
  std::shared_ptr<const PolicySnapshot> snapshot;
};
thread_local HeldSnapshot held;

}  // namespace

Enforcer::Enforcer(db::Database& db, PolicyModel model, sqlite3* conn)
    : db_(&db),
      model_(std::move(model)),
      conn_(conn),
      reader_(std::make_unique<PolicyReader>(conn)),
      instance_(next_instance.fetch_add(1)) {
  // A failed snapshot goes in first, so Current has a non-null pointer to return and a check
  // before the first load gets an error, not a denial.
  auto empty = std::make_shared<PolicySnapshot>(model_);
  empty->version = -1;
  empty->failure = Status::Error("failed to load policy: not loaded yet");
  Publish(std::move(empty));
  // Registered before New runs the first load, so a commit during that load is counted. The
  // callback uses this; watch_ is the last member and therefore is destroyed before the counter.
  watch_ = db.WatchCommits({"casbin_rule", "users"}, [this](const db::CommitNotice&) { own_changes_.fetch_add(1); });
}

Enforcer::~Enforcer() {
  reader_.reset();  // its statements go before the connection
  sqlite3_close_v2(conn_);
}

Result<std::unique_ptr<Enforcer>> Enforcer::New(db::Database& db, std::string_view model_text) {
  auto model = PolicyModel::Parse(model_text);
  if (!model.ok()) return model.status();
  auto conn = db::OpenPlain(db.path());
  if (!conn.ok()) return conn.status();
  // The enforcer owns the connection from here, so a failed first load closes it through the
  // destructor.
  std::unique_ptr<Enforcer> enforcer(new Enforcer(db, std::move(*model), *conn));
  QUELMAR_RETURN_IF_ERROR(enforcer->LoadPolicy());
  return enforcer;
}

void Enforcer::Publish(std::shared_ptr<const PolicySnapshot> snapshot) {
  // The count last: a check that sees it caught up reads this snapshot.
  const int64_t own_changes = snapshot->own_changes;
  // The pointer must be stored before the generation moves. In the other order a thread could
  // cache the old snapshot under the new generation and keep it until the next publication.
  snapshot_.store(std::move(snapshot));
  generation_.fetch_add(1, std::memory_order_release);
  published_own_changes_.store(own_changes);
}

std::shared_ptr<const PolicySnapshot> Enforcer::Current() const {
  // The generation is read before the pointer: a pointer read after seeing
  // generation G is G's snapshot or a newer one.
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  if (held.instance != instance_ || held.generation != generation || held.snapshot == nullptr) {
    held = HeldSnapshot{instance_, generation, snapshot_.load()};
  }
  return held.snapshot;
}

std::shared_ptr<const PolicySnapshot> Enforcer::ReadSnapshot(Result<int64_t> version, int64_t own_changes) {
  auto snap = std::make_shared<PolicySnapshot>(model_);
  // Set before the failure returns too, so a failed read still lets the published count catch up.
  snap->own_changes = own_changes;
  if (!version.ok()) {
    snap->version = -1;
    snap->failure = version.status().Wrap("failed to load policy");
    return snap;
  }
  auto rows = reader_->LoadAll();
  if (!rows.ok()) {
    snap->version = -1;
    snap->failure = rows.status().Wrap("failed to load policy");
    return snap;
  }
  auto names = reader_->LoadUserNames();
  if (!names.ok()) {
    snap->version = -1;
    snap->failure = names.status().Wrap("failed to load policy");
    return snap;
  }
  snap->engine.SetRows(std::move(*rows));
  snap->user_names = std::move(*names);
  snap->version = *version;
  ++load_count_;
  return snap;
}

void Enforcer::RefreshLocked(bool force) {
  // The counts are read before the rows: a commit landing in between makes
  // the next refresh read once more, never miss a change.
  const int64_t own_changes = own_changes_.load();
  auto version = reader_->DataVersion();
  std::shared_ptr<const PolicySnapshot> current = snapshot_.load();
  // Cleared before the rows are read, so an Invalidate() arriving during the read stays set for
  // the next refresh.
  const bool invalidated = invalidated_.exchange(false);
  // The version alone is not enough. If the count is read as 3, then a commit makes it 4 and the
  // version 8, the snapshot holds 8 and 3; the next refresh sees 8 again but must republish to
  // bring the count to 4.
  if (!force && !invalidated && version.ok() && current->failure.ok() && current->version == *version &&
      current->own_changes == own_changes) {
    return;
  }
  Publish(ReadSnapshot(std::move(version), own_changes));
}

void Enforcer::Refresh() {
  const int64_t own_changes = own_changes_.load();
  if (published_own_changes_.load() < own_changes) {
    std::lock_guard lock(refresh_mu_);
    // The refresh this thread waited for may have caught up already.
    if (published_own_changes_.load() >= own_changes) return;
    RefreshLocked(false);
    return;
  }
  std::unique_lock lock(refresh_mu_, std::try_to_lock);
  // Nothing is lost by leaving: an invalidation not yet consumed stays set for a later refresh.
  if (!lock.owns_lock()) return;
  RefreshLocked(false);
}

Status Enforcer::LoadPolicy() {
  std::lock_guard lock(refresh_mu_);
  RefreshLocked(true);
  // Still under the lock, so this is the result of this call's own read.
  return snapshot_.load()->failure;
}

Result<bool> Enforcer::Enforce(std::string_view subject, std::string_view object, std::string_view action) const {
  std::shared_ptr<const PolicySnapshot> snap = Current();
  if (!snap->failure.ok()) return snap->failure;
  return snap->engine.Enforce({subject, object, action});
}

Result<std::unique_ptr<Enforcer>> NewEnforcerFromBuiltInModel(db::Database& db) {
  auto text = embed::GetFile("model", "model.conf");
  if (!text) return Status::Error("failed to read model.conf file: model.conf is not built in");
  auto enforcer = Enforcer::New(db, *text);
  if (!enforcer.ok()) return enforcer.status().Wrap("failed to read model.conf file");
  return enforcer;
}

}  // namespace quelmar::auth
