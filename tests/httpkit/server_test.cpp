// Routes built with NewServer behind a real listener on a loopback port.
#include "internal/httpkit/server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/httpkit/listener.h"
#include "internal/httpkit/pagination.h"
#include "tests/support/http_client.h"

namespace quelmar::httpkit {
namespace {

using quelmar::testing::HttpClient;
using quelmar::testing::HttpResponse;

// Log lines kept for the test to read.
struct LogLines {
  // Needed because lines are added on the listener's threads and taken on the test's thread.
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    // The exchange hands out the collected lines and leaves an empty list under one lock, so no
    // line is lost or returned twice.
    return std::exchange(lines, {});
  }
};

// A result that picks its own status through StatusCode and echoes what the endpoint saw, so one
// answer shows that the header, the body and the user id got through.
struct Created {
  int64_t id = 0;
  std::string authorization;
  std::string body;
  std::optional<int64_t> user_id;
  int StatusCode() const { return 201; }
  void ToJson(JsonWriter& w) const {
    w.BeginObject().Member("id", id).Member("authorization", authorization).Member("body", body);
    w.Member("user_id", user_id).EndObject();
  }
};

// A 204 result whose ToJson still writes an object. The expected body is empty, which proves that
// the encoder drops the content for that status.
struct Nothing {
  int StatusCode() const { return 204; }
  void ToJson(JsonWriter& w) const { w.BeginObject().Member("never", "written").EndObject(); }
};

// Has no StatusCode method, so its answers go out with 200.
struct Listed {
  Pagination page;
  double total = 0;
  void ToJson(JsonWriter& w) const {
    w.BeginObject().Key("meta").BeginObject().Member("page", page.PageNumber).Member("limit", page.Limit);
    w.Member("offset", page.Offset).Member("total", total).EndObject().EndObject();
  }
};

// Stands for "no input" or "no result"; it has no ToJson, so a route returning it needs its own
// encoder.
struct Empty {};

// What a decoder of a route without input returns.
Result<Empty> NoInput(const Request&) { return Empty{}; }

// A small test router: exact paths, one method each, like the real one.
class TestServer {
 public:
  // The order of the steps matters: the routes are given logger_, so it is made first, and the
  // listener starts last, once the routes and the not-found handler are in place.
  TestServer() {
    FixedClock* clock = &clock_;
    logger_ = std::make_shared<KeyValueLogger>(
        [this](std::string_view line) {
          std::lock_guard<std::mutex> lock(log_.mu);
          log_.lines.emplace_back(line);
        },
        clock);

    Route("POST", "/created",
          NewServer(
              [](RequestContext& ctx, std::string& body) -> Result<Created> {
                // The id is stored in the context and read back in the same call, so 77 in the
                // answer shows that the two functions agree on where it is kept.
                WithUserID(ctx, 77);
                return Created{1, ctx.authorization, body, GetUserID(ctx)};
              },
              [](const Request& r) -> Result<std::string> { return r.body; }, EncodeJSONResponse, logger_));
    Route("GET", "/list",
          NewServer([](RequestContext&, Pagination& page) -> Result<Listed> { return Listed{page, 1500.5}; },
                    [](const Request& r) { return NewPagination(r); }, EncodeJSONResponse, logger_));
    Route("DELETE", "/nothing",
          NewServer([](RequestContext&, Empty&) -> Result<Nothing> { return Nothing{}; }, NoInput,
                    EncodeJSONResponse, logger_));
    // The decoder fails here, so the endpoint's 204 must not appear. The message contains a comma
    // and still has to come out as one list entry.
    Route("GET", "/client-list",
          NewServer([](RequestContext&, Empty&) -> Result<Nothing> { return Nothing{}; },
                    [](const Request&) -> Result<Empty> { return NewClientError("name is required, (root)"); },
                    EncodeJSONResponse, logger_));
    Route("GET", "/client-text",
          NewServer(
              [](RequestContext&, Empty&) -> Result<Nothing> { return Status::Client(401, "invalid <token>"); },
              NoInput, EncodeJSONResponse, logger_));
    Route("GET", "/server",
          NewServer([](RequestContext&, Empty&) -> Result<Nothing> { return Status::Server("db exploded"); },
                    NoInput, EncodeJSONResponse, logger_));
    Route("GET", "/plain",
          NewServer([](RequestContext&, Empty&) -> Result<Nothing> { return Status::Error("boom <x> & y"); },
                    NoInput, EncodeJSONResponse, logger_));
    // Wrapping a client error changes its class: the 409 survives only in the text, and the answer
    // is a plain 500.
    Route("GET", "/wrapped",
          NewServer(
              [](RequestContext&, Empty&) -> Result<Nothing> {
                return Status::Client(409, "taken").Wrap("failed to save");
              },
              NoInput, EncodeJSONResponse, logger_));
    // The endpoint succeeds and the failure comes from writing NaN, which JSON cannot express. The
    // 200 must therefore not be settled before encoding is done.
    Route("GET", "/nan",
          NewServer([](RequestContext&, Empty&) -> Result<Listed> { return Listed{{}, std::nan("")}; }, NoInput,
                    EncodeJSONResponse, logger_));
    // An exception must end as an ordinary 500 answer with a general message; "bad cast" is not
    // shown to the client.
    Route("GET", "/throws",
          NewServer([](RequestContext&, Empty&) -> Result<Nothing> { throw std::runtime_error("bad cast"); },
                    NoInput, EncodeJSONResponse, logger_));
    // The encoder reports its failure through the returned Status, which is then answered like an
    // endpoint's plain error.
    Route("GET", "/encoder-fails",
          NewServer([](RequestContext&, Empty&) -> Result<Empty> { return Empty{}; }, NoInput,
                    [](Response&, const Empty&) { return Status::Error("could not write csv"); }, logger_));
    Route("GET", "/text",
          NewServer([](RequestContext&, Empty&) -> Result<std::string> { return std::string(2000, 'a'); },
                    NoInput,
                    [](Response& response, const std::string& text) {
                      response.SetHeader("Content-Type", "text/csv");
                      response.body = text;
                      return Status::OK();
                    },
                    logger_));
    // A bare handler without NewServer. It puts the parts of the request into a header and returns
    // the body untouched, so a test can compare what arrived with what was sent.
    Route("POST", "/echo", [](Request& request, Response& response) {
      response.SetHeader("Content-Type", "application/octet-stream");
      response.SetHeader("X-Seen", request.method + " " + request.path + " " + request.raw_path + " [" +
                                       request.query + "] " + request.protocol);
      response.body = request.body;
    });
    not_found_ = RouteNotFoundHandler(logger_);

    listener_ = std::make_unique<HttpListener>([this](Request& request, Response& response) {
      Serve(request, response);
    });
    // Port 0 lets the system pick a free port, so tests can run side by side; Client reads the
    // chosen one from the listener.
    Status bound = listener_->Bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok()) << bound.message();
    listener_->Start();
  }

  // Stopping here, while every member still exists, keeps a request from running against a
  // half-destroyed object. A handler that hangs fails the test after 10 seconds.
  ~TestServer() {
    Status stopped = listener_->Shutdown(std::chrono::seconds(10));
    EXPECT_TRUE(stopped.ok()) << stopped.message();
  }

  HttpClient Client() const { return HttpClient(listener_->port()); }
  HttpListener& listener() { return *listener_; }
  std::vector<std::string> TakeLog() { return log_.Take(); }

  // Extra routes for one test; before the first request only.
  void Route(std::string method, std::string path, Handler handler) {
    // Overwrites an existing entry for the same method and path. The map has no lock and is read
    // by request threads, hence the rule about the first request.
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
  }

 private:
  void Serve(Request& request, Response& response) {
    // Answered before any lookup, so OPTIONS gets 200 even for a path without a route. The status
    // is left at its default.
    if (request.method == "OPTIONS") {
      response.SetHeader("Access-Control-Allow-Origin", "*");
      return;
    }
    // The key is the exact method and decoded path, so /list/ does not find /list.
    auto route = routes_.find({request.method, request.path});
    if (route != routes_.end()) return route->second(request, response);
    // The map is sorted by method first, so a path under another method has to be searched for
    // entry by entry.
    for (const auto& [key, handler] : routes_) {
      if (key.second == request.path) {
        response.status = 405;  // known path, other method
        return;
      }
    }
    not_found_(request, response);
  }

  // A default time, which the log prints as 1970-01-01T00:00:00Z, makes whole log lines
  // comparable.
  FixedClock clock_{ZonedTime{}};
  LogLines log_;
  LoggerPtr logger_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler not_found_;
  // Declared last and so destroyed first, before the routes and the logger its handler uses.
  std::unique_ptr<HttpListener> listener_;
};

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";

TEST(NewServer, AnswersAndErrorsOverHttp) {
  TestServer server;
  HttpClient client = server.Client();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* content_type;  // "" for none
    const char* answer;
  };
  const Case cases[] = {
      {"POST", "/created", "a<b", 201, kJson,
       "{\"id\":1,\"authorization\":\"Bearer t.k.n\",\"body\":\"a\\u003cb\",\"user_id\":77}\n"},
      {"GET", "/list?page[number]=3&page[limit]=10", "", 200, kJson,
       "{\"meta\":{\"page\":3,\"limit\":10,\"offset\":20,\"total\":1500.5}}\n"},
      {"GET", "/list?page[limit]=abc", "", 400, kJson,
       "{\"message\":[\"limit abc is not valid\"],\"status_code\":400}"},
      {"DELETE", "/nothing", "", 204, kJson, ""},
      {"GET", "/client-list", "", 400, kJson, "{\"message\":[\"name is required, (root)\"],\"status_code\":400}"},
      {"GET", "/client-text", "", 401, kJson, "{\"message\":\"invalid \\u003ctoken\\u003e\",\"status_code\":401}"},
      {"GET", "/server", "", 500, kJson,
       "{\"message\":\"something went wrong while processing request\",\"status_code\":500}"},
      {"GET", "/throws", "", 500, kJson,
       "{\"message\":\"something went wrong while processing request\",\"status_code\":500}"},
      {"GET", "/plain", "", 500, kText, "boom <x> & y"},
      {"GET", "/wrapped", "", 500, kText, "failed to save: taken status code: 409"},
      {"GET", "/nan", "", 500, kText, "json: unsupported value: NaN"},
      {"GET", "/encoder-fails", "", 500, kText, "could not write csv"},
      {"GET", "/nowhere?x=1", "", 404, kJson, "{\"message\":\"route /nowhere not found\"}\n"},
      {"GET", "/list/", "", 404, kJson, "{\"message\":\"route /list/ not found\"}\n"},
      {"PUT", "/created", "{}", 405, "", ""},
      {"OPTIONS", "/anything", "", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpResponse r = client.Send(c.method, c.target, c.body, {{"Authorization", "Bearer t.k.n"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Type"), c.content_type);
    // An absent header and an empty one could read the same through Header, so presence is checked
    // separately.
    EXPECT_EQ(r.HasHeader("Content-Type"), c.content_type[0] != '\0');
    EXPECT_EQ(r.body, c.answer);
    EXPECT_FALSE(r.HasHeader("Keep-Alive"));
    // A 204 answer has no body and must not carry a length either; all others must state exactly
    // the bytes received.
    if (c.status == 204) {
      EXPECT_FALSE(r.HasHeader("Content-Length")) << r.head;
    } else {
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << r.head;
    }
  }
}

TEST(NewServer, LogsTheRequestAndTheInternalError) {
  TestServer server;
  HttpClient client = server.Client();
  client.Get("/server?a=1");
  client.Get("/client-text");
  client.Get("/nowhere");
  // Three requests give four lines: a request line and an error line each for the first two,
  // nothing for the unknown route. The log has the real cause, "db exploded", which the client
  // does not get, and client errors are logged as well. The first target is quoted because it
  // contains an equals sign.
  EXPECT_EQ(server.TakeLog(), (std::vector<std::string>{
                                  "ts=1970-01-01T00:00:00Z method=GET requesturl=\"/server?a=1\"\n",
                                  "ts=1970-01-01T00:00:00Z err=\"db exploded\"\n",
                                  "ts=1970-01-01T00:00:00Z method=GET requesturl=/client-text\n",
                                  "ts=1970-01-01T00:00:00Z err=\"invalid <token> status code: 401\"\n",
                              }));
}

TEST(NewServer, FillsTheRequestContextBeforeDecoding) {
  TestServer server;
  std::map<std::string, std::string> seen;
  std::string authorization = "unset";
  server.Route("GET", "/context",
               NewServer([](RequestContext&, Empty&) -> Result<Nothing> { return Nothing{}; },
                         [&](const Request& r) -> Result<Empty> {
                           // The values are copied out in the decoder, the first step to see the
                           // request, so they must have been filled in before it ran.
                           seen = r.context.values;
                           authorization = r.context.authorization;
                           return Empty{};
                         },
                         EncodeJSONResponse, ConsoleLogger()));
  HttpClient client = server.Client();
  HttpResponse r = client.Get("/context?q=%20x", {{"User-Agent", "tests"}, {"X-Request-Id", "r-1"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(authorization, "");
  EXPECT_EQ(seen["method"], "GET");
  // The address keeps its query and its %20 as sent, while path below has neither.
  EXPECT_EQ(seen["request_uri"], "/context?q=%20x");
  EXPECT_EQ(seen["path"], "/context");
  EXPECT_EQ(seen["proto"], "HTTP/1.1");
  EXPECT_EQ(seen["host"], "127.0.0.1:" + std::to_string(server.listener().port()));
  // The client's port is picked by the system, so only the start of the address can be compared.
  EXPECT_EQ(seen["remote_addr"].rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(seen["user_agent"], "tests");
  EXPECT_EQ(seen["x_request_id"], "r-1");
  // Reading with [] adds a key that is absent, so presence is checked before the value. A request
  // without the header still gets an entry, with empty text.
  EXPECT_EQ(seen.count("authorization"), 1u);
  EXPECT_EQ(seen["authorization"], "");
  // The nine keys checked above and four more; adding or removing a context value means changing
  // this number.
  EXPECT_EQ(seen.size(), 13u);
}

TEST(HttpListener, PassesRequestsThroughUnchanged) {
  TestServer server;
  HttpClient client = server.Client();

  // Paths arrive decoded, the raw form and the query as sent.
  HttpResponse r = client.Post("/e%63ho?a=1&b=%20", "x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Seen"), "POST /echo /e%63ho [a=1&b=%20] HTTP/1.1");

  // A multipart body reaches the handler as it was sent.
  std::string multipart = "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\n1,2\r\n--XX--\r\n";
  r = client.Post("/echo", multipart, {{"Content-Type", "multipart/form-data; boundary=XX"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, multipart);

  // No compression and no ranges: the body goes out as the handler wrote it.
  r = client.Get("/text", {{"Accept-Encoding", "gzip, br"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/csv");
  EXPECT_FALSE(r.HasHeader("Content-Encoding"));
  EXPECT_EQ(r.body, std::string(2000, 'a'));

  // Every method reaches the handler.
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE"}) {
    // The route /echo takes POST only, so a 405 with an empty body comes from the test router and
    // shows that the listener did not refuse the method itself.
    r = client.Send(method, "/echo", "", {});
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "") << method;
  }
  r = client.Options("/echo");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");

  // HEAD reaches the handler as HEAD; the answer goes out without its body.
  r = client.Head("/nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  // A HEAD answer states the length that GET would have sent, 39 bytes here, although no body
  // follows.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(std::string("{\"message\":\"route /nowhere not found\"}\n").size()));
  r = client.Head("/list");
  EXPECT_EQ(r.status, 405);  // the test router lists GET only
}

TEST(HttpListener, RefusesBodiesOverTheCap) {
  HttpListener listener([](Request& request, Response& response) { response.body = request.body; });
  // Set before Bind and Start, so that the limit holds from the first request.
  listener.SetMaxRequestBodyBytes(10);
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0).ok());
  listener.Start();
  HttpClient client(listener.port());
  // The cap is inclusive: 10 bytes pass and 11 get 413.
  EXPECT_EQ(client.Post("/", "0123456789").status, 200);
  EXPECT_EQ(client.Post("/", "0123456789a").status, 413);
  EXPECT_TRUE(listener.Shutdown(std::chrono::seconds(5)).ok());
}

TEST(HttpListener, ATakenPortIsAnError) {
  HttpListener first([](Request&, Response&) {});
  ASSERT_TRUE(first.Bind("127.0.0.1", 0).ok());
  first.Start();
  HttpListener second([](Request&, Response&) {});
  // The first listener still holds the port, so this bind must fail and return the system's reason
  // together with the address.
  Status bound = second.Bind("127.0.0.1", first.port());
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.message(),
            "listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": bind: address already in use");
  // Called on the test's own thread, so it has to return by itself. Its status must differ from
  // kErrServerClosed, which callers could take for a normal stop.
  EXPECT_FALSE(second.Serve().Is(kErrServerClosed));  // nothing to serve
}

TEST(HttpListener, ShutdownLetsRequestsInProgressFinish) {
  std::promise<void> entered;
  auto entered_future = entered.get_future();
  HttpListener listener([&entered](Request&, Response& response) {
    // A promise can be set once, so only one request may reach this handler. The last request of
    // the test does not, as the listener has stopped by then.
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    response.body = "done";
  });
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0).ok());
  std::promise<Status> served;
  // Serve blocks until the listener is shut down, so it gets its own thread and passes its status
  // back through the promise.
  std::thread serving([&] { served.set_value(listener.Serve()); });
  HttpClient client(listener.port());
  // The socket listens from Bind on, so the connection waits for Serve.
  auto answer = std::async(std::launch::async, [&] { return client.Get("/slow"); });
  // Without this wait Shutdown could run before the request had reached the handler, and nothing
  // would be in progress. The handler then needs 300 ms, well within the 10 seconds allowed.
  entered_future.wait();
  EXPECT_TRUE(listener.Shutdown(std::chrono::seconds(10)).ok());
  HttpResponse r = answer.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  serving.join();
  // A requested stop is told from a failure by this status.
  EXPECT_TRUE(served.get_future().get().Is(kErrServerClosed));
  // New connections are refused once it has stopped.
  EXPECT_EQ(client.Get("/").status, 0);
}

TEST(HttpListener, ShutdownGivesUpAfterTheGracePeriod) {
  // The gate holds the handler for as long as the test wants, so the timeout does not depend on a
  // sleep. The handler keeps its own copies of the future and of the entered pointer, since it may
  // still be running after Shutdown has returned.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  auto listener = std::make_unique<HttpListener>([open, entered](Request&, Response& response) {
    entered->set_value();
    open.wait();
    response.body = "late";
  });
  ASSERT_TRUE(listener->Bind("127.0.0.1", 0).ok());
  listener->Start();
  HttpClient client(listener->port());
  auto answer = std::async(std::launch::async, [client] { return client.Get("/"); });
  entered->get_future().wait();
  // The handler is known to be waiting at the gate, so 100 ms must pass without it finishing.
  Status stopped = listener->Shutdown(std::chrono::milliseconds(100));
  EXPECT_TRUE(stopped.Is(kErrShutdownTimeout)) << stopped.message();
  // Opened only after the timeout was seen. The late request still completes and its answer
  // reaches the client, so giving up does not cut the connection.
  gate->set_value();
  EXPECT_EQ(answer.get().body, "late");
  listener.reset();  // must not wait again
}

}  // namespace
}  // namespace quelmar::httpkit
