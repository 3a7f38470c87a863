// The fake time clock's own reading of the clock protocol's arithmetic,
// written apart from the client's on purpose: a test of the client against
// the fake clock then checks two independent readings of the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quelmar::testing::clockwire {

// 65534 minus the byte sum (16-bit little-endian words, a last odd byte as
// it is) taken as a number in 1..65535 (0 only for an all-zero input);
// 65534 when that number is 65535.
uint16_t Checksum(std::span<const uint8_t> bytes);

// The reply id a sender used for the checksum of a packet carrying `rid`:
// rid - 1, and 65534 before 0.
uint16_t PreviousReplyId(uint16_t rid);
// The reply id after `rid`: rid + 1, and 0 after 65534.
uint16_t FollowingReplyId(uint16_t rid);

// The answer a client must give to the comm-key challenge of `session`.
std::array<uint8_t, 4> AuthAnswer(uint32_t key, uint32_t session);

// Little-endian fields of the fake clock's own packets.
void Put16(std::vector<uint8_t>& out, uint16_t v);
void Put32(std::vector<uint8_t>& out, uint32_t v);
uint16_t Read16(const uint8_t* p);
uint32_t Read32(const uint8_t* p);

std::string Hex(std::span<const uint8_t> bytes);

// A local date and time packed as the clock keeps it: seconds counted with
// every month taken as 31 days, from 2000-01-01 00:00:00.
uint32_t PackStamp(int year, int month, int day, int hour, int minute, int second);

}  // namespace quelmar::testing::clockwire
