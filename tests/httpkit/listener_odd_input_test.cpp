// Requests a client could send on purpose to break the server: decoded line
// breaks in the path, odd ranges, odd multipart bodies. The answer must be
// an ordinary HTTP answer, never extra header lines of the client's making.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "internal/httpkit/listener.h"
#include "internal/httpkit/router.h"
#include "internal/httpkit/static_files.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace quelmar::httpkit {
namespace {

using quelmar::testing::HttpClient;

// Runs a real listener on a loopback port and sends it hostile paths and Range headers, checking
// that each gets a plain HTTP answer. The fixture serves an echo route and a folder holding one
// ten-byte file, with path cleaning and CORS handling wrapped around the router. One test reads
// the redirects that path cleaning produces, the other the statuses and bodies of the file server.
// The destructor shuts the listener down before the members go, so the folder outlives the
// serving.
class ListenerOddInputTest : public ::testing::Test {
 protected:
  ListenerOddInputTest() {
    std::filesystem::create_directories(dir_.path() / "static");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any request can read it.
    std::ofstream(dir_.path() / "static" / "a.txt") << "0123456789";
    Router top;
    top.Handle("/echo", {"GET"}, [](Request&, Response& res) {
      res.status = 200;
      res.body = "echo";
    });
    top.Mount("/static/", FolderFileServer("/static/", (dir_.path() / "static").string()));
    listener_ = std::make_unique<HttpListener>(Cors(CanonicalPaths(top.AsHandler())));
    // Port 0 lets the system pick a free port, so the client can be built only after the bind,
    // from port().
    EXPECT_TRUE(listener_->Bind("127.0.0.1", 0).ok());
    listener_->Start();
    client_ = std::make_unique<HttpClient>(listener_->port());
  }
  ~ListenerOddInputTest() override { listener_->Shutdown(std::chrono::seconds(5)).IgnoreError(); }

  quelmar::testing::TempDir dir_;
  std::unique_ptr<HttpListener> listener_;
  std::unique_ptr<HttpClient> client_;
};

// The redirect to the clean path must not turn a decoded line break into a
// header line of its own.
TEST_F(ListenerOddInputTest, RedirectKeepsDecodedLineBreaksOutOfTheHeaders) {
  for (const char* target : {"/a/..//x%0d%0aSet-Cookie:%20evil=1", "//x%0aX-Evil:%201",
                             "/static/../x%0d%0aX-Evil:%201"}) {
    auto r = client_->Get(target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_FALSE(r.HasHeader("Set-Cookie")) << target << "\n" << r.head;
    EXPECT_FALSE(r.HasHeader("X-Evil")) << target << "\n" << r.head;
    std::string location = r.Header("Location");
    EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos) << target;
    EXPECT_FALSE(location.empty()) << target;
  }
  // The path cleans to "/x..." because "/a/.." cancels out and the double slash merges; CR, LF and
  // the space come back percent-encoded, and the query is kept.
  auto r = client_->Get("/a/..//x%0d%0aSet-Cookie:%20evil=1?q=1");
  EXPECT_EQ(r.Header("Location"), "/x%0D%0ASet-Cookie:%20evil=1?q=1");
}

TEST_F(ListenerOddInputTest, OddRangesAndPathsAnswerPlainly) {
  struct Case {
    std::string target, range;
    int status;
    std::string body;
  };
  // Ranges apply to the ten bytes "0123456789": "-3" gives the last three, "789", while two ranges
  // at once get the whole file with 200.
  for (const Case& c : std::vector<Case>{
           {"/static/a.txt", "bytes=-0", 416, ""},
           {"/static/a.txt", "bytes=0-0", 206, "0"},
           {"/static/a.txt", "bytes=-3", 206, "789"},
           {"/static/a.txt", "bytes=99999999999999999999999-", 416, ""},
           {"/static/a.txt", "bytes=2-99999999999999999999999", 416, ""},
           {"/static/a.txt", "bytes=5-2", 416, ""},
           {"/static/a.txt", "bytes=", 416, ""},
           {"/static/a.txt", "bytes=-", 416, ""},
           {"/static/a.txt", "bytes=0-1,3-4", 200, "0123456789"},
           {"/static/a.txt%00.png", "", 404, ""},
           {"/static/..%5ca.txt", "", 404, ""},
           {"/static/%2e%2e/%2e%2e/etc/passwd", "", 301, ""},
       }) {
    Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto r = client_->Get(c.target, headers);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.range;
    // An empty expected body means that only the status is checked.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target << " " << c.range;
    }
  }
}

}  // namespace
}  // namespace quelmar::httpkit
