// A load client for a running server: many keep-alive connections, each
// sending requests from a list of routes in turn, with per-route latency
// percentiles and error counts.
//
//   ninja -C build load_client
//   ./build/load_client run --port 8080 --token "$TOKEN" -c 64 -d 40 \
//       'list|GET|/product?page[limit]=50' 'nope|GET|/nope|404' \
//       'adjust|POST|/inventory-adjustment||{"warehouse":{"id":1},...,"product_id":{rand:1:5000}...}'
//   ./build/load_client after-commit --port 8080 --token "$TOKEN" --product 7 --warehouse 1 --rounds 50
//
// A route is "name|METHOD|path[|expected status[|body]]"; the expected
// status defaults to any 2xx. In paths and bodies, {rand:A:B} becomes a
// random integer in [A, B], {pick:x,y,z} one of the words and {seq} a number
// unique to the run. An error is a failed connection, no answer within 30 s,
// or a status other than the expected one; the first few are printed.
//
// after-commit measures, alternately, GET /product (the list with its
// valuation) with no write before it and right after an adjustment's stock
// movement has committed, and the time from an adjustment's POST to its
// stock showing in GET /product?filter[id]=<product>.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;

// Drives a server on loopback over plain sockets and prints what it measured. The arguments become
// one set of options, handed to one of two modes. In the load mode each thread has its own
// connection, random generator and tallies; it expands the placeholders of its next route, sends
// the request and times it, and merges its tallies under a mutex when it ends. The other mode
// works step by step on a single connection, because each of its timings depends on the request
// before it. A connection opens on first use, keeps unread bytes between answers and reopens after
// a failure.
struct Route {
  std::string name, method, path;
  int expect = 0;  // 0: any 2xx
  std::string body;
};

// Returns at least one part, even for empty text, so callers may use the first without a check.
// The last part keeps any further separators: "a|b|c" with max_parts 2 gives "a" and "b|c". This
// lets a route's body contain '|'.
std::vector<std::string> Split(const std::string& s, char sep, size_t max_parts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < max_parts) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// Fewer than three fields is no route, which main uses to reject unknown arguments. An empty
// status field, as in "name|POST|/path||body", leaves expect at 0.
std::optional<Route> ParseRoute(const std::string& text) {
  auto parts = Split(text, '|', 5);
  if (parts.size() < 3) return std::nullopt;
  Route r{parts[0], parts[1], parts[2]};
  if (parts.size() > 3 && !parts[3].empty()) r.expect = std::atoi(parts[3].c_str());
  if (parts.size() > 4) r.body = parts[4];
  return r;
}

// Shared by all threads, hence atomic; the first {seq} of a run gives 1.
std::atomic<int64_t> g_seq{0};

// {rand:A:B}, {pick:a,b}, {seq}.
std::string Expand(const std::string& text, std::mt19937_64& rng) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t end = text.find('}', i);
      if (end != std::string::npos) {
        std::string inner = text.substr(i + 1, end - i - 1);
        if (inner.rfind("rand:", 0) == 0) {
          auto p = Split(inner.substr(5), ':', 2);
          // A single number serves as both bounds, so {rand:5} gives 5. The distribution requires
          // a <= b.
          long long a = std::atoll(p[0].c_str()), b = p.size() > 1 ? std::atoll(p[1].c_str()) : a;
          out += std::to_string(std::uniform_int_distribution<long long>(a, b)(rng));
          i = end + 1;
          continue;
        }
        if (inner.rfind("pick:", 0) == 0) {
          auto words = Split(inner.substr(5), ',', 1000);
          // Split never returns an empty list, so the modulo is never by zero; {pick:} gives an
          // empty text.
          out += words[rng() % words.size()];
          i = end + 1;
          continue;
        }
        if (inner == "seq") {
          out += std::to_string(++g_seq);
          i = end + 1;
          continue;
        }
      }
    }
    // Only one character is copied when a brace opens no known placeholder, so that placeholders
    // nested in JSON are still found. In {"id":{rand:1:9}} the first brace is paired with the
    // first '}', matches nothing and is copied alone; the scan then reaches {rand:1:9}.
    out += text[i++];
  }
  return out;
}

// One keep-alive HTTP/1.1 connection to 127.0.0.1.
class Connection {
 public:
  Connection(int port, std::string token) : port_(port), token_(std::move(token)) {}
  ~Connection() { Close(); }

  // The status, or -1 on a transport failure or time-out; `body` gets the
  // answer's body.
  int Send(const std::string& method, const std::string& path, const std::string& body, std::string* answer) {
    // Two attempts at most: the second is for a kept connection that the server ended between
    // requests. The request is built again and sent whole.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Open()) return -1;
      std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
      if (!token_.empty()) req += "Authorization: Bearer " + token_ + "\r\n";
      // POST and PUT state a length of 0 even without a body, so the server can tell where the
      // request ends.
      if (!body.empty() || method == "POST" || method == "PUT") {
        req += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
      }
      req += "\r\n" + body;
      if (!WriteAll(req)) {
        Close();
        continue;  // a kept connection the server closed: once more on a new one
      }
      int status = ReadAnswer(answer);
      if (status < 0) {
        // A connection that has not yet answered anything cannot have gone stale, so its failure
        // is reported at once. A time-out is not retried either, which would add a second long
        // wait to the measured latency.
        bool fresh = reused_ == 0;
        Close();
        if (fresh || status == -2) return -1;
        continue;
      }
      ++reused_;
      return status;
    }
    return -1;
  }

 private:
  // On failure fd_ is left at -1, so the next Send tries to connect again.
  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int one = 1;
    // Sends a small request at once instead of holding it back until earlier data is acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    reused_ = 0;
    // Part of an answer from the previous connection would otherwise be read as the start of the
    // next one.
    buffer_.clear();
    return true;
  }
  // May be called repeatedly: fd_ becomes -1, so the same descriptor is not closed twice.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool WriteAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the peer into an error return; the default SIGPIPE would end the whole process.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // -1: closed or failed; -2: no answer within 30 s.
  int Fill() {
    pollfd p{fd_, POLLIN, 0};
    // The 30 s start anew with each call, so they limit the wait for the next bytes and not the
    // time of a whole answer.
    int ready = ::poll(&p, 1, 30'000);
    if (ready == 0) return -2;
    if (ready < 0) return -1;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer_.append(chunk, size_t(n));
    return 0;
  }
  // Takes exactly one answer off the front of buffer_, calling Fill whenever bytes are lacking,
  // and passes on Fill's negative code. The body is framed by chunks if the head says so,
  // otherwise by Content-Length, and is empty if neither is given.
  int ReadAnswer(std::string* answer) {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (int rc = Fill(); rc < 0) return rc;
    }
    std::string head = buffer_.substr(0, head_end);
    // In "HTTP/1.1 200 OK" the status starts at offset 9.
    int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : -1;
    // Header names are case-insensitive, so the search runs on a lower-case copy.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t body_start = head_end + 4;
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      std::string body;
      size_t at = body_start;
      for (;;) {
        size_t line_end;
        while ((line_end = buffer_.find("\r\n", at)) == std::string::npos) {
          if (int rc = Fill(); rc < 0) return rc;
        }
        size_t size = std::strtoul(buffer_.c_str() + at, nullptr, 16);
        // The size line, its line end, the data and the data's line end must all be present. For
        // "5\r\nhello\r\n" at offset 0, line_end is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed; the
        // next size line starts at 10.
        while (buffer_.size() < line_end + 2 + size + 2) {
          if (int rc = Fill(); rc < 0) return rc;
        }
        body.append(buffer_, line_end + 2, size);
        at = line_end + 2 + size + 2;
        if (size == 0) break;
      }
      buffer_.erase(0, at);
      if (answer) *answer = std::move(body);
      return status;
    }
    size_t length = 0;
    if (size_t cl = lower.find("content-length:"); cl != std::string::npos) {
      // 15 is the length of "content-length:"; strtoul skips the space after it.
      length = std::strtoul(lower.c_str() + cl + 15, nullptr, 10);
    }
    while (buffer_.size() < body_start + length) {
      if (int rc = Fill(); rc < 0) return rc;
    }
    if (answer) *answer = buffer_.substr(body_start, length);
    // Removes only this answer, so the next search for a head starts at the right byte.
    buffer_.erase(0, body_start + length);
    return status;
  }

  int port_;
  std::string token_;
  // -1 while no connection is open.
  int fd_ = -1;
  // Answers received on the current connection; Open sets it back to 0.
  int reused_ = 0;
  // Bytes received but not yet consumed by ReadAnswer.
  std::string buffer_;
};

// Needs ascending values. The index is q times the count, rounded down and held to the last
// element: of 10 values, 0.5 picks index 5 and 0.99 picks index 9. No values give 0.
double Percentile(std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size())));
  return sorted[at];
}

// Both modes use port and token; connections, seconds and routes belong to run, and rounds,
// product and warehouse to after-commit.
struct Args {
  int port = 8080;
  std::string token;
  int connections = 8;
  double seconds = 10;
  int rounds = 30;
  long product = 1, warehouse = 1;
  std::vector<Route> routes;
};

// Threads record into their own maps and take the mutex only once, at their end, so that counting
// does not make them wait for each other during the load. Failed requests count in the latencies
// too.
int Run(const Args& a) {
  struct Tally {
    std::vector<double> ms;
    int64_t errors = 0;
  };
  std::mutex mu;
  std::map<std::string, Tally> tallies;
  std::vector<std::string> first_errors;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < a.connections; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed for each thread: its random draws repeat from run to run but differ from
      // those of the other threads.
      std::mt19937_64 rng(uint64_t(t) * 7919 + 1);
      Connection conn(a.port, a.token);
      std::map<std::string, Tally> mine;
      std::vector<std::string> errors;
      // Starting at the thread's number spreads the routes: with three routes, thread 1 sends
      // route 1, then 2, then 0. The modulo needs at least one route, which main checks.
      for (size_t i = size_t(t); !stop.load(); ++i) {
        const Route& r = a.routes[i % a.routes.size()];
        std::string path = Expand(r.path, rng), body = Expand(r.body, rng), answer;
        // Taken after the placeholders are expanded, so the time covers only Send, including any
        // connect and second attempt.
        auto t0 = Clock::now();
        int status = conn.Send(r.method, path, body, &answer);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool ok = r.expect ? status == r.expect : status >= 200 && status < 300;
        Tally& tally = mine[r.name];
        tally.ms.push_back(ms);
        if (!ok) {
          ++tally.errors;
          // Keeps three errors per thread, and ten over the run, each with at most 200 characters
          // of the answer.
          if (errors.size() < 3) errors.push_back(fmt::format("{} {} -> {} {}", r.method, path, status, answer.substr(0, 200)));
        }
      }
      std::lock_guard lock(mu);
      for (auto& [name, tally] : mine) {
        auto& all = tallies[name];
        all.ms.insert(all.ms.end(), tally.ms.begin(), tally.ms.end());
        all.errors += tally.errors;
      }
      for (auto& e : errors) {
        if (first_errors.size() < 10) first_errors.push_back(e);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
  stop = true;
  // Threads look at stop only between requests, so this waits for the requests under way. The
  // elapsed time is taken afterwards, because those requests count in the rate.
  for (auto& th : threads) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d connections, %.1f s\n", a.connections, elapsed);
  std::printf("%-14s %9s %8s %9s %9s %9s %9s %9s\n", "route", "requests", "errors", "req/s", "p50 ms", "p95 ms",
              "p99 ms", "max ms");
  for (const Route& r : a.routes) {
    auto it = tallies.find(r.name);
    if (it == tallies.end()) continue;
    Tally& tally = it->second;
    std::sort(tally.ms.begin(), tally.ms.end());
    std::printf("%-14s %9zu %8lld %9.1f %9.2f %9.2f %9.2f %9.2f\n", r.name.c_str(), tally.ms.size(),
                (long long)tally.errors, double(tally.ms.size()) / elapsed, Percentile(tally.ms, 0.5),
                Percentile(tally.ms, 0.95), Percentile(tally.ms, 0.99), tally.ms.empty() ? 0 : tally.ms.back());
    // Routes with the same name share one tally; erasing it prints that line once, at the first of
    // them.
    tallies.erase(it);
  }
  for (const auto& e : first_errors) std::printf("  error: %s\n", e.c_str());
  return 0;
}

// The stock total of the product as GET /product?filter[id]= shows it.
std::optional<double> StockOf(Connection& conn, long product) {
  std::string answer;
  int status = conn.Send("GET", fmt::format("/product?filter[id]={}", product), "", &answer);
  if (status != 200) return std::nullopt;
  // Takes the first "qty" in the answer, so the product's total must come before any other; 6 is
  // the length of the searched text.
  size_t at = answer.find("\"qty\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(answer.c_str() + at + 6, nullptr);
}

int AfterCommit(const Args& a) {
  Connection conn(a.port, a.token);
  std::string list = "/product?page[limit]=20&page[number]=1";
  auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // Doubled braces are literal braces to fmt; the two single pairs take the warehouse and the
  // product.
  std::string body = fmt::format(
      R"({{"warehouse":{{"id":{}}},"user":{{"id":1}},"reason":"count","type":"correction","reference_note":"bench","items":[{{"product_id":{},"qty":1,"reason_detail":"found"}}]}})",
      a.warehouse, a.product);
  std::vector<double> quiet, after, visible;
  for (int round = 0; round < a.rounds; ++round) {
    // A list read with no write since the last one.
    for (int i = 0; i < 2; ++i) {
      // The first read takes up whatever the previous round's write left to be done; only the
      // second is recorded.
      auto t0 = Clock::now();
      if (conn.Send("GET", list, "", nullptr) != 200) return std::printf("list failed\n"), 1;
      if (i == 1) quiet.push_back(ms_since(t0));
    }
    // Must be read before the POST, since the wait below looks for a difference from this value.
    auto before = StockOf(conn, a.product);
    if (!before) return std::printf("lookup failed\n"), 1;
    auto t0 = Clock::now();
    std::string answer;
    int status = conn.Send("POST", "/inventory-adjustment", body, &answer);
    if (status < 200 || status >= 300) return std::printf("adjustment failed: %d %s\n", status, answer.c_str()), 1;
    // Poll the product until the stock movement has committed.
    for (;;) {
      auto now_qty = StockOf(conn, a.product);
      if (!now_qty) return std::printf("lookup failed\n"), 1;
      // Any change ends the wait, so nothing else may move this product's stock during the run.
      if (*now_qty != *before) break;
      if (ms_since(t0) > 30'000) return std::printf("stock never moved\n"), 1;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Spans the POST and the polling, so it is precise only to about one lookup plus the 500
    // microsecond pause.
    visible.push_back(ms_since(t0));
    // The first list read after that commit.
    auto t1 = Clock::now();
    if (conn.Send("GET", list, "", nullptr) != 200) return std::printf("list failed\n"), 1;
    after.push_back(ms_since(t1));
  }
  // The percentiles and the maximum, read from the back, both rely on this order.
  for (auto* v : {&quiet, &after, &visible}) std::sort(v->begin(), v->end());
  auto line = [](const char* what, std::vector<double>& v) {
    std::printf("%-44s p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms  (%zu)\n", what, Percentile(v, 0.5),
                Percentile(v, 0.95), v.back(), v.size());
  };
  line("GET /product list, no write before", quiet);
  line("GET /product list, right after a stock commit", after);
  line("POST adjustment -> stock visible", visible);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s run|after-commit [--port N] [--token T] [-c N] [-d S] routes...\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the following argument and moves i past it, so the loop does not read the value as an
    // option; a missing value gives an empty text.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port") {
      a.port = std::atoi(next().c_str());
    } else if (arg == "--token") {
      a.token = next();
    } else if (arg == "-c") {
      a.connections = std::atoi(next().c_str());
    } else if (arg == "-d") {
      a.seconds = std::atof(next().c_str());
    } else if (arg == "--rounds") {
      a.rounds = std::atoi(next().c_str());
    } else if (arg == "--product") {
      a.product = std::atol(next().c_str());
    } else if (arg == "--warehouse") {
      a.warehouse = std::atol(next().c_str());
    } else if (auto r = ParseRoute(arg)) {
      a.routes.push_back(*r);
    } else {
      std::fprintf(stderr, "bad argument: %s\n", arg.c_str());
      return 2;
    }
  }
  if (mode == "run") {
    // Run picks routes by a modulo of their number, so an empty list must stop here.
    if (a.routes.empty()) return std::fprintf(stderr, "no routes\n"), 2;
    return Run(a);
  }
  if (mode == "after-commit") return AfterCommit(a);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
