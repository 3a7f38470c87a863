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
  std::shared_ptr<Peer> NewPeer(const char* transport);

  FakeClockOptions options_;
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
