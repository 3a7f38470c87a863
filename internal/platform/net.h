// Client sockets: a TCP stream or a UDP socket bound to one peer.
//
// The one place that knows how the operating system opens, reads and writes
// sockets; a Windows build puts Winsock behind the same calls. Host and port
// travel apart, so an IPv6 literal ("::1", "fe80::1%eth0") needs no
// brackets and no text is ever glued together as "host:port".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::platform {

// A connect or a read that did not finish before its time limit. Callers
// test for it with Is(); it is never confused with a refusal.
inline const ErrorKind kNetTimedOut{"timed out"};
// The peer refused: nothing listens on that TCP port, or (UDP) the peer's
// host answered that the port is closed.
inline const ErrorKind kNetRefused{"connection refused"};

using Deadline = std::chrono::steady_clock::time_point;

// One open socket. Not safe for concurrent use; one caller at a time.
class Connection {
 public:
  virtual ~Connection() = default;

  // Writes all of `bytes` (TCP) or sends them as one datagram (UDP) and
  // gives the number of bytes written.
  virtual Result<size_t> Write(std::span<const uint8_t> bytes) = 0;

  // One read of at most `into.size()` bytes, waiting no later than the read
  // deadline. 0 means end of stream (TCP; the peer closed) or an empty
  // datagram (UDP). A datagram longer than `into` is cut to it and its rest
  // is lost.
  virtual Result<size_t> Read(std::span<uint8_t> into) = 0;

  // Every later Read waits at most until `at` (kNetTimedOut after it).
  // Without a deadline reads wait without limit.
  virtual void SetReadDeadline(Deadline at) = 0;

  // Drops the datagrams already waiting to be read, without waiting: late
  // replies to an earlier request (UDP). Does nothing on a TCP stream.
  virtual void DiscardPendingDatagrams() = 0;

  // Closes the socket; later calls fail. Safe to call twice.
  virtual Status Close() = 0;
};

struct TcpDialOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // Keep-alive probes start after this much silence and repeat at this
  // interval.
  std::chrono::seconds keep_alive{60};
};

// Resolves `host` and connects to `port`, trying each address in turn. A
// time-out is "connect to <host> port <port> timed out" (kNetTimedOut).
Result<std::unique_ptr<Connection>> DialTcp(std::string_view host, int port, const TcpDialOptions& options = {});

// Resolves `host` and opens a UDP socket that sends to and hears only from
// that peer.
Result<std::unique_ptr<Connection>> DialUdp(std::string_view host, int port);

}  // namespace quelmar::platform
