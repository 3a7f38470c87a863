// The `server` command as an operator runs it: a real process on a free
// loopback port, over a database made by the real migrations.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/server_process.h"

namespace quelmar {
namespace {

using testing::HttpClient;
using testing::HttpResponse;
using testing::ServerProcess;

// The hostile client tests expect the same four values, so a change to the CORS headers has to be
// made in both places.
void ExpectCors(const HttpResponse& r) {
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, PATCH, DELETE");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Origin, Content-Type, Authorization");
  EXPECT_EQ(r.Header("Access-Control-Expose-Headers"), "Authorization");
}

// The tests share one process and send only reads, OPTIONS and requests meant to be refused, so
// they don't depend on each other's order.
class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    // An ofstream does not create missing folders, so they come first. The temporary stream is
    // closed at the end of its statement, so the file is complete before the server starts.
    std::filesystem::create_directories(server_->dir().path() / "static" / "uploads");
    std::ofstream(server_->dir().path() / "static" / "uploads" / "company-logo.png") << "PNG-BYTES";
    server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  HttpClient client() const { return HttpClient(server_->port()); }
  static ServerProcess* server_;
};
ServerProcess* Server::server_ = nullptr;

// The message names the path without its query. A trailing slash makes a different path, so
// "/settings/" is unknown although "/settings" is served. Unlike the token errors, this body has
// no status_code and ends in a newline.
TEST_F(Server, UnknownPathsAnswerTheJsonNotFound) {
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {
      {"/nothing?x=1", "{\"message\":\"route /nothing not found\"}\n"},
      {"/settings/", "{\"message\":\"route /settings/ not found\"}\n"},
      {"/attendance", "{\"message\":\"route /attendance not found\"}\n"},
  };
  for (const auto& c : cases) {
    HttpResponse r = client().Get(c.target);
    EXPECT_EQ(r.status, 404) << c.target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, c.body);
    ExpectCors(r);
  }
}

// The unknown path and the file answer just like the route, so OPTIONS never gets as far as
// choosing one.
TEST_F(Server, OptionsEndsAtTheCorsLayer) {
  for (const char* target : {"/settings", "/nowhere", "/static/uploads/company-logo.png"}) {
    HttpResponse r = client().Options(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "");
    ExpectCors(r);
  }
}

TEST_F(Server, KnownPathWithAnotherMethodAnswers405) {
  for (const char* method : {"DELETE", "POST", "PATCH"}) {
    HttpResponse r = client().Send(method, "/settings", "", {});
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "");
    ExpectCors(r);
  }
  // Login takes only POST and "/user/12" only PUT. The GET has no token and still answers 405, not
  // 401.
  EXPECT_EQ(client().Get("/user/login").status, 405);
  EXPECT_EQ(client().Get("/user/12").status, 405);
}

TEST_F(Server, ABodyOverTheCapIsRefusedWithTheCorsHeaders) {
  // A declared length over the listener's cap is refused before the body is
  // read; the client need not send it.
  std::string head = "PUT /settings HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n";
  std::string raw = client().Exchange(head);
  // rfind with position 0 can match only at the start, so this is a prefix test and the reason
  // phrase is left open.
  EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw;
  EXPECT_NE(raw.find("Access-Control-Allow-Origin: *"), std::string::npos) << raw;
}

TEST_F(Server, NonCanonicalPathsAreRedirected) {
  // The double slash and "." are dropped and "x/.." cancels out, which leaves "/settings"; the
  // query is carried over unchanged.
  HttpResponse r = client().Get("//settings/./x/..?a=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location"), "/settings?a=1");
  ExpectCors(r);
}

TEST_F(Server, StaticFilesAndDocumentation) {
  HttpResponse logo = client().Get("/static/uploads/company-logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.body, "PNG-BYTES");
  // The content is not a real picture, so the type has to come from the file name.
  EXPECT_EQ(logo.Header("Content-Type"), "image/png");
  ExpectCors(logo);
  // Dot-dot, plain or encoded, is cleaned away before any route: the file
  // beside the static folder is never reached.
  for (const char* target : {"/static/../shop.sqlite3", "/static/%2e%2e/shop.sqlite3", "/static/..%2fshop.sqlite3"}) {
    // The redirect itself is what is checked. The three spellings, "..", "%2e%2e" and "..%2f",
    // must clean to the same path, which lies outside /static/.
    HttpResponse r = client().Get(target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.Header("Location"), "/shop.sqlite3");
  }

  // Follows the chain a browser would: the page loads the initializer, the initializer names the
  // YAML file, and that file is served.
  HttpResponse page = client().Get("/docs/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("swagger-initializer.js"), std::string::npos);
  HttpResponse init = client().Get("/docs/swagger-initializer.js");
  EXPECT_NE(init.body.find("/docs/swagger.yaml"), std::string::npos);
  HttpResponse yaml = client().Get("/docs/swagger.yaml");
  EXPECT_EQ(yaml.status, 200);
  EXPECT_EQ(yaml.body.rfind("openapi: 3.0.0", 0), 0u);
}

// Each signal needs its own process, since the process ends with it. The request before the stop
// proves that the server was up and answering.
TEST(ServerLifecycle, AStopSignalShutsDownCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    ServerProcess server;
    server.Start();
    EXPECT_EQ(HttpClient(server.port()).Get("/x").status, 404);
    EXPECT_EQ(server.Stop(sig), 0);
    std::string err = server.Stderr();
    EXPECT_NE(err.find(sig == SIGINT ? "terminated=interrupt" : "terminated=terminated"), std::string::npos) << err;
    // A message that isn't found gives npos, the largest size_t. That fails the order checks if
    // either of the first two is missing, but a missing last message would pass them, hence the
    // separate check on `done`.
    size_t scheduler = err.find("shutting down job scheduler...");
    size_t http = err.find("shutting down HTTP server...");
    size_t done = err.find("server shutdown complete");
    EXPECT_LT(scheduler, http);
    EXPECT_LT(http, done);
    EXPECT_NE(done, std::string::npos);
  }
}

TEST(ServerLifecycle, RefusesToStartWithoutASigningSecret) {
  ServerProcess prepared;
  // The port is free and the database prepared, so the missing secret is what remains to stop the
  // start.
  prepared.WriteConfig(testing::FreePort());
  auto r = testing::RunQuelmar(prepared.dir().path().string(), {"server"}, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("QUELMAR_JWT_SECRET"), std::string::npos) << r.err;
}

TEST(ServerLifecycle, APortInUseEndsTheProcess) {
  ServerProcess first;
  first.Start();
  ServerProcess second;
  // The second server has its own folder and database and shares only the port. The secret is
  // passed so that startup gets past that check and on to the listener.
  second.WriteConfig(first.port());
  auto r = testing::RunQuelmar(second.dir().path().string(), {"server"},
                               {{"QUELMAR_JWT_SECRET", testing::kTestJwtSecret}});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("address already in use"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quelmar
