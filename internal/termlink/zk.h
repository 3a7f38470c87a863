// termlink: the client of the ZK protocol that ZKTeco time clocks speak
// over TCP or UDP.
//
// Use:
//
//   auto zk = termlink::NewZK(device.host, {termlink::WithPort(device.port),
//                                           termlink::WithPin(device.comm_key),
//                                           termlink::WithTCP(true),
//                                           termlink::WithTimezone(business_zone)});
//   if (Status s = zk.Connect(); !s.ok()) ...
//   ... the reads ...
//   zk.Disconnect().IgnoreError();
//
// Connect opens the socket (TCP: 5 s to connect, keep-alive every 60 s)
// and the session, answering the clock's comm-key challenge with the pin.
// Every reply is waited for at most 3 s. A failure is a Status whose text
// says what happened; `status.Is(termlink::kErrTimeout)` tells a clock that
// did not answer in time (connect or reply) from every other failure, and
// `Is(kErrRefused)` one that refused the connection. The named errors are in
// errors.h.
//
// A client serves one caller at a time (no locks inside); separate clients
// are independent, also when they talk to the same clock. A client can
// connect again after Disconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/platform/net.h"
#include "internal/termlink/errors.h"
#include "internal/termlink/logger.h"
#include "internal/termlink/options.h"
#include "internal/termlink/packet.h"

namespace quelmar::termlink {

// The reply to one command.
struct Response {
  bool Status = false;  // Code is 1500, 1501 or 2000
  int Code = 0;         // the reply header's first word
  int64_t TCPLength = 0;  // TCP: the prefix's length field; 0 over UDP
  int CommandID = 0;    // the third word: the session id
  Bytes Data;           // the bytes after the header, as far as they were read
  int ReplyID = 0;      // the fourth word
};

class ZK {
 public:
  ZK(ZK&&) noexcept;
  ZK& operator=(ZK&&) noexcept;
  ~ZK();

  // Opens the socket and the session: "already connected" when open. The
  // session opens on a 2000 answer, or on 2005 (the clock asks for the comm
  // key) followed by an accepted key; a refused key is "unauthorized", any
  // other answer "unexpected reply code %d to connect". On failure the
  // socket is closed and the client is unconnected.
  Status Connect();

  // Closes the session and the socket: "already disconnected" when closed.
  // The socket is closed even when the clock does not answer; that error is
  // returned.
  Status Disconnect();

  // One command and its reply: writes the packet once, then reads once into
  // a buffer of `reply_size` bytes (plus 8 for the TCP prefix), waiting at
  // most 3 s. The reply's reply id becomes the client's. Over TCP, what the
  // buffer did not hold of the reply's own frame is dropped before the next
  // command (at most 1 MiB; a frame announcing more is "TCP packet
  // invalid"), unless a data reader takes it.
  Result<Response> sendCommand(uint16_t command, std::span<const uint8_t> payload, size_t reply_size);

  // Where the two informational lines and the firmware lines go; the
  // logger must outlive the client. Default: DefaultLogger().
  void SetLogger(Logger& logger) { logger_ = &logger; }

  bool connected() const { return conn_ != nullptr; }
  bool tcp() const { return tcp_; }
  int sessionID() const { return sessionID_; }
  int replyID() const { return replyID_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  int pin() const { return pin_; }
  const Zone& loc() const { return loc_; }
  const std::string& deviceID() const { return deviceID_; }
  int maxChunk() const { return maxChunk_; }

 private:
  friend ZK NewZK(std::string host, std::vector<Option> options);
  ZK(std::string host, const option& o);

  Status drainFrameRest(uint16_t command);
  Status closeSocket();

  std::unique_ptr<platform::Connection> conn_;  // absent while unconnected
  bool tcp_;
  int sessionID_ = 0;
  int replyID_ = kFirstReplyID;
  std::string host_;
  int port_;
  int pin_;
  Zone loc_;
  std::string deviceID_;
  int maxChunk_;
  Logger* logger_;
  // TCP: bytes of the last reply's frame still in the socket.
  uint64_t frameRest_ = 0;
};

// A new, unconnected client for the clock at `host` (a name or an IPv4 or
// IPv6 address), with the options applied in order.
ZK NewZK(std::string host, std::vector<Option> options = {});

}  // namespace quelmar::termlink
