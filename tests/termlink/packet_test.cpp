// The arithmetic of the clock protocol: checksums, reply ids, the TCP
// prefix, the comm-key answer and the options. The fake clock's own code is
// held to the same vectors, so the two readings cannot drift apart.
#include "internal/termlink/packet.h"

#include <gtest/gtest.h>

#include "internal/termlink/options.h"
#include "tests/support/clock_wire.h"

namespace quelmar::termlink {
namespace {

// The checksum adds little-endian 16-bit words, wraps the sum by 65535 and subtracts it from
// 65534. In the first case 0x03E8 + 0xFFFE is 66534, which wraps to 999, and 65534 - 999 is
// 0xFC17. A sum of exactly 65535 wraps to 0, so it gives the same result as empty input.
TEST(Packet, ChecksumVectors) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t want;
  };
  const Case cases[] = {
      {"first command of a new client (reply id 65534 in place)", {0xE8, 0x03, 0, 0, 0, 0, 0xFE, 0xFF}, 0xFC17},
      {"odd length adds the last byte as it is", {0x01, 0x02, 0x03}, 65534 - (0x0201 + 3)},
      {"a sum of 0 gives 65534", {0, 0, 0, 0}, 65534},
      {"a sum of exactly 65535 gives 65534", {0xFF, 0xFF}, 65534},
      {"65535 reached in steps gives 65534", {0x01, 0x00, 0xFE, 0xFF}, 65534},
      {"a sum past 65535 wraps by 65535", {0xFF, 0xFF, 0x02, 0x00}, 65534 - 2},
      {"empty input", {}, 65534},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(createCheckSum(c.bytes), c.want) << c.name;
    EXPECT_EQ(testing::clockwire::Checksum(c.bytes), c.want) << "fake clock: " << c.name;
  }
}

TEST(Packet, ReplyIdWraps) {
  struct Case {
    uint16_t from, want;
  };
  // Ids run from 0 to 65534 and 65535 is not used, so the step after 65534 is 0 and not the
  // natural 16-bit wrap.
  const Case cases[] = {{0, 1}, {65532, 65533}, {65533, 65534}, {65534, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(NextReplyID(c.from), c.want) << c.from;
    EXPECT_EQ(testing::clockwire::FollowingReplyId(c.from), c.want) << "fake clock: " << c.from;
    EXPECT_EQ(testing::clockwire::PreviousReplyId(c.want), c.from) << "fake clock: " << c.want;
  }
}

TEST(Packet, FirstFrameOfANewClient) {
  const Bytes frame = createTCPTop(createHeader(kCmdConnect, {}, 0, kFirstReplyID));
  // Two magic words, then the length 8 as four little-endian bytes, then the packet: command
  // 0x03E8, checksum 0xFC17, session 0 and reply id 0. The checksum equals the first vector above
  // because it is taken with the old reply id 65534 in place, while the packet carries the next
  // one, 0.
  const Bytes want = {0x50, 0x50, 0x82, 0x7D, 0x08, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x17, 0xFC, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(frame, want);
}

TEST(Packet, HeaderChecksumCoversTheOldReplyIdAndPayload) {
  const Bytes payload = {1, 2, 3, 4, 5};
  const Bytes packet = createHeader(1102, payload, 0x1234, 7);
  // Eight header bytes and five of payload; the odd length also brings the single last byte into
  // the checksum.
  ASSERT_EQ(packet.size(), 13u);
  EXPECT_EQ(GetU16(packet, 6), 8) << "the packet carries the next reply id";
  EXPECT_EQ(GetU16(packet, 4), 0x1234);
  Bytes summed = packet;
  // Rebuilds the bytes as they were when summed: the checksum field is zero and the reply id is
  // still 7, although the finished packet says 8.
  summed[2] = summed[3] = 0;
  PutU16(&summed[6], 7);
  EXPECT_EQ(GetU16(packet, 2), createCheckSum(summed));
  EXPECT_EQ(Bytes(packet.begin() + 8, packet.end()), payload);
}

TEST(Packet, TCPTopNeedsOneMagicWord) {
  struct Case {
    const char* name;
    Bytes buffer;
    uint32_t want;
  };
  // One matching word is enough, but at least one byte must follow the 8-byte prefix. The length
  // is read as little-endian and not compared with the bytes present: 16 is returned with a single
  // byte after the prefix. A result of 0 means that no prefix was found.
  const Case cases[] = {
      {"both words", {0x50, 0x50, 0x82, 0x7D, 0x10, 0, 0, 0, 0}, 16},
      {"only the first word", {0x50, 0x50, 0x00, 0x00, 0x10, 0, 0, 0, 0}, 16},
      {"only the second word", {0x00, 0x00, 0x82, 0x7D, 0x10, 0, 0, 0, 0}, 16},
      {"neither word", {0x51, 0x50, 0x82, 0x7E, 0x10, 0, 0, 0, 0}, 0},
      {"8 bytes are not enough", {0x50, 0x50, 0x82, 0x7D, 0x10, 0, 0, 0}, 0},
      {"the whole length field", {0x50, 0x50, 0x82, 0x7D, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(testTCPTop(c.buffer), c.want) << c.name;
}

TEST(Packet, CommKeyVectors) {
  struct Case {
    uint32_t key, session;
    std::array<uint8_t, 4> want;
  };
  // The third byte is 0x32 in each answer, which is the 50 passed as last argument. The fake
  // clock's function takes no such argument, so its answers have to match those for 50.
  const Case cases[] = {
      {0, 0, {0x61, 0x7D, 0x32, 0x79}},
      {0, 0x1234, {0x61, 0x7D, 0x32, 0x6B}},
      {123456, 0x1234, {0x26, 0x7F, 0x32, 0xEB}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeCommKey(c.key, c.session, 50), c.want) << c.key << "/" << c.session;
    EXPECT_EQ(testing::clockwire::AuthAnswer(c.key, c.session), c.want) << "fake clock: " << c.key;
  }
}

TEST(Options, DefaultsAndLastOptionWins) {
  struct Case {
    const char* name;
    std::vector<Option> options;
    int port, pin;
    bool tcp;
    int max_chunk;
  };
  // Options apply in order. TCP is the default, but only an explicit WithTCP(true) raises the
  // block from 16384 to 65472, and a later WithTCP(false) changes the transport without lowering
  // it again.
  const Case cases[] = {
      {"defaults", {}, 4370, 0, true, 16384},
      {"TCP chosen raises the block", {WithTCP(true)}, 4370, 0, true, 65472},
      {"UDP keeps the small block", {WithTCP(false)}, 4370, 0, false, 16384},
      {"TCP then UDP keeps the raised block", {WithTCP(true), WithTCP(false)}, 4370, 0, false, 65472},
      {"later port and pin win", {WithPort(1), WithPin(5), WithPort(4371), WithPin(9)}, 4371, 9, true, 16384},
  };
  for (const auto& c : cases) {
    option o = composeOption(c.options);
    EXPECT_EQ(o.port, c.port) << c.name;
    EXPECT_EQ(o.pin, c.pin) << c.name;
    EXPECT_EQ(o.useTCP, c.tcp) << c.name;
    EXPECT_EQ(o.maxChunk, c.max_chunk) << c.name;
    EXPECT_EQ(o.deviceID, "") << c.name;
  }
  // Pins the number of each option kind, so reordering the kinds shows up here.
  EXPECT_EQ(WithPort(1).Type(), 0);
  EXPECT_EQ(WithPin(1).Type(), 1);
  EXPECT_EQ(WithTimezone(Zone::Utc()).Type(), 2);
  EXPECT_EQ(WithTCP(true).Type(), 3);
}

TEST(Options, TimezoneByName) {
  const std::vector<Option> karachi = {WithTimezone(LoadLocation("Asia/Karachi"))};
  EXPECT_EQ(composeOption(karachi).timezone.Name(), "Asia/Karachi");
  EXPECT_EQ(composeOption({}).timezone.Name(), "Local");
  // An unknown zone name raises no error but falls back to Local, so a misspelt name can be
  // noticed only by asking for the zone's name.
  EXPECT_EQ(LoadLocation("No/Such_Zone").Name(), "Local");
  EXPECT_EQ(LoadLocation("").Name(), "Local");
}

}  // namespace
}  // namespace quelmar::termlink
