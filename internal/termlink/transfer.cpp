// What the client reads from a clock: its version, clock and counts, and
// the attendance log by bulk transfer.
//
// Every length a clock announces is checked before anything is read or
// allocated for it, and a block is taken only when it is exactly as long
// as asked: a lost, doubled or cut packet makes an empty attempt that is
// tried again, never data read out of step. A packet that answers an
// earlier request is dropped wherever it arrives (see sendCommand), so an
// attempt's block is always its own answer's, never a late one's.
#include <algorithm>

#include <fmt/format.h>

#include "internal/termlink/zk.h"

namespace quelmar::termlink {
namespace {

constexpr uint16_t kCmdGetVersion = 1100;
constexpr uint16_t kCmdGetTime = 201;
constexpr uint16_t kCmdGetFreeSizes = 50;
constexpr uint16_t kCmdPrepareBuffer = 1503;
constexpr uint16_t kCmdFreeBuffer = 1502;
constexpr uint16_t kCmdReadBuffer = 1504;

constexpr uint64_t kMaxDataSet = 32u << 20;
constexpr int kChunkAttempts = 3;
constexpr int kMaxFramesPerBlock = 4096;
constexpr size_t kUDPDatagram = 1032;  // header and at most 1024 data bytes
constexpr size_t kFrameHead = kTCPTopSize + kHeaderSize;

// The size at the start of a 1500 reply's data; 0 for other codes.
Result<uint32_t> getDataSize(const Response& r) {
  if (r.Code != kReplyPrepareData) return uint32_t(0);
  if (r.Data.size() < 4) return Status::Of(kErrInvalidResponse);
  return GetU32(r.Data, 0);
}

void Append(Bytes& to, std::span<const uint8_t> more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

Result<std::string> ZK::GetFirmwareVersion() {
  Result<Response> r = sendCommand(kCmdGetVersion, {}, 1024);
  if (!r.ok()) return r.status();
  if (!r->Status) return Status::Of(kErrCanNotGetVersion);
  return std::string(r->Data.begin(), r->Data.end());
}

Result<ZonedTime> ZK::GetTime() {
  Result<Response> r = sendCommand(kCmdGetTime, {}, 1032);
  if (!r.ok()) return r.status();
  if (!r->Status) return Status::Of(kErrCanNotGetTime);
  uint8_t stamp[4] = {0, 0, 0, 0};  // bytes that did not arrive count as 0
  std::copy_n(r->Data.begin(), std::min<size_t>(4, r->Data.size()), stamp);
  return decodeTime(GetU32(stamp, 0), loc_);
}

Result<ZKProperties> ZK::GetProperties() {
  ZKProperties p;
  Result<std::string> version = GetFirmwareVersion();
  if (!version.ok()) return version.status();
  p.Version = *version;
  logger_->Print("Firmware Version: " + p.Version);
  Result<ZonedTime> clock = GetTime();
  if (!clock.ok()) return clock.status();
  p.Clock = *clock;
  Result<Response> r = sendCommand(kCmdGetFreeSizes, {}, 1024);
  if (!r.ok()) return r.status();
  if (r->Data.size() < 80) return Status::Of(kErrFailedToReadData);
  auto at = [&](int position) { return int(int32_t(GetU32(r->Data, size_t(position) * 4))); };
  p.ID = deviceID_;
  p.TCP = tcp_;
  p.TotalUsers = at(4);
  p.TotalFingers = at(6);
  p.TotalRecords = at(8);
  p.FingerCap = at(14);
  p.UserCap = at(15);
  p.RecordCap = at(16);
  return p;
}

Result<std::vector<ScanEvent>> ZK::GetAllScannedEvents() {
  Result<ZKProperties> props = GetProperties();
  if (!props.ok()) return props.status();
  const int64_t records = std::max<int64_t>({props->RecordCap, props->TotalRecords, 0});
  const uint64_t max_total = std::min<uint64_t>(kMaxDataSet, 4 + kRecordSize * uint64_t(records));
  Result<Bytes> data = readWithBuffer(kAttendanceLog, max_total);
  if (!data.ok()) {
    // What the clock still sends of the failed transfer comes before the
    // next reply on the stream.
    if (tcp_) lateFramesAhead_ = true;
    return data.status();
  }
  return decodeAttendanceLog(*data, props->TotalRecords, deviceID_, loc_);
}

Result<Bytes> ZK::readWithBuffer(int16_t data_set, uint64_t max_total) {
  Bytes prepare(11, 0);
  prepare[0] = 1;
  PutU16(&prepare[1], uint16_t(data_set));
  Result<Response> r = sendCommand(kCmdPrepareBuffer, prepare, 1024);
  if (!r.ok()) return r.status();
  if (!r->Status) return Status::Of(kErrRWBNotSupported);

  if (r->Code == kReplyData) return inlineData(*r, max_total);  // the whole set

  QUELMAR_RETURN_IF_ERROR(completeOwnFrame(*r));
  if (r->Data.size() < 5) return Status::Of(kErrInvalidResponse);
  const uint32_t total = GetU32(r->Data, 1);
  if (total > max_total) return Status::Of(kErrInvalidResponse);
  Bytes data;
  data.reserve(total);
  const uint32_t m = uint32_t(maxChunk_);
  for (uint32_t start = 0; start < total; start += std::min(m, total - start)) {
    const uint32_t size = std::min(m, total - start);
    Result<Bytes> block = readChunk(int32_t(start), int32_t(size));
    if (!block.ok()) return block.status();  // the set is left prepared
    Append(data, *block);
  }
  Result<Response> released = sendCommand(kCmdFreeBuffer, {}, 8);
  if (!released.ok()) return released.status();
  return data;
}

Result<Bytes> ZK::readChunk(int32_t start, int32_t size) {
  for (int attempt = 0; attempt < kChunkAttempts; ++attempt) {
    Result<Bytes> block = tryReadChunk(start, size);
    if (!block.ok()) return block.status();
    if (block->size() == size_t(size)) return block;
  }
  return Status::Of(kErrCantReadChunk);
}

Result<Bytes> ZK::tryReadChunk(int32_t start, int32_t size) {
  uint8_t payload[8];
  PutU32(payload, uint32_t(start));
  PutU32(payload + 4, uint32_t(size));
  Result<Response> r = sendCommand(kCmdReadBuffer, payload, tcp_ ? size_t(size) + 8 : kUDPDatagram);
  if (!r.ok()) return r.status();
  return receiveChunk(*r, size_t(size));
}

Result<Bytes> ZK::receiveChunk(const Response& r, size_t size) {
  if (r.Code == kReplyData) return inlineData(r, size);
  if (r.Code != kReplyPrepareData) return Status::Of(kErrInvalidResponse);

  Response reply = r;
  QUELMAR_RETURN_IF_ERROR(completeOwnFrame(reply));
  Result<uint32_t> block_size = getDataSize(reply);
  if (!block_size.ok()) return block_size.status();
  if (*block_size > size) return Status::Of(kErrInvalidResponse);
  if (!tcp_) return receiveUDPBlock(size);
  if (reply.TCPLength < int64_t(kHeaderSize)) return Status::Of(kErrInvalidResponse);

  // The reply's own frame is its header and 8 data bytes; what the read
  // brought beyond it begins the data packets.
  const size_t own = size_t(reply.TCPLength) - kHeaderSize;
  Bytes following;
  if (reply.Data.size() > own) following.assign(reply.Data.begin() + ptrdiff_t(own), reply.Data.end());
  if (reply.Data.size() < *block_size + 8) {
    Result<Bytes> more = mustReceiveData(*block_size + 32);
    if (!more.ok()) return more.status();
    Append(following, *more);
  }

  Result<std::pair<Bytes, Bytes>> got = receiveTCPData(std::move(following), *block_size);
  if (!got.ok()) return got.status();
  auto& [block, ack] = *got;

  // The acknowledgement frame: prefix and header.
  for (int read = 0; read < 2 && ack.size() < kFrameHead; ++read) {
    Result<Bytes> more = mustReceiveData(kFrameHead - ack.size());
    if (!more.ok()) return more.status();
    Append(ack, *more);
  }
  // What did not come of the acknowledgement's frame (all of it past its
  // head, when it carries data) is dropped before the next command.
  const uint32_t ack_length = ack.size() > kTCPTopSize ? testTCPTop(ack) : 0;
  const uint64_t ack_frame = std::max<uint64_t>(kFrameHead, uint64_t(kTCPTopSize) + ack_length);
  if (ack_frame > ack.size()) frameRest_ = ack_frame - ack.size();
  if (ack.size() < kFrameHead || GetU16(ack, kTCPTopSize) != kReplyOK) return Bytes{};
  return std::move(block);
}

Result<Bytes> ZK::inlineData(const Response& r, uint64_t limit) {
  Bytes data = r.Data;
  if (!tcp_) {
    if (data.size() > limit) return Status::Of(kErrInvalidResponse);
    return data;
  }
  // The frame's payload as its prefix announces it, whatever the first
  // read held of it.
  const uint64_t announced = uint64_t(r.TCPLength) - kHeaderSize;
  if (r.TCPLength < int64_t(kHeaderSize) || announced > limit) return Status::Of(kErrInvalidResponse);
  frameRest_ = 0;  // read here, as data
  if (announced > data.size()) {
    Result<Bytes> rest = receiveRawData(announced - data.size());
    if (!rest.ok()) return rest.status();
    Append(data, *rest);
  }
  data.resize(announced);
  return data;
}

Status ZK::completeOwnFrame(Response& r) {
  if (!tcp_ || frameRest_ == 0) return Status::OK();
  // At most 1 MiB: sendCommand refused more for every code but 1501.
  Result<Bytes> rest = receiveRawData(frameRest_);
  frameRest_ = 0;
  if (!rest.ok()) return rest.status();
  Append(r.Data, *rest);
  return Status::OK();
}

Result<Bytes> ZK::receiveUDPBlock(size_t size) {
  Bytes block;
  bool overflow = false;
  Bytes datagram(kUDPDatagram);
  for (;;) {
    Result<size_t> n = readSome(datagram);
    if (!n.ok()) return n.status();
    if (*n < kHeaderSize) return Status::Of(kErrShortUDPPacket);
    if (lateAnswer(GetU16(datagram, 6))) {  // of an earlier request: not this block's
      if (std::chrono::steady_clock::now() >= deadline_) return timedOut();
      continue;
    }
    if (GetU16(datagram, 0) != kReplyData) break;  // the acknowledgement, or anything else
    const size_t data = *n - kHeaderSize;
    if (block.size() + data > size) {
      overflow = true;  // more than asked for: not stored, and not taken
      continue;
    }
    Append(block, std::span<const uint8_t>(datagram.data() + kHeaderSize, data));
  }
  if (overflow) return Bytes{};
  return block;
}

Result<std::pair<Bytes, Bytes>> ZK::receiveTCPData(Bytes buffer, size_t wanted) {
  Bytes payload;
  payload.reserve(wanted);
  size_t at = 0;  // the start of the next frame in `buffer`
  for (int frames = 0; payload.size() < wanted; ++frames) {
    if (frames == kMaxFramesPerBlock) return Status::Of(kErrIncorrectTCPPacket);
    if (buffer.size() - at < kFrameHead) {
      Result<Bytes> head = receiveRawData(kFrameHead - (buffer.size() - at));
      if (!head.ok()) return head.status();
      Append(buffer, *head);
    }
    const std::span<const uint8_t> frame(buffer.data() + at, buffer.size() - at);
    const uint32_t length = testTCPTop(frame);
    // A frame with no data while data is still wanted, or too short for
    // its own header.
    if (length <= kHeaderSize) return Status::Of(kErrIncorrectTCPPacket);
    if (GetU16(frame, kTCPTopSize) != kReplyData) return Status::Of(kErrIncorrectResponse);
    const size_t carried = length - kHeaderSize;
    // A frame carrying more than the block still wants is not this block.
    if (carried > wanted - payload.size()) return Status::Of(kErrIncorrectTCPPacket);
    const size_t held = std::min(carried, frame.size() - kFrameHead);
    Append(payload, frame.subspan(kFrameHead, held));
    at += kFrameHead + held;
    if (held < carried) {
      Result<Bytes> rest = receiveRawData(carried - held);
      if (!rest.ok()) return rest.status();
      Append(payload, *rest);
    }
  }
  return std::make_pair(std::move(payload), Bytes(buffer.begin() + ptrdiff_t(at), buffer.end()));
}

Result<Bytes> ZK::receiveRawData(size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    Result<size_t> r = readSome(std::span<uint8_t>(out.data() + got, n - got));
    if (!r.ok()) return r.status();
    if (*r == 0) return Status::Of(kErrClosedMidBlock);
    got += *r;
  }
  return out;
}

Result<Bytes> ZK::mustReceiveData(size_t n) {
  Bytes out(n);
  Result<size_t> r = readSome(out);
  if (!r.ok()) return r.status();
  if (*r == 0) return Status::Of(kErrFailedToReceiveData);
  out.resize(*r);
  return out;
}

}  // namespace quelmar::termlink
