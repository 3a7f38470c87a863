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
//   Result<std::vector<termlink::ScanEvent>> events = zk.GetAllScannedEvents();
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
// After a successful Connect call Disconnect whatever the reads gave: it
// closes the socket even when the clock no longer answers (destroying the
// client closes it too, without telling the clock).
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
#include "internal/termlink/records.h"

namespace quelmar::termlink {

// The reply to one command.
struct Response {
  bool Status = false;    // Code is 1500, 1501 or 2000
  int Code = 0;           // the reply header's first word
  int64_t TCPLength = 0;  // TCP: the prefix's length field; 0 over UDP
  int CommandID = 0;      // the third word: the session id
  Bytes Data;             // the bytes after the header, as far as they were read
  int ReplyID = 0;        // the fourth word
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

  // The firmware version text, byte for byte: "can not get version" when
  // the clock does not answer with success.
  Result<std::string> GetFirmwareVersion();
  // The clock's own date and time, in the client's zone: "can not get
  // time" when the clock does not answer with success.
  Result<ZonedTime> GetTime();
  // The version (also printed as "Firmware Version: <text>"), the clock and
  // the record counts and capacities: "failed to read data" when the counts
  // reply holds fewer than 80 bytes.
  Result<ZKProperties> GetProperties();
  // The whole attendance log in the clock's order, read by bulk transfer:
  // the properties, then the prepared data set in blocks of maxChunk bytes
  // (each tried up to three times), then its release. A record whose user
  // number does not read comes back with its Error set and UserID 0; every
  // other failure ends the read with no events. Lengths the clock announces
  // are bounded: at most 32 MiB and 4 + 40 x max(RecordCap, TotalRecords)
  // bytes in all, and no block larger than asked for ("invalid response").
  Result<std::vector<ScanEvent>> GetAllScannedEvents();

  // One command and its reply: writes the packet once, then reads once into
  // a buffer of `reply_size` bytes (plus 8 for the TCP prefix), waiting at
  // most 3 s. Over TCP, what the buffer did not hold of the reply's own
  // frame is dropped before the next command (at most 1 MiB; a frame
  // announcing more is "TCP packet invalid"), unless a data reader takes it.
  //
  // The reply's reply id becomes the client's; without a reply that reads
  // (none in time, or a malformed one) the command's own does, so that the
  // next command's id differs from that of an answer still on its way.
  // A clock answers each command with the command's own reply id, so a
  // packet carrying the id of an earlier command of this connection is a
  // late answer to that one (a UDP datagram doubled, reordered or late;
  // over TCP an answer that came after its time-out): it is dropped, never
  // taken as this reply or as data of this command.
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

  // Over TCP, drops what the last reply's frame still owes (a fresh 3 s to
  // come); dropFrameRest within the current deadline.
  Status drainFrameRest(uint16_t command);
  Status dropFrameRest(uint16_t command);
  // The reply's bytes into `buffer`, late answers dropped.
  Result<size_t> readReply(std::span<uint8_t> buffer, uint16_t command);
  // TCP, after a time-out: the reply read frame by frame, so that frames
  // answering earlier commands are dropped whole.
  Result<size_t> readReplyAfterLateFrames(std::span<uint8_t> buffer, uint16_t command);
  // Whether a packet carrying `rid` is a late answer to an earlier command.
  bool lateAnswer(uint16_t rid) const;
  // The reply's deadline passed while late answers were dropped: worded
  // as the socket's time-out.
  Status timedOut() const;
  // One read from the socket; a time-out over TCP means the clock's answer
  // may still come later in the stream.
  Result<size_t> readSome(std::span<uint8_t> into);
  void setReadDeadline();

  // The steps of a bulk read (transfer.cpp). An empty block is an attempt
  // that brought nothing usable.
  Result<Bytes> readWithBuffer(int16_t data_set, uint64_t max_total);
  Result<Bytes> readChunk(int32_t start, int32_t size);
  Result<Bytes> tryReadChunk(int32_t start, int32_t size);
  Result<Bytes> receiveChunk(const Response& reply, size_t size);
  // The payload of the framed data packets at the start of `buffer` (more
  // read from the socket as needed) and the bytes that follow it.
  Result<std::pair<Bytes, Bytes>> receiveTCPData(Bytes buffer, size_t wanted);
  // Exactly n more bytes.
  Result<Bytes> receiveRawData(size_t n);
  // One read of at most n bytes.
  Result<Bytes> mustReceiveData(size_t n);
  Result<Bytes> receiveUDPBlock(size_t size);
  // The data of a 1501 reply, at most `limit` bytes ("invalid response"
  // past it); over TCP completed from the frame's announced length.
  Result<Bytes> inlineData(const Response& r, uint64_t limit);
  // Reads what the buffer did not hold of a reply's own frame into its
  // Data (TCP), for replies whose fields lie past the first read.
  Status completeOwnFrame(Response& r);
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
  // Per connection, to tell a late answer from the reply to the command
  // just sent: the reply ids of the commands sent (65536 flags) and the one
  // the last command carried.
  std::vector<bool> sentReplyIDs_;
  uint16_t commandReplyID_ = 0;
  // TCP: a read timed out, so frames answering earlier commands may come
  // before the next reply.
  bool lateFramesAhead_ = false;
  platform::Deadline deadline_{};
};

// A new, unconnected client for the clock at `host` (a name or an IPv4 or
// IPv6 address), with the options applied in order.
ZK NewZK(std::string host, std::vector<Option> options = {});

}  // namespace quelmar::termlink
