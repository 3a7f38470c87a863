// The real server against requests a hostile client sends without a token:
// bodies nested deep enough to overflow a recursive reader, bodies over
// their cap, large uploads without credentials, and long texts that end up
// in the log. Each gets one plain answer and the server carries on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar {
namespace {

using testing::HttpClient;
using testing::HttpResponse;
using testing::ParseResponses;
using testing::RawConnection;
using testing::ServerProcess;

// Compared with the whole answer, so wording, member order and the missing final newline all
// count.
constexpr char kTooDeep[] = R"({"message":["json input nested too deeply: the limit is 512 levels"],"status_code":400})";

// These are EXPECT checks, so one wrong header is reported and the caller still goes on with its
// remaining checks.
void ExpectCors(const HttpResponse& r) {
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, PATCH, DELETE");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Origin, Content-Type, Authorization");
  EXPECT_EQ(r.Header("Access-Control-Expose-Headers"), "Authorization");
}

// One server process serves the whole suite. Its log therefore grows from test to test, and a
// crash caused by one request also fails the tests that run after it.
class HostileClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A new client per call; the port is read when the call is made, which needs a started server.
  HttpClient client() const { return HttpClient(server_->port()); }
  // The answer to a request of which only the head is sent.
  HttpResponse HeadOnly(const std::string& method, const std::string& target, const std::string& headers) const {
    // The declared body never follows, so an answer can come only from a decision made on the
    // head. Each header in `headers` must end with its own CRLF, because the CRLF added here is
    // the blank line that closes the head. No answer at all yields a default HttpResponse, which
    // leaves the failing to the caller's checks.
    RawConnection conn(server_->port());
    conn.Send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(std::chrono::seconds(10)));
    return answers.empty() ? HttpResponse{} : answers[0];
  }
  static ServerProcess* server_;
};
ServerProcess* HostileClient::server_ = nullptr;

TEST_F(HostileClient, DeepNestingIsRefusedOnEveryJsonRoute) {
  // Far over the limit of 512 levels but small in bytes: the arrays take 2 * 50000 = 100000 bytes,
  // the objects 6 * 50000 + 1 = 300001. Both stay under the 4 MiB body cap, so depth and not size
  // has to be what refuses them.
  const int depth = 50000;
  auto nest = [&](const std::string& open, const std::string& middle, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + middle.size());
    for (int i = 0; i < depth; ++i) text += open;
    text += middle;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string arrays = nest("[", "", "]");
  const std::string objects = nest("{\"a\":", "1", "}");
  // The shapes with a member after put the deep value under an ordinary key, so nesting below the
  // top level is covered too. The unclosed one is also broken JSON, yet it must get the depth
  // message, which means the limit is hit before the end of input is.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"arrays", arrays},
      {"objects", objects},
      {"arrays, a member after", "{\"username\":" + arrays + ",\"password\":\"x\"}"},
      {"objects, a member after", "{\"username\":" + objects + ",\"password\":\"x\"}"},
      {"unclosed", std::string(100000, '[')},
  };
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/user/login"},   {"POST", "/user"},      {"PUT", "/user/1"},
      {"POST", "/product"},      {"PUT", "/product/1"},  {"POST", "/warehouse"},
      {"PUT", "/warehouse/1"},   {"POST", "/inventory-adjustment"}, {"PUT", "/settings"},
  };
  // No token is sent, and the answer wanted is still 400 rather than 401: these routes decode the
  // body before they check the caller.
  for (const auto& [method, target] : routes) {
    for (const auto& [shape, body] : bodies) {
      SCOPED_TRACE(method + " " + target + ": " + shape);
      HttpResponse r = client().Send(method, target, body, {});
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, kTooDeep);
      ExpectCors(r);
    }
  }
  // Still serving.
  EXPECT_EQ(client().Get("/nothing").status, 404);
}

TEST_F(HostileClient, BodiesOverTheCapAreRefusedUnread) {
  // An empty `body` means that the status alone is checked.
  struct Case {
    std::string method, target, headers;
    int status;
    std::string body;
  };
  // The upload routes check the token before the size, so without this header their two rows would
  // answer 401 and never show the cap. The JSON routes need no token to reach theirs.
  const std::string admin = "Authorization: Bearer " + testing::TokenFor(1, "admin") + "\r\n";
  // 4194305 is 4 * 1024 * 1024 + 1, the first length over the cap. 300000000 is over 257 MiB
  // (269484032) and 3000000 is over 2112 KiB (2162688). The row with both Transfer-Encoding and
  // Content-Length is refused as malformed, with 400, although its length is over the cap as well.
  const Case cases[] = {
      {"POST", "/user/login", "Content-Length: 4194305\r\n", 413,
       R"({"message":"request body too large: the limit is 4 MiB","status_code":413})"},
      {"PUT", "/settings", "Transfer-Encoding: chunked\r\nContent-Length: 99999999\r\n", 400, ""},
      {"POST", "/product", "Content-Length: 104857600\r\n", 413,
       R"({"message":"request body too large: the limit is 4 MiB","status_code":413})"},
      {"POST", "/product/upload", admin + "Content-Length: 300000000\r\n", 413,
       R"({"message":"request body too large: the limit is 257 MiB","status_code":413})"},
      {"POST", "/settings/logo-image", admin + "Content-Length: 3000000\r\n", 413,
       R"({"message":"request body too large: the limit is 2112 KiB","status_code":413})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpResponse r = HeadOnly(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
      ExpectCors(r);
    }
  }
}

TEST_F(HostileClient, UploadsCheckTheTokenBeforeReadingTheBody) {
  const std::string invalid = R"({"message":"invalid token","status_code":401})";
  const std::string not_allowed =
      R"({"message":"you are not allowed to access this resource, please check permissions","status_code":401})";
  // A valid token whose holder lacks the grant, to tell the permission refusal from the token
  // refusal; both carry status 401 and differ in the message.
  const std::string clerk = "Authorization: Bearer " + server_->UserToken(7, "clerk") + "\r\n";
  struct Case {
    std::string target, headers, body;
  };
  const Case cases[] = {
      {"/product/upload", "", invalid},
      {"/product/upload", "Authorization: Bearer nonsense\r\n", invalid},
      {"/product/upload", clerk, not_allowed},
      {"/settings/logo-image", "", invalid},
      {"/settings/logo-image", clerk, not_allowed},
  };
  for (const Case& c : cases) {
    // 200000000 is over the logo cap but under the product one, and both must answer 401, so the
    // token is judged ahead of the size. The other three announce a body that never arrives: a
    // small one, one of unknown length, and one held back until the server asks for it.
    for (const char* length : {"Content-Length: 200000000\r\n", "Content-Length: 1000\r\n",
                               "Transfer-Encoding: chunked\r\n", "Expect: 100-continue\r\nContent-Length: 5000\r\n"}) {
      SCOPED_TRACE(c.target + " " + c.headers + length);
      HttpResponse r = HeadOnly("POST", c.target, c.headers + "Content-Type: multipart/form-data; boundary=x\r\n" + length);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, c.body);
      // The unread body could still arrive on this connection and be taken for the next request,
      // so the connection has to end with the refusal.
      EXPECT_EQ(r.Header("Connection"), "close");
      ExpectCors(r);
    }
  }
  // The refusal is logged as any refused request is.
  std::string log = server_->Stderr();
  EXPECT_NE(log.find("method=POST requesturl=/product/upload\n"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("err=\"invalid token status code: 401\""), std::string::npos);
}

TEST_F(HostileClient, MethodsNoRouteKnowsAnswer405) {
  // Sent without a token, so the 405 also shows that the method is judged before the caller. The
  // targets include a path with a parameter.
  for (const char* method : {"TRACE", "FOO", "CONNECT2", "PROPFIND"}) {
    for (const char* target : {"/settings", "/user/login", "/product/12"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      HttpResponse r = client().Send(method, target, "", {});
      EXPECT_EQ(r.status, 405);
      EXPECT_EQ(r.body, "");
      ExpectCors(r);
    }
  }
  // A path nothing serves stays a 404, whatever the method.
  HttpResponse r = client().Send("TRACE", "/nothing", "", {});
  EXPECT_EQ(r.status, 404);
  ExpectCors(r);
}

TEST_F(HostileClient, LongTextsAreCutInTheLog) {
  // The query is 15 + 12000 = 12015 bytes and "/product?" adds 9, so the logged URL would be 12024
  // bytes long. The log keeps the first 1024, which is 1015 bytes of the query, and reports the
  // other 11000 as a count.
  const std::string query = "filter[search]=" + std::string(12000, 'q');
  HttpResponse r = client().Get("/product?" + query);
  // Which status comes back doesn't matter here, as long as the request was answered.
  EXPECT_NE(r.status, 0);
  std::string log = server_->Stderr();
  std::string expected = "requesturl=\"/product?" + query.substr(0, 1024 - 9) + " [... " +
                         std::to_string(query.size() + 9 - 1024) + " more bytes]\"\n";
  EXPECT_NE(log.find(expected), std::string::npos);
  // The kept part holds 1000 q's, so a run of 2000 anywhere in the log would mean the text got in
  // uncut by another way, such as a different field.
  EXPECT_EQ(log.find(std::string(2000, 'q')), std::string::npos);
}

}  // namespace
}  // namespace quelmar
