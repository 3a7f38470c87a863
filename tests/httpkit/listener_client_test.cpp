// How the listener treats clients over time, through raw sockets: requests
// sent together, slow and idle connections, too many connections, bodies
// over their cap, answers decided from the head alone, heads that break
// HTTP/1.1's rules, large answers and spooled bodies, heavy routes on their
// lanes, one address's share of the connections, and shutdown. Deadlines are
// set short here; the cases check what happens past them (the connection is
// closed, nothing was answered), never how long it took.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpkit/listener.h"
#include "internal/httpkit/router.h"
#include "tests/support/http_client.h"
#include "tests/taskqueue/tasks_fixture.h"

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
    // The route holds `alive_`, as the listener's engine holds the route.
    routes.Handle("/echo", {}, [this, alive = alive_](Request& req, Response& res) {
      ++handled_;
      res.SetHeader("Content-Type", "text/plain");
      res.body = req.method + " " + req.path + " " + std::to_string(req.body.size());
    });
    routes.Handle("/big-answer", {"GET"}, [](Request&, Response& res) { res.body.assign(64 << 20, 'a'); });
    routes.Handle("/target", {}, [](Request& req, Response& res) { res.body = req.url + "|" + req.path + "|" + req.query; });
    // Answers of a few MiB with a pattern a reader can check: from memory
    // (sent from a temporary file once the client does not take it at once)
    // and from a file.
    routes.Handle("/pattern", {"GET", "HEAD"}, [](Request& req, Response& res) {
      res.body = Pattern(size_t(3) << 20);
      if (req.query == "file") {
        auto file = platform::TempFile::Create();
        EXPECT_TRUE(file.ok() && (*file)->Append(res.body).ok());
        res.body = "ignored";
        res.body_file = *file;
      }
    });
    RouteOptions spooled;
    spooled.spool_body = true;
    spooled.max_body_bytes = size_t(4) << 20;
    routes.Handle("/spooled", {"POST"},
                  [](Request& req, Response& res) {
                    std::string text(size_t(req.body_file ? req.body_file->size() : 0), '\0');
                    if (req.body_file) EXPECT_TRUE(req.body_file->ReadAt(0, text.data(), text.size()).ok());
                    res.body = std::to_string(req.body.size()) + " in memory, " + std::to_string(text.size()) +
                               " in a file" + (text == Pattern(text.size()) ? "" : " (changed)");
                  },
                  spooled);
    RouteOptions heavy;
    heavy.lane = "heavy";
    routes.Handle("/heavy", {"GET"},
                  [this](Request&, Response& res) {
                    ++heavy_started_;
                    std::unique_lock<std::mutex> lock(mu_);
                    released_.wait(lock, [this] { return release_; });
                    res.body = "heavy";
                  },
                  heavy);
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
    options.lane_of = [top](const Request& head) { return top.LaneOf(head); };
    listener_ = std::make_unique<HttpListener>(top.AsHandler(), options);
    ASSERT_TRUE(listener_->Bind("127.0.0.1", 0).ok());
    listener_->Start();
  }
  ~ListenerClientTest() override {
    Release();
    if (listener_) listener_->Shutdown(5s).IgnoreError();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    release_ = true;
    released_.notify_all();
  }
  static std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 4096) % 26);
    return text;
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
  std::atomic<int> heavy_started_{0};
  // Held by the fixture and by a route: once the listener is gone, only the
  // fixture holds it, unless its engine was leaked.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;  // guarded by mu_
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

TEST_F(ListenerClientTest, RequestHeadsFollowTheHttp11Rules) {
  Start(Short());
  struct Case {
    std::string name;
    std::string request;
    int status;        // 0: no answer at all
    std::string body;  // of a 200
    bool closed;       // the connection ends after the answer
  };
  const Case cases[] = {
      {"one host", "GET /target?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "/target?a=1|/target|a=1", false},
      {"no host", "GET /target HTTP/1.1\r\n\r\n", 400, "", true},
      {"two hosts", "GET /target HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, "", true},
      {"HTTP/1.0 needs none", "GET /target HTTP/1.0\r\n\r\n", 200, "/target|/target|", true},
      {"absolute form", "GET http://shop.example:8080/target?b=2 HTTP/1.1\r\nHost: other\r\n\r\n", 200,
       "/target?b=2|/target|b=2", false},
      // The root, which nothing serves here.
      {"absolute form, scheme in capitals", "GET HTTPS://shop.example HTTP/1.1\r\nHost: x\r\n\r\n", 404, "", false},
      {"absolute form, query only", "GET http://shop.example?c=3 HTTP/1.1\r\nHost: x\r\n\r\n", 404, "", false},
      {"chunk size that is no number",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400, "", true},
      {"chunk longer than its size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled_ = 0;
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.request));
    std::string received = c.closed ? conn.ReceiveUntilClosed(5s) : conn.Receive(5s);
    std::vector<HttpResponse> answers = ParseResponses(received);
    ASSERT_EQ(answers.size(), 1u) << received;
    EXPECT_EQ(answers[0].status, c.status);
    if (c.status == 200 && !c.body.empty()) EXPECT_EQ(answers[0].body, c.body);
    EXPECT_EQ(conn.closed(), c.closed);
    if (c.status == 400) EXPECT_EQ(handled_.load(), 0);
  }
}

TEST_F(ListenerClientTest, OneClientAddressHoldsItsShareOfTheConnections) {
  ListenerOptions options = Short();
  options.max_connections_per_address = 3;
  options.keep_alive_timeout = 10s;
  Start(options);
  const std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(port(), "127.0.0.1", "127.0.0.1"));
    ASSERT_TRUE(held.back()->Send(request));
    ASSERT_EQ(ParseResponses(held.back()->Receive(5s)).size(), 1u) << i;
  }
  // Its fourth is closed without an answer; another address is served.
  RawConnection over(port(), "127.0.0.1", "127.0.0.1");
  over.Send(request);
  EXPECT_EQ(over.ReceiveUntilClosed(5s), "");
  EXPECT_TRUE(over.closed());
  RawConnection other(port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.Send(request));
  EXPECT_EQ(ParseResponses(other.Receive(5s)).size(), 1u);
  // Once one of its connections ends, the first address is served again.
  held[0]->Close();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection again(port(), "127.0.0.1", "127.0.0.1");
    again.Send(request);
    served = ParseResponses(again.Receive(2s)).size() == 1;
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ListenerClientTest, LargeAnswersAndSpooledBodiesArriveWhole) {
  ListenerOptions options = Short();
  options.write_timeout = 20s;
  options.read_timeout = 10s;
  options.keep_alive_timeout = 10s;
  options.min_body_bytes_per_second = 64 * 1024;
  Start(options);
  const std::string expected = Pattern(size_t(3) << 20);
  for (const char* query : {"", "?file"}) {
    SCOPED_TRACE(query);
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(std::string("GET /pattern") + query + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A client that waits before reading gets every byte in order after.
    std::this_thread::sleep_for(300ms);
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(20s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Header("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(answers[0].body == expected) << "the body differs";
    // The connection is kept for the next request.
    ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    answers = ParseResponses(conn.Receive(5s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "GET /echo 0");
  }
  // A HEAD gets the length of the file, not its bytes.
  RawConnection head(port());
  ASSERT_TRUE(head.Send("HEAD /pattern?file HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string raw = head.ReceiveUntilClosed(5s);
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");

  // A spooled body reaches the handler in its file, declared or in chunks.
  const std::string body = Pattern(size_t(1) << 20);
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += 100000) {
    std::string piece = body.substr(at, 100000);
    chunks += fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
  }
  chunks += "0\r\n\r\n";
  for (const auto& [head_text, payload] : std::vector<std::pair<std::string, std::string>>{
           {"Content-Length: " + std::to_string(body.size()), body}, {"Transfer-Encoding: chunked", chunks}}) {
    SCOPED_TRACE(head_text);
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send("POST /spooled HTTP/1.1\r\nHost: x\r\n" + head_text + "\r\n\r\n" + payload));
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(10s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "0 in memory, 1048576 in a file");
  }
}

TEST_F(ListenerClientTest, HeavyRoutesWaitTheirTurnOnTheirLaneWithoutHoldingRequestThreads) {
  ListenerOptions options = Short();
  options.threads = 2;
  options.lanes = {{"heavy", 1}};
  options.keep_alive_timeout = 10s;
  Start(options);
  RawConnection first(port());
  ASSERT_TRUE(first.Send("GET /heavy HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(quelmar::testing::Eventually([&] { return heavy_started_.load() == 1; }));
  // Waiting in line for the lane's one thread...
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(waiting.back()->Send("GET /heavy HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // ...holds none of the two request threads: other routes answer.
  for (int i = 0; i < 4; ++i) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(5s));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].body, "GET /echo 0");
  }
  // Those that waited past their deadline (the answer's, 400 ms here) are
  // told the server is busy when their turn comes; the first is answered.
  std::this_thread::sleep_for(600ms);
  Release();
  std::vector<HttpResponse> answers = ParseResponses(first.Receive(5s));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "heavy");
  for (auto& conn : waiting) {
    answers = ParseResponses(conn->Receive(5s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 503);
    EXPECT_EQ(answers[0].Header("X-Every-Answer"), "1");
  }
  EXPECT_EQ(heavy_started_.load(), 1);
}

TEST_F(ListenerClientTest, ClientsThatNeverReadTheirAnswersHoldNoRequestThread) {
  ListenerOptions options = Short();
  options.threads = 2;
  options.write_timeout = 20s;
  options.keep_alive_timeout = 10s;
  Start(options);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(stalled.back()->Send("GET /pattern HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < 4; ++i) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::vector<HttpResponse> answers = ParseResponses(conn.Receive(10s));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].body, "GET /echo 0");
  }
}

// A shutdown ends every connection, whatever it is doing, and leaves nothing
// of the listener behind: no connection keeps its engine (and the routes it
// holds) alive once the listener is gone.
TEST_F(ListenerClientTest, AShutdownLeavesNothingBehindWhateverTheConnectionsDo) {
  struct Case {
    std::string name;
    std::string sent;  // what the client sends, then it reads nothing
  };
  const Case cases[] = {
      {"nothing yet", ""},
      {"kept after an answer", "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"half a head", "GET /echo HTTP/1.1\r\nHo"},
      {"half a body", "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\nContent-Length: 5000\r\n\r\nabc"},
      {"half a spooled body", "POST /spooled HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc"},
      {"an answer it does not read", "GET /pattern HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a file it does not read", "GET /pattern?file HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"waiting on a lane", "GET /heavy HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerOptions options = Short();
    options.read_timeout = 30s;
    options.keep_alive_timeout = 30s;
    options.write_timeout = 30s;
    options.lanes = {{"heavy", 1}};
    {
      std::lock_guard<std::mutex> lock(mu_);
      release_ = false;
    }
    heavy_started_ = 0;
    Start(options);
    // A few of each, so that requests of a lane wait behind another.
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < 3; ++i) {
      conns.push_back(std::make_unique<RawConnection>(port()));
      ASSERT_TRUE(conns.back()->connected());
      if (!c.sent.empty()) ASSERT_TRUE(conns.back()->Send(c.sent));
    }
    if (c.name == "waiting on a lane") {
      ASSERT_TRUE(quelmar::testing::Eventually([&] { return heavy_started_.load() == 1; }));
    }
    // A request that is running is let finish during the grace period
    // (the pause only makes it likely that the shutdown has begun by then).
    std::thread releaser([this] {
      std::this_thread::sleep_for(200ms);
      Release();
    });
    EXPECT_TRUE(listener_->Shutdown(20s).ok());
    releaser.join();
    listener_.reset();
    EXPECT_EQ(alive_.use_count(), 1);
    for (auto& conn : conns) {
      conn->ReceiveUntilClosed(10s);
      EXPECT_TRUE(conn->closed());
    }
  }
}

}  // namespace
}  // namespace quelmar::httpkit
