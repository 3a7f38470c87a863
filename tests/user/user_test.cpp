// The user routes behind a real listener: login, list, create, update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/user/service.h"
#include "tests/user/access_server.h"

namespace quelmar::user {
namespace {

using nlohmann::json;
using quelmar::testing::AccessServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sends real HTTP requests to the user routes and compares the status, the exact body text and the
// rows left in the database. UserRoutesTest sends its changes as the administrator through small
// helpers, while GrantRulesTest starts a server per case and acts as users with few grants.
// TraceOf and Everything read the tables past the routes, so a test can show that a success wrote
// user, grants and settings together and that a refusal changed nothing. The expected ids rely on
// the administrator being user 1 in a fresh database, so the order in which a test creates users
// matters.
constexpr char kDefaultSettings[] =
    R"({"hourly_rate":0,"allow_overtime":false,"max_daily_hours":0,"max_daily_over_time_hours":0,)"
    R"("weekly_off_days":[],"double_salary_deduction_days":[]})";

// Everything stored about a user name: its row, grants and settings.
std::vector<std::string> TraceOf(AccessServer& server, const std::string& name) {
  // Query gives one string per row with the columns joined by "|" and NULL for a null, e.g.
  // "user|2|Clerk One". The literal first column keeps the three kinds of row apart in the joined
  // list.
  auto rows = server.Query("SELECT 'user', id, full_name FROM users WHERE username = ?", {name});
  // Grants are keyed by the user's name in v0, not by id, so this finds them even when no users
  // row of that name exists. That is how a failed create or a rename that left grants behind would
  // show. The sort makes the result independent of the order of insertion.
  for (auto& row : server.Query("SELECT 'grant', v1, v2 FROM casbin_rule WHERE v0 = ? ORDER BY v1, v2", {name})) {
    rows.push_back(row);
  }
  // Settings hang on the user's id and are reached through the users row. After a rename they
  // therefore appear under the new name without having been touched.
  for (auto& row : server.Query("SELECT 'settings', s.hourly_rate, s.attendance_machine_user_id FROM "
                                "user_settings s JOIN users u ON u.id = s.user_id WHERE u.username = ?",
                                {name})) {
    rows.push_back(row);
  }
  return rows;
}

// googletest builds a new fixture for every test, so each one has its own server and database and
// the first user it creates gets id 2. Post, Put and List carry the administrator's token; Login
// sends none.
class UserRoutesTest : public ::testing::Test {
 protected:
  // AdminHeaders makes a fresh one-hour token for user 1 at each call, without a login, so this
  // works whatever password the administrator has. Being the administrator also lifts the rule
  // that one can give only the grants one holds, so tests can give any pairs.
  testing::HttpResponse Post(const std::string& target, const std::string& body) {
    return server_.client().Post(target, body, server_.AdminHeaders());
  }
  testing::HttpResponse Put(const std::string& target, const std::string& body) {
    return server_.client().Put(target, body, server_.AdminHeaders());
  }
  // The query is appended as it stands: it has to bring its own "?" and be percent-encoded by the
  // caller.
  testing::HttpResponse List(const std::string& query = "") {
    return server_.client().Get("/user" + query, server_.AdminHeaders());
  }
  testing::HttpResponse Login(const std::string& name, const std::string& password) {
    return server_.client().Post("/user/login", json{{"username", name}, {"password", password}}.dump());
  }
  // Creates a user and returns its id.
  int64_t Create(const std::string& name, const std::string& full_name, const std::string& password,
                 const std::string& permissions = "{}", const std::string& settings = "") {
    // The closing brace is taken off so that permissions and settings can be spliced in as raw
    // JSON text, which lets a test choose their exact form. Empty settings leave the member out
    // altogether, which is not the same request as settings of "{}".
    std::string body = json{{"username", name}, {"full_name", full_name}, {"password", password}}.dump();
    body.pop_back();
    body += R"(,"permissions":)" + permissions + (settings.empty() ? "" : R"(,"user_settings":)" + settings) + "}";
    auto r = Post("/user", body);
    // ASSERT macros work only in functions returning void, so a refused create is recorded here
    // and the test goes on. An error object has no "id" and then yields 0.
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body, nullptr, false).value("id", int64_t{0});
  }
  std::vector<std::string> Trace(const std::string& name) { return TraceOf(server_, name); }
  // Looks only at the lines logged so far, so it belongs at the end of a test. Besides the given
  // passwords it looks for "$2a$", the start of a bcrypt hash, so a logged hash fails the test
  // too.
  void ExpectNoSecretsLogged(const std::vector<std::string>& secrets) {
    for (const auto& line : server_.LogLines()) {
      for (const auto& secret : secrets) EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
      EXPECT_THAT(line, ::testing::Not(HasSubstr("$2a$")));
    }
  }

  AccessServer server_;
};

// ---------------------------------------------------------------------------
// Login

TEST_F(UserRoutesTest, LoginAnswersTheUserItsGrantsAndA720HourToken) {
  Create("clerk", "Clerk One", "s3cret-pw", R"({"product":["update","create"]})");
  auto r = Login("clerk", "s3cret-pw");
  ASSERT_EQ(r.status, 201) << r.body;
  auto body = json::parse(r.body);
  EXPECT_EQ(body["id"], 2);
  EXPECT_EQ(body["user"], "clerk");
  // JSON arrays compare in order, so this also pins the sorting of actions: granted as update,
  // create and answered as create, update.
  EXPECT_EQ(body["permissions"], json::parse(R"({"product":["create","update"]})"));
  EXPECT_THAT(r.body, HasSubstr(R"({"id":2,"user":"clerk","token":")"));  // member order

  // A token is three parts joined by dots, and the middle one holds the claims. The first find
  // drops the header, the second cuts off the signature. The parsed object iterates its keys in
  // sorted order, so the names compare the same however the token orders them.
  const std::string token = body["token"];
  auto parts = token.substr(token.find('.') + 1);
  auto claims = json::parse(*auth::Base64UrlDecode(parts.substr(0, parts.find('.'))));
  std::vector<std::string> names;
  for (auto& [k, v] : claims.items()) names.push_back(k);
  EXPECT_THAT(names, ElementsAre("exp", "id", "sub"));
  EXPECT_EQ(claims["sub"], "clerk");
  EXPECT_EQ(claims["id"], 2);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // 720 hours are 2,592,000 seconds. The clock is read here after the token was issued, so the
  // expiry is compared with two minutes of slack.
  EXPECT_NEAR(claims["exp"].get<double>(), double((now + std::chrono::hours(720)).count()), 120.0);
  auto verified = server_.tokens().VerifyAndParse(token);
  ASSERT_TRUE(verified.ok());

  // The token opens the routes its grants cover, and only those.
  httpkit::Headers bearer{{"Authorization", "Bearer " + token}};
  // The clerk holds only product pairs and listing users needs user:read. A missing grant answers
  // 401 here, not 403.
  EXPECT_EQ(server_.client().Get("/user", bearer).status, 401);
  ExpectNoSecretsLogged({"s3cret-pw"});
}

TEST_F(UserRoutesTest, LoginRefusals) {
  Create("clerk", "Clerk One", "s3cret-pw");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  // The body is checked before the user is looked up, so a missing password answers 400 even for a
  // stored name. An empty name passes that check and is then not found, which leaves two spaces in
  // the message. Names match by exact letter case. The x in the raw string delimiter is needed
  // because that answer contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  const Case cases[] = {
      {"wrong password", R"({"username":"clerk","password":"nope"})", 401,
       R"({"message":["invalid password for user clerk"],"status_code":401})"},
      {"other letter case", R"({"username":"Clerk","password":"s3cret-pw"})", 404,
       R"({"message":["user Clerk not found"],"status_code":404})"},
      {"empty name", R"({"username":"","password":"s3cret-pw"})", 404,
       R"({"message":["user  not found"],"status_code":404})"},
      {"no password", R"({"username":"clerk"})", 400,
       R"x({"message":["password is required, (root)"],"status_code":400})x"},
      {"not json", "{", 400, R"({"message":["not valid json content"],"status_code":400})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server_.client().Post("/user/login", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  // The login path exists for POST only, so another method answers 405 and not 404.
  EXPECT_EQ(server_.client().Get("/user/login").status, 405);
  ExpectNoSecretsLogged({"s3cret-pw"});
}

TEST_F(UserRoutesTest, AdminLoginListsTheWholeCatalogueAndAUserWithoutGrantsNone) {
  // Written straight to the table, so the test does not depend on the password the migrations gave
  // the administrator.
  server_.SetPassword(1, "admin-pw");
  auto r = Login("admin", "admin-pw");
  ASSERT_EQ(r.status, 201) << r.body;
  auto permissions = json::parse(r.body)["permissions"];
  std::vector<std::string> pairs;
  // Resources iterate in sorted key order but actions keep the order of the answer. The comparison
  // with the sorted query below therefore also requires the actions to come sorted.
  for (auto& [resource, actions] : permissions.items()) {
    for (auto& action : actions) pairs.push_back(resource + ":" + action.get<std::string>());
  }
  std::vector<std::string> catalogue;
  for (auto& row : server_.Query("SELECT resource || ':' || permission_type FROM permissions "
                                 "ORDER BY resource, permission_type")) {
    catalogue.push_back(row);
  }
  // A migration that adds or removes a permission has to change this count. It also keeps the
  // comparison below from passing on two empty lists.
  EXPECT_EQ(catalogue.size(), 38u);
  EXPECT_EQ(pairs, catalogue);

  Create("plain", "No Grants", "pw-plain");
  r = Login("plain", "pw-plain");
  ASSERT_EQ(r.status, 201);
  // Without grants the member is an empty object, neither null nor left out.
  EXPECT_THAT(r.body, HasSubstr(R"("permissions":{}})"));
}

// ---------------------------------------------------------------------------
// List

TEST_F(UserRoutesTest, ListFiltersPagesAndShowsPaySettings) {
  Create("clerk", "Clerk One", "pw-clerk", R"({"product":["read"]})");      // 2
  Create("axb", "Axe Bee", "pw-axb", "{}",                                   // 3
         R"({"hourly_rate":12.5,"overtime_rate":20,"allow_overtime":true,"max_daily_hours":8,)"
         R"("max_daily_over_time_hours":2,"attendance_machine_user_id":41,"monthly_salary":3000.25,)"
         R"("weekly_off_days":["Friday","Saturday"],"double_salary_deduction_days":["Monday"]})");
  Create("a_b", "Under Score", "pw-a_b");                                    // 4
  // One row per way to get the active flag wrong. User 2 has two active sessions today and must
  // still be listed once; user 3 has an active one, but from yesterday; user 4 has one today, but
  // completed. Only user 2 counts as active.
  server_.ExecElsewhere(std::string("INSERT INTO attendance_sessions (user_id, work_date, entry_time, status) VALUES "
                                    "(2, '") + AccessServer::kToday + "', '2025-03-14 09:00:00', 'active'), "
                        "(2, '" + AccessServer::kToday + "', '2025-03-14 13:00:00', 'active'), "
                        "(3, '" + AccessServer::kYesterday + "', '2025-03-13 09:00:00', 'active'), "
                        "(4, '" + AccessServer::kToday + "', '2025-03-14 08:00:00', 'completed')");

  // Returns the ids in the order listed, then the negated total. The total counts all matches, not
  // the page: the second page of two gives 2, 1, -4. When nothing matches, "users" is null, hence
  // the check for an array.
  auto ids = [&](const std::string& query) {
    auto r = List(query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    auto body = json::parse(r.body, nullptr, false);
    std::vector<int64_t> out;
    if (body.is_object() && body["users"].is_array()) {
      for (auto& u : body["users"]) out.push_back(u["id"]);
    }
    out.push_back(-body["meta"]["total"].get<int64_t>());  // the total last, negated to stand apart
    return out;
  };
  // The highest id comes first. An id filter of zero or below counts as no filter, while text that
  // is not a number is refused further down.
  EXPECT_THAT(ids(""), ElementsAre(4, 3, 2, 1, -4));
  EXPECT_THAT(ids("?filter[id]=0"), ElementsAre(4, 3, 2, 1, -4));
  EXPECT_THAT(ids("?filter[id]=-3"), ElementsAre(4, 3, 2, 1, -4));
  EXPECT_THAT(ids("?filter[id]=3"), ElementsAre(3, -1));
  // Text filters are trimmed before they are compared: the encoded spaces around clerk do not
  // count.
  EXPECT_THAT(ids("?filter[username]=%20clerk%20"), ElementsAre(2, -1));
  EXPECT_THAT(ids("?filter[full_name]=Axe%20Bee"), ElementsAre(3, -1));
  EXPECT_THAT(ids("?filter[search]=a_b"), ElementsAre(4, 3, -2));  // "_" is a wildcard
  // The encoded "%" reaches the search as a wildcard and matches everyone. The next two lines show
  // that the search ignores letter case and looks in both the username and the full name.
  EXPECT_THAT(ids("?filter[search]=%25"), ElementsAre(4, 3, 2, 1, -4));
  EXPECT_THAT(ids("?filter[search]=CLERK"), ElementsAre(2, -1));
  EXPECT_THAT(ids("?filter[search]=bee"), ElementsAre(3, -1));
  // The flag is trimmed and read without regard to case, and "1" and "0" work as well. "0" selects
  // the users without an active session, and an unknown word such as "yes" drops the filter
  // instead of being refused.
  EXPECT_THAT(ids("?filter[has_active_session]=%20TRUE"), ElementsAre(2, -1));
  EXPECT_THAT(ids("?filter[has_active_session]=1"), ElementsAre(2, -1));
  EXPECT_THAT(ids("?filter[has_active_session]=0"), ElementsAre(4, 3, 1, -3));
  EXPECT_THAT(ids("?filter[has_active_session]=yes"), ElementsAre(4, 3, 2, 1, -4));
  // With ids 4, 3, 2, 1, pages of two put 2 and 1 on the second page, and pages of three leave
  // only 1 there.
  EXPECT_THAT(ids("?page[limit]=2&page[number]=2"), ElementsAre(2, 1, -4));
  EXPECT_THAT(ids("?page[limit]=3&page[number]=2"), ElementsAre(1, -4));

  EXPECT_EQ(List("?filter[username]=nobody").body, "{\"users\":null,\"meta\":{\"total\":0}}\n");
  // The whole body is compared as text, so member order and the final newline count. Settings
  // never given show as zero, false or an empty list, but overtime_rate,
  // attendance_machine_user_id and monthly_salary are left out until they have a value, as the
  // next check shows.
  EXPECT_EQ(List("?filter[id]=2").body,
            std::string(R"({"users":[{"id":2,"username":"clerk","full_name":"Clerk One",)") +
                R"("permissions":{"product":["read"]},"user_settings":)" + kDefaultSettings +
                R"(,"has_active_session":true}],"meta":{"total":1}})" + "\n");
  EXPECT_EQ(List("?filter[id]=3").body,
            R"({"users":[{"id":3,"username":"axb","full_name":"Axe Bee","permissions":{},"user_settings":)"
            R"({"hourly_rate":12.5,"overtime_rate":20,"allow_overtime":true,"max_daily_hours":8,)"
            R"("max_daily_over_time_hours":2,"attendance_machine_user_id":41,"monthly_salary":3000.25,)"
            R"("weekly_off_days":["Friday","Saturday"],"double_salary_deduction_days":["Monday"]},)"
            R"("has_active_session":false}],"meta":{"total":1}})"
            "\n");
  // The seeded administrator has no settings row: it lists the defaults.
  EXPECT_THAT(List("?filter[id]=1").body, HasSubstr(std::string(R"("user_settings":)") + kDefaultSettings));
  // Day lists are kept as JSON text in a single column.
  EXPECT_EQ(server_.Query("SELECT weekly_off_days FROM user_settings WHERE user_id = 3"),
            std::vector<std::string>{R"(["Friday","Saturday"])"});

  struct Refusal {
    std::string query;
    std::string body;
  };
  // Unlike the text filters, a number is not trimmed: "%2012" decodes to a space and 12 and is
  // refused, with the space kept in the message.
  const Refusal refusals[] = {
      {"?filter[id]=12abc", R"({"message":["id 12abc is not valid"],"status_code":400})"},
      {"?filter[id]=%2012", R"({"message":["id  12 is not valid"],"status_code":400})"},
      {"?page[limit]=abc", R"({"message":["limit abc is not valid"],"status_code":400})"},
  };
  for (const auto& c : refusals) {
    auto r = server_.client().Get("/user" + c.query);  // decoded before any token check
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(UserRoutesTest, StoredDayListsThatAreNotTextArraysListEmpty) {
  Create("clerk", "Clerk One", "pw-clerk");
  // The empty string is not JSON at all, and [1,2] is valid JSON but holds numbers. Either way the
  // list must still answer, with an empty array in place of the stored value.
  server_.ExecElsewhere("UPDATE user_settings SET weekly_off_days = '', double_salary_deduction_days = '[1,2]'");
  EXPECT_THAT(List("?filter[id]=2").body,
              HasSubstr(R"("weekly_off_days":[],"double_salary_deduction_days":[]})"));
}

// ---------------------------------------------------------------------------
// Create and update

TEST_F(UserRoutesTest, CreateWritesUserGrantsAndSettingsTogether) {
  int64_t id = Create("clerk", "Clerk One", "pw-clerk", R"({"product":["read","update"],"order":["create"]})",
                      R"({"hourly_rate":10,"weekly_off_days":["Sunday"]})");
  EXPECT_EQ(id, 2);
  // The grants come back sorted by resource and action, so order precedes product although the
  // request named product first. The clock number was not given and is stored as NULL.
  EXPECT_THAT(Trace("clerk"), ElementsAre("user|2|Clerk One", "grant|order|create", "grant|product|read",
                                          "grant|product|update", "settings|10|NULL"));
  EXPECT_EQ(server_.Query("SELECT created_at, updated_at FROM users WHERE id = 2"),
            std::vector<std::string>{"NULL|NULL"});
  auto hash = server_.Query("SELECT password FROM users WHERE id = 2");
  ASSERT_EQ(hash.size(), 1u);
  // The first seven characters name the bcrypt variant and a cost of 10. The rest depends on a
  // random salt, so the hash is checked with CheckPassword and not against a fixed text.
  EXPECT_EQ(hash[0].substr(0, 7), "$2a$10$");
  EXPECT_TRUE(auth::CheckPassword(hash[0], "pw-clerk"));
}

TEST_F(UserRoutesTest, FailingCreateLeavesNoTrace) {
  // The clock number 41 is now taken, which the first case below runs into.
  Create("holder", "Holds 41", "pw-holder", "{}", R"({"attendance_machine_user_id":41})");
  const std::string pw72(72, 'p');
  const std::string pw73(73, 'q');
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;  // empty: the fixed server-error object
  };
  const std::string server_error =
      R"({"message":"something went wrong while processing request","status_code":500})";
  // Clashes with stored rows and a password over bcrypt's 72 bytes answer the fixed 500 object;
  // bodies of the wrong form answer 400 with a message. The taken clock number is the telling
  // case: name, password and grants are all fine and only the settings collide, so a create that
  // did not undo its earlier writes would leave a user or a grant behind.
  const Case cases[] = {
      {"taken clock number",
       R"({"username":"clerk","full_name":"C","password":"pw","permissions":{"product":["read"]},)"
       R"("user_settings":{"attendance_machine_user_id":41}})",
       500, server_error},
      {"password of 73 bytes",
       R"({"username":"clerk","full_name":"C","password":")" + pw73 + R"(","permissions":{"product":["read"]}})",
       500, server_error},
      {"taken name", R"({"username":"holder","full_name":"C","password":"pw","permissions":{"order":["read"]}})",
       500, server_error},
      {"unknown action", R"({"username":"clerk","full_name":"C","password":"pw","permissions":{"product":["write"]}})",
       400,
       R"({"message":["permissions.product.0 must be one of the following: \"create\", \"read\", \"update\", \"delete\", permissions.product.0"],"status_code":400})"},
      {"one-character password", R"({"username":"clerk","full_name":"C","password":"p","permissions":{}})", 400,
       R"({"message":["String length must be greater than or equal to 2, password"],"status_code":400})"},
      {"settings of the wrong shape",
       R"({"username":"clerk","full_name":"C","password":"pw","permissions":{},"user_settings":"x"})", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Post("/user", c.body);
    EXPECT_EQ(r.status, c.status);
    // An empty answer leaves the body unchecked. The one case that has it is sent again after the
    // loop, where only the fixed start of its message is compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_THAT(Trace("clerk"), IsEmpty());
  }
  EXPECT_THAT(Post("/user", R"({"username":"clerk","full_name":"C","password":"pw","permissions":{},)"
                            R"("user_settings":"x"})")
                  .body,
              HasSubstr(R"({"message":["failed to decode request: )"));
  // The taken-name case asked for order:read under the name holder. Grants go by name, so one that
  // was kept would show here and not in the checks for clerk.
  EXPECT_THAT(Trace("holder"), ElementsAre("user|2|Holds 41", "settings|0|41"));
  EXPECT_EQ(server_.Query("SELECT count(*) FROM users"), std::vector<std::string>{"2"});

  // 72 bytes is the most bcrypt reads: accepted and checked whole.
  Create("long", "Long Password", pw72);
  EXPECT_EQ(Login("long", pw72).status, 201);
  EXPECT_EQ(Login("long", pw72.substr(0, 71)).status, 401);
  ExpectNoSecretsLogged({pw72, pw73});
}

TEST_F(UserRoutesTest, UpdateReplacesGrantsAndFollowsRenames) {
  Create("clerk", "Clerk One", "pw-clerk", R"({"product":["read","update"]})",
         R"({"hourly_rate":10,"attendance_machine_user_id":7})");
  // The action "anything" is stored as given, whereas the create test sees "write" refused for
  // product.
  auto r = Put("/user/2", R"({"username":"cashier","full_name":"Cash Ier","password":"pw-new",)"
                          R"("permissions":{"order":["read"],"sales":["anything"]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":2}\n");
  // Since grants are stored by name, a rename has to clear those of the old name and write the new
  // ones under the new name. Grants left behind would pass to the next user given the name clerk.
  EXPECT_THAT(Trace("clerk"), IsEmpty());
  // Pay settings stay when the update does not carry them.
  EXPECT_THAT(Trace("cashier"),
              ElementsAre("user|2|Cash Ier", "grant|order|read", "grant|sales|anything", "settings|10|7"));
  r = Login("cashier", "pw-new");
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(json::parse(r.body)["permissions"], json::parse(R"({"order":["read"],"sales":["anything"]})"));

  // Empty settings reset every field; empty permissions remove every grant;
  // no password keeps the old one; no username keeps the name.
  r = Put("/user/2", R"({"full_name":"Cash Two","permissions":{},"user_settings":{}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(Trace("cashier"), ElementsAre("user|2|Cash Two", "settings|0|NULL"));
  EXPECT_EQ(Login("cashier", "pw-new").status, 201);
  // The reset must reuse the user's settings row; a second row would go unnoticed in the listing
  // check alone.
  EXPECT_EQ(server_.Query("SELECT count(*) FROM user_settings WHERE user_id = 2"), std::vector<std::string>{"1"});
  EXPECT_THAT(List("?filter[id]=2").body, HasSubstr(std::string(R"("user_settings":)") + kDefaultSettings));

  // A stale grant under the new name goes too.
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'teller', 'expense', 'delete', '', '', '')");
  // The grant exists before any user is called teller. If the rename cleared only the old name,
  // the renamed user would gain expense:delete without anyone giving it.
  ASSERT_EQ(Put("/user/2", R"({"username":"teller","full_name":"T","permissions":{"order":["read"]}})").status, 200);
  EXPECT_THAT(Trace("teller"), ElementsAre("user|2|T", "grant|order|read", "settings|0|NULL"));
}

TEST_F(UserRoutesTest, FailingUpdateLeavesNoTrace) {
  Create("clerk", "Clerk One", "pw-clerk", R"({"product":["read"]})", R"({"hourly_rate":10})");
  Create("holder", "Holder", "pw-holder", "{}", R"({"attendance_machine_user_id":41})");
  // The user exists already, so each refusal is compared with this snapshot and not with an empty
  // trace.
  const auto before = Trace("clerk");
  const std::string pw73(73, 'z');
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string server_error =
      R"({"message":"something went wrong while processing request","status_code":500})";
  // The body is checked before the id in the path: with both wrong, the answer is about full_name.
  // A name that is a number and an id that no user has both end in the fixed 500 object. In the
  // two cases of a taken value the grants sent are acceptable, so only undoing the whole update
  // keeps product:read in place.
  const Case cases[] = {
      {"taken name", "/user/2", R"({"username":"holder","full_name":"New","permissions":{"order":["read"]}})", 500,
       server_error},
      {"taken clock number", "/user/2",
       R"({"full_name":"New","permissions":{"order":["read"]},"user_settings":{"attendance_machine_user_id":41}})",
       500, server_error},
      {"password of 73 bytes", "/user/2",
       R"({"full_name":"New","password":")" + pw73 + R"(","permissions":{"order":["read"]}})", 500, server_error},
      {"missing user", "/user/999", R"({"full_name":"New","permissions":{}})", 500, server_error},
      {"name not a text", "/user/2", R"({"username":5,"full_name":"New","permissions":{}})", 500, server_error},
      {"id abc", "/user/abc", R"({"full_name":"New","permissions":{}})", 400,
       R"({"message":["id abc is not valid"],"status_code":400})"},
      {"schema before id", "/user/abc", R"({"permissions":{}})", 400,
       R"x({"message":["full_name is required, (root)"],"status_code":400})x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Put(c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(Trace("clerk"), before);
  }
  // The trace does not contain the password, so this login shows that the old one still holds
  // after the refused updates.
  EXPECT_EQ(Login("clerk", "pw-clerk").status, 201);
  ExpectNoSecretsLogged({pw73, "pw-clerk"});
}

TEST_F(UserRoutesTest, ATokenEndsWithARenameButNotWithNewGrantsOrPassword) {
  Create("clerk", "Clerk One", "pw-clerk", R"({"user":["read"]})");
  auto login = Login("clerk", "pw-clerk");
  ASSERT_EQ(login.status, 201);
  const httpkit::Headers old_token{{"Authorization", "Bearer " + json::parse(login.body)["token"].get<std::string>()}};
  const std::string invalid = R"({"message":"invalid token","status_code":401})";
  EXPECT_EQ(server_.client().Get("/user", old_token).status, 200);

  // A new password and new grants leave the token as it was; the grants
  // are read at every check.
  ASSERT_EQ(Put("/user/2", R"({"full_name":"Clerk One","password":"pw-new","permissions":{"user":["read","update"]}})")
                .status,
            200);
  EXPECT_EQ(server_.client().Get("/user", old_token).status, 200);

  // Renamed, then the old name given to a new user with the same grants:
  // the token of the old name is refused; the renamed user logs in anew.
  ASSERT_EQ(Put("/user/2", R"({"username":"cashier","full_name":"Cash","permissions":{"user":["read"]}})").status,
            200);
  EXPECT_EQ(server_.client().Get("/user", old_token).body, invalid);
  Create("clerk", "Clerk Two", "pw-clerk2", R"({"user":["read","create"]})");
  // The token says id 2 and name clerk. User 2 is now cashier and the new clerk is user 3, so no
  // single row matches both; looking at the name alone would accept the token.
  EXPECT_EQ(server_.client().Get("/user", old_token).body, invalid);
  // The new clerk holds user:create, so a token taken for the new user would create a user here.
  // It must fail as invalid before any grant is looked at.
  EXPECT_EQ(server_.client()
                .Post("/user", R"({"username":"x","full_name":"x","password":"xx","permissions":{}})", old_token)
                .body,
            invalid);
  // The rename carried no password, so the one set before it still logs the user in.
  login = Login("cashier", "pw-new");
  ASSERT_EQ(login.status, 201);
  const httpkit::Headers cashier{{"Authorization", "Bearer " + json::parse(login.body)["token"].get<std::string>()}};
  EXPECT_EQ(server_.client().Get("/user", cashier).status, 200);
}

TEST_F(UserRoutesTest, GuardsTheirPairs) {
  // The grant is written on another connection after the server has started and must count at
  // once. BearerFor then adds the reader's own row, without which its token would not hold.
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'reader', 'user', 'read', '', '', '')");
  const httpkit::Headers reader{{"Authorization", server_.BearerFor(5, "reader")}};
  const std::string denied =
      R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})";
  EXPECT_EQ(server_.client().Get("/user", reader).status, 200);
  auto r = server_.client().Post("/user", R"({"username":"x","full_name":"x","password":"xx","permissions":{}})",
                                 reader);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, denied);
  // The missing pair user:update is found first, so the target being the administrator's row does
  // not turn this into the 403 of the grant rules.
  r = server_.client().Put("/user/1", R"({"full_name":"x","permissions":{}})", reader);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, denied);
  // Neither path has a DELETE route, so even the administrator gets 405.
  EXPECT_EQ(server_.client().Delete("/user/1", "", server_.AdminHeaders()).status, 405);
  EXPECT_EQ(server_.client().Delete("/user", "", server_.AdminHeaders()).status, 405);
}

// ---------------------------------------------------------------------------
// Who may give what: grants only by those who hold them, and the
// administrator's row and name kept for the administrator.

// Every stored row of the access tables: users (with the password hash),
// grants and pay settings.
std::vector<std::string> Everything(AccessServer& server) {
  // Takes every user and includes the password hash, so a refused request that changed someone
  // else's row or only a password is noticed. The sort by id keeps two snapshots comparable.
  auto rows = server.Query("SELECT id, username, full_name, password FROM users ORDER BY id");
  for (auto& row : server.Query("SELECT ptype, v0, v1, v2 FROM casbin_rule ORDER BY id")) rows.push_back(row);
  for (auto& row : server.Query("SELECT user_id, hourly_rate FROM user_settings ORDER BY id")) rows.push_back(row);
  return rows;
}

TEST(GrantRulesTest, ChangesOfUsersAndGrantsByWhoMakesThem) {
  // bcrypt is slow by design, so one hash serves the three inserted users in all cases.
  static const std::string seed_hash = auth::HashPassword("pw-seed").value();
  struct Case {
    const char* name;
    const char* actor;  // user 2 "updater" holds user:update and product:read;
                        // user 3 "creator" user:create and product:read;
                        // user 4 "victim" order:read
    std::string method, target, body;
    int status;
    std::string answer;
    // After a success: the rows of this name (as Trace lists them), and a
    // password that now logs it in. After a refusal nothing has changed.
    std::string trace_of;
    std::vector<std::string> trace;
    const char* password = nullptr;
  };
  // These refusals put the message in an array, e.g. {"message":["the name admin is
  // reserved"],"status_code":400}, while a missing route pair answers with a plain text message.
  auto refused = [](int status, const std::string& message) {
    return R"({"message":[")" + message + R"("],"status_code":)" + std::to_string(status) + "}";
  };
  const std::string not_held = "you cannot give permissions you do not hold: ";
  const std::string only_admin = "only the administrator can change the administrator";
  const std::string reserved = "the name admin is reserved";
  // The whole list sent is checked, not just what is new: order:read is refused for victim, who
  // already has it, because the updater lacks it. Taking grants away needs none. In the second
  // case the updater lacks order:create and product:delete; order sorts first and is the one
  // named, although it comes last in the body. The administrator may give any pair, but even it
  // can neither drop the name admin nor give it to another user.
  const Case cases[] = {
      // Grant containment.
      {"updater gives itself a pair it lacks", "updater", "PUT", "/user/2",
       R"({"full_name":"Up","permissions":{"product":["read"],"user":["update","delete"]}})", 403,
       refused(403, not_held + "user:delete")},
      {"the first missing pair is named: resources in order, then actions in list order", "updater", "PUT",
       "/user/2", R"({"full_name":"Up","permissions":{"user":["update"],"product":["delete","read"],"order":["create"]}})",
       403, refused(403, not_held + "order:create")},
      {"updater sets on another user a pair that user has but it lacks", "updater", "PUT", "/user/4",
       R"({"full_name":"V","permissions":{"order":["read"]}})", 403, refused(403, not_held + "order:read")},
      {"creator creates a user with a pair it lacks", "creator", "POST", "/user",
       R"({"username":"boss","full_name":"B","password":"pw","permissions":{"product":["read"],"user":["create","delete"]}})",
       403, refused(403, not_held + "user:delete")},
      {"updater gives the pairs it holds", "updater", "PUT", "/user/4",
       R"({"full_name":"Victim","permissions":{"product":["read"],"user":["update"]}})", 200, "{\"id\":4}\n",
       "victim", {"user|4|Victim", "grant|product|read", "grant|user|update"}},
      {"updater takes every grant away", "updater", "PUT", "/user/4", R"({"full_name":"V","permissions":{}})", 200,
       "{\"id\":4}\n", "victim", {"user|4|V"}},
      {"updater gives up one of its own pairs", "updater", "PUT", "/user/2",
       R"({"full_name":"Up","permissions":{"user":["update"]}})", 200, "{\"id\":2}\n", "updater",
       {"user|2|Up", "grant|user|update"}},
      {"creator creates a user with pairs it holds", "creator", "POST", "/user",
       R"({"username":"newbie","full_name":"N","password":"pw-newbie","permissions":{"product":["read"]}})", 201,
       "{\"id\":5}\n", "newbie", {"user|5|N", "grant|product|read", "settings|0|NULL"}, "pw-newbie"},
      {"administrator gives pairs nobody holds", "admin", "PUT", "/user/4",
       R"({"full_name":"V","permissions":{"order":["delete"],"settings":["update"]}})", 200, "{\"id\":4}\n",
       "victim", {"user|4|V", "grant|order|delete", "grant|settings|update"}},
      // The administrator's row.
      {"updater sets the administrator's password", "updater", "PUT", "/user/1",
       R"({"full_name":"Administrator","password":"stolen","permissions":{}})", 403, refused(403, only_admin)},
      {"updater renames the administrator away", "updater", "PUT", "/user/1",
       R"({"username":"admin-away","full_name":"A","permissions":{}})", 403, refused(403, only_admin)},
      {"administrator changes its own row, keeping its name", "admin", "PUT", "/user/1",
       R"({"username":"admin","full_name":"Owner","password":"new-admin-pw","permissions":{}})", 200,
       "{\"id\":1}\n", "admin", {"user|1|Owner"}, "new-admin-pw"},
      // The reserved name.
      {"administrator renames itself", "admin", "PUT", "/user/1",
       R"({"username":"root","full_name":"Root","permissions":{}})", 400, refused(400, reserved)},
      {"updater renames itself to admin", "updater", "PUT", "/user/2",
       R"({"username":"admin","full_name":"Up","permissions":{"user":["update"]}})", 400, refused(400, reserved)},
      {"administrator renames a user to admin", "admin", "PUT", "/user/4",
       R"({"username":"admin","full_name":"V","permissions":{}})", 400, refused(400, reserved)},
      {"creator creates admin", "creator", "POST", "/user",
       R"({"username":"admin","full_name":"A","password":"pw","permissions":{}})", 400, refused(400, reserved)},
      {"administrator creates a second admin", "admin", "POST", "/user",
       R"({"username":"admin","full_name":"A","password":"pw","permissions":{}})", 400, refused(400, reserved)},
      // Renames that stay allowed.
      {"updater renames another user with pairs it holds", "updater", "PUT", "/user/4",
       R"({"username":"teller","full_name":"Teller","permissions":{"product":["read"]}})", 200, "{\"id\":4}\n",
       "teller", {"user|4|Teller", "grant|product|read"}},
      {"administrator renames a user and sets its password", "admin", "PUT", "/user/4",
       R"({"username":"cashier","full_name":"C","password":"pw-cash","permissions":{"order":["read"]}})", 200,
       "{\"id\":4}\n", "cashier", {"user|4|C", "grant|order|read"}, "pw-cash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccessServer server;
    // Inserted past the routes, so these three have no settings row and their traces after an
    // update show none. The user created by POST gets one at once, hence "settings|0|NULL" for
    // newbie.
    server.ExecElsewhere(
        "INSERT INTO users (id, username, password, full_name) VALUES "
        "(2, 'updater', '" + seed_hash + "', 'U'), (3, 'creator', '" + seed_hash + "', 'C'), "
        "(4, 'victim', '" + seed_hash + "', 'V');"
        "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES "
        "('p', 'updater', 'user', 'update', '', '', ''), ('p', 'updater', 'product', 'read', '', '', ''), "
        "('p', 'creator', 'user', 'create', '', '', ''), ('p', 'creator', 'product', 'read', '', '', ''), "
        "('p', 'victim', 'order', 'read', '', '', '')");
    const auto before = Everything(server);
    // Any name other than admin or updater is taken as the creator, so a new actor needs its own
    // id here. The id has to fit the stored name or the token would not hold. As all the actors
    // exist already, BearerFor adds no row and the snapshot above stays valid.
    const int64_t actor_id = std::string(c.actor) == "admin" ? 1 : std::string(c.actor) == "updater" ? 2 : 3;
    const httpkit::Headers headers{{"Authorization", server.BearerFor(actor_id, c.actor)}};

    auto r = server.client().Send(c.method, c.target, c.body, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    // Refusals carry no trace to compare; here the whole of the tables must be as before.
    if (c.status >= 400) {
      EXPECT_EQ(Everything(server), before);
      continue;
    }
    EXPECT_EQ(TraceOf(server, c.trace_of), c.trace);
    if (c.password != nullptr) {
      auto login = server.client().Post("/user/login", json{{"username", c.trace_of}, {"password", c.password}}.dump());
      EXPECT_EQ(login.status, 201) << login.body;
    }
  }
}

TEST(DayListsTest, SerializeAndParse) {
  EXPECT_EQ(serializeWeeklyOffDays({}), "[]");
  EXPECT_EQ(serializeWeeklyOffDays({"Friday", "Saturday"}), R"(["Friday","Saturday"])");
  EXPECT_EQ(serializeWeeklyOffDays({"<&>"}), R"(["\u003c\u0026\u003e"])");
  EXPECT_THAT(ParseDayList(R"(["Friday"])"), ElementsAre("Friday"));
  // Broken JSON, JSON that is not an array and an array holding a number all give an empty list
  // and no error, which the user list relies on for badly stored values.
  for (const char* text : {"", "[]", "{}", "[1]", "Friday", "null"}) EXPECT_THAT(ParseDayList(text), IsEmpty()) << text;
}

}  // namespace
}  // namespace quelmar::user
