// The wire form of the clock protocol: the 8-byte packet header with its
// checksum and reply id, the 8-byte prefix that frames every packet on a
// TCP stream, and the answer to the clock's comm-key challenge.
//
// Every field is little-endian and packed. Header:
//   u16 command (a reply code in replies) | u16 checksum | u16 session id |
//   u16 reply id | payload
// TCP prefix:
//   u16 0x5050 | u16 0x7D82 | u32 number of bytes that follow (header and
//   payload)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelmar::termlink {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kTCPTopSize = 8;
inline constexpr uint16_t kTCPMagic1 = 0x5050;
inline constexpr uint16_t kTCPMagic2 = 0x7D82;

// Commands the client sends.
inline constexpr uint16_t kCmdConnect = 1000;
inline constexpr uint16_t kCmdExit = 1001;
inline constexpr uint16_t kCmdAuth = 1102;
// Reply codes.
inline constexpr uint16_t kReplyOK = 2000;
inline constexpr uint16_t kReplyUnauth = 2005;
inline constexpr uint16_t kReplyPrepareData = 1500;
inline constexpr uint16_t kReplyData = 1501;

// The reply id a new client starts from, so that its first command carries
// 0.
inline constexpr uint16_t kFirstReplyID = 65534;

// Little-endian fields.
inline uint16_t GetU16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t GetU32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void PutU16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// The checksum of `bytes`: the sum of their little-endian 16-bit words (a
// last odd byte added as it is), kept within 1..65535 by subtracting 65535,
// then complemented. It is 65534 minus the sum, and 65534 for a sum of 0 or
// 65535.
uint16_t createCheckSum(std::span<const uint8_t> bytes);

// The reply id that follows `reply_id`: plus one, and 65534 wraps to 0.
uint16_t NextReplyID(uint16_t reply_id);

// The packet for `command` with its payload. The checksum runs over the
// header carrying `reply_id`; the packet carries NextReplyID(reply_id).
Bytes createHeader(uint16_t command, std::span<const uint8_t> payload, uint16_t session_id, uint16_t reply_id);

// `packet` with its TCP prefix in front.
Bytes createTCPTop(std::span<const uint8_t> packet);

// The length field of the prefix at the start of `buffer`, or 0 when the
// buffer holds 8 bytes or fewer or neither magic word is right (one
// right word is enough).
uint32_t testTCPTop(std::span<const uint8_t> buffer);

// The 4-byte answer to the clock's authentication challenge, from the comm
// key, the session id the clock gave and a tick value (always 50).
std::array<uint8_t, 4> makeCommKey(uint32_t key, uint32_t session_id, uint32_t ticks = 50);

}  // namespace quelmar::termlink
