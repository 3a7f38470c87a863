/*
 * Builds outgoing packets, reads the length from a TCP prefix and computes the comm-key answer.
 * createHeader lays a packet out twice, first to sum it and then to send it, and createTCPTop can
 * put the stream prefix in front of the result.
 */
#include "internal/termlink/packet.h"

#include <algorithm>

namespace quelmar::termlink {

uint16_t createCheckSum(std::span<const uint8_t> bytes) {
  int64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    sum += GetU16(bytes, i);
    // One subtraction is enough: the sum is at most 65535 before a word of at most 65535 is added.
    if (sum > 65535) sum -= 65535;
  }
  if (i < bytes.size()) sum += bytes[i];
  while (sum > 65535) sum -= 65535;
  // A sum of 1 gives -2, then 65533; a sum of 65535 gives -65536 and needs two additions to reach
  // 65534.
  int64_t check = ~sum;  // -sum - 1
  while (check < 0) check += 65535;
  return uint16_t(check);
}

uint16_t NextReplyID(uint16_t reply_id) {
  uint32_t next = uint32_t(reply_id) + 1;
  if (next >= 65535) next -= 65535;
  return uint16_t(next);
}

namespace {
Bytes Packet(uint16_t command, uint16_t checksum, uint16_t session_id, uint16_t reply_id,
             std::span<const uint8_t> payload) {
  Bytes out(kHeaderSize + payload.size());
  PutU16(&out[0], command);
  PutU16(&out[2], checksum);
  PutU16(&out[4], session_id);
  PutU16(&out[6], reply_id);
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}
}  // namespace

Bytes createHeader(uint16_t command, std::span<const uint8_t> payload, uint16_t session_id, uint16_t reply_id) {
  // The checksum field counts as zero while summing, and the reply id summed is the one before the
  // step.
  const uint16_t checksum = createCheckSum(Packet(command, 0, session_id, reply_id, payload));
  return Packet(command, checksum, session_id, NextReplyID(reply_id), payload);
}

Bytes createTCPTop(std::span<const uint8_t> packet) {
  Bytes out(kTCPTopSize + packet.size());
  PutU16(&out[0], kTCPMagic1);
  PutU16(&out[2], kTCPMagic2);
  PutU32(&out[4], uint32_t(packet.size()));
  std::copy(packet.begin(), packet.end(), out.begin() + kTCPTopSize);
  return out;
}

uint32_t testTCPTop(std::span<const uint8_t> buffer) {
  // Keeps the reads below inside the buffer; a bare prefix with nothing after it also gives 0.
  if (buffer.size() <= kTCPTopSize) return 0;
  if (GetU16(buffer, 0) != kTCPMagic1 && GetU16(buffer, 2) != kTCPMagic2) return 0;
  return GetU32(buffer, 4);
}

std::array<uint8_t, 4> makeCommKey(uint32_t key, uint32_t session_id, uint32_t ticks) {
  uint32_t reversed = 0;
  // Mirrors the key's bits, so key 1 becomes 0x80000000; the session id is then added modulo 2^32.
  for (int bit = 0; bit < 32; ++bit) {
    if (key & (uint32_t(1) << bit)) reversed |= uint32_t(1) << (31 - bit);
  }
  uint8_t b[4];
  PutU32(b, reversed + session_id);
  static constexpr uint8_t kMask[4] = {'Z', 'K', 'S', 'O'};
  for (int i = 0; i < 4; ++i) b[i] ^= kMask[i];
  // The two 16-bit words change places.
  const uint8_t c[4] = {b[2], b[3], b[0], b[1]};
  const uint8_t t = uint8_t(ticks);
  // The third byte is the tick's low byte itself, and c[2] is not used.
  return {uint8_t(c[0] ^ t), uint8_t(c[1] ^ t), t, uint8_t(c[3] ^ t)};
}

}  // namespace quelmar::termlink
