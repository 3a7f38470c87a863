// Reading a clock: its properties and its attendance log by bulk transfer,
// the client against the fake clock on loopback.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "tests/support/clock_wire.h"
#include "tests/termlink/clock_fixture.h"

namespace quelmar::termlink {
namespace {

using testing::ClockRecord;
using testing::DataMode;
using testing::FakeClockData;
using testing::FakeTimeClock;
using testing::TranscriptEntry;

// Reads a fake clock's log in its three transfer modes, inline, size and split, and checks the
// events, the commands sent and the errors that faults produce. ReadLog runs connect, read and
// disconnect; the transcript then shows which block requests and commands the clock received.
// Expected times for whole logs are worked out here from the records, independently of the client.
// The first table varies modes and where answers are split, the second injects faults and compares
// outcomes for TCP and UDP, and later tests check a second read on the same connection, a close
// between blocks and bounds on announced lengths.
std::vector<ClockRecord> Canned(const char* name) { return testing::CannedRecords(name).value(); }

// The day stays within 1 to 28 and the minute within 0 to 59, so the dates are valid for whatever
// count is asked. Record 61, counted from 0, is user 161 on 6 May at 09:01:07.
std::vector<ClockRecord> Numbered(int count) {
  std::vector<ClockRecord> out;
  for (int i = 0; i < count; ++i) out.push_back({std::to_string(100 + i), 2024, 5, 1 + i % 28, 9, i % 60, 7});
  return out;
}

// The record's wall-clock time in UTC, worked out without the client.
std::string WantTime(const ClockRecord& r) {
  using namespace std::chrono;
  // Days are added to the first of the month, so a day past its end rolls over as the client must
  // do: 30 February 2024 is 1 February plus 29 days, 1 March.
  const sys_days day = sys_days(year(r.year) / month(unsigned(r.month)) / 1) + days(r.day - 1);
  const auto t = day + hours(r.hour) + minutes(r.minute) + seconds(r.second);
  return FormatStoredTime(ZonedTime{sys_time<TimeNanos>(t.time_since_epoch()), 0});
}

// The events are the clock's first records, each read whole.
void ExpectClockRecords(const std::vector<ScanEvent>& events, const std::vector<ClockRecord>& records) {
  // Fewer events than records are allowed, as one fault row expects 25 events from a clock holding
  // 1000. The callers check the count on their own.
  ASSERT_LE(events.size(), records.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const ScanEvent& e = events[i];
    ASSERT_TRUE(e.Error.ok()) << i << ": " << e.Error.message();
    ASSERT_EQ(e.UserID, std::stoll(records[i].number)) << i;
    ASSERT_EQ(FormatStoredTime(e.Timestamp), WantTime(records[i])) << i;
  }
}

// Writes the block requests as (start, size) pairs in the order the clock got them, so a test
// compares one string with its table.
std::string Blocks(const std::vector<TranscriptEntry>& transcript) {
  std::string out;
  for (const auto& e : transcript) {
    // A request's payload is 8 bytes, 16 hex digits: two 32-bit numbers, start and size.
    if (e.cmd != 1504 || e.payload_hex.size() != 16) continue;
    auto field = [&](size_t at) {
      const std::string hex = e.payload_hex.substr(at, 8);
      uint8_t b[4];
      // Two hex digits make one byte, and the low byte comes first in the number: 44 9c 00 00 is
      // 0x9C44, or 40004.
      for (int i = 0; i < 4; ++i) b[i] = uint8_t(std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16));
      return testing::clockwire::Read32(b);
    };
    out += fmt::format("({}, {})", field(0), field(8));
  }
  return out;
}

std::vector<int> Commands(const std::vector<TranscriptEntry>& transcript) {
  std::vector<int> out;
  for (const auto& e : transcript) out.push_back(e.cmd);
  return out;
}

// Connects, reads the whole log and disconnects.
Result<std::vector<ScanEvent>> ReadLog(ZK& zk) {
  // A failed connect returns here, before there is a session to close.
  QUELMAR_RETURN_IF_ERROR(zk.Connect());
  auto events = zk.GetAllScannedEvents();
  // Disconnect runs after a failed read too, and its own status is dropped so that the caller sees
  // what the read reported.
  zk.Disconnect().IgnoreError();
  return events;
}

struct TransferCase {
  const char* name;
  bool tcp;
  DataMode mode;
  std::vector<ClockRecord> records;
  std::vector<std::string> faults;  // split points of the answers
  const char* blocks;               // the block requests, in order
  // Data bytes per packet in split mode; 1024 cuts 40004 bytes into 40 packets.
  size_t frame_bytes = 1024;
  // The code under which the clock announces a set's size; one row sends 2000 in place of 1500 and
  // must read the same log.
  uint16_t size_code = 1500;
};

const char* ModeName(DataMode m) {
  return m == DataMode::kInline ? "inline" : m == DataMode::kSize ? "size" : "split";
}

// Split points: the answer's bytes up to the point come, then a pause,
// then the rest; the client must read the same log whatever the points.
const std::vector<TransferCase>& TransferCases() {
  // A thousand records make 1000 * 40 + 4 = 40004 bytes. In split mode the TCP answer to 1504 is
  // 24 bytes with the size, 40 data packets with 16 bytes of head each, then the closing answer,
  // which starts at 24 + 40004 + 640 = 40668. So 30 and 1074 fall in the heads of the first two
  // packets, and 40675 falls 7 bytes into the end. TCP asks for up to 65472 bytes a block and UDP
  // for up to 16384: 2000 records, 80004 bytes, give two TCP blocks.
  static const std::vector<TransferCase> cases = {
      {"one TCP answer", true, DataMode::kInline, Canned("thousand"), {}, ""},
      {"inside the answer's data", true, DataMode::kInline, Canned("thousand"), {"split_at:1503=17"}, ""},
      {"deep in the data, twice", true, DataMode::kInline, Canned("thousand"),
       {"split_at:1503=1000", "split_at:1503=40019"}, ""},
      {"one block of 40004", true, DataMode::kSize, Canned("thousand"), {}, "(0, 40004)"},
      {"size announced with 2000", true, DataMode::kSize, Canned("thousand"), {}, "(0, 40004)", 1024, 2000},
      {"inside the block's data", true, DataMode::kSize, Canned("thousand"), {"split_at:1504=30000"}, "(0, 40004)"},
      {"inside the prepare answer's size", true, DataMode::kSize, Canned("thousand"), {"split_at:1503=19"},
       "(0, 40004)"},
      {"split block, one read", true, DataMode::kSplit, Canned("thousand"), {}, "(0, 40004)"},
      {"split block as one data packet", true, DataMode::kSplit, Canned("thousand"), {}, "(0, 40004)", 40004},
      {"inside the block's size", true, DataMode::kSplit, Canned("thousand"), {"split_at:1504=18"}, "(0, 40004)"},
      {"after the size answer", true, DataMode::kSplit, Canned("thousand"), {"split_at:1504=24"}, "(0, 40004)"},
      {"inside a data packet's head", true, DataMode::kSplit, Canned("thousand"),
       {"split_at:1504=30", "split_at:1504=1074"}, "(0, 40004)"},
      {"inside a data packet's data", true, DataMode::kSplit, Canned("thousand"), {"split_at:1504=2000"},
       "(0, 40004)"},
      {"inside the closing answer", true, DataMode::kSplit, Canned("thousand"), {"split_at:1504=40675"},
       "(0, 40004)"},
      {"before the closing answer", true, DataMode::kSplit, Canned("thousand"), {"split_at:1504=40668"},
       "(0, 40004)"},
      {"two blocks", true, DataMode::kSplit, Numbered(2000), {"split_at:1504:2=100"}, "(0, 65472)(65472, 14532)"},
      {"one UDP answer", false, DataMode::kInline, Numbered(25), {}, ""},
      {"one block of 1004", false, DataMode::kSize, Numbered(25), {}, "(0, 1004)"},
      {"three blocks", false, DataMode::kSplit, Canned("thousand"), {}, "(0, 16384)(16384, 16384)(32768, 7236)"},
      {"small data packets", false, DataMode::kSplit, Canned("thousand"), {}, "(0, 16384)(16384, 16384)(32768, 7236)",
       100},
      {"no records", false, DataMode::kSplit, Canned("empty"), {}, "(0, 4)"},
  };
  return cases;
}

// The parameter is an index into TransferCases(), which lets the test body and the name generator
// below look up the same row.
class Transfer : public ::testing::TestWithParam<size_t> {};

TEST_P(Transfer, ReadsTheWholeLog) {
  const TransferCase& c = TransferCases()[GetParam()];
  SCOPED_TRACE(fmt::format("{} over {} in {} mode", c.name, TransportName(c.tcp), ModeName(c.mode)));
  auto options = ClockOn(c.tcp);
  options.data.records = c.records;
  options.data.mode = c.mode;
  options.data.frame_bytes = c.frame_bytes;
  options.data.size_code = c.size_code;
  options.faults = Faults(c.faults);
  // The pause makes the pieces arrive in separate reads; without it TCP could join them and the
  // split would test nothing.
  options.split_gap = std::chrono::milliseconds(100);
  options.strict = true;
  // WantTime() works in UTC, so the client has to read in UTC as well.
  ClockRig rig(options, c.tcp, {WithTimezone(Zone::Utc())});
  ASSERT_TRUE(rig.started.ok());
  auto& clock = rig.clock;
  auto events = ReadLog(rig.zk);
  ASSERT_TRUE(events.ok()) << events.status().message();
  ASSERT_EQ(events->size(), c.records.size());
  ExpectClockRecords(*events, c.records);
  const auto transcript = clock.Transcript();
  EXPECT_EQ(Blocks(transcript), c.blocks);
  // Connect, version, time, counts, prepare: the fixed opening of a log read, whatever the mode.
  std::vector<int> want = {1000, 1100, 201, 50, 1503};
  for (size_t i = 0; i < std::string_view(c.blocks).size(); ++i) {
    if (c.blocks[i] == '(') want.push_back(1504);
  }
  // An inline set came with the prepare answer, so no 1502 follows to release it.
  if (c.mode != DataMode::kInline) want.push_back(1502);
  want.push_back(1001);
  EXPECT_EQ(Commands(transcript), want);
  for (const auto& e : transcript) EXPECT_TRUE(e.checksum_ok && e.rid_ok && e.session_ok) << e.Json();
}

// The range is taken while static objects are being set up. TransferCases() builds its table on
// first use, so it is ready by then in whatever order that happens.
INSTANTIATE_TEST_SUITE_P(Cases, Transfer, ::testing::Range(size_t(0), TransferCases().size()), [](const auto& info) {
  const TransferCase& c = TransferCases()[info.param];
  std::string name = fmt::format("{}_{}_{}", TransportName(c.tcp), ModeName(c.mode), c.name);
  for (char& ch : name) {
    // Googletest allows letters, digits and underscores in these names. The cast matters because
    // isalnum is undefined for negative values, which a plain char can hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(Transfer, CannedSets) {
  struct Case {
    const char* set;
    std::vector<std::string> want;  // "<user id> <time>" or the record's error
  };
  // The numbers set mixes good and bad user numbers: a bad one becomes an event with its error,
  // and the records after it are still read. The two midnight times are one second apart across a
  // date change, and both are kept.
  const Case cases[] = {
      {"empty", {}},
      {"one", {"1 2024-03-15 08:30:45+00:00"}},
      {"pair", {"7 2024-03-15 09:00:00+00:00", "7 2024-03-15 17:30:00+00:00"}},
      {"midnight", {"5 2024-03-15 23:59:59+00:00", "5 2024-03-16 00:00:00+00:00"}},
      {"feb30", {"9 2024-03-01 10:00:00+00:00"}},
      {"numbers",
       {"42 2024-03-15 08:00:00+00:00", R"(invalid user number "" in record 2)",
        R"(invalid user number "12a" in record 3)", R"(invalid user number " 7" in record 4)",
        R"(invalid user number "" in record 5)", "8 2024-03-15 08:05:00+00:00"}},
  };
  for (bool tcp : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} over {}", c.set, TransportName(tcp)));
      auto options = ClockOn(tcp);
      options.data.records = Canned(c.set);
      ClockRig rig(options, tcp, {WithTimezone(Zone::Utc())});
      ASSERT_TRUE(rig.started.ok());
      auto events = ReadLog(rig.zk);
      ASSERT_TRUE(events.ok()) << events.status().message();
      std::vector<std::string> got;
      for (const auto& e : *events) {
        got.push_back(e.Error.ok() ? fmt::format("{} {}", e.UserID, FormatStoredTime(e.Timestamp)) : e.Error.message());
      }
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Transfer, PropertiesAndClock) {
  auto options = ClockOn(true);
  options.data.records = Canned("pair");
  // The length is given because a plain literal would end at the first NUL; 8 characters and 2
  // NULs make 10.
  options.data.firmware = std::string("Ver 6.60\0\0", 10);
  // A clock reading uses the record type with its user number left empty. Its 30 February must
  // roll over to 1 March, as in the log.
  options.data.clock = {"", 2024, 2, 30, 23, 59, 59};
  options.data.record_cap = 50000;
  options.data.user_cap = 3000;
  options.data.total_users = 12;
  options.data.finger_cap = 4000;
  options.data.total_fingers = 24;
  ClockRig rig(options, true, {WithTimezone(LoadLocation("Asia/Karachi"))});
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  auto version = zk.GetFirmwareVersion();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, std::string("Ver 6.60\0\0", 10)) << "NUL bytes kept";
  auto now = zk.GetTime();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(FormatStoredTime(*now), "2024-03-01 23:59:59+05:00");
  auto p = zk.GetProperties();
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->Version, *version);
  // The fake clock's time stands still, so a second reading equals the first.
  EXPECT_EQ(p->Clock, *now);
  EXPECT_TRUE(p->TCP);
  EXPECT_EQ(p->ID, "");
  EXPECT_EQ(p->RecordCap, 50000);
  EXPECT_EQ(p->TotalRecords, 2);
  EXPECT_EQ(p->UserCap, 3000);
  EXPECT_EQ(p->TotalUsers, 12);
  EXPECT_EQ(p->FingerCap, 4000);
  EXPECT_EQ(p->TotalFingers, 24);
  // The version was read twice, directly and through GetProperties, yet printed once.
  EXPECT_EQ(log.printed(), std::vector<std::string>{"Firmware Version: " + *version});
  EXPECT_TRUE(zk.Disconnect().ok());
}

// The fake clock holds the client to the prepare payload and the order of
// the bulk commands.
TEST(Transfer, TheClockChecksTheBulkCommands) {
  auto options = ClockOn(true);
  options.data.records = Canned("pair");
  ClockRig rig(options, true);
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  // Start 0 and size 84, low byte first: two records of 40 bytes and the 4 bytes before them.
  const uint8_t block[8] = {0, 0, 0, 0, 84, 0, 0, 0};
  const uint8_t wrong[11] = {1, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t right[11] = {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Step {
    uint16_t cmd;
    std::span<const uint8_t> payload;
    int want;
  };
  // The order of the steps is the test. A block is refused before a prepare, a wrong prepare
  // payload is refused as well, and the release undoes the prepare, so the same block request is
  // refused again.
  const Step steps[] = {
      {1504, block, 2001},  // nothing prepared
      {1503, wrong, 2001},
      {1503, right, 1500},
      {1504, block, 1500},
      {1502, {}, 2000},
      {1504, block, 2001},  // released
  };
  for (const auto& step : steps) {
    auto r = zk.sendCommand(step.cmd, step.payload, 1024);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->Code, step.want) << step.cmd;
  }
  EXPECT_TRUE(zk.Disconnect().ok());
}

// The expected outcome on one transport: a whole error text ({port}: the
// clock's port) or, with text "", the number of events; nullptr when the
// case does not apply to that transport.
struct Want {
  const char* text;
  // Read when text is empty; a row such as no records counted expects 0 here with no error.
  size_t events = 0;
  const ErrorKind* kind = nullptr;
};

struct DataFault {
  const char* name;
  std::vector<std::string> faults;
  // Changes what the clock serves and runs after the records are set; null keeps the thousand
  // records as they are.
  std::function<void(FakeClockData&)> data;
  Want tcp, udp;
  // -1 skips the check. One number serves both transports, so it is given where they agree or
  // where one alone runs.
  int block_requests = -1;  // 1504 sent, when it matters
};

// Plain, without GOT ERROR and ON COMMAND, since the command had its reply and a read after it ran
// out of time.
const char kTimedOut[] = "read from 127.0.0.1 port {port} timed out";

const std::vector<DataFault>& DataFaultCases() {
  // A block gets up to three tries, then the read gives up. Over TCP the log is one block of
  // 40004, so 3 requests mean three tries; over UDP it is three blocks, so in a read that succeeds
  // 3 means no retry and 4 means one. A full UDP block is 18 datagrams counted from 0: 0 announces
  // the size, 1 to 16 carry 1024 bytes each and 17 ends it. Swapping 16 therefore puts the end
  // before the last data.
  static const std::vector<DataFault> cases = {
      {"no fault", {}, nullptr, {"", 1000}, {"", 1000}},
      {"version refused", {"reply_code:1100=2001"}, nullptr, {"can not get version"}, {"can not get version"}},
      {"clock refused", {"reply_code:201=2001"}, nullptr, {"can not get time"}, {"can not get time"}},
      {"a counts answer of 79 bytes", {"data_length:50=79"}, nullptr, {"failed to read data"},
       {"failed to read data"}},
      {"a counts answer of 80 bytes", {"data_length:50=80"}, nullptr, {"", 1000}, {"", 1000}},
      {"prepare refused", {"reply_code:1503=2001"}, nullptr, {"RWB Not supported"}, {"RWB Not supported"}, 0},
      {"a block refused", {"reply_code:1504=2001"}, nullptr, {"invalid response"}, {"invalid response"}, 1},
      {"a prepare answer without its size", {"data_length:1503=4"}, nullptr, {"invalid response"},
       {"invalid response"}, 0},
      {"a block answer without its size", {"data_length:1504=3"}, nullptr, {"invalid response"},
       {"invalid response"}, 1},
      {"one bad acknowledgement", {"bad_ack:1504:1"}, nullptr, {"", 1000}, {"", 1000}},
      // An end that does not come whole in its reads makes an empty
      // attempt; its rest is dropped before the block is asked again.
      {"an acknowledgement in pieces", {"split_at:1504:1=40671", "split_at:1504:1=40674", "split_at:1504:1=40677"},
       nullptr, {"", 1000}, {nullptr}},
      // Over UDP any code ends a block: the acknowledgement is not read.
      {"three bad acknowledgements", {"bad_ack:1504"}, nullptr, {"can't read chunk"}, {"", 1000}, 3},
      {"three empty blocks", {"empty_block:1504"}, nullptr, {"can't read chunk"}, {"can't read chunk"}, 3},
      {"a block smaller than asked, once", {"block_size:1504:1=100"}, nullptr, {"", 1000}, {"", 1000}},
      {"a block larger than asked", {"block_size:1504=65473"}, nullptr, {"invalid response"}, {"invalid response"},
       1},
      {"a block of 0xFFFFFFFF bytes", {"block_size:1504=4294967295"}, nullptr, {"invalid response"},
       {"invalid response"}, 1},
      {"a total of 0xFFFFFFFF bytes", {"prepare_total:1503=4294967295"}, nullptr, {"invalid response"},
       {"invalid response"}, 0},
      {"a total past the record counts",
       {},
       [](FakeClockData& d) {
         // Ten records take 10 * 40 + 4 = 404 bytes, so an announced total of 40004 cannot fit and
         // is refused before a block is requested.
         d.record_cap = 10;
         d.total_records = 10;
       },
       {"invalid response"},
       {"invalid response"},
       0},
      {"no records counted", {}, [](FakeClockData& d) { d.total_records = 0; }, {"", 0}, {"", 0}},
      {"8-byte records", {}, [](FakeClockData& d) { d.total_field = 8000; },
       {"sorry but I'm too lazy to implement this"}, {"sorry but I'm too lazy to implement this"}},
      {"16-byte records", {}, [](FakeClockData& d) { d.total_field = 16000; },
       {"sorry but I'm too lazy to implement this"}, {"sorry but I'm too lazy to implement this"}},
      {"a set under 4 bytes", {}, [](FakeClockData& d) { d.raw_set = "ab"; }, {"", 0}, {"", 0}},
      {"the block's data later than 3 s", {"delay:1504=4000"}, nullptr,
       {"GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1504", 0, &kErrTimeout},
       {"GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1504", 0, &kErrTimeout}, 1},
      {"the acknowledgement later than 3 s", {"ack_delay:1504=4000"}, nullptr, {kTimedOut, 0, &kErrTimeout},
       {kTimedOut, 0, &kErrTimeout}, 1},
      {"a lost datagram", {"lose_datagram:1504:1=3"}, nullptr, {nullptr}, {"", 1000}, 4},
      {"a doubled datagram", {"duplicate_datagram:1504:1=3"}, nullptr, {nullptr}, {"", 1000}, 4},
      {"a short data datagram", {"short_datagram:1504:1=2"}, nullptr, {nullptr},
       {"UDP packet shorter than its header", 0, &kErrShortUDPPacket}, 1},
      {"no answer to the second block", {"no_answer:1504:2"}, nullptr, {nullptr},
       {"GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1504", 0, &kErrTimeout}, 2},
      // Datagrams that answer an earlier request, arriving while a later one
      // waits for its own: dropped, never read as its reply or its data.
      // The block's end before its last data makes the block short: it is
      // asked again, and the data that comes after the end is not the
      // answer to that request.
      {"the acknowledgement before the last data", {"swap_datagrams:1504:1=16"}, nullptr, {nullptr}, {"", 1000},
       4},
      {"the last data datagram after the retry was sent", {"swap_datagrams:1504:1=16", "ack_delay:1504:1=300"},
       nullptr, {nullptr}, {"", 1000}, 4},
      // Each retry's answer comes after the next request went out: without
      // telling answers apart the first block's data would be read as the
      // second block.
      {"every answer to the first block late",
       {"swap_datagrams:1504:1=16", "ack_delay:1504:1=300", "delay:1504:2=200", "delay:1504:3=200"}, nullptr,
       {nullptr}, {"", 1000}, 4},
      {"a doubled block answer", {"duplicate_datagram:1504:1=0"}, nullptr, {nullptr}, {"", 1000}, 4},
      {"a late copy of a block's end", {"duplicate_datagram:1504:1=17", "ack_delay:1504:1=300"}, nullptr, {nullptr},
       {"", 1000}, 3},
      // Read as the prepare answer, the counts would announce an empty log.
      {"a late copy of the counts answer", {"duplicate_datagram:50=0", "ack_delay:50=300"}, nullptr, {nullptr},
       {"", 1000}, 3},
      {"a late copy of the counts answer, then the whole log inline", {"duplicate_datagram:50=0", "ack_delay:50=300"},
       [](FakeClockData& d) { d.mode = DataMode::kInline; }, {nullptr}, {"", 25}, 0},
      {"4001 data packets", {}, [](FakeClockData& d) { d.frame_bytes = 10; }, {"", 1000}, {nullptr}},
      {"5001 data packets", {}, [](FakeClockData& d) { d.frame_bytes = 8; }, {"incorrect tcp packet"}, {nullptr}},
      {"a data packet announcing 4 bytes", {"frame_length:1504=4"}, nullptr, {"incorrect tcp packet"}, {nullptr}},
      {"a data packet announcing no data", {"frame_length:1504=8"}, nullptr, {"incorrect tcp packet"}, {nullptr}},
      // Over UDP a datagram of another code ends the block, which is then short.
      {"a data packet of another code", {"frame_code:1504=1500"}, nullptr, {"incorrect response"},
       {"can't read chunk"}},
      {"a data packet longer than the block", {"frame_length:1504=100000"}, nullptr, {"incorrect tcp packet"},
       {nullptr}},
      // Which read meets the end first depends on how the bytes arrive.
      {"closed before the block was complete", {"close_after:1504=1000"}, nullptr,
       {"Failed to receive data|device closed the connection before the block was complete"}, {nullptr}, 1},
  };
  return cases;
}

class DataFaults : public ::testing::TestWithParam<bool> {};

TEST_P(DataFaults, Table) {
  const bool tcp = GetParam();
  for (const DataFault& c : DataFaultCases()) {
    const Want& want = tcp ? c.tcp : c.udp;
    if (want.text == nullptr) continue;
    SCOPED_TRACE(fmt::format("{} over {}", c.name, TransportName(tcp)));
    auto options = ClockOn(tcp);
    options.data.records = Canned("thousand");
    if (c.data) c.data(options.data);
    options.faults = Faults(c.faults);
    ClockRig rig(options, tcp, {WithTimezone(Zone::Utc())});
    ASSERT_TRUE(rig.started.ok());
    auto& clock = rig.clock;
    auto events = ReadLog(rig.zk);
    const auto transcript = clock.Transcript();
    if (*want.text == '\0') {
      EXPECT_TRUE(events.ok()) << events.status().message();
      if (events.ok()) {
        EXPECT_EQ(events->size(), want.events);
        ExpectClockRecords(*events, options.data.records);
      }
    } else if (events.ok()) {
      ADD_FAILURE() << "no error, " << events->size() << " events";
    } else {
      const std::string wanted = fmt::format(fmt::runtime(want.text), fmt::arg("port", clock.port()));
      const std::string got = events.status().message();
      if (wanted.find('|') == std::string::npos) {
        EXPECT_EQ(got, wanted);
      } else {
        // The bars around both sides make a whole alternative match; a mere part of one of the
        // texts would not be found.
        EXPECT_NE(("|" + wanted + "|").find("|" + got + "|"), std::string::npos) << got;
      }
      if (want.kind) {
        EXPECT_TRUE(events.status().Is(*want.kind));
      }
    }
    // The data set is released once the transfer in blocks is complete,
    // even when its records cannot be read; a transfer that failed leaves
    // it, and a set that came whole needs no release.
    const auto cmds = Commands(transcript);
    // An unsupported record size shows up while decoding, after the last block, so the transfer
    // itself was complete and a release is due.
    const bool transferred = events.ok() || events.status().Is(kErrRecordSizeNotSupported);
    // Read from options and not from the row, because a row's data function may have switched the
    // mode to inline.
    const bool in_blocks = options.data.mode != DataMode::kInline;
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 1502), transferred && in_blocks ? 1 : 0);
    if (c.block_requests >= 0) {
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 1504), c.block_requests);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, DataFaults, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(TransportName(info.param)); });

// After a read that failed with the clock's answer still on its way, the
// same connection reads again: what is left of that answer is dropped, and
// the second read gives the clock's records.
TEST(DataFaultsAgain, ReadAfterAFailedRead) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* first;  // the first read's error ({port}: the clock's port)
    bool tcp = true;    // also over TCP
  };
  // A delay of 4 s outlasts the client's 3 s wait by about a second, so the late bytes arrive
  // while the second read is already under way. The fault hits the first 1504 alone, which leaves
  // the second read's own requests undisturbed.
  const Case cases[] = {
      {"the block's answer after its time-out", {"delay:1504:1=4000"},
       "GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1504"},
      {"the block's end after its time-out", {"ack_delay:1504:1=4000"}, kTimedOut},
      // Over TCP the first read may already hold part of the data that
      // follows: the stream is out of step, and the second read fails.
      {"a block larger than asked, its data still coming", {"block_size:1504:1=65473"}, "invalid response", false},
  };
  const auto records = Canned("thousand");
  for (bool tcp : {true, false}) {
    for (const auto& c : cases) {
      if (tcp && !c.tcp) continue;
      SCOPED_TRACE(fmt::format("{} over {}", c.name, TransportName(tcp)));
      auto options = ClockOn(tcp);
      options.data.records = records;
      options.faults = Faults(c.faults);
      options.strict = true;
      ClockRig rig(options, tcp, {WithTimezone(Zone::Utc())});
      ASSERT_TRUE(rig.started.ok());
      auto& [clock, started, log, zk] = rig;
      ASSERT_TRUE(zk.Connect().ok());
      auto first = zk.GetAllScannedEvents();
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(first.status().message(), fmt::format(fmt::runtime(c.first), fmt::arg("port", clock.port())));
      auto second = zk.GetAllScannedEvents();
      ASSERT_TRUE(second.ok()) << second.status().message();
      ASSERT_EQ(second->size(), records.size());
      ExpectClockRecords(*second, records);
      EXPECT_TRUE(zk.Disconnect().ok());
      // The client counts on from the id of a reply, so taking a stale one would show here as a
      // wrong id.
      for (const auto& e : clock.Transcript()) EXPECT_TRUE(e.checksum_ok && e.rid_ok && e.session_ok) << e.Json();
    }
  }
}

TEST(DataFaultsTcp, CloseBetweenBlocks) {
  auto options = ClockOn(true);
  options.data.records = Numbered(2000);  // two blocks
  // The limit is far beyond the length of the first block's answer, so that block can arrive whole
  // and the close falls between it and the second.
  options.faults = Faults({"close_after:1504:1=1000000"});
  ClockRig rig(options, true, {WithTimezone(Zone::Utc())});
  ASSERT_TRUE(rig.started.ok());
  auto& clock = rig.clock;
  auto events = ReadLog(rig.zk);
  EXPECT_FALSE(events.ok());
  const auto cmds = Commands(clock.Transcript());
  // A failed transfer sends no release, and the second block request does not reach the clock.
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 1502), 0);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 1504), 1);
}

TEST(DataFaultsTcp, InlineLengthsAreBounded) {
  struct Case {
    const char* name;
    DataMode mode;
    std::vector<std::string> faults;
  };
  // A prefix counts the 8 bytes of head after it, so an honest answer with the whole set announces
  // 8 + 40004 = 40012; 40013 is one byte too many.
  const Case cases[] = {
      {"a whole set announced as 0xFFFFFFFF bytes", DataMode::kInline, {"prefix_length:1503=4294967295"}},
      {"a whole set past the record counts", DataMode::kInline, {"prefix_length:1503=40013"}},
      {"a block announced larger than asked", DataMode::kSize, {"prefix_length:1504=40013"}},
  };
  for (const auto& c : cases) {
    auto options = ClockOn(true);
    options.data.records = Canned("thousand");
    // Caps the set at exactly what the clock holds, 1000 * 40 + 4 bytes; with a larger cap one
    // extra byte could still pass.
    options.data.record_cap = 1000;
    options.data.mode = c.mode;
    options.faults = Faults(c.faults);
    ClockRig rig(options, true, {WithTimezone(Zone::Utc())});
    ASSERT_TRUE(rig.started.ok());
    auto events = ReadLog(rig.zk);
    EXPECT_EQ(events.status().message(), "invalid response") << c.name;
  }
}

}  // namespace
}  // namespace quelmar::termlink
