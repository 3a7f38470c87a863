// A small HTTP/1.1 client for tests that talk to a real listener.
//
//     HttpClient client(listener.port());
//     HttpResponse r = client.Post("/product", R"({"name":"x"})",
//                                  {{"Authorization", "Bearer " + token}});
//     EXPECT_EQ(r.status, 201);
//     EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
//     EXPECT_EQ(r.body, "{\"id\":1}\n");
//
// One connection per request ("Connection: close"); the answer is read to
// the end. A request with a body carries Content-Length unless the caller
// gives one. A failure to connect or read gives status 0 and the reason in
// `body`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpkit/http.h"

namespace quelmar::testing {

struct HttpResponse {
  int status = 0;
  httpkit::Headers headers;
  std::string body;
  std::string head;  // the status line and header lines as received

  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(int port, std::string host = "127.0.0.1");

  HttpResponse Get(std::string_view target, const httpkit::Headers& headers = {}) const;
  HttpResponse Head(std::string_view target, const httpkit::Headers& headers = {}) const;
  HttpResponse Options(std::string_view target, const httpkit::Headers& headers = {}) const;
  HttpResponse Post(std::string_view target, std::string_view body, const httpkit::Headers& headers = {}) const;
  HttpResponse Put(std::string_view target, std::string_view body, const httpkit::Headers& headers = {}) const;
  HttpResponse Patch(std::string_view target, std::string_view body, const httpkit::Headers& headers = {}) const;
  HttpResponse Delete(std::string_view target, std::string_view body = {},
                      const httpkit::Headers& headers = {}) const;
  // Any method; `target` is sent exactly as given.
  HttpResponse Send(std::string_view method, std::string_view target, std::string_view body,
                    const httpkit::Headers& headers) const;
  // Sends `raw` bytes as they are and returns everything the server sent.
  std::string Exchange(std::string_view raw) const;

 private:
  int port_;
  std::string host_;
};

// One connection held open, for tests of how the server treats a client
// over time: slow senders, idle connections, several requests in one write.
//
//     RawConnection c(port);
//     c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
//     auto answers = ParseResponses(c.Receive(std::chrono::seconds(5), 2));
class RawConnection {
 public:
  // From `source` (a local address, such as another loopback address) when
  // given.
  explicit RawConnection(int port, std::string host = "127.0.0.1", std::string source = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends `data`; false once the connection no longer takes bytes.
  bool Send(std::string_view data);
  // Reads until `answers` whole answers have arrived, the server closes
  // the connection, or `limit` passes; returns every byte read.
  std::string Receive(std::chrono::milliseconds limit, size_t answers = 1);
  // Reads until the server closes the connection or `limit` passes.
  std::string ReceiveUntilClosed(std::chrono::milliseconds limit);
  // True once a read saw the server end the connection (end of stream or
  // reset).
  bool closed() const { return closed_; }
  // Ends the connection from this side.
  void Close();

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// The answers in `raw`, in order, framed by their Content-Length (an answer
// to HEAD cannot be told apart: do not use it there). A trailing incomplete
// answer is left out.
std::vector<HttpResponse> ParseResponses(std::string_view raw);

}  // namespace quelmar::testing
