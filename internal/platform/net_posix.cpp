/*
 * Opens TCP and UDP client sockets with POSIX calls and wraps each in a PosixConnection that owns
 * the descriptor. Both dial functions resolve the host, then try the addresses in order until one
 * connects or, for TCP, time runs out; the error reported is that of the last address tried. TCP
 * sockets are connected in non-blocking mode, to keep to a deadline, and then switched back to
 * blocking. Reads wait in poll() up to the deadline set on the connection, while writes have no
 * time limit.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/platform/net.h"

namespace quelmar::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) { return std::strerror(err); }

// Milliseconds left until `at` for poll(): 0 once it has passed.
int MillisUntil(Deadline at) {
  // Rounded up, so 0.4 ms left waits 1 ms; rounded down it would be 0 and the wait would end
  // early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : int(left);
}

class PosixConnection final : public Connection {
 public:
  PosixConnection(int fd, std::string host, int port, bool datagram)
      : fd_(fd), host_(std::move(host)), port_(port), datagram_(datagram) {}
  ~PosixConnection() override { Close().IgnoreError(); }

  Result<size_t> Write(std::span<const uint8_t> bytes) override {
    if (fd_ < 0) return Status::Error(Where("write to") + ": socket is closed");
    size_t done = 0;
    // send() may take only part of a TCP write: if 1000 of 1500 bytes go out, the next round sends
    // the 500 from offset 1000. The test comes last so that an empty datagram is sent too.
    do {
      // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error; otherwise SIGPIPE would
      // by default end the process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure("write to", errno);
      }
      done += size_t(n);
      if (datagram_ || n == 0) break;
    } while (done < bytes.size());
    return done;
  }

  Result<size_t> Read(std::span<uint8_t> into) override {
    if (fd_ < 0) return Status::Error(Where("read from") + ": socket is closed");
    for (;;) {
      // Worked out anew each round, so interruptions do not lengthen the wait; -1 makes poll()
      // wait without limit.
      const int wait_ms = deadline_ ? MillisUntil(*deadline_) : -1;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Failure("read from", errno);
      }
      if (ready == 0) return TimedOut();
      // poll() can report data that recv() then does not find, as with a datagram dropped for a
      // bad checksum. MSG_DONTWAIT gives EAGAIN there instead of blocking past the deadline.
      ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
      if (n >= 0) return size_t(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait_ms == 0) return TimedOut();
        continue;
      }
      return Failure("read from", errno);
    }
  }

  void SetReadDeadline(Deadline at) override { deadline_ = at; }

  void DiscardPendingDatagrams() override {
    if (fd_ < 0 || !datagram_) return;
    uint8_t sink[64];
    // A bounded number: a peer that keeps sending cannot hold us here.
    for (int i = 0; i < 4096; ++i) {
      // One recv() takes a whole datagram off the queue and drops what does not fit, so 64 bytes
      // are enough for any length.
      ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && errno != EINTR) break;
    }
  }

  Status Close() override {
    if (fd_ < 0) return Status::OK();
    int fd = fd_;
    // Cleared before close(), so neither a second Close nor the destructor can close a descriptor
    // number that the system has since given to another file.
    fd_ = -1;
    if (::close(fd) != 0) return Status::Error(Where("close") + ": " + ErrnoText(errno));
    return Status::OK();
  }

 private:
  std::string Where(std::string_view verb) const { return fmt::format("{} {} port {}", verb, host_, port_); }
  Status TimedOut() const {
    return Status::Coded(kNetTimedOut, ETIMEDOUT, Where("read from") + " timed out");
  }
  Status Failure(std::string_view verb, int err) const {
    std::string text = Where(verb) + ": " + ErrnoText(err);
    if (err == ECONNREFUSED) return Status::Coded(kNetRefused, err, std::move(text));
    return Status::Error(std::move(text));
  }

  int fd_;
  std::string host_;
  int port_;
  bool datagram_;
  std::optional<Deadline> deadline_;
};

// Frees the getaddrinfo() list on each way out of a dial. Passed by reference, since a copy would
// free the list twice.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) ::freeaddrinfo(head);
  }
};

Status Resolve(std::string_view host, int port, int socktype, AddressList& out) {
  if (port < 0 || port > 65535) return Status::Error(fmt::format("invalid port {}", port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  const std::string host_text(host);
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host_text.c_str(), service.c_str(), &hints, &out.head);
  if (rc != 0) return Status::Error(fmt::format("lookup {}: {}", host, ::gai_strerror(rc)));
  return Status::OK();
}

// Connects `fd` (non-blocking) to `addr`, waiting no later than `deadline`;
// gives 0, or the errno of the failure (ETIMEDOUT when time ran out).
int ConnectBefore(int fd, const addrinfo& addr, Deadline deadline) {
  if (::connect(fd, addr.ai_addr, addr.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, MillisUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    // The socket becomes writable on failure as well as on success; SO_ERROR tells which, 0
    // meaning connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

Status SetKeepAlive(int fd, std::chrono::seconds period) {
  int on = 1;
  int secs = int(period.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) != 0) {
    return Status::Error("set keep-alive: " + ErrnoText(errno));
  }
  return Status::OK();
}

}  // namespace

Result<std::unique_ptr<Connection>> DialTcp(std::string_view host, int port, const TcpDialOptions& options) {
  AddressList addresses;
  QUELMAR_RETURN_IF_ERROR(Resolve(host, port, SOCK_STREAM, addresses));
  // The clock starts after the lookup, and one deadline covers all the addresses: with 5000 ms, a
  // first address that fails after 2000 ms leaves 3000 ms for the rest.
  const Deadline deadline = Clock::now() + options.connect_timeout;
  int last_error = ECONNREFUSED;
  for (addrinfo* a = addresses.head; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = ConnectBefore(fd, *a, deadline);
    if (last_error != 0) {
      ::close(fd);
      if (last_error == ETIMEDOUT) break;
      continue;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Write calls send() without a poll(), so on a non-blocking socket a full send buffer would be
    // an EAGAIN error rather than a wait.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      Status failed = Status::Error(fmt::format("connect to {} port {}: {}", host, port, ErrnoText(errno)));
      ::close(fd);
      return failed;
    }
    if (Status keep = SetKeepAlive(fd, options.keep_alive); !keep.ok()) {
      ::close(fd);
      return keep;
    }
    return std::unique_ptr<Connection>(new PosixConnection(fd, std::string(host), port, false));
  }
  if (last_error == ETIMEDOUT) {
    return Status::Coded(kNetTimedOut, ETIMEDOUT, fmt::format("connect to {} port {} timed out", host, port));
  }
  std::string text = fmt::format("connect to {} port {}: {}", host, port, ErrnoText(last_error));
  if (last_error == ECONNREFUSED) return Status::Coded(kNetRefused, last_error, std::move(text));
  return Status::Error(std::move(text));
}

// Sends nothing to the peer, so success does not show that anyone listens; a refusal comes up in a
// later Read or Write.
Result<std::unique_ptr<Connection>> DialUdp(std::string_view host, int port) {
  AddressList addresses;
  QUELMAR_RETURN_IF_ERROR(Resolve(host, port, SOCK_DGRAM, addresses));
  int last_error = EADDRNOTAVAIL;
  for (addrinfo* a = addresses.head; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // connect() on a datagram socket fixes the peer: the kernel drops
    // datagrams from anyone else.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    return std::unique_ptr<Connection>(new PosixConnection(fd, std::string(host), port, true));
  }
  return Status::Error(fmt::format("open udp to {} port {}: {}", host, port, ErrnoText(last_error)));
}

}  // namespace quelmar::platform

#endif  // _WIN32
