// Request body caps of the listener: the usual cap for every path, a cap of
// its own for a listed path, refused with 413 before the body is read when
// its length is declared and as soon as it passes the cap when it is sent in
// chunks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/httpkit/listener.h"
#include "tests/support/http_client.h"

namespace quelmar::httpkit {
namespace {

using quelmar::testing::HttpClient;

class ListenerBodyCapTest : public ::testing::Test {
 protected:
  ListenerBodyCapTest() {
    ListenerOptions options;
    options.max_body_bytes = 1024;
    listener_ = std::make_unique<HttpListener>(
        [](Request& req, Response& res) { res.body = std::to_string(req.body.size()); }, options);
    listener_->SetPathBodyCap("/big", 4096);
    EXPECT_TRUE(listener_->Bind("127.0.0.1", 0).ok());
    listener_->Start();
    client_ = std::make_unique<HttpClient>(listener_->port());
  }
  ~ListenerBodyCapTest() override { listener_->Shutdown(std::chrono::seconds(5)).IgnoreError(); }

  std::string Chunked(const std::string& path, size_t size) const {
    std::string raw = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t sent = 0; sent < size; sent += 512) raw += "200\r\n" + std::string(512, 'c') + "\r\n";
    return client_->Exchange(raw + "0\r\n\r\n");
  }

  std::unique_ptr<HttpListener> listener_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(ListenerBodyCapTest, EachPathHasItsCap) {
  struct Case {
    std::string method, path;
    size_t size;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"POST", "/small", 1024, 200},
                                         {"POST", "/small", 1025, 413},
                                         {"PUT", "/small", 2000, 413},
                                         {"GET", "/small", 2000, 413},
                                         {"POST", "/big", 4096, 200},
                                         {"POST", "/big", 4097, 413},
                                         {"POST", "/big/x", 2000, 413}}) {
    auto r = client_->Send(c.method, c.path, std::string(c.size, 'b'), {});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.size;
    if (c.status == 200) {
      EXPECT_EQ(r.body, std::to_string(c.size));
    }
  }
}

TEST_F(ListenerBodyCapTest, ADeclaredLengthOverTheCapIsRefusedWithoutReadingTheBody) {
  // Only the head is sent: the answer must come without waiting for the body.
  std::string answer = client_->Exchange(
      "POST /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 99999999999\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

TEST_F(ListenerBodyCapTest, AChunkedBodyStopsAtTheCap) {
  EXPECT_EQ(Chunked("/small", 1024).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(Chunked("/small", 2048).rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_EQ(Chunked("/big", 4096).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(Chunked("/big", 4608).rfind("HTTP/1.1 413", 0), 0u);
}

}  // namespace
}  // namespace quelmar::httpkit
