/*
 * Stateless helpers that lay out packet fields as little-endian bytes and work out the checksum,
 * reply-id order, key answer and packed time that the fake clock builds its replies and checks its
 * callers with.
 */
#include "tests/support/clock_wire.h"

namespace quelmar::testing::clockwire {

uint16_t Checksum(std::span<const uint8_t> bytes) {
  uint64_t total = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    total += bytes[i];
    if (i + 1 < bytes.size()) total += uint64_t(bytes[i + 1]) * 256;
  }
  // Subtracting 65535 whenever the running sum passes 65535 leaves the
  // total's remainder modulo 65535, taken in 1..65535.
  const uint64_t folded = total == 0 ? 0 : (total - 1) % 65535 + 1;
  // The bytes 01 00 give a total of 1 and a result of 65533. A folded value of 65535 would give
  // -1, so it becomes 65534 and the result stays in 0..65534.
  return folded == 65535 ? 65534 : uint16_t(65534 - folded);
}

uint16_t PreviousReplyId(uint16_t rid) { return rid == 0 ? 65534 : uint16_t(rid - 1); }

uint16_t FollowingReplyId(uint16_t rid) { return rid >= 65534 ? 0 : uint16_t(rid + 1); }

std::array<uint8_t, 4> AuthAnswer(uint32_t key, uint32_t session) {
  uint32_t mirrored = 0;
  // Reverses the bit order, so key 1 becomes 0x80000000; adding the session then wraps at 32 bits.
  for (uint32_t k = key, i = 0; i < 32; ++i, k >>= 1) mirrored = (mirrored << 1) | (k & 1);
  const uint32_t v = mirrored + session;
  // Little-endian bytes of v, masked with "ZKSO", words swapped.
  const uint8_t masked[4] = {uint8_t((v & 0xFF) ^ 0x5A), uint8_t(((v >> 8) & 0xFF) ^ 0x4B),
                             uint8_t(((v >> 16) & 0xFF) ^ 0x53), uint8_t(((v >> 24) & 0xFF) ^ 0x4F)};
  const uint8_t tick = 50;
  // masked[0] is not sent: its place after the swap holds the plain tick, which the other three
  // bytes are XORed with.
  return {uint8_t(masked[2] ^ tick), uint8_t(masked[3] ^ tick), tick, uint8_t(masked[1] ^ tick)};
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v & 0xFFFF));
  Put16(out, uint16_t(v >> 16));
}

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] + p[1] * 256); }

uint32_t Read32(const uint8_t* p) { return uint32_t(Read16(p)) + uint32_t(Read16(p + 2)) * 65536u; }

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

uint32_t PackStamp(int year, int month, int day, int hour, int minute, int second) {
  // 2024-03-15 gives 24 * 372 + 2 * 31 + 14 = 9004 days; at 08:30:45 the stamp is 9004 * 86400 +
  // 30645 = 777976245.
  const uint32_t days = uint32_t((year - 2000) * 12 * 31 + (month - 1) * 31 + (day - 1));
  return days * 86400u + uint32_t(hour * 3600 + minute * 60 + second);
}

}  // namespace quelmar::testing::clockwire
