/*
 * Parses access models and runs permission checks against a real database file. The fixture builds
 * tables, repository, enforcer and manager in that order, and its tests then change rows in three
 * ways: through the manager, inside a caller's transaction, or over a separate connection. The
 * next check has to reflect what was committed, so much of the code is about when the loaded
 * policy is read again. Other tests cover role links, filtered removal, threads and the error
 * texts of failed reads.
 */
#include "internal/auth/permission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/embed/embed.h"
#include "tests/auth/access_tables.h"
#include "tests/support/temp_dir.h"

namespace quelmar::auth {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// A missing file is recorded as a failure here and gives an empty text, which the parser then
// refuses, so the caller's own assertion stops the test.
std::string_view BuiltInModel() {
  auto text = embed::GetFile("model", "model.conf");
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// ---------------------------------------------------------------------------
// The model text

TEST(PolicyModelTest, ReadsTheBuiltInModel) {
  auto model = PolicyModel::Parse(BuiltInModel());
  ASSERT_TRUE(model.ok()) << model.status().message();
  EXPECT_THAT(model->request_fields(), ElementsAre("sub", "obj", "act"));
  EXPECT_THAT(model->policy_fields(), ElementsAre("sub", "obj", "act"));
  EXPECT_THAT(model->role_definitions(), ElementsAre("g"));
  // The count is asserted first because the next two lines index into the branches, and their
  // order is part of what is checked.
  ASSERT_EQ(model->branches().size(), 2u);
  EXPECT_TRUE(model->branches()[0].reads_policy);
  EXPECT_FALSE(model->branches()[1].reads_policy);  // the admin branch
}

TEST(PolicyModelTest, RefusesModelsItCannotHonour) {
  // Complete up to the role section. Most cases append an effect and a matcher to it and spoil one
  // thing, so the expected error can be traced to that one change.
  const std::string base =
      "[request_definition]\nr = sub, obj, act\n[policy_definition]\np = sub, obj, act\n"
      "[role_definition]\ng = _, _\n";
  const std::string effect = "[policy_effect]\ne = some(where (p.eft == allow))\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "[request_definition] must define exactly \"r\""},
      {"no matcher", base + effect, "[matchers] must define exactly \"m\""},
      {"deny effect", base + "[policy_effect]\ne = !some(where (p.eft == deny))\n[matchers]\nm = r.sub == p.sub\n",
       "unsupported policy effect"},
      {"unknown field", base + effect + "[matchers]\nm = r.user == p.sub\n", "undefined field r.user"},
      {"unknown function", base + effect + "[matchers]\nm = g2(r.sub, p.sub)\n", "undefined function g2"},
      {"text as condition", base + effect + "[matchers]\nm = r.sub\n", "a text where a condition is needed"},
      {"condition as text", base + effect + "[matchers]\nm = (r.sub == p.sub) == r.obj\n",
       "a condition where a text is needed"},
      {"unterminated text", base + effect + "[matchers]\nm = r.sub == \"admin\n", "unterminated text"},
      {"dangling operator", base + effect + "[matchers]\nm = r.sub == p.sub &&\n", "incomplete"},
      {"regex function", base + effect + "[matchers]\nm = keyMatch(r.obj, p.obj)\n", "undefined function keyMatch"},
      {"role with domain", "[request_definition]\nr = sub, obj, act\n[policy_definition]\np = sub, obj, act\n"
                           "[role_definition]\ng = _, _, _\n" + effect + "[matchers]\nm = r.sub == p.sub\n",
       "must be \"_, _\""},
      {"unknown section", "[roles]\nx = 1\n", "unknown section [roles]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = PolicyModel::Parse(c.text);
    ASSERT_FALSE(model.ok());
    EXPECT_THAT(model.status().message(), HasSubstr(c.error));
  }
}

// ---------------------------------------------------------------------------
// The manager over a real file

class PermissionManagerTest : public ::testing::Test {
 protected:
  // The order matters. Building the enforcer already loads the policy, so the tables must exist by
  // then, and the manager is handed a reference to the repository, so that must be made before it.
  void SetUp() override {
    auto db = db::Database::Open(dir_.File("quelmar.db"));
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
    ASSERT_TRUE(testing::CreateAccessTables(*db_).ok());
    reader_ = std::make_unique<PermissionRepository>(*db_);
    auto enforcer = NewEnforcerFromBuiltInModel(*db_);
    ASSERT_TRUE(enforcer.ok()) << enforcer.status().message();
    manager_ = NewPermissionManager(std::move(*enforcer), *reader_);
  }

  // An error counts as a test failure and also returns false. Without the expectation inside, a
  // test that expects a refusal would pass when the check could not be answered at all.
  bool Allowed(std::string_view user, std::string_view resource, std::string_view action) {
    auto allowed = manager_->Enforce(user, resource, action);
    EXPECT_TRUE(allowed.ok()) << allowed.status().message();
    return allowed.ok() && *allowed;
  }

  // A write by hand on a connection that is neither the pool's nor the engine's.
  void ExecElsewhere(const char* sql) {
    // The statement commits by itself on this connection, so the manager gets no word of it and
    // has to find the change in the file.
    auto raw = db::OpenPlain(db_->path());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(sqlite3_exec(*raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(*raw);
    sqlite3_close_v2(*raw);
  }

  // Checks that the call succeeded, not that a row was added, so granting the same thing twice
  // passes here.
  void Grant(std::string_view user, std::string_view resource, std::string_view action) {
    auto added = manager_->AddPermission(user, resource, action);
    ASSERT_TRUE(added.ok()) << added.status().message();
  }

  // Counts role rows as well as grants, since both live in casbin_rule.
  int64_t RowCount() {
    auto conn = db_->Acquire();
    return *(*conn)->QueryInt("SELECT count(*) FROM casbin_rule");
  }

  // Members are destroyed from the last to the first: the manager goes before the repository and
  // database it was built on, and the database closes before its folder goes.
  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<PermissionRepository> reader_;
  std::unique_ptr<PermissionManager> manager_;
};

TEST_F(PermissionManagerTest, AdminPassesEveryCheckWithoutRows) {
  // With an empty table, the admin answers below can come just from the model branch that reads no
  // policy.
  EXPECT_EQ(RowCount(), 0);
  EXPECT_TRUE(Allowed("admin", "product", "read"));
  EXPECT_TRUE(Allowed("admin", "settings", "update"));
  EXPECT_TRUE(Allowed("admin", "anything", "at all"));
  EXPECT_FALSE(Allowed("Admin", "product", "read"));  // names compare exactly
  EXPECT_FALSE(Allowed("clerk", "product", "read"));
  EXPECT_FALSE(Allowed("", "", ""));
}

TEST_F(PermissionManagerTest, GrantsAllowExactlyTheirPair) {
  Grant("clerk", "product", "read");
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
  EXPECT_FALSE(Allowed("clerk", "product", "update"));
  EXPECT_FALSE(Allowed("clerk", "Product", "read"));
  EXPECT_FALSE(Allowed("cashier", "product", "read"));
  EXPECT_FALSE(Allowed("clerk", "order", "read"));
}

TEST_F(PermissionManagerTest, AddAndRemoveReportWhetherARowChanged) {
  // Both calls run before either result is looked at. The first adds the row and reports true; the
  // second finds it there and reports false, which is a success and not an error.
  auto first = manager_->AddPermission("clerk", "order", "create");
  auto again = manager_->AddPermission("clerk", "order", "create");
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*again);
  EXPECT_EQ(RowCount(), 1);

  auto removed = manager_->RemovePermission("clerk", "order", "create");
  auto absent = manager_->RemovePermission("clerk", "order", "create");
  ASSERT_TRUE(removed.ok() && absent.ok());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(Allowed("clerk", "order", "create"));
}

TEST_F(PermissionManagerTest, RoleRowsGrantWhatTheRoleHolds) {
  // In a 'g' row v0 is the member and v1 the role it holds, so these rows chain clerk to cashier
  // to staff. In a 'p' row v0 to v2 are holder, resource and action.
  ExecElsewhere(
      "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES"
      " ('g', 'clerk', 'cashier', '', '', '', ''),"
      " ('g', 'cashier', 'staff', '', '', '', ''),"
      " ('p', 'cashier', 'order', 'create', '', '', ''),"
      " ('p', 'staff', 'product', 'read', '', '', '')");
  EXPECT_TRUE(Allowed("clerk", "order", "create"));
  EXPECT_TRUE(Allowed("clerk", "product", "read"));  // through two links
  EXPECT_TRUE(Allowed("cashier", "product", "read"));
  EXPECT_FALSE(Allowed("staff", "order", "create"));  // roles do not flow back
  EXPECT_FALSE(Allowed("clerk", "order", "delete"));

  auto clerk = manager_->GetImplicitPermissionsForUser("clerk");
  ASSERT_TRUE(clerk.ok());
  // The clerk has no grant of its own: "create" comes from cashier, one link away, and "read" from
  // staff, two links away. Both are gathered into one map ordered by resource.
  EXPECT_THAT(*clerk, ElementsAre(Pair("order", ElementsAre("create")), Pair("product", ElementsAre("read"))));
}

TEST_F(PermissionManagerTest, RoleCyclesEnd) {
  // Here a and b hold each other. A walk over the links that did not remember where it had been
  // would go from a to b and back without end, so reaching an answer is the point.
  ExecElsewhere(
      "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES"
      " ('g', 'a', 'b', '', '', '', ''), ('g', 'b', 'a', '', '', '', '')");
  EXPECT_FALSE(Allowed("a", "product", "read"));
}

TEST_F(PermissionManagerTest, ImplicitPermissionsAreSortedPerResource) {
  // "update" is granted before "create", and "product" before "customer", so the ascending result
  // below cannot be mere insertion order.
  Grant("clerk", "product", "update");
  Grant("clerk", "product", "create");
  Grant("clerk", "customer", "read");
  Grant("cashier", "order", "read");
  auto clerk = manager_->GetImplicitPermissionsForUser("clerk");
  ASSERT_TRUE(clerk.ok());
  EXPECT_THAT(*clerk, ElementsAre(Pair("customer", ElementsAre("read")),
                                  Pair("product", ElementsAre("create", "update"))));

  auto nobody = manager_->GetImplicitPermissionsForUser("nobody");
  ASSERT_TRUE(nobody.ok());
  EXPECT_THAT(*nobody, IsEmpty());

  // The administrator holds the whole catalogue, ascending.
  auto admin = manager_->GetImplicitPermissionsForUser("admin");
  // No row in casbin_rule names admin in this test, so this result has to come from the
  // permissions table and not from grants.
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->size(), 11u);
  EXPECT_THAT(admin->at("product"), ElementsAre("create", "delete", "read", "update"));
  EXPECT_THAT(admin->at("summary"), ElementsAre("read"));
  EXPECT_EQ(admin->begin()->first, "customer");
}

TEST_F(PermissionManagerTest, FilteredRemovalTreatsEmptyValuesAsAnything) {
  // Two users with three grants each make six rows, and the role row added after the loop makes
  // seven. The counts further down start from there.
  for (const char* user : {"clerk", "cashier"}) {
    Grant(user, "product", "read");
    Grant(user, "product", "delete");
    Grant(user, "order", "read");
  }
  ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('g', 'clerk', 'x', '', '', '', '')");

  // Every "read" grant, whoever holds it.
  auto reads = manager_->RemoveFilteredPolicy(kFieldResource, {"", "read"});
  // The values apply from the resource column on: "" stands at the resource and "read" at the
  // action. Four of the six grants match, which leaves the two "delete" grants and the role row.
  ASSERT_TRUE(reads.ok()) << reads.status().message();
  EXPECT_TRUE(*reads);
  EXPECT_FALSE(Allowed("clerk", "product", "read"));
  EXPECT_FALSE(Allowed("cashier", "order", "read"));
  EXPECT_TRUE(Allowed("clerk", "product", "delete"));

  // Every grant of one user; role rows stay.
  auto clerk = manager_->RemoveFilteredPolicy(kFieldUser, {"clerk"});
  // The role row has clerk in v0 too, but the filter works on grants alone. One row goes, and
  // cashier's "delete" and the role row make up the 2 counted below.
  ASSERT_TRUE(clerk.ok());
  EXPECT_TRUE(*clerk);
  EXPECT_FALSE(Allowed("clerk", "product", "delete"));
  EXPECT_TRUE(Allowed("cashier", "product", "delete"));
  EXPECT_EQ(RowCount(), 2);

  // The same filter again matches nothing. That is a successful call with the answer false, unlike
  // the refused filters below.
  auto none = manager_->RemoveFilteredPolicy(kFieldUser, {"clerk"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // A filter that names nothing would remove every grant; it is refused, as
  // is one that runs past the stored columns.
  EXPECT_FALSE(manager_->RemoveFilteredPolicy(kFieldUser, {""}).ok());
  EXPECT_FALSE(manager_->RemoveFilteredPolicy(kFieldUser, {"", "", ""}).ok());
  // Three values starting at column 4 would need columns 4, 5 and 6, while the table ends at v5.
  EXPECT_FALSE(manager_->RemoveFilteredPolicy(4, {"a", "b", "c"}).ok());
  EXPECT_FALSE(manager_->RemoveFilteredPolicy(-1, {"a"}).ok());
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(PermissionManagerTest, RowsWrittenElsewhereCountAtTheNextCheck) {
  // This check comes first so that the engine has already judged from an empty table; the insert
  // that follows must then displace what it holds.
  EXPECT_FALSE(Allowed("clerk", "product", "read"));
  ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('p', 'clerk', 'product', 'read', '', '', '')");
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
  // The row count stays at one, so a change test that just counted rows would miss this update and
  // keep allowing "read".
  ExecElsewhere("UPDATE casbin_rule SET v2 = 'update' WHERE v0 = 'clerk'");
  EXPECT_FALSE(Allowed("clerk", "product", "read"));
  EXPECT_TRUE(Allowed("clerk", "product", "update"));
  ExecElsewhere("DELETE FROM casbin_rule");
  EXPECT_FALSE(Allowed("clerk", "product", "update"));
}

TEST_F(PermissionManagerTest, UnchangedFileIsNotReadAgain) {
  Grant("clerk", "product", "read");
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
  // Taken after one check, because the grant itself may cause a load. From here the count stands
  // still until something is committed or invalidated.
  int64_t loads = manager_->load_count();
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Allowed("clerk", "product", "read"));
  EXPECT_EQ(manager_->load_count(), loads);

  // Any commit of another connection, even to another table, means one read.
  ExecElsewhere("UPDATE permissions SET updated_at = '2030-01-01 00:00:00' WHERE id = 1");
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
  // The engine notices that the file changed, not which table did, so an update of permissions
  // costs one load although no grant moved.
  EXPECT_EQ(manager_->load_count(), loads + 1);

  manager_->Invalidate();
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
  // Nothing was written this time. Invalidate and the check after it add one load between them,
  // which brings the total to two above the baseline.
  EXPECT_EQ(manager_->load_count(), loads + 2);
}

TEST_F(PermissionManagerTest, GrantsFollowTheCallersTransaction) {
  Grant("clerk", "order", "read");
  Status rolled_back = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // ASSERT macros leave with a plain return, which does not compile in a lambda that returns
    // Status. The inner lambda returns nothing and gives them a place to stand.
    [&] {
      ASSERT_TRUE(*manager_->AddPermission(tx, "clerk", "product", "read"));
      ASSERT_TRUE(*manager_->RemoveFilteredPolicy(tx, kFieldUser, {"clerk"}));
      // The transaction sees its own writes; checks see only committed rows.
      EXPECT_EQ(*tx.QueryInt("SELECT count(*) FROM casbin_rule"), 0);
      // Asked while the transaction is still open and has deleted this very grant. The manager
      // answers from committed rows, so the old grant still holds and the new one does not yet.
      EXPECT_TRUE(Allowed("clerk", "order", "read"));
      EXPECT_FALSE(Allowed("clerk", "product", "read"));
    }();
    // Returning an error is what makes WithTransaction roll back; the same status then comes out
    // to the caller with its message unchanged.
    return Status::Error("rolled back on purpose");
  });
  EXPECT_EQ(rolled_back.message(), "rolled back on purpose");
  EXPECT_TRUE(Allowed("clerk", "order", "read"));
  EXPECT_FALSE(Allowed("clerk", "product", "read"));
  EXPECT_EQ(RowCount(), 1);

  // The same writes committed: replace the grants of the user at once.
  auto st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // Removal must come first: the filter takes whatever clerk holds, so run after the addition it
    // would delete the new grant as well.
    auto removed = manager_->RemoveFilteredPolicy(tx, kFieldUser, {"clerk"});
    // Leaving with the error here rolls the whole transaction back, so the user is not left with
    // half of the replacement.
    if (!removed.ok()) return removed.status();
    auto added = manager_->AddPermission(tx, "clerk", "product", "read");
    return added.status();
  });
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_FALSE(Allowed("clerk", "order", "read"));
  EXPECT_TRUE(Allowed("clerk", "product", "read"));
}

TEST_F(PermissionManagerTest, ChecksAndGrantsFromManyThreads) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 4; ++t) {
    checkers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // The threads raise a flag that the main thread reads after joining them. They ask just
        // for an answer without error, as clerk is granted nothing here.
        if (!manager_->Enforce("clerk", "product", "read").ok()) failed = true;
      }
    });
  }
  // Forty commits land while four threads make 300 checks each, so loads and writes overlap.
  for (int i = 0; i < 40; ++i) Grant("user" + std::to_string(i), "product", "read");
  for (auto& t : checkers) t.join();
  EXPECT_FALSE(failed);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(Allowed("user" + std::to_string(i), "product", "read"));
}

TEST_F(PermissionManagerTest, AGrantJustCommittedHoldsForTheNextCheckWhileOthersRefresh) {
  // Other checks keep refreshing; the thread that granted must never be
  // judged by a snapshot read before its commit.
  std::atomic<bool> done{false};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 4; ++t) {
    checkers.emplace_back([&] {
      while (!done) (void)manager_->Enforce("clerk", "product", "read");
    });
  }
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string user = "new" + std::to_string(i);
    Grant(user, "product", "read");
    // Refusals are counted and the loop goes on. Leaving the test early would destroy threads that
    // are still running, and that ends the process.
    if (!Allowed(user, "product", "read")) ++refused;
  }
  // The checkers loop until this is set, so it has to come before the joins or they would wait
  // forever.
  done = true;
  for (auto& t : checkers) t.join();
  EXPECT_EQ(refused, 0);
}

TEST_F(PermissionManagerTest, StorageFailuresCarryTheirContext) {
  // One drop breaks the checks, the other the catalogue of permissions. Both are commits of
  // another connection, so the next check tries to load again and fails instead of answering from
  // what it had.
  ExecElsewhere("DROP TABLE casbin_rule; DROP TABLE permissions");
  auto allowed = manager_->Enforce("clerk", "product", "read");
  ASSERT_FALSE(allowed.ok());
  EXPECT_THAT(allowed.status().message(), HasSubstr("failed to load policy: no such table: casbin_rule"));
  // Even admin: an engine that cannot read its rows answers nothing.
  EXPECT_FALSE(manager_->Enforce("admin", "product", "read").ok());
  EXPECT_FALSE(manager_->LoadPolicy().ok());

  auto all = manager_->GetAllPermissions();
  ASSERT_FALSE(all.ok());
  EXPECT_THAT(all.status().message(), HasSubstr("failed to fetch all permissions: "));
  auto admin = manager_->GetImplicitPermissionsForUser("admin");
  // Each layer puts its own context in front, so the message reads from the outermost step
  // inwards.
  EXPECT_THAT(admin.status().message(), HasSubstr("failed to load admin permissions: failed to fetch all permissions: "));

  auto fresh = NewEnforcerFromBuiltInModel(*db_);
  ASSERT_FALSE(fresh.ok());
  // A search that may start no later than position 0 returns 0 just when the message begins with
  // this text.
  EXPECT_EQ(fresh.status().message().rfind("failed to read model.conf file: failed to load policy: ", 0), 0u);
}

TEST(EnforcerTest, ABadModelStopsTheBuild) {
  testing::TempDir dir;
  auto db = db::Database::Open(dir.File("quelmar.db"));
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(testing::CreateAccessTables(**db).ok());
  // The tables are in place and the model has a matcher but no request definition, so the failure
  // comes from the model and not from loading rows.
  auto enforcer = Enforcer::New(**db, "[matchers]\nm = r.sub == \"admin\"\n");
  ASSERT_FALSE(enforcer.ok());
  EXPECT_THAT(enforcer.status().message(), HasSubstr("model: "));
}

}  // namespace
}  // namespace quelmar::auth
