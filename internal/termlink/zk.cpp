/*
 * Keeps the session with a clock and carries one command at a time to it and one reply back. Every
 * exchange goes through sendCommand, which first clears what the previous reply left unread, then
 * writes the packet, sets the deadline and parses what readReply returns. Connect must come first,
 * since it opens the socket and resets the reply id flags. Over TCP, frameRest_ and
 * lateFramesAhead_ record what may still stand in the stream before the next reply, while over UDP
 * late datagrams are dropped one by one.
 */
#include "internal/termlink/zk.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace quelmar::termlink {
namespace {

constexpr auto kReplyDeadline = std::chrono::seconds(3);
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kKeepAlive = std::chrono::seconds(60);
// The most of a reply's own frame that is read and dropped when the reply
// buffer did not hold it.
constexpr uint64_t kMaxFrameRest = 1 << 20;

bool Succeeded(int code) { return code == kReplyPrepareData || code == kReplyData || code == kReplyOK; }

Status CommandReadError(const Status& error, uint16_t command) {
  return error.RephraseAs(kErrCommandRead, fmt::format("GOT ERROR {} ON COMMAND {}", error.message(), command));
}

}  // namespace

ZK::ZK(std::string host, const option& o)
    : tcp_(o.useTCP),
      host_(std::move(host)),
      port_(o.port),
      pin_(o.pin),
      loc_(o.timezone),
      deviceID_(o.deviceID),
      maxChunk_(o.maxChunk),
      logger_(&DefaultLogger()) {}

ZK::ZK(ZK&&) noexcept = default;
ZK& ZK::operator=(ZK&&) noexcept = default;
ZK::~ZK() = default;

ZK NewZK(std::string host, std::vector<Option> options) { return ZK(std::move(host), composeOption(options)); }

Status ZK::closeSocket() {
  if (!conn_) return Status::OK();
  Status closed = conn_->Close();
  // The connection is given up even when Close fails, so Connect can be called again. The bytes
  // counted in frameRest_ belonged to the closed stream.
  conn_.reset();
  frameRest_ = 0;
  return closed;
}

Status ZK::Connect() {
  if (conn_) return Status::Of(kErrAlreadyConnected);
  Result<std::unique_ptr<platform::Connection>> opened =
      tcp_ ? platform::DialTcp(host_, port_, {.connect_timeout = kConnectTimeout, .keep_alive = kKeepAlive})
           : platform::DialUdp(host_, port_);
  if (!opened.ok()) return opened.status();
  conn_ = std::move(opened).value();
  frameRest_ = 0;
  // One flag for each 16-bit id, set up before the first command because sendCommand indexes it.
  // Ids used on an earlier connection are forgotten here.
  sentReplyIDs_.assign(size_t(1) << 16, false);
  lateFramesAhead_ = false;

  auto fail = [&](Status error) {
    closeSocket().IgnoreError();
    return error;
  };
  Result<Response> hello = sendCommand(kCmdConnect, {}, 8);
  if (!hello.ok()) return fail(hello.status());
  // Stored before the key is sent: the key is computed from it, and sendCommand puts it in the
  // header of the command.
  sessionID_ = hello->CommandID;
  if (hello->Code == kReplyUnauth) {
    const auto key = makeCommKey(uint32_t(pin_), uint32_t(sessionID_), 50);
    Result<Response> auth = sendCommand(kCmdAuth, key, 8);
    if (!auth.ok()) return fail(auth.status());
    if (!auth->Status) return fail(Status::Of(kErrUnauthorized));
  } else if (hello->Code != kReplyOK) {
    return fail(Status::Coded(kErrUnexpectedConnectReply, hello->Code,
                              fmt::format("unexpected reply code {} to connect", hello->Code)));
  }
  logger_->Info(fmt::format("Connected to the device with session_id:{}", sessionID_));
  return Status::OK();
}

Status ZK::Disconnect() {
  if (!conn_) return Status::Of(kErrAlreadyDisconnected);
  Result<Response> bye = sendCommand(kCmdExit, {}, 8);
  Status closed = closeSocket();
  logger_->Info("Device has been disconnected");
  // An error from the exit command takes precedence over one from closing the socket.
  if (!bye.ok()) return bye.status();
  return closed;
}

void ZK::setReadDeadline() {
  // A fixed point in time, not a limit per read: all reads until the next call share these three
  // seconds, including those for data that follows a reply.
  deadline_ = std::chrono::steady_clock::now() + kReplyDeadline;
  conn_->SetReadDeadline(deadline_);
}

Result<size_t> ZK::readSome(std::span<uint8_t> into) {
  Result<size_t> n = conn_->Read(into);
  // The flag outlasts this command. It is cleared once readReplyAfterLateFrames finds a current
  // reply, or by a new Connect.
  if (tcp_ && !n.ok() && n.status().Is(kErrTimeout)) lateFramesAhead_ = true;
  return n;
}

Status ZK::drainFrameRest(uint16_t command) {
  if (frameRest_ == 0) return Status::OK();
  setReadDeadline();
  return dropFrameRest(command);
}

Status ZK::dropFrameRest(uint16_t command) {
  if (frameRest_ > kMaxFrameRest) {
    frameRest_ = 0;
    return Status::Of(kErrTCPPacketInvalid);
  }
  uint8_t sink[4096];
  while (frameRest_ > 0) {
    // Asking for no more than frameRest_ keeps the start of the next frame in the socket. With
    // 5000 bytes owed, the reads ask for at most 4096 and then, if that one is filled, 904.
    Result<size_t> n = readSome(std::span<uint8_t>(sink, std::min<uint64_t>(frameRest_, sizeof sink)));
    if (!n.ok()) {
      frameRest_ = 0;
      return CommandReadError(n.status(), command);
    }
    if (*n == 0) {  // the clock closed before its frame was complete
      frameRest_ = 0;
      return Status::Of(kErrTCPPacketInvalid);
    }
    frameRest_ -= *n;
  }
  return Status::OK();
}

bool ZK::lateAnswer(uint16_t rid) const {
  // The current command's id is excluded first, because its own flag is set too. An id that was
  // never sent does not count as late.
  return rid != commandReplyID_ && rid < sentReplyIDs_.size() && sentReplyIDs_[rid];
}

Status ZK::timedOut() const {
  // As the socket words a read that ran out of time: late answers came,
  // the reply did not.
  return Status::Coded(kErrTimeout, ETIMEDOUT, fmt::format("read from {} port {} timed out", host_, port_));
}

Result<size_t> ZK::readReply(std::span<uint8_t> buffer, uint16_t command) {
  // The frame-by-frame path needs room for a whole prefix and header, so a smaller buffer takes
  // the plain read.
  if (tcp_ && lateFramesAhead_ && buffer.size() >= kTCPTopSize + kHeaderSize) {
    return readReplyAfterLateFrames(buffer, command);
  }
  for (;;) {
    Result<size_t> got = readSome(buffer);
    if (!got.ok()) return CommandReadError(got.status(), command);
    // The length is tested before the id, as a shorter datagram does not fill the id's bytes. Such
    // a datagram is returned for sendCommand to refuse.
    if (tcp_ || *got < kHeaderSize || !lateAnswer(GetU16(buffer, 6))) return got;
    if (std::chrono::steady_clock::now() >= deadline_) return CommandReadError(timedOut(), command);
  }
}

Result<size_t> ZK::readReplyAfterLateFrames(std::span<uint8_t> buffer, uint16_t command) {
  constexpr size_t kFrameHead = kTCPTopSize + kHeaderSize;
  for (;;) {
    size_t n = 0;
    while (n < kFrameHead) {
      // Only the head is read at first, since the id in it decides whether the rest is kept or
      // dropped. Reading further could swallow part of the next frame.
      Result<size_t> got = readSome(buffer.subspan(n, kFrameHead - n));
      if (!got.ok()) return CommandReadError(got.status(), command);
      if (*got == 0) return Status::Of(kErrTCPPacketInvalid);  // closed
      n += *got;
    }
    const uint32_t length = testTCPTop(buffer.first(kFrameHead));
    if (length < kHeaderSize) return Status::Of(kErrTCPPacketInvalid);
    if (!lateAnswer(GetU16(buffer, kTCPTopSize + 6))) {
      // The reply: what of its frame fits the buffer comes in one more read.
      lateFramesAhead_ = false;
      // Stops at the end of this frame even if the buffer has room for more.
      const size_t end = size_t(std::min<uint64_t>(buffer.size(), uint64_t(kTCPTopSize) + length));
      if (end > n) {
        Result<size_t> got = readSome(buffer.subspan(n, end - n));
        if (!got.ok()) return CommandReadError(got.status(), command);
        n += *got;
      }
      return n;
    }
    frameRest_ = length - kHeaderSize;
    // Uses dropFrameRest, not drainFrameRest, so that dropping late frames does not extend the
    // wait for the reply.
    QUELMAR_RETURN_IF_ERROR(dropFrameRest(command));
    if (std::chrono::steady_clock::now() >= deadline_) return CommandReadError(timedOut(), command);
  }
}

Result<Response> ZK::sendCommand(uint16_t command, std::span<const uint8_t> payload, size_t reply_size) {
  if (!conn_) return Status::Of(kErrNotConnected);
  if (tcp_) {
    // Must come before the write: bytes left from the last frame would otherwise be read as the
    // prefix of the new reply.
    QUELMAR_RETURN_IF_ERROR(drainFrameRest(command));
  } else {
    conn_->DiscardPendingDatagrams();
  }

  Bytes packet = createHeader(command, payload, uint16_t(sessionID_), uint16_t(replyID_));
  commandReplyID_ = NextReplyID(uint16_t(replyID_));
  // Marked before the write, so an answer to this command is recognised as late by the following
  // ones even when this call fails.
  sentReplyIDs_[commandReplyID_] = true;
  if (tcp_) packet = createTCPTop(packet);
  Result<size_t> written = conn_->Write(packet);
  if (!written.ok()) return written.status();
  if (*written == 0) return Status::Of(kErrFailedToWrite);

  // Without a reply that reads, the clock may still answer later: the next
  // command then carries a reply id other than this answer's.
  auto no_reply = [&](Status error) {
    replyID_ = commandReplyID_;
    return error;
  };
  setReadDeadline();
  Bytes buffer(tcp_ ? reply_size + kTCPTopSize : reply_size);
  Result<size_t> got = readReply(buffer, command);
  if (!got.ok()) return no_reply(got.status());
  const size_t n = *got;
  const std::span<const uint8_t> in(buffer.data(), n);

  Response r;
  size_t header_at = 0;
  if (tcp_) {
    const uint32_t length = n < kTCPTopSize + kHeaderSize ? 0 : testTCPTop(in);
    if (length == 0) return no_reply(Status::Of(kErrTCPPacketInvalid));
    r.TCPLength = length;
    header_at = kTCPTopSize;
    // What the buffer did not hold of this reply's own frame. A data reply
    // (1501) leaves it to the caller, which reads it as data.
    const uint64_t frame = uint64_t(kTCPTopSize) + length;
    // With a reply_size of 1024 the buffer holds 1032 bytes. A frame of 8 + 1100 bytes that fills
    // it leaves 76 in the socket. When the read brought more than the frame, nothing is owed and
    // the surplus stays in Data, where receiveChunk looks for it.
    frameRest_ = frame > n ? frame - n : 0;
    if (GetU16(in, header_at) != kReplyData && frameRest_ > kMaxFrameRest) {
      frameRest_ = 0;
      return no_reply(Status::Of(kErrTCPPacketInvalid));
    }
  } else if (n < kHeaderSize) {
    return no_reply(Status::Of(kErrShortUDPPacket));
  }
  r.Code = GetU16(in, header_at);
  r.CommandID = GetU16(in, header_at + 4);
  r.ReplyID = GetU16(in, header_at + 6);
  // A code outside the three successes is still an ok Result, so callers must look at Status or
  // Code themselves. Connect relies on this to see the request for a key.
  r.Status = Succeeded(r.Code);
  r.Data.assign(in.begin() + header_at + kHeaderSize, in.end());
  // The next command's id is derived from the one the clock returned.
  replyID_ = r.ReplyID;
  return r;
}

}  // namespace quelmar::termlink
