// The pieces of a list query: conditions with bound values, the order from
// a column map, time ranges with the midnight rule, loading related rows
// for a page's ids, and a repository's reads and writes on its own
// connection or on its caller's transaction.
#include "internal/database/select.h"

#include <gtest/gtest.h>

#include "internal/database/repository.h"
#include "tests/support/temp_dir.h"

namespace quelmar::db {
namespace {

TEST(Where, ConditionsOnlyForGivenValues) {
  // An integer 0, an empty string and an unset optional each add neither a condition nor a
  // parameter, so the condition given to the constructor stands alone.
  Where where("t.deleted_at IS NULL");
  where.Equal("t.id", int64_t(0)).Equal("t.kind", std::string()).Contains("t.name", std::string());
  where.Equal("t.flag", std::optional<bool>());
  EXPECT_EQ(where.Sql(), " WHERE t.deleted_at IS NULL");
  EXPECT_TRUE(where.params().empty());

  where.Equal("t.id", int64_t(7)).Contains("t.name", std::string("te%a")).Equal("t.flag", std::optional<bool>(false));
  where.Add("(t.a = ? OR t.b LIKE ?)", {1, "%x%"});
  // An optional that holds false does add its condition, which sets it apart from an unset one: a
  // list can be filtered on the flag being off.
  EXPECT_EQ(where.Sql(),
            " WHERE t.deleted_at IS NULL AND t.id = ? AND t.name LIKE ? AND t.flag = ? AND (t.a = ? OR t.b LIKE ?)");
  ASSERT_EQ(where.params().size(), 5u);
  // Contains adds the percent signs to the bound value, so the SQL text keeps a bare placeholder.
  EXPECT_EQ(where.params()[1].text_value(), "%te%a%");
  // With no condition the result is empty rather than a lone WHERE, so it can be appended to a
  // statement as it is.
  EXPECT_EQ(Where().Sql(), "");
}

TEST(SortColumns, KnownKeysBreakTiesById) {
  // Two keys may share a column: "phone" sorts by t.id, which is also the tie-break column passed
  // in below.
  const SortColumns columns = {{"id", "t.id"}, {"name", "t.name"}, {"phone", "t.id"}};
  EXPECT_EQ(columns.Keys(), (std::vector<std::string>{"id", "name", "phone"}));
  EXPECT_EQ(columns.OrderBy("name", true, "t.id", "t.id DESC"), " ORDER BY t.name ASC, t.id ASC");
  // The tie-break column follows the direction asked for, so descending is the exact reverse of
  // ascending even among equal names.
  EXPECT_EQ(columns.OrderBy("name", false, "t.id", "t.id DESC"), " ORDER BY t.name DESC, t.id DESC");
  // When the chosen column is itself the tie-break, it is written once.
  EXPECT_EQ(columns.OrderBy("phone", true, "t.id", "t.id DESC"), " ORDER BY t.id ASC");
  // An unknown key never reaches the statement.
  EXPECT_EQ(columns.OrderBy("name; DROP TABLE t", true, "t.id", "t.id DESC"), " ORDER BY t.id DESC");
}

ZonedTime At(const char* rfc3339) { return ParseRfc3339(rfc3339).value(); }

// Midnight is judged in the offset the time came with, before the change to UTC. In the first case
// the end is 00:00 at +05:00 on 31 March, which in UTC is 19:00 on the 30th. It moves on one day
// to 2025-03-31 19:00 UTC, and the comparison turns from <= to <, so the whole local day is
// covered.
TEST(Where, TimeRangeAndTheMidnightRule) {
  struct Case {
    const char* what;
    std::optional<ZonedTime> from, to;
    MidnightEnd midnight;
    const char* sql;
    // The expected parameters as UTC text, in the order of their placeholders: the start, if there
    // is one, comes before the end.
    std::vector<std::string> bounds;
  } cases[] = {
      {"an end at midnight is the whole day", At("2025-03-01T00:00:00+05:00"), At("2025-03-31T00:00:00+05:00"),
       MidnightEnd::kAlways, " WHERE d >= ? AND d < ?", {"2025-02-28 19:00:00+00:00", "2025-03-31 19:00:00+00:00"}},
      {"an end with a time stays", std::nullopt, At("2025-03-31T12:30:00Z"), MidnightEnd::kAlways,
       " WHERE d <= ?", {"2025-03-31 12:30:00+00:00"}},
      {"an end given alone stays at midnight", std::nullopt, At("2025-03-31T00:00:00Z"),
       MidnightEnd::kWhenBothBounds, " WHERE d <= ?", {"2025-03-31 00:00:00+00:00"}},
      {"with both bounds the rule applies", At("2025-03-01T00:00:00Z"), At("2025-03-31T00:00:00Z"),
       MidnightEnd::kWhenBothBounds, " WHERE d >= ? AND d < ?", {"2025-03-01 00:00:00+00:00", "2025-04-01 00:00:00+00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Where where;
    where.TimeRange("d", c.from, c.to, StoredIn::kUtc, c.midnight);
    EXPECT_EQ(where.Sql(), c.sql);
    std::vector<std::string> bounds;
    for (const Value& v : where.params()) bounds.push_back(v.text_value());
    EXPECT_EQ(bounds, c.bounds);
  }
}

class SelectOnFile : public ::testing::Test {
 protected:
  // The tests rely on the ids the stamps get from their insert order, which is not their order in
  // time: 1 is half a second before the end of March, 2 is the first instant of April, 3 is the
  // first instant of March.
  void SetUp() override {
    auto opened = Database::Open(dir_.File("t.sqlite3"));
    ASSERT_TRUE(opened.ok());
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->WithTransaction(TxMode::kWrite, [](Conn& c) {
                     return c.ExecScript(
                         "CREATE TABLE stamps (id INTEGER PRIMARY KEY, d TEXT);"
                         "INSERT INTO stamps (d) VALUES ('2025-03-31 23:59:59.5+00:00'), ('2025-04-01 00:00:00+00:00'),"
                         " ('2025-03-01 00:00:00+00:00');"
                         "CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT);"
                         "CREATE TABLE children (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT);");
                   }).ok());
  }
  // The condition's text and its parameters come from the same Where, so placeholders and values
  // stay in step.
  std::vector<int64_t> Ids(const Where& where) {
    std::vector<int64_t> ids;
    auto conn = db_->Acquire();
    EXPECT_TRUE((*conn)->Query("SELECT id FROM stamps" + where.Sql() + " ORDER BY id", where.params(),
                               [&](const Row& row) {
                                 ids.push_back(row.Int(0));
                                 return Status::OK();
                               })
                    .ok());
    return ids;
  }
  // Declared before db_ so that it is destroyed after it: the database closes while its directory
  // object still exists.
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

// The end becomes d < '2025-04-01 00:00:00+00:00'. Stamp 1, at 23:59:59.5, is below it, where an
// end of 23:59:59 would lose it, and stamp 2, equal to the bound, is left out. The column is TEXT,
// so this works because stamps and bounds are written in the same layout.
TEST_F(SelectOnFile, AStampInTheLastSecondStaysInItsDay) {
  Where march;
  march.TimeRange("d", At("2025-03-01T00:00:00Z"), At("2025-03-31T00:00:00Z"), StoredIn::kUtc, MidnightEnd::kAlways);
  EXPECT_EQ(Ids(march), (std::vector<int64_t>{1, 3}));
}

// A repository over the two tables, as domains write them.
class Family : public Repository<Family> {
 public:
  using Repository::Repository;
  // The parent and its children are written inside one Write, so an error returned from the lambda
  // undoes them together. The check for an empty name sits in the loop, after the parent and any
  // earlier children are inserted, so that a failure has rows to undo.
  Status AddParentWithChildren(const std::string& name, const std::vector<std::string>& children) const {
    return Write([&](Conn& c) -> Status {
      auto id = c.Insert("INSERT INTO parents (name) VALUES (?)", {name});
      if (!id.ok()) return id.status();
      for (const auto& child : children) {
        if (child.empty()) return Status::Error("a child without a name");
        QUELMAR_RETURN_IF_ERROR(c.Insert("INSERT INTO children (parent_id, name) VALUES (?, ?)", {*id, child}).status());
      }
      return Status::OK();
    });
  }
  struct Parent {
    int64_t ID = 0;
    std::vector<std::string> Children;
  };
  // Two queries on one connection: first the parents, then the children of all of them. The list
  // of parents is complete before by_id is built from it, since Each then fills in the parents of
  // that same list.
  Result<std::vector<Parent>> Load() const {
    std::vector<Parent> parents;
    QUELMAR_RETURN_IF_ERROR(Read([&](Conn& c) -> Status {
      QUELMAR_RETURN_IF_ERROR(c.Query("SELECT id FROM parents ORDER BY id", {}, [&](const Row& row) {
        parents.push_back({row.Int(0), {}});
        return Status::OK();
      }));
      ById<Parent> by_id(parents, [](const Parent& p) { return p.ID; });
      // QueryByIds puts the ids in place of {ids}. The parent's id is selected first so that each
      // row can find its parent, and the order by id keeps children in the order they were
      // inserted.
      return QueryByIds(c, "SELECT parent_id, name FROM children WHERE parent_id IN ({ids}) ORDER BY id",
                        by_id.ids(), [&](const Row& row) {
                          by_id.Each(row.Int(0), [&](Parent& p) { p.Children.push_back(row.Text(1)); });
                          return Status::OK();
                        });
    }));
    return parents;
  }
};

TEST_F(SelectOnFile, RepositoryWritesAllOrNothingOnItsOwnOrInTheCallersTransaction) {
  const Family family(*db_);
  EXPECT_TRUE(family.AddParentWithChildren("a", {"a1", "a2"}).ok());
  EXPECT_FALSE(family.AddParentWithChildren("b", {"b1", ""}).ok());  // nothing of b stays

  // Bound to a transaction: a failed write leaves none of its rows, the
  // caller's other writes stay and commit with it.
  ASSERT_TRUE(db_->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
                   const Family bound = family.WithTx(tx);
                   // The failure is checked but not returned, so the transaction goes on and its
                   // outcome rests on the next write.
                   EXPECT_FALSE(bound.AddParentWithChildren("c", {"c1", ""}).ok());
                   return bound.AddParentWithChildren("d", {"d1"});
                 }).ok());

  auto parents = family.Load();
  ASSERT_TRUE(parents.ok());
  // Parents a and d are left: b was undone on its own connection, c inside the caller's
  // transaction.
  ASSERT_EQ(parents->size(), 2u);
  EXPECT_EQ((*parents)[0].Children, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ((*parents)[1].Children, (std::vector<std::string>{"d1"}));
}

TEST_F(SelectOnFile, RelatedRowsOfALongPageLoadInChunks) {
  const Family family(*db_);
  // The parents share one name while each child's name carries its number, so a child given to the
  // wrong parent would show.
  for (int i = 0; i < 450; ++i) ASSERT_TRUE(family.AddParentWithChildren("p", {"x" + std::to_string(i)}).ok());
  auto parents = family.Load();
  ASSERT_TRUE(parents.ok());
  ASSERT_EQ(parents->size(), 450u);
  for (size_t i = 0; i < parents->size(); ++i) {
    EXPECT_EQ((*parents)[i].Children, std::vector<std::string>{"x" + std::to_string(i)});
  }
}

// A page of the three stamps (ids 1 to 3) under each limit rule.
constexpr char kRows[] = "SELECT id FROM stamps ORDER BY id";
class Stamps : public Repository<Stamps> {
 public:
  using Repository::Repository;
  // The last callback records in `after` that it ran and on what kind of connection, so an
  // untouched `after` means the page ended before it.
  Status Page(PageQuery q, std::vector<int64_t>& ids, int64_t& total, std::string& after) const {
    return ReadPage(q, ids, total, [](const Row& row) { return row.Int(0); },
                    [&](Conn& c) {
                      // The related rows run on the page's own connection.
                      after = c.InTransaction() ? "in transaction" : "same connection";
                      return Status::OK();
                    });
  }
};

TEST_F(SelectOnFile, APageTakesItsLimitByTheListsRule) {
  struct Case {
    // The rule decides when a limit is left out: kNever passes it on as given, kAtZeroOrLess drops
    // a limit of 0 or below, and kUnlessEither drops it when limit and offset are both 0. Under
    // kNever, a limit of -1 with offset 1 gives 2 and 3, because SQLite takes a negative limit as
    // no limit.
    NoLimit rule;
    int64_t limit, offset;
    std::vector<int64_t> ids;
  } cases[] = {
      {NoLimit::kNever, 2, 1, {2, 3}},
      {NoLimit::kNever, 0, 0, {}},  // a limit of 0 reads no row
      {NoLimit::kNever, -1, 1, {2, 3}},
      {NoLimit::kAtZeroOrLess, 0, 0, {1, 2, 3}},
      {NoLimit::kAtZeroOrLess, -5, -2, {1, 2, 3}},
      {NoLimit::kAtZeroOrLess, 1, 2, {3}},
      {NoLimit::kUnlessEither, 0, 0, {1, 2, 3}},
      {NoLimit::kUnlessEither, 0, 1, {}},  // an offset alone brings a limit of 0 with it
      {NoLimit::kUnlessEither, 5, 0, {1, 2, 3}},
  };
  const Stamps stamps(*db_);
  for (const Case& k : cases) {
    std::vector<int64_t> ids;
    // Starts at a value no count can give, so the 3 below must come from the page.
    int64_t total = -1;
    std::string after;
    Status st = stamps.Page({.count = "SELECT COUNT(*) FROM stamps", .rows = kRows, .params = {}, .limit = k.limit,
                             .offset = k.offset, .no_limit = k.rule},
                            ids, total, after);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(ids, k.ids) << int(k.rule) << " " << k.limit << " " << k.offset;
    // The total counts the whole list whatever the limit and offset, even where no row is read.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(after, "same connection");
  }
}

TEST_F(SelectOnFile, APagesFailuresKeepTheirContexts) {
  const Stamps stamps(*db_);
  std::vector<int64_t> ids;
  int64_t total = 0;
  std::string after;
  PageQuery missing{.count = "SELECT COUNT(*) FROM nowhere", .rows = kRows};
  missing.count_error = "failed to count stamps";
  Status count = stamps.Page(missing, ids, total, after);
  // A result of 0 from rfind with position 0 means the message starts with this text: the page's
  // own context, then SQLite's error.
  EXPECT_EQ(count.message().rfind("failed to count stamps: no such table: nowhere", 0), 0u) << count.message();
  // A failed count ends the page before the related rows are read.
  EXPECT_TRUE(after.empty());
  // A list whose count may fail still answers its rows, with a total of 0.
  missing.limit = 1;
  missing.count_may_fail = true;
  Status lenient = stamps.Page(missing, ids, total, after);
  ASSERT_TRUE(lenient.ok()) << lenient.message();
  EXPECT_EQ(ids, std::vector<int64_t>{1});
  EXPECT_EQ(total, 0);
  // Bound to a transaction, the page reads on it.
  ASSERT_TRUE(db_->WithTransaction(TxMode::kRead, [&](Conn& tx) {
                   // The list still holds the 1 from the page before.
                   ids.clear();
                   return stamps.WithTx(tx).Page({.count = "SELECT COUNT(*) FROM stamps", .rows = kRows}, ids, total,
                                                 after);
                 }).ok());
  EXPECT_EQ(after, "in transaction");
}

TEST_F(SelectOnFile, ACountsRowCarriesTheSumsOfThePage) {
  const Stamps stamps(*db_);
  std::vector<int64_t> ids;
  int64_t total = 0;
  std::string after;
  int64_t id_sum = -1;
  // The same parameters are bound to both statements. With id > 1 the count's row covers stamps 2
  // and 3, so the total is 2 and the sum 5, although the limit lets only stamp 2 onto the page.
  // COALESCE is needed because SUM over no rows is NULL.
  PageQuery q{.count = "SELECT COUNT(*), COALESCE(SUM(id), 0) FROM stamps WHERE id > ?",
              .rows = "SELECT id FROM stamps WHERE id > ? ORDER BY id", .params = {1}, .limit = 1};
  // Receives the count's row, where column 0 is the total and the sums follow from column 1.
  q.totals = [&](const Row& row) { id_sum = row.Int(1); };
  ASSERT_TRUE(stamps.Page(q, ids, total, after).ok());
  EXPECT_EQ(total, 2);
  EXPECT_EQ(id_sum, 5);
  EXPECT_EQ(ids, std::vector<int64_t>{2});
  // No stamp has an id above 9, yet an aggregate still returns one row, so the callback runs and
  // replaces the earlier 5 with 0.
  q.params = {9};
  ASSERT_TRUE(stamps.Page(q, ids, total, after).ok());
  EXPECT_EQ(total, 0);
  EXPECT_EQ(id_sum, 0);
}

}  // namespace
}  // namespace quelmar::db
