// How the listener treats clients over time, through raw sockets: requests
// sent together, slow and idle connections, too many connections, bodies
// over their cap, and answers decided from the head alone. Deadlines are
// set short here; the cases check what happens past them (the connection is
// closed, nothing was answered), never how long it took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpkit/listener.h"
#include "internal/httpkit/router.h"
#include "tests/support/http_client.h"

namespace quelmar::httpkit {
namespace {

using namespace std::chrono_literals;
using quelmar::testing::HttpResponse;
using quelmar::testing::ParseResponses;
using quelmar::testing::RawConnection;

// A listener whose handler echoes the path and the body size, with short
// deadlines and small caps.
class ListenerClientTest : public ::testing::Test {
 protected:
  void Start(ListenerOptions options) {
    Router routes;
    routes.Handle("/echo", {}, [this](Request& req, Response& res) {
      ++handled_;
      res.SetHeader("Content-Type", "text/plain");
      res.body = req.method + " " + req.path + " " + std::to_string(req.body.size());
    });
    routes.Handle("/big-answer", {"GET"}, [](Request&, Response& res) { res.body.assign(64 << 20, 'a'); });
    RouteOptions upload;
    upload.max_body_bytes = 8192;
    upload.before_body = [](const Request& head) -> std::optional<Response> {
      if (head.Header("Authorization") == "yes") return std::nullopt;
      Response refusal;
      refusal.status = 401;
      refusal.body = "no";
      return refusal;
    };
    routes.Handle("/upload", {"POST"},
                  [this](Request& req, Response& res) {
                    ++handled_;
                    res.body = "got " + std::to_string(req.body.size());
                  },
                  upload);
    Router top;
    top.Include(routes);
    options.decorate_refusal = [](Response& res) { res.SetHeader("X-Every-Answer", "1"); };
    options.inspect_head = [top](const Request& head) { return top.InspectHead(head); };
    listener_ = std::make_unique<HttpListener>(top.AsHandler(), options);
    ASSERT_TRUE(listener_->Bind("127.0.0.1", 0).ok());
    listener_->Start();
  }
  ~ListenerClientTest() override {
    if (listener_) listener_->Shutdown(5s).IgnoreError();
  }
  int port() const { return listener_->port(); }

  static ListenerOptions Short() {
    ListenerOptions options;
    options.read_timeout = 400ms;
    options.keep_alive_timeout = 400ms;
    options.write_timeout = 400ms;
    options.min_body_bytes_per_second = 1000;
    options.max_body_bytes = 1024;
    return options;
  }

  std::atomic<int> handled_{0};
  std::unique_ptr<HttpListener> listener_;
};

TEST_F(ListenerClientTest, PipelinedRequestsAreAnsweredInOrder) {
  Start(Short());
  struct Case {
    std::string name;
    std::vector<std::string> requests;  // sent in one write
    std::vector<std::string> bodies;    // of the answers, in order
  };
  const Case cases[] = {
      {"three gets",
       {"GET /echo?a HTTP/1.1\r\nHost: x\r\n\r\n", "PATCH /echo HTTP/1.1\r\nHost: x\r\n\r\n",
        "DELETE /echo HTTP/1.1\r\nHost: x\r\n\r\n"},
       {"GET /echo 0", "PATCH /echo 0", "DELETE /echo 0"}},
      {"bodies between heads",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
        "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"},
       {"POST /echo 5", "PUT /echo 3", "GET /echo 0"}},
      {"unknown paths and methods keep the order",
       {"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", "FOO /upload HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"},
       {"404 page not found\n", "", "GET /echo 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port());
    std::string all;
    for (const auto& r : c.requests) all += r;
    ASSERT_TRUE(conn.Send(all));
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(5s, c.bodies.size()));
    ASSERT_EQ(answers.size(), c.bodies.size());
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].body, c.bodies[i]) << i;
    EXPECT_FALSE(conn.closed());  // kept for more
  }
}

TEST_F(ListenerClientTest, AConnectionPastItsDeadlineIsClosed) {
  Start(Short());
  struct Case {
    std::string name;
    std::string first;                // sent at once
    std::string trickle;              // then one byte at a time, 100 ms apart, while the connection is open
  };
  const Case cases[] = {
      {"idle new connection", "", ""},
      {"slow head", "GET /echo HTTP/1.1\r\n", "X-Slow: " + std::string(200, 'a') + "\r\n\r\n"},
      {"slow declared body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n", std::string(200, 'b')},
      {"slow chunked body", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "c8\r\n" + std::string(200, 'c') + "\r\n0\r\n\r\n"},
      {"idle after an answer", "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled_ = 0;
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.first));
    std::string received;
    for (size_t i = 0; i < c.trickle.size() && !conn.closed(); ++i) {
      if (!conn.Send(c.trickle.substr(i, 1))) break;
      received += conn.Receive(100ms, 2);
    }
    received += conn.ReceiveUntilClosed(10s);
    EXPECT_TRUE(conn.closed());
    std::vector<HttpResponse> answers = ParseResponses(received);
    // Only the complete request was answered; the slow ones never reached
    // the handler.
    if (c.name == "idle after an answer") {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].body, "GET /echo 0");
      EXPECT_EQ(handled_.load(), 1);
    } else {
      EXPECT_TRUE(answers.empty()) << received;
      EXPECT_EQ(handled_.load(), 0);
    }
  }
}

TEST_F(ListenerClientTest, AnAnswerTheClientDoesNotReadIsCutAtItsDeadline) {
  Start(Short());
  RawConnection conn(port());
  ASSERT_TRUE(conn.Send("GET /big-answer HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(1500ms);  // reads nothing meanwhile
  std::string received = conn.ReceiveUntilClosed(10s);
  EXPECT_TRUE(conn.closed());
  EXPECT_LT(received.size(), size_t(64) << 20);
}

TEST_F(ListenerClientTest, ConnectionsPastTheCapAreClosedAtOnce) {
  ListenerOptions options = Short();
  options.max_connections = 3;
  options.keep_alive_timeout = 10s;
  Start(options);
  const std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(held.back()->Send(request));
    ASSERT_EQ(ParseResponses(held.back()->Receive(5s)).size(), 1u) << i;
  }
  // The fourth is accepted and closed without an answer.
  RawConnection over(port());
  over.Send(request);
  std::string received = over.ReceiveUntilClosed(5s);
  EXPECT_TRUE(over.closed());
  EXPECT_EQ(received, "");
  // Those held still work; once one ends, a new connection is served.
  ASSERT_TRUE(held[0]->Send(request));
  EXPECT_EQ(ParseResponses(held[0]->Receive(5s)).size(), 1u);
  held[1]->Close();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection again(port());
    again.Send(request);
    served = ParseResponses(again.Receive(2s)).size() == 1;
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ListenerClientTest, BodiesOverTheirCapAndHeadChecksAnswerBeforeTheBodyIsRead) {
  ListenerOptions options = Short();
  options.read_timeout = 10s;
  options.min_body_bytes_per_second = 64 * 1024;
  Start(options);
  auto chunked = [](size_t size) {
    std::string body;
    for (size_t sent = 0; sent < size; sent += 512) body += "200\r\n" + std::string(512, 'c') + "\r\n";
    return body + "0\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string head;
    std::string body;  // sent after the head, unless the answer came first
    int status;
    std::string answer;
  };
  const std::string json413 = R"({"message":"request body too large: the limit is 1 KiB","status_code":413})";
  const Case cases[] = {
      {"declared, usual cap", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n", "", 413, json413},
      {"declared, huge", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\n", "", 413, json413},
      {"declared, at the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n", std::string(1024, 'b'),
       200, "POST /echo 1024"},
      {"chunked, usual cap", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(1536), 413,
       json413},
      {"chunked, at the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(1024),
       200, "POST /echo 1024"},
      {"route cap, declared",
       "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\nContent-Length: 8193\r\n\r\n", "", 413,
       R"({"message":"request body too large: the limit is 8 KiB","status_code":413})"},
      {"route cap, chunked",
       "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(8704),
       413, R"({"message":"request body too large: the limit is 8 KiB","status_code":413})"},
      {"route cap, within",
       "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\nContent-Length: 8192\r\n\r\n",
       std::string(8192, 'u'), 200, "got 8192"},
      {"head check refuses", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 8000\r\n\r\n", "", 401, "no"},
      {"head check before the cap", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", "", 401,
       "no"},
      {"head check waits for no continue",
       "POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 8000\r\n\r\n", "", 401, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled_ = 0;
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.head));
    // A refusal comes without the body being sent at all.
    std::string received = c.body.empty() ? conn.Receive(5s) : "";
    if (!c.body.empty()) {
      conn.Send(c.body);
      received = conn.Receive(5s);
    }
    std::vector<HttpResponse> answers = ParseResponses(received);
    ASSERT_EQ(answers.size(), 1u) << received;
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].body, c.answer);
    if (c.status != 200) {
      EXPECT_EQ(answers[0].Header("X-Every-Answer"), "1");
      EXPECT_EQ(answers[0].Header("Connection"), "close");
      EXPECT_EQ(handled_.load(), 0);
      conn.ReceiveUntilClosed(5s);
      EXPECT_TRUE(conn.closed());
    }
    if (c.status == 413) {
      EXPECT_EQ(answers[0].Header("Content-Type"), "application/json; charset=utf-8");
    }
  }

  // A client that waits for "100 Continue" gets it when its head passes.
  RawConnection conn(port());
  ASSERT_TRUE(conn.Send(
      "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  EXPECT_EQ(conn.Receive(5s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("abc"));
  std::vector<HttpResponse> answers = ParseResponses(conn.Receive(5s));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "got 3");
}

}  // namespace
}  // namespace quelmar::httpkit
