// A running server against hostile clients, on loopback only, for a bounded
// time (about 25 s): 1,000 connections that send nothing, 200 that send one
// header byte every 5 s, and five 4 MiB bodies of "[" to POST /user/login at
// once, while another client keeps calling GET /permission with a token.
// It reports that client's latency (p50, p99, max), the server's largest
// resident size, and when the server closed each attacking connection; it
// exits 1 when the p99 reaches 50 ms, the size 200 MB, or an attacking
// connection outlives its deadline (idle: 5 s; a head: 10 s from its first
// byte), and 0 otherwise. The idle and slow connections come from addresses
// of their own (127.0.0.2, 127.0.0.3): one address holds at most 1,000.
//
// Two more runs, each a mode of its own (about 40 s):
//   download  100 connections ask GET /product/download (a large catalogue)
//             and never read; fails at 300 MB or a p99 of 100 ms.
//   upload    four POST /product/upload of 250 MB at once (each file's last
//             row is faulty: all of it is read, nothing written); fails at
//             700 MB or a p99 of 100 ms.
//
//   ./build/quelmar server &          # QUELMAR_JWT_SECRET=... in its environment
//   ninja -C build hostile_client_bench
//   ./build/hostile_client_bench <port> <server pid> <token-signing secret> [download|upload]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/jwt.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIdle = 1000;
constexpr int kSlow = 200;
constexpr int kBodies = 5;
constexpr size_t kBodyBytes = size_t(4) << 20;
constexpr auto kRun = 25s;
constexpr auto kSlowInterval = 5s;
constexpr auto kIdleDeadline = 5s;
constexpr auto kHeadDeadline = 10s;
constexpr auto kSlack = 1500ms;  // a deadline's timer, the poll interval, scheduling

// Every wait of this program is bounded: a server that stops answering
// must not keep it running.
void SetTimeouts(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);  // connect() too, on Linux
}

int Connect(int port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  SetTimeouts(fd, 5);
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Reads one answer framed by Content-Length; its status, or 0.
int ReadAnswer(int fd) {
  std::string got;
  char buf[8192];
  for (;;) {
    size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t length = 0;
      size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::strtoul(got.c_str() + at + 16, nullptr, 10);
      if (got.size() >= head_end + 4 + length) return std::atoi(got.c_str() + 9);
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got.append(buf, size_t(n));
  }
}

long RssKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Attacker {
  int fd = -1;
  bool slow = false;
  Clock::time_point opened, first_byte, next_byte, closed;
  size_t sent = 0;
};

// What both runs watch while the attackers work: the server's resident size
// every 100 ms, and an honest client asking GET /permission on one kept
// connection, one request after another, until `end`.
class Watch {
 public:
  Watch(int port, int pid, const std::string& token, Clock::time_point end)
      : pid_(pid), idle_rss_(RssKib(pid)), peak_rss_(idle_rss_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        long rss = RssKib(pid_);
        long seen = peak_rss_.load();
        while (rss > seen && !peak_rss_.compare_exchange_weak(seen, rss)) {
        }
        std::this_thread::sleep_for(100ms);
      }
    });
    monitor_ = std::thread([this, port, token, end] {
      const std::string request =
          "GET /permission HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
      int fd = -1;
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        if (fd < 0) fd = Connect(port);
        int status = fd >= 0 && SendAll(fd, request.data(), request.size()) ? ReadAnswer(fd) : 0;
        if (status == 0 && fd >= 0) {
          // A kept connection the server ended: once more on a new one.
          ::close(fd);
          fd = Connect(port);
          status = fd >= 0 && SendAll(fd, request.data(), request.size()) ? ReadAnswer(fd) : 0;
        }
        latencies_.push_back(Ms(Clock::now() - t0));
        if (status != 200) {
          ++errors_;
          if (fd >= 0) ::close(fd);
          fd = -1;
        }
        std::this_thread::sleep_for(2ms);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  ~Watch() { Stop(); }

  // Waits for the honest client's last request and ends the sampling.
  void Stop() {
    if (monitor_.joinable()) monitor_.join();
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    std::sort(latencies_.begin(), latencies_.end());
  }
  // After Stop.
  double Pct(double p) const { return latencies_.empty() ? 0.0 : latencies_[size_t(p * (latencies_.size() - 1))]; }
  double MaxMs() const { return latencies_.empty() ? 0.0 : latencies_.back(); }
  size_t requests() const { return latencies_.size(); }
  int errors() const { return errors_; }
  long idle_rss() const { return idle_rss_; }
  long peak_rss() const { return peak_rss_; }
  long rss_now() const { return RssKib(pid_); }

 private:
  const int pid_;
  const long idle_rss_;
  std::atomic<long> peak_rss_;
  std::atomic<bool> done_{false};
  std::vector<double> latencies_;  // the monitor's, read after Stop
  int errors_ = 0;
  std::thread sampler_, monitor_;
};

}  // namespace

int HeavyRun(int port, int pid, const std::string& token, const std::string& mode);

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <port> <server pid> <token-signing secret> [download|upload]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  quelmar::auth::TokenManager tokens(argv[3]);
  auto token = tokens.Generate({1, "admin"}, std::chrono::hours(1));
  if (!token.ok()) {
    std::fprintf(stderr, "token: %s\n", token.status().message().c_str());
    return 2;
  }
  rlimit files{8192, 8192};
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (argc == 5) return HeavyRun(port, pid, *token, argv[4]);

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kRun;
  Watch watch(port, pid, *token, end);
  std::this_thread::sleep_for(1s);  // the monitor's quiet baseline

  // The attackers: idle and slow connections, watched on one thread.
  std::vector<Attacker> attackers;
  int idle_opened = 0, slow_opened = 0;
  for (int i = 0; i < kIdle + kSlow && Clock::now() < start + 6s; ++i) {
    Attacker a;
    a.fd = Connect(port, i >= kIdle ? "127.0.0.3" : "127.0.0.2");
    a.opened = Clock::now();
    a.slow = i >= kIdle;
    if (a.fd < 0) continue;
    (a.slow ? slow_opened : idle_opened)++;
    if (a.slow) {
      a.first_byte = a.next_byte = Clock::now();
    }
    attackers.push_back(a);
  }
  const std::string slow_head = "GET /permission HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(64, 'p');

  // The bodies, all at once.
  std::vector<int> body_status(kBodies, 0);
  std::vector<double> body_ms(kBodies, 0);
  std::vector<std::thread> bodies;
  for (int i = 0; i < kBodies; ++i) {
    bodies.emplace_back([&, i] {
      std::string request = "POST /user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n" +
                            std::string(kBodyBytes, '[');
      auto t0 = Clock::now();
      int fd = Connect(port, "127.0.0.4");
      if (fd < 0) return;
      SetTimeouts(fd, 20);
      if (SendAll(fd, request.data(), request.size())) body_status[i] = ReadAnswer(fd);
      body_ms[i] = Ms(Clock::now() - t0);
      ::close(fd);
    });
  }

  while (Clock::now() < end) {
    std::vector<pollfd> polls;
    std::vector<size_t> index;
    auto now = Clock::now();
    for (size_t i = 0; i < attackers.size(); ++i) {
      Attacker& a = attackers[i];
      if (a.closed != Clock::time_point{}) continue;
      if (a.slow && now >= a.next_byte && a.sent < slow_head.size()) {
        if (::send(a.fd, slow_head.data() + a.sent, 1, MSG_NOSIGNAL) == 1) ++a.sent;
        a.next_byte = now + kSlowInterval;
      }
      polls.push_back({a.fd, POLLIN, 0});
      index.push_back(i);
    }
    if (polls.empty()) break;
    ::poll(polls.data(), polls.size(), 50);
    for (size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      Attacker& a = attackers[index[k]];
      char buf[4096];
      ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        a.closed = Clock::now();
        ::close(a.fd);
      }
    }
  }
  watch.Stop();
  for (auto& t : bodies) t.join();

  // Report.
  int idle_open = 0, slow_open = 0, idle_late = 0, slow_late = 0;
  double idle_max = 0, slow_max = 0;
  for (Attacker& a : attackers) {
    if (a.closed == Clock::time_point{}) {
      (a.slow ? slow_open : idle_open)++;
      ::close(a.fd);
      continue;
    }
    if (a.slow) {
      double ms = Ms(a.closed - a.first_byte);
      slow_max = std::max(slow_max, ms);
      if (a.closed - a.first_byte > kHeadDeadline + kSlack) ++slow_late;
    } else {
      double ms = Ms(a.closed - a.opened);
      idle_max = std::max(idle_max, ms);
      if (a.closed - a.opened > kIdleDeadline + kSlack) ++idle_late;
    }
  }
  std::printf("monitor: %zu requests, %d errors, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", watch.requests(),
              watch.errors(), watch.Pct(0.50), watch.Pct(0.99), watch.MaxMs());
  std::printf("server rss: idle %.1f MB, peak %.1f MB, after %.1f MB\n", watch.idle_rss() / 1024.0,
              watch.peak_rss() / 1024.0, watch.rss_now() / 1024.0);
  std::printf("idle connections: %d of %d opened, %d still open, %d closed late, last closed after %.0f ms\n",
              idle_opened, kIdle, idle_open, idle_late, idle_max);
  std::printf("slow heads: %d of %d opened, %d still open, %d closed late, last closed %.0f ms after its first byte\n",
              slow_opened, kSlow, slow_open, slow_late, slow_max);
  for (int i = 0; i < kBodies; ++i) std::printf("body %d: status %d after %.0f ms\n", i, body_status[i], body_ms[i]);
  bool pass = watch.Pct(0.99) < 50 && watch.peak_rss() < 200 * 1024 &&
              idle_open + slow_open + idle_late + slow_late == 0 && idle_opened == kIdle && slow_opened == kSlow &&
              watch.errors() == 0;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

// The honest client of the heavy runs, the sampler of the server's size and
// the attackers of one mode.
int HeavyRun(int port, int pid, const std::string& token, const std::string& mode) {
  const bool download = mode == "download";
  if (!download && mode != "upload") {
    std::fprintf(stderr, "unknown mode: %s\n", mode.c_str());
    return 2;
  }
  const auto run = 40s;
  const Clock::time_point end = Clock::now() + run;
  Watch watch(port, pid, token, end);
  std::this_thread::sleep_for(1s);

  std::vector<int> fds;
  std::vector<int> upload_status;
  std::vector<std::thread> uploads;
  if (download) {
    // They ask, then never read a byte.
    const std::string request = "GET /product/download HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                token + "\r\n\r\n";
    for (int i = 0; i < 100; ++i) {
      int fd = Connect(port, "127.0.0.2");
      if (fd < 0) continue;
      int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      if (SendAll(fd, request.data(), request.size())) fds.push_back(fd);
    }
  } else {
    upload_status.assign(4, 0);
    for (int i = 0; i < 4; ++i) {
      uploads.emplace_back([&, i] {
        const std::string boundary = "heavy-boundary";
        std::string head_part = "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.csv\"\r\n"
                                "Content-Type: text/csv\r\n\r\nID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,"
                                "Allow Fractional Sale,Main Unit,Sub Unit,Sub Unit Quantity,Warehouse Quantities\n";
        const std::string row = ",Heavy upload product with a long name,12.5,,,,,false,pcs,box,12,\n";
        const std::string tail = ",,not a price,,,,,,,,,\n\r\n--" + boundary + "--\r\n";
        const size_t rows = (size_t(250) << 20) / row.size();
        const size_t length = head_part.size() + rows * row.size() + tail.size();
        std::string request = "POST /product/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                              "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + head_part;
        int fd = Connect(port, "127.0.0.3");
        if (fd < 0) return;
        SetTimeouts(fd, 120);
        bool sent = SendAll(fd, request.data(), request.size());
        std::string block;
        for (int k = 0; k < 1024; ++k) block += row;
        for (size_t k = 0; sent && k < rows; k += 1024) {
          size_t n = std::min<size_t>(1024, rows - k);
          sent = SendAll(fd, block.data(), n * row.size());
        }
        if (sent && SendAll(fd, tail.data(), tail.size())) upload_status[i] = ReadAnswer(fd);
        ::close(fd);
      });
    }
  }
  while (Clock::now() < end) std::this_thread::sleep_for(100ms);
  watch.Stop();
  for (auto& t : uploads) t.join();
  for (int fd : fds) ::close(fd);

  const double limit_mb = download ? 300 : 700;
  std::printf("%s: monitor %zu requests, %d errors, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", mode.c_str(),
              watch.requests(), watch.errors(), watch.Pct(0.50), watch.Pct(0.99), watch.MaxMs());
  std::printf("server rss: idle %.1f MB, peak %.1f MB (limit %.0f MB), after %.1f MB\n", watch.idle_rss() / 1024.0,
              watch.peak_rss() / 1024.0, limit_mb, watch.rss_now() / 1024.0);
  if (download) std::printf("non-reading downloads opened: %zu\n", fds.size());
  for (size_t i = 0; i < upload_status.size(); ++i) std::printf("upload %zu: status %d\n", i, upload_status[i]);
  bool pass = watch.Pct(0.99) < 100 && watch.peak_rss() < limit_mb * 1024 && watch.errors() == 0;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
