// A fake ZK time clock on loopback for the clock client's tests, the
// benchmarks and a manual try (tests/tools/fake_time_clock).
//
// It serves TCP, UDP or both on one port (0 picks a free one) on threads
// of its own: each TCP connection and each UDP peer is a session with its
// own session id (the first from the options, then counting up). It checks
// every command it hears (the checksum over the header carrying the
// previous reply id, the reply id that must follow its last reply, the
// session id) and writes one JSON line per command to its transcript:
//
//   {"transport":"tcp","peer":1,"cmd":1000,"session":0,"rid":0,
//    "checksum_ok":true,"rid_ok":true,"session_ok":true,"payload":"",
//    "reply":2000}
//
// ("reply" is null when it did not answer). In strict mode a mismatch is
// answered 2001. Faults chosen per command and per n-th occurrence of that
// command on a session change what it answers and how.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::testing {

enum class ClockTransport { kTcp, kUdp, kBoth };

enum class FaultKind {
  kNoAnswer,     // says nothing
  kDelay,        // answers after `arg` milliseconds
  kCloseAfter,   // TCP: writes `arg` bytes of the answer, then closes;
                 // UDP: sends only the first `arg` bytes of the first datagram
  kResetAfter,   // TCP: writes `arg` bytes, then resets the connection
  kSplitAt,      // TCP: pauses (split gap) after byte `arg` of the answer
  kMagic,        // TCP prefix of the answer: `arg` 1 = only the first word
                 // right, 2 = only the second, 0 = neither
  kBadChecksum,  // the answer's checksum is wrong
  kBadSession,   // the answer's session id is wrong
  kExtraBytes,   // `arg` more bytes after the answer's header (its prefix
                 // counts them)
  kPrefixLength, // the answer's TCP prefix announces `arg` bytes
  kReplyId,      // the answer carries reply id `arg` (65533, 65534: the wrap)
  kReplyCode,    // the answer carries code `arg`
  // Data commands.
  kDataLength,         // the answer's data is cut or padded to `arg` bytes (a counts answer of 79)
  kPrepareTotal,       // the prepare answer (1503) announces `arg` bytes
  kEmptyBlock,         // split mode: a block (1504) announced as 0 bytes, with no data
  kBlockSize,          // split mode: a block announced as `arg` bytes (at most its slice sent)
  kBadAck,             // split mode: the block ends with code `arg` (0: 2001) instead of 2000
  kFrameLength,        // split mode, TCP: the first data packet's prefix announces `arg` bytes
  kFrameCode,          // split mode: the first data packet carries code `arg`
  // Any answer of more than one packet (a split block, or one made so by a
  // datagram fault below).
  kAckDelay,           // its last packet (a split block's end, unless reordered) comes `arg` milliseconds late
  // UDP datagrams of any answer, numbered from 0 (the reply proper; in a
  // split block then the data packets and the end).
  kLoseDatagram,       // datagram number `arg` is not sent
  kDuplicateDatagram,  // datagram number `arg` is sent twice
  kSwapDatagrams,      // datagrams `arg` and `arg` + 1 change places
  kShortDatagram,      // datagram number `arg` is cut to 5 bytes
};

struct Fault {
  FaultKind kind;
  int command = 0;     // 0: every command
  int occurrence = 0;  // the n-th time a session sends that command; 0: every time
  int64_t arg = 0;
};

// "kind[:command[:occurrence]][=arg]", kind in snake case as in
// "close_after:1000=5", "reply_id=65533", "no_answer:1001".
Result<Fault> ParseFault(std::string_view text);

// One punch as the clock keeps it: the user number's text (24 bytes at
// most; NUL bytes allowed) and the local date and time.
struct ClockRecord {
  std::string number;
  int year = 2024, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// How the clock hands over its attendance log:
//  kInline: the prepare command (1503) is answered 1501 with the whole set
//           (over UDP at most its first 1016 bytes);
//  kSize:   1503 is answered 1500 (or 2000) with the set's size, and each
//           block request (1504) 1501 with its slice;
//  kSplit:  as kSize, but each block comes as 1500 with the block's size,
//           data packets 1501 and a closing 2000.
enum class DataMode { kInline, kSize, kSplit };

struct FakeClockData {
  std::string firmware = std::string("Ver 6.60 Apr 28 2017\0\0\0\0", 24);
  ClockRecord clock{"", 2024, 3, 15, 8, 30, 45};  // the clock's own time
  std::vector<ClockRecord> records;
  // The set's first field: records x 40 + 4, or records x 40.
  bool total_counts_itself = true;
  std::optional<uint32_t> total_field;  // that field as given (record sizes 8, 16)
  std::optional<std::string> raw_set;   // the whole set as given (a set under 4 bytes)
  // The counts answer (50); total_records defaults to the number of records.
  std::optional<int32_t> total_records;
  int32_t record_cap = 100000, user_cap = 1000, total_users = 10, finger_cap = 3000, total_fingers = 20;
  DataMode mode = DataMode::kSplit;
  uint16_t size_code = 1500;  // 1500 or 2000: the prepare answer of kSize and kSplit
  size_t frame_bytes = 1024;  // data bytes per data packet of kSplit (UDP: at most 1024)
};

// The canned record sets by name: "empty", "one", "pair" (two punches of
// one day), "thousand", "midnight" (23:59:59 and 00:00:00 of the next day),
// "feb30" (day 30 of February), "numbers" (the user numbers "00042", "",
// "12a", " 7", all NUL bytes, then "8").
Result<std::vector<ClockRecord>> CannedRecords(std::string_view name);
// Records from a CSV file of (number, local date and time as
// "2024-03-15 08:30:45"); a first line that is not a record is a header.
Result<std::vector<ClockRecord>> ReadRecordsCsv(const std::string& path);
// The attendance-log data set the clock serves for `data`.
std::vector<uint8_t> BuildDataSet(const FakeClockData& data);

struct TranscriptEntry {
  std::string transport;  // "tcp" or "udp"
  int peer = 0;           // counts the sessions from 1
  int cmd = 0;
  int session = 0;
  int rid = 0;
  bool checksum_ok = false;
  bool rid_ok = false;
  bool session_ok = false;
  std::string payload_hex;
  std::optional<int> reply;  // the code answered
  std::string Json() const;
};

struct FakeClockOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  ClockTransport transport = ClockTransport::kTcp;
  uint16_t session_id = 1;  // the first session's; the next ones count up
  uint32_t comm_key = 0;
  bool auth_required = false;  // answers 1000 with 2005
  bool strict = false;         // answers 2001 to a bad checksum, reply id or session
  bool refuse = false;         // holds the port but refuses every peer
  std::vector<Fault> faults;
  std::chrono::milliseconds split_gap{300};  // the pause of kSplitAt
  FakeClockData data;
  // Called with each transcript line as it is written (on the clock's own
  // threads); the command-line clock prints them.
  std::function<void(const std::string&)> on_line;
};

class FakeTimeClock {
 public:
  explicit FakeTimeClock(FakeClockOptions options);
  ~FakeTimeClock();  // stops
  FakeTimeClock(const FakeTimeClock&) = delete;
  FakeTimeClock& operator=(const FakeTimeClock&) = delete;

  // Binds the port and starts serving.
  Status Start();
  // Closes every socket and joins the threads.
  void Stop();

  int port() const { return port_; }
  // TCP connections still open on the clock's side.
  int OpenConnections() const;
  std::vector<TranscriptEntry> Transcript() const;
  // The transcript as JSON lines.
  std::string TranscriptText() const;

  struct Peer;

 private:
  struct Answer;
  Answer Handle(Peer& peer, const uint8_t* packet, size_t size);
  void Record(TranscriptEntry entry);
  const Fault* FindFault(FaultKind kind, int cmd, int occurrence) const;
  bool Pause(std::chrono::milliseconds d);
  void AcceptLoop();
  void ServeTcp(int fd, std::shared_ptr<Peer> peer);
  void ServeUdp();
  bool WriteTcp(int fd, const Answer& answer);
  void SendUdp(const Answer& answer, const void* addr, unsigned addr_len);
  void AnswerData(Peer& peer, uint16_t cmd, const std::vector<uint8_t>& payload, int occurrence, uint16_t& code,
                  std::vector<uint8_t>& reply, Answer& answer);
  std::shared_ptr<Peer> NewPeer(const char* transport);

  FakeClockOptions options_;
  std::vector<uint8_t> set_;  // the data set; constant after construction
  int port_ = 0;
  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread tcp_thread_, udp_thread_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable stop_cv_;
  std::vector<TranscriptEntry> transcript_;
  int next_peer_ = 0;
  std::vector<int> open_fds_;
  std::map<std::string, std::shared_ptr<Peer>> udp_peers_;
};

}  // namespace quelmar::testing
