// The permission wrapper and /permission behind a real listener.
#include "internal/auth/auth_endpoint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "tests/user/access_server.h"

namespace quelmar::auth {
namespace {

using quelmar::testing::AccessServer;
using quelmar::testing::kTestSecret;

// ToJson writes user_id before user_name, and the tests compare whole bodies as text, so changing
// the order or the key names breaks each expected 200 body of /guarded.
struct WhoAmI {
  int64_t user_id = 0;
  std::string user_name;
  void ToJson(httpkit::JsonWriter& w) const {
    w.BeginObject().Member("user_id", user_id).Member("user_name", user_name).EndObject();
  }
};
struct Query {};

// GET /guarded: refused by its decoder when the query holds fail=1, then
// guarded by ("product", "read"); answers who the wrapper let in.
void AddGuardedRoute(httpkit::Router& router, AccessServer& server) {
  // The wrapper runs its own checks first and calls the lambda only for a caller it lets in. The
  // lambda then reads what the wrapper left in the context, so the answer shows the identity taken
  // from the token.
  auto endpoint = NewAuthEndpoint(
      server.tokens(), server.permissions(),
      [](httpkit::RequestContext& ctx, Query&) -> Result<WhoAmI> {
        // A context without a user id would answer -1. That matches no expected body, so a wrapper
        // that let a caller in without storing the id would be noticed.
        return WhoAmI{httpkit::GetUserID(ctx).value_or(-1), ctx.user_name};
      },
      "product", "read");
  // The decoder runs ahead of the endpoint, and so ahead of the token check. This is what lets
  // fail=1 answer 400 even when no token is sent.
  auto decoder = [](const httpkit::Request& r) -> Result<Query> {
    if (r.QueryValue("fail") == "1") return httpkit::NewClientError("fail is not valid");
    return Query{};
  };
  router.Handle("/guarded", {"GET"}, httpkit::NewServer(endpoint, decoder, httpkit::EncodeJSONResponse, server.logger()));
}

// A token signed with the test secret over any claim text.
std::string SignedToken(const std::string& claims) {
  // The signature covers exactly this text, the two encoded parts with the dot between them. The
  // claims are taken as raw text so that a test can give them types that Generate would not write,
  // such as a string id.
  std::string head = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(claims);
  // EVP_MAX_MD_SIZE fits any digest. HMAC stores the real length in len, 32 bytes for SHA-256, and
  // only that many bytes may be encoded below.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kTestSecret, int(std::strlen(kTestSecret)), reinterpret_cast<const unsigned char*>(head.data()),
       head.size(), mac, &len);
  return head + "." + Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// GoogleTest builds a new fixture object for each test, so each one has its own server. Rows added
// or tables dropped by one test therefore do not carry over to the next.
class AuthEndpointTest : public ::testing::Test {
 protected:
  AccessServer server_{AddGuardedRoute};
};

// Covers the order of refusals: decoder, then token, then claims, then permission. Bodies are
// compared besides the status because three different refusals share the status 401 and differ
// only in their text.
TEST_F(AuthEndpointTest, AnswersEachRefusalWithOneTextInItsOrder) {
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'clerk', 'product', 'read', '', '', '')");
  const std::string clerk = server_.BearerFor(7, "clerk");
  // Unix seconds in the year 2286, kept as text because it is spliced into hand-written claims. It
  // rules out expiry as the reason for a refusal.
  const std::string far = "9999999999";
  // With the clock held at 1 January 2020, a lifetime of 720 hours (30 days) ends on 31 January
  // 2020. The token is signed with the right secret, so its age is what gets it refused.
  FixedClock past(ZonedTime{std::chrono::sys_days(std::chrono::year(2020) / 1 / 1), 0});
  auto expired = TokenManager(kTestSecret, past).Generate({7, "clerk"}, std::chrono::hours(720));
  ASSERT_TRUE(expired.ok());
  // Same user and a lifetime of one hour, so the signing secret is what sets this token apart from
  // an accepted one.
  auto foreign = TokenManager("another secret").Generate({7, "clerk"}, std::chrono::hours(1));
  ASSERT_TRUE(foreign.ok());

  struct Case {
    const char* name;
    std::string target;
    // nullopt sends no Authorization header at all, while an empty string sends the header without
    // a value. Both must give the same answer.
    std::optional<std::string> authorization;
    int status;
    std::string body;
  };
  const std::string invalid = R"({"message":"invalid token","status_code":401})";
  // substr(7) cuts off "Bearer ", which is seven characters long. The bare token is accepted, but
  // "bearer " in lower case is not recognised as a prefix and the request fails. Successful bodies
  // end in a newline and error bodies do not. The decoder's message is a list, while the wrapper's
  // messages are single texts.
  const Case cases[] = {
      {"no header", "/guarded", std::nullopt, 401, invalid},
      {"empty header", "/guarded", "", 401, invalid},
      {"bare Bearer", "/guarded", "Bearer ", 401, invalid},
      {"lower-case prefix", "/guarded", "bearer " + clerk.substr(7), 401, invalid},
      {"garbage", "/guarded", "Bearer abc.def.ghi", 401, invalid},
      {"another secret", "/guarded", "Bearer " + *foreign, 401, invalid},
      {"expired", "/guarded", "Bearer " + *expired, 401, invalid},
      {"id is a text", "/guarded", "Bearer " + SignedToken(R"({"sub":"clerk","id":"7","exp":)" + far + "}"), 401,
       R"({"message":"invalid token claims","status_code":401})"},
      {"sub is a number", "/guarded", "Bearer " + SignedToken(R"({"sub":7,"id":7,"exp":)" + far + "}"), 401,
       R"({"message":"invalid token claims","status_code":401})"},
      {"not granted", "/guarded", server_.BearerFor(8, "cashier"), 401,
       R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})"},
      {"decoder first", "/guarded?fail=1", std::nullopt, 400,
       R"({"message":["fail is not valid"],"status_code":400})"},
      {"granted", "/guarded", clerk, 200, "{\"user_id\":7,\"user_name\":\"clerk\"}\n"},
      {"token without prefix", "/guarded", clerk.substr(7), 200, "{\"user_id\":7,\"user_name\":\"clerk\"}\n"},
      {"admin without rows", "/guarded", server_.BearerFor(1, "admin"), 200,
       "{\"user_id\":1,\"user_name\":\"admin\"}\n"},
      {"fractional id truncated", "/guarded",
       "Bearer " + SignedToken(R"({"sub":"clerk","id":7.9,"exp":)" + far + "}"), 200,
       "{\"user_id\":7,\"user_name\":\"clerk\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpkit::Headers headers;
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    auto r = server_.client().Get(c.target, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(AuthEndpointTest, HonoursGrantsWrittenElsewhereWithoutRestart) {
  // One token serves all three requests, so the change from 401 to 200 and back to 401 can only
  // come from the rows in casbin_rule. A server that kept grants from an earlier request would
  // fail here.
  const httpkit::Headers clerk{{"Authorization", server_.BearerFor(7, "clerk")}};
  EXPECT_EQ(server_.client().Get("/guarded", clerk).status, 401);
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'clerk', 'product', 'read', '', '', '')");
  EXPECT_EQ(server_.client().Get("/guarded", clerk).status, 200);
  server_.ExecElsewhere("DELETE FROM casbin_rule WHERE v0 = 'clerk'");
  EXPECT_EQ(server_.client().Get("/guarded", clerk).status, 401);
}

// A valid signature is not enough: the id and the name in the token must still belong together in
// the users table when the request arrives.
TEST_F(AuthEndpointTest, ATokenHoldsOnlyForItsUserUnderItsName) {
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'clerk', 'product', 'read', '', '', '')");
  const httpkit::Headers clerk{{"Authorization", server_.BearerFor(7, "clerk")}};
  const std::string far = "9999999999";
  const std::string invalid = R"({"message":"invalid token","status_code":401})";
  auto get = [&](const httpkit::Headers& headers) { return server_.client().Get("/guarded", headers); };
  EXPECT_EQ(get(clerk).status, 200);

  // Renamed: the old token is refused, also once another user takes the
  // old name and with it the name's grants.
  server_.ExecElsewhere("UPDATE users SET username = 'cashier' WHERE id = 7");
  // The body is compared, not just the status, because a missing grant also answers 401. This text
  // shows that the token itself was refused, before any question of permission.
  EXPECT_EQ(get(clerk).body, invalid);
  server_.ExecElsewhere("INSERT INTO users (id, username, password) VALUES (9, 'clerk', '')");
  EXPECT_EQ(get(clerk).body, invalid);
  // This token carries the same name with id 9, the present owner of the name. It is let in by the
  // grant still stored for "clerk", while the token with id 7 stays refused.
  const httpkit::Headers new_clerk{{"Authorization", server_.BearerFor(9, "clerk")}};
  EXPECT_EQ(get(new_clerk).status, 200);

  // Removed: refused.
  server_.ExecElsewhere("DELETE FROM users WHERE id = 9");
  EXPECT_EQ(get(new_clerk).body, invalid);

  // Claims naming no user, or the administrator's name with another id.
  for (const std::string claims : {R"({"sub":"clerk","id":12345,"exp":)" + far + "}",
                                   R"({"sub":"admin","id":7,"exp":)" + far + "}",
                                   R"({"sub":"admin","id":0,"exp":)" + far + "}"}) {
    SCOPED_TRACE(claims);
    // These tokens are well formed, rightly signed and far from expiry, so the refusal comes from
    // matching the id and name with the stored users.
    EXPECT_EQ(get({{"Authorization", "Bearer " + SignedToken(claims)}}).body, invalid);
  }
  // The real administrator still gets in, so the refusals above are due to the wrong id and not to
  // the name "admin".
  EXPECT_EQ(get(server_.AdminHeaders()).status, 200);
}

// The administrator needs no rows in casbin_rule, yet the request fails once the table is gone. An
// error while checking is reported as 500 and is not turned into a refusal or a pass.
TEST_F(AuthEndpointTest, EngineFailureAnswers500WithItsText) {
  server_.ExecElsewhere("DROP TABLE casbin_rule");
  auto r = server_.client().Get("/guarded", server_.AdminHeaders());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"message":"error while checking permissions","status_code":500})");
}

// Authorize is called directly with a context that no request filled. The result is a client error
// with status 400 and a text of its own, unlike the 401 "invalid token" that a real request
// without the header gets.
TEST_F(AuthEndpointTest, OutsideARequestTheHeaderIsMissing) {
  httpkit::RequestContext bare;
  Status refused = Authorize(server_.tokens(), server_.permissions(), bare, "product", "read");
  ASSERT_EQ(refused.error_class(), ErrorClass::kClient);
  EXPECT_EQ(refused.http_status(), 400);
  EXPECT_FALSE(refused.client_message_is_list());
  EXPECT_EQ(refused.client_messages(), std::vector<std::string>{"invalid request, missing authorization header"});
  // A refused call must leave no user id behind in the context.
  EXPECT_FALSE(httpkit::GetUserID(bare).has_value());
}

// ---------------------------------------------------------------------------
// /permission

constexpr char kCatalogue[] =
    R"({"permissions":{"customer":["create","delete","read","update"],)"
    R"("customer_accounts":["create","delete","read","update"],"expense":["create","delete","read","update"],)"
    R"("order":["create","delete","read","update"],"product":["create","delete","read","update"],)"
    R"("purchase":["create","delete","read","update"],"returns":["create","delete","read","update"],)"
    R"("settings":["read"],"summary":["read"],"supplier":["create","delete","read","update"],)"
    R"("user":["create","delete","read","update"]}})"
    "\n";

// The route asks for user/read, so the clerk gets that grant here and the cashier goes without.
TEST_F(AuthEndpointTest, PermissionRouteListsTheCatalogue) {
  server_.ExecElsewhere("INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) "
                        "VALUES ('p', 'clerk', 'user', 'read', '', '', '')");
  const httpkit::Headers clerk{{"Authorization", server_.BearerFor(7, "clerk")}};
  const httpkit::Headers cashier{{"Authorization", server_.BearerFor(8, "cashier")}};
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    httpkit::Headers headers;
    int status;
    std::string body;
  };
  // Query values are parsed before the token is looked at, so a bad limit, number or id answers
  // 400 without any header. A negative id such as -3 parses, and the granted caller still gets the
  // full catalogue. A method other than GET answers 405 with an empty body, even for the
  // administrator.
  const Case cases[] = {
      {"admin", "GET", "/permission", server_.AdminHeaders(), 200, kCatalogue},
      {"granted user/read", "GET", "/permission?page[limit]=5&filter[id]=-3", clerk, 200, kCatalogue},
      {"not granted", "GET", "/permission", cashier, 401,
       R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})"},
      {"no token", "GET", "/permission", {}, 401, R"({"message":"invalid token","status_code":401})"},
      {"bad limit before token", "GET", "/permission?page[limit]=x", {}, 400,
       R"({"message":["limit x is not valid"],"status_code":400})"},
      {"bad number", "GET", "/permission?page[number]=1.5", {}, 400,
       R"({"message":["number 1.5 is not valid"],"status_code":400})"},
      {"bad id", "GET", "/permission?filter[id]=12abc", {}, 400,
       R"({"message":["id 12abc is not valid"],"status_code":400})"},
      {"other method", "POST", "/permission", server_.AdminHeaders(), 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server_.client().Send(c.method, c.target, "", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(AuthEndpointTest, PermissionRouteCatalogueFailureIsAServerError) {
  // Only the catalogue's table is dropped. The permission check still passes, and the failure
  // arises afterwards, while the catalogue is being read.
  server_.ExecElsewhere("DROP TABLE permissions");
  auto r = server_.client().Get("/permission", server_.AdminHeaders());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"message":"something went wrong while processing request","status_code":500})");
  bool logged = false;
  // The client sees only a general text, so the cause has to be found in the log. One matching
  // line among all those logged is enough.
  for (const auto& line : server_.LogLines()) logged |= line.find("failed to get permissions") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace quelmar::auth
