/*
 * Plays a time clock over TCP, UDP or both, answering commands from a prepared data set and
 * bending chosen answers with configured faults. Start binds the sockets and starts one thread per
 * transport; AcceptLoop then gives each TCP connection a thread of its own in ServeTcp, while
 * ServeUdp tells its peers apart by sender address. Both pass a packet to Handle, which judges it,
 * notes it in the transcript and returns an Answer that WriteTcp or SendUdp puts on the wire. A
 * peer must connect, and authenticate if asked, before data commands work, and must prepare before
 * it reads blocks. The mutex mu_ guards the transcript, the open descriptors, the UDP peer map and
 * the peer numbering. Stop wakes every wait and joins the threads before it closes the sockets.
 */
#include "tests/support/fake_time_clock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <list>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/csv/csv.h"
#include "tests/support/clock_wire.h"

namespace quelmar::testing {

using namespace clockwire;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kConnect = 1000, kExit = 1001, kAuth = 1102;
constexpr uint16_t kOk = 2000, kError = 2001, kUnauth = 2005;
constexpr uint16_t kGetVersion = 1100, kGetTime = 201, kGetCounts = 50;
constexpr uint16_t kPrepare = 1503, kReadBlock = 1504, kRelease = 1502;
constexpr uint16_t kSizeFollows = 1500, kData = 1501;
// AnswerData compares the whole payload with these bytes; a prepare command that differs in length
// or content is answered with kError.
const Bytes kPreparePayload = {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Upper bound for the length a TCP prefix may claim, checked before ServeTcp allocates a buffer of
// that size.
constexpr uint32_t kMaxCommand = 1 << 20;

struct FaultName {
  const char* name;
  FaultKind kind;
};
// The spellings ParseFault accepts. A kind without a row here cannot be asked for by text.
constexpr FaultName kFaultNames[] = {
    {"no_answer", FaultKind::kNoAnswer},     {"delay", FaultKind::kDelay},
    {"close_after", FaultKind::kCloseAfter}, {"reset_after", FaultKind::kResetAfter},
    {"split_at", FaultKind::kSplitAt},       {"magic", FaultKind::kMagic},
    {"bad_checksum", FaultKind::kBadChecksum}, {"bad_session", FaultKind::kBadSession},
    {"extra_bytes", FaultKind::kExtraBytes}, {"prefix_length", FaultKind::kPrefixLength},
    {"reply_id", FaultKind::kReplyId},       {"reply_code", FaultKind::kReplyCode},
    {"data_length", FaultKind::kDataLength}, {"prepare_total", FaultKind::kPrepareTotal},
    {"empty_block", FaultKind::kEmptyBlock}, {"block_size", FaultKind::kBlockSize},
    {"bad_ack", FaultKind::kBadAck},         {"ack_delay", FaultKind::kAckDelay},
    {"frame_length", FaultKind::kFrameLength}, {"lose_datagram", FaultKind::kLoseDatagram},
    {"duplicate_datagram", FaultKind::kDuplicateDatagram}, {"swap_datagrams", FaultKind::kSwapDatagrams},
    {"short_datagram", FaultKind::kShortDatagram}, {"frame_code", FaultKind::kFrameCode},
};

// A stream may deliver fewer bytes than asked for, so this loops until n have come. An interrupted
// call is retried; an error, or the other side closing even halfway through, gives false.
bool ReadExact(int fd, uint8_t* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, into + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool SendAll(int fd, const uint8_t* data, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole test process.
    ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += size_t(r);
  }
  return true;
}

// Builds the eight header bytes (code, checksum, session, reply id) and the payload. The checksum
// is taken while its own field is still zero, so it has to be filled in last. It covers the reply
// id as sent, unlike the check of incoming packets in Handle, which uses the id before.
Bytes Packet(uint16_t code, uint16_t session, uint16_t rid, const Bytes& payload, bool bad_checksum) {
  Bytes p;
  Put16(p, code);
  Put16(p, 0);
  Put16(p, session);
  Put16(p, rid);
  p.insert(p.end(), payload.begin(), payload.end());
  uint16_t sum = Checksum(p);
  // The complement is 65535 - sum, which can never equal sum because 65535 is odd, so the checksum
  // is sure to be wrong.
  if (bad_checksum) sum = uint16_t(~sum);
  p[2] = uint8_t(sum & 0xFF);
  p[3] = uint8_t(sum >> 8);
  return p;
}

}  // namespace

// Reads name[:command[:occurrence]][=value]. "delay:1504:2=300" means kind kDelay, command 1504,
// second occurrence, arg 300. The value is cut off at the first '=' before the colons are looked
// at, and parts left out keep the defaults of Fault.
Result<Fault> ParseFault(std::string_view text) {
  Fault f{FaultKind::kNoAnswer};
  std::string_view form = text;
  if (auto eq = form.find('='); eq != std::string_view::npos) {
    auto arg = ParseInt64(form.substr(eq + 1));
    if (!arg) return Status::Error(fmt::format("fault {}: the value is not a number", text));
    f.arg = *arg;
    form = form.substr(0, eq);
  }
  std::string_view name = form.substr(0, form.find(':'));
  bool known = false;
  for (const auto& n : kFaultNames) {
    if (name == n.name) {
      f.kind = n.kind;
      known = true;
    }
  }
  if (!known) return Status::Error(fmt::format("fault {}: unknown kind {}", text, name));
  // The name is shorter than the form only when a colon followed it, so there is a command part to
  // read.
  if (name.size() < form.size()) {
    std::string_view rest = form.substr(name.size() + 1);
    std::string_view cmd = rest.substr(0, rest.find(':'));
    auto c = ParseInt64(cmd);
    if (!c) return Status::Error(fmt::format("fault {}: the command is not a number", text));
    f.command = int(*c);
    if (cmd.size() < rest.size()) {
      auto n = ParseInt64(rest.substr(cmd.size() + 1));
      if (!n) return Status::Error(fmt::format("fault {}: the occurrence is not a number", text));
      f.occurrence = int(*n);
    }
  }
  return f;
}

std::string TranscriptEntry::Json() const {
  // The doubled braces are fmt's escape for literal ones. The strings go in unescaped, which works
  // because the transport is a fixed word and the payload is hex digits. The reply is null for a
  // command left unanswered.
  return fmt::format(
      R"({{"transport":"{}","peer":{},"cmd":{},"session":{},"rid":{},"checksum_ok":{},"rid_ok":{},"session_ok":{},"payload":"{}","reply":{}}})",
      transport, peer, cmd, session, rid, checksum_ok, rid_ok, session_ok, payload_hex,
      reply ? std::to_string(*reply) : "null");
}

// What the clock remembers about one TCP connection or one UDP sender address. After NewPeer only
// the thread serving that peer touches it, so its fields are used without the lock.
struct FakeTimeClock::Peer {
  int id = 0;
  const char* transport = "tcp";
  uint16_t session = 0;  // given to this peer; sent from its first 1000 on
  bool opened = false;   // a 1000 was answered
  bool authed = false;
  bool prepared = false;  // between 1503 and 1502
  bool answered = false;  // something was answered: the next rid is known
  uint16_t last_rid = 0;
  std::map<int, int> seen;  // commands heard, by code
};

// What to send back for one command, and how.
struct FakeTimeClock::Answer {
  bool silent = false;
  std::vector<Bytes> packets;  // header and payload of each, in order
  // Data packets after the reply proper (code and payload), until framed.
  std::vector<std::pair<uint16_t, Bytes>> following;
  std::chrono::milliseconds delay{0};
  // Counted in bytes of the framed TCP stream, prefixes included. SendUdp applies close_after to
  // its first datagram and ignores reset_after.
  std::optional<int64_t> close_after, reset_after;
  std::vector<int64_t> split_at;
  // Value 1 keeps the first magic word and spoils the second, 2 does the reverse, and any other
  // value spoils both.
  std::optional<int64_t> magic;
  std::map<size_t, uint32_t> prefix_lengths;  // TCP prefix lengths by packet
  std::chrono::milliseconds ack_delay{0};     // before the last packet
  std::optional<int64_t> lose, duplicate, swap, cut;  // UDP datagram faults, by datagram number
  bool end_session = false;                   // 1001: TCP closes, UDP forgets the peer
};

// The data set is built once, from the options already moved into place, so options_ has to be
// declared before set_.
FakeTimeClock::FakeTimeClock(FakeClockOptions options)
    : options_(std::move(options)), set_(BuildDataSet(options_.data)) {}

// Writes a four-byte total, then 40 bytes per record: index 2, number 24, status 1, stamp 4, punch
// kind 1 and 8 zeros. Two records make 84 bytes with a total field of 80, or 84 when the total
// counts itself. A raw_set is returned as given and total_field overrides the total, so either can
// disagree with the records.
Bytes BuildDataSet(const FakeClockData& data) {
  if (data.raw_set) return Bytes(data.raw_set->begin(), data.raw_set->end());
  Bytes set;
  const uint32_t records = uint32_t(data.records.size());
  Put32(set, data.total_field.value_or(records * 40 + (data.total_counts_itself ? 4 : 0)));
  for (uint32_t i = 0; i < records; ++i) {
    const ClockRecord& r = data.records[i];
    // Indexes start at 1 and keep 16 bits, so the 65536th record gets index 0.
    Put16(set, uint16_t(i + 1));
    // Longer numbers are cut and shorter ones padded with zero bytes; a number of 24 characters
    // has no zero after it.
    std::string number = r.number.substr(0, 24);
    number.resize(24, '\0');
    set.insert(set.end(), number.begin(), number.end());
    set.push_back(1);  // status
    Put32(set, PackStamp(r.year, r.month, r.day, r.hour, r.minute, r.second));
    set.push_back(0);  // punch kind
    set.resize(set.size() + 8, 0);
  }
  return set;
}

Result<std::vector<ClockRecord>> CannedRecords(std::string_view name) {
  std::vector<ClockRecord> out;
  if (name == "empty") return out;
  if (name == "one") return std::vector<ClockRecord>{{"1", 2024, 3, 15, 8, 30, 45}};
  if (name == "pair") return std::vector<ClockRecord>{{"7", 2024, 3, 15, 9, 0, 0}, {"7", 2024, 3, 15, 17, 30, 0}};
  if (name == "midnight") {
    return std::vector<ClockRecord>{{"5", 2024, 3, 15, 23, 59, 59}, {"5", 2024, 3, 16, 0, 0, 0}};
  }
  // No real date, yet it packs to a value of its own because PackStamp gives February 31 days.
  if (name == "feb30") return std::vector<ClockRecord>{{"9", 2024, 2, 30, 10, 0, 0}};
  if (name == "numbers") {
    // Number fields of several shapes: leading zeros, empty, a letter, a leading space, all zero
    // bytes and plain. The empty and the all-zero one become the same 24 bytes in the data set.
    return std::vector<ClockRecord>{{"00042", 2024, 3, 15, 8, 0, 0}, {"", 2024, 3, 15, 8, 1, 0},
                                    {"12a", 2024, 3, 15, 8, 2, 0},   {" 7", 2024, 3, 15, 8, 3, 0},
                                    {std::string(24, '\0'), 2024, 3, 15, 8, 4, 0}, {"8", 2024, 3, 15, 8, 5, 0}};
  }
  if (name == "thousand") {
    for (int i = 0; i < 1000; ++i) {
      // Forty records a day for 25 days, four an hour from 8 to 17 o'clock, with numbers 1 to 50
      // in turn. The last, i = 999, is number 50 on 2024-04-25 at 17:45:39.
      out.push_back({std::to_string(1 + i % 50), 2024, 4, 1 + i / 40, 8 + (i % 40) / 4, (i % 4) * 15, i % 60});
    }
    return out;
  }
  return Status::Error(fmt::format("no canned record set named {}", name));
}

Result<std::vector<ClockRecord>> ReadRecordsCsv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error(fmt::format("cannot read {}", path));
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  csv::Reader reader(content, {.fields_per_record = 2});
  auto rows = reader.ReadAll();
  if (!rows.ok()) return rows.status().Wrap(path);
  std::vector<ClockRecord> out;
  for (const csv::Record& row : *rows) {
    ClockRecord r;
    r.number = row.fields[0];
    char tail = 0;
    // The trailing %c matches only if something follows the seconds, so exactly 6 means a complete
    // time with nothing after it: "2024-03-15 08:30:45" gives 6, the same text with an "x" added
    // gives 7. Ranges are not checked here, which lets a file hold dates such as February 30.
    const int got = std::sscanf(row.fields[1].c_str(), "%d-%d-%d %d:%d:%d%c", &r.year, &r.month, &r.day, &r.hour,
                                &r.minute, &r.second, &tail);
    if (got != 6) {
      // Only a first line that fails to parse is skipped; a first line with a proper date is kept
      // as a record.
      if (row.line == 1) continue;  // a header
      return Status::Error(fmt::format("{} line {}: not a date and time: {}", path, row.line, row.fields[1]));
    }
    out.push_back(std::move(r));
  }
  return out;
}

FakeTimeClock::~FakeTimeClock() { Stop(); }

// Returns the first fault in option order that fits, or null. A command or occurrence of 0 in the
// fault matches any. The pointer leads into options_.faults and holds only while that vector is
// unchanged.
const Fault* FakeTimeClock::FindFault(FaultKind kind, int cmd, int occurrence) const {
  for (const Fault& f : options_.faults) {
    if (f.kind != kind) continue;
    if (f.command != 0 && f.command != cmd) continue;
    if (f.occurrence != 0 && f.occurrence != occurrence) continue;
    return &f;
  }
  return nullptr;
}

void FakeTimeClock::Record(TranscriptEntry entry) {
  std::lock_guard lock(mu_);
  // Called with mu_ held so that lines come out one at a time and in transcript order. The
  // callback must therefore not call Transcript or OpenConnections, which take the same lock.
  if (options_.on_line) options_.on_line(entry.Json());
  transcript_.push_back(std::move(entry));
}

int FakeTimeClock::OpenConnections() const {
  std::lock_guard lock(mu_);
  return int(open_fds_.size());
}

std::vector<TranscriptEntry> FakeTimeClock::Transcript() const {
  std::lock_guard lock(mu_);
  return transcript_;
}

std::string FakeTimeClock::TranscriptText() const {
  std::string out;
  for (const auto& e : Transcript()) out += e.Json() + "\n";
  return out;
}

// Needs at least the eight header bytes; both serving loops drop anything shorter before they
// call. The normal answer is decided first and the faults are laid over it afterwards, so a fault
// can also change a refusal.
FakeTimeClock::Answer FakeTimeClock::Handle(Peer& peer, const uint8_t* packet, size_t size) {
  const uint16_t cmd = Read16(packet), checksum = Read16(packet + 2);
  const uint16_t session = Read16(packet + 4), rid = Read16(packet + 6);
  const Bytes payload(packet + 8, packet + size);

  // A sender computes its checksum with the checksum field zero and the previous reply id in
  // place, so the packet is put back into that state before summing. For rid 0 the bytes become FE
  // FF, which is 65534.
  Bytes with_previous_rid(packet, packet + size);
  with_previous_rid[2] = with_previous_rid[3] = 0;
  const uint16_t previous = PreviousReplyId(rid);
  with_previous_rid[6] = uint8_t(previous & 0xFF);
  with_previous_rid[7] = uint8_t(previous >> 8);

  TranscriptEntry entry;
  entry.transport = peer.transport;
  entry.peer = peer.id;
  entry.cmd = cmd;
  entry.session = session;
  entry.rid = rid;
  entry.checksum_ok = Checksum(with_previous_rid) == checksum;
  // The first packet may carry any reply id; later ones must follow the id of the last reply sent.
  entry.rid_ok = !peer.answered || rid == FollowingReplyId(peer.last_rid);
  // A connect may carry any session. Before one was answered, other commands are expected to carry
  // session 0.
  entry.session_ok = cmd == kConnect || session == (peer.opened ? peer.session : 0);
  entry.payload_hex = Hex(payload);
  // Counted per peer and command from 1, also for packets that are refused or left unanswered, so
  // a repeat of an unanswered command is occurrence 2.
  const int occurrence = ++peer.seen[cmd];

  Answer answer;
  uint16_t code = kError;
  Bytes reply_payload;
  // Without strict the three checks only show in the transcript and the command is carried out
  // anyway.
  if (options_.strict && !(entry.checksum_ok && entry.rid_ok && entry.session_ok)) {
    code = kError;
  } else if (cmd == kConnect) {
    peer.opened = true;
    // A new connect on the same peer also drops an earlier authentication when one is required.
    peer.authed = !options_.auth_required;
    code = options_.auth_required ? kUnauth : kOk;
  } else if (cmd == kAuth) {
    const auto want = AuthAnswer(options_.comm_key, peer.session);
    // The size is tested before std::equal, which would otherwise read past a shorter payload. A
    // wrong answer also takes away an authentication given before.
    peer.authed = peer.opened && payload.size() == 4 && std::equal(want.begin(), want.end(), payload.begin());
    code = peer.authed ? kOk : kError;
  } else if (!peer.authed) {
    code = kError;
  } else if (cmd == kExit) {
    code = kOk;
    answer.end_session = true;
  } else {
    AnswerData(peer, cmd, payload, occurrence, code, reply_payload, answer);
  }

  auto fault = [&](FaultKind kind) { return FindFault(kind, cmd, occurrence); };
  // Leaves before answered and last_rid are updated, so the same packet sent again still has the
  // expected reply id.
  if (fault(FaultKind::kNoAnswer)) {
    answer.silent = true;
    answer.end_session = false;  // a clock that did not hear it stays
    Record(std::move(entry));
    return answer;
  }
  if (auto* f = fault(FaultKind::kReplyCode)) code = uint16_t(f->arg);
  // Payload faults come before Packet, so the checksum covers the changed bytes and still fits.
  // data_length cuts or pads with zeros first, then extra_bytes appends: 8 bytes with lengths 4
  // and 3 become 7, the last three of them 0xEE.
  if (auto* f = fault(FaultKind::kDataLength)) reply_payload.resize(size_t(f->arg));
  if (auto* f = fault(FaultKind::kExtraBytes)) reply_payload.resize(reply_payload.size() + size_t(f->arg), 0xEE);
  uint16_t reply_rid = rid;
  if (auto* f = fault(FaultKind::kReplyId)) reply_rid = uint16_t(f->arg);
  uint16_t reply_session = peer.opened ? peer.session : 0;
  if (fault(FaultKind::kBadSession)) reply_session ^= 0x5A5A;
  // The reply proper, then whatever data packets follow it.
  answer.packets.push_back(Packet(code, reply_session, reply_rid, reply_payload, fault(FaultKind::kBadChecksum)));
  // Following packets share the session and reply id of the reply proper, with any fault in those;
  // the checksum fault touches the reply proper alone.
  for (const auto& [following_code, data] : answer.following) {
    answer.packets.push_back(Packet(following_code, reply_session, reply_rid, data, false));
  }
  if (auto* f = fault(FaultKind::kDelay)) answer.delay = std::chrono::milliseconds(f->arg);
  if (auto* f = fault(FaultKind::kCloseAfter)) answer.close_after = f->arg;
  if (auto* f = fault(FaultKind::kResetAfter)) answer.reset_after = f->arg;
  if (auto* f = fault(FaultKind::kMagic)) answer.magic = f->arg;
  if (auto* f = fault(FaultKind::kPrefixLength)) answer.prefix_lengths[0] = uint32_t(f->arg);
  if (auto* f = fault(FaultKind::kAckDelay)) answer.ack_delay = std::chrono::milliseconds(f->arg);
  if (auto* f = fault(FaultKind::kLoseDatagram)) answer.lose = f->arg;
  if (auto* f = fault(FaultKind::kDuplicateDatagram)) answer.duplicate = f->arg;
  if (auto* f = fault(FaultKind::kSwapDatagrams)) answer.swap = f->arg;
  if (auto* f = fault(FaultKind::kShortDatagram)) answer.cut = f->arg;
  // Each matching split fault adds a cut, where the other kinds use just their first match, so one
  // answer can be broken in several places.
  for (const Fault& f : options_.faults) {
    if (f.kind == FaultKind::kSplitAt && (f.command == 0 || f.command == cmd) &&
        (f.occurrence == 0 || f.occurrence == occurrence)) {
      answer.split_at.push_back(f.arg);
    }
  }
  std::sort(answer.split_at.begin(), answer.split_at.end());

  peer.answered = true;
  // Takes the id actually sent: after a reply_id fault the next packet is expected to follow the
  // altered one.
  peer.last_rid = reply_rid;
  entry.reply = code;
  Record(std::move(entry));
  return answer;
}

// Waits on the condition variable rather than sleeping, so Stop can end a long delay at once.
// False means the clock is stopping and the caller should give up; a delay of zero or less only
// reports that state.
bool FakeTimeClock::Pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping_;
  std::unique_lock lock(mu_);
  stop_cv_.wait_for(lock, d, [&] { return stopping_.load(); });
  return !stopping_;
}

// Lays all packets out as one framed byte stream and then sends it in pieces, so that cuts and
// limits can fall anywhere, even inside a prefix. Returns whether the connection stays open; a
// silent answer keeps it open.
bool FakeTimeClock::WriteTcp(int fd, const Answer& answer) {
  if (answer.silent) return true;
  if (!Pause(answer.delay)) return false;
  Bytes stream;
  std::optional<size_t> last_frame;
  for (size_t i = 0; i < answer.packets.size(); ++i) {
    const Bytes& p = answer.packets[i];
    uint16_t m1 = 0x5050, m2 = 0x7D82;
    uint32_t length = uint32_t(p.size());
    if (i == 0 && answer.magic) {
      if (*answer.magic != 1) m1 = 0x1234;
      if (*answer.magic != 2) m2 = 0x4321;
    }
    if (auto it = answer.prefix_lengths.find(i); it != answer.prefix_lengths.end()) length = it->second;
    // Marks where the last packet starts so the acknowledgement can be held back. A lone reply is
    // never delayed by this.
    if (i + 1 == answer.packets.size() && i > 0 && answer.ack_delay.count() > 0) last_frame = stream.size();
    Put16(stream, m1);
    Put16(stream, m2);
    Put32(stream, length);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  size_t limit = stream.size();
  std::vector<std::pair<int64_t, std::chrono::milliseconds>> pauses;
  for (int64_t cut : answer.split_at) pauses.emplace_back(cut, options_.split_gap);
  if (last_frame) pauses.emplace_back(int64_t(*last_frame), answer.ack_delay);
  std::sort(pauses.begin(), pauses.end());
  // With close_after 10 the client gets the 8 prefix bytes and 2 bytes of the packet header.
  if (answer.close_after) limit = std::min(limit, size_t(*answer.close_after));
  if (answer.reset_after) limit = std::min(limit, size_t(*answer.reset_after));
  size_t at = 0;
  for (auto [cut, gap] : pauses) {
    // Skips cuts already passed or not before the limit. A cut equal to the position sends nothing
    // but still pauses, so two pauses at one offset add up. With cuts at 4 and 12, a 16-byte
    // stream goes out as 4, 8 and 4 bytes.
    if (cut < int64_t(at) || cut >= int64_t(limit)) continue;
    if (!SendAll(fd, stream.data() + at, size_t(cut) - at)) return false;
    at = size_t(cut);
    if (!Pause(gap)) return false;
  }
  if (!SendAll(fd, stream.data() + at, limit - at)) return false;
  if (answer.reset_after) {
    // Lingering for zero seconds makes the close in ServeTcp reset the connection instead of
    // ending it in the normal way; returning false leads there.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return false;
  }
  return !answer.close_after;
}

void FakeTimeClock::SendUdp(const Answer& answer, const void* addr, unsigned addr_len) {
  if (answer.silent) return;
  if (!Pause(answer.delay)) return;
  std::vector<Bytes> packets = answer.packets;
  // Five bytes are fewer than a packet header, so the client cannot read a full one from this
  // datagram.
  if (answer.cut && *answer.cut >= 0 && size_t(*answer.cut) < packets.size()) packets[size_t(*answer.cut)].resize(5);
  // Loss and duplication go by the original packet number, the swap by position in the resulting
  // order. Of packets 0, 1, 2 with lose 1, the order is 0, 2, and swap 0 then sends 2 before 0.
  std::vector<const Bytes*> order;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (answer.lose && int64_t(i) == *answer.lose) continue;
    order.push_back(&packets[i]);
    if (answer.duplicate && int64_t(i) == *answer.duplicate) order.push_back(&packets[i]);
  }
  if (answer.swap && *answer.swap >= 0 && size_t(*answer.swap) + 1 < order.size()) {
    std::swap(order[size_t(*answer.swap)], order[size_t(*answer.swap) + 1]);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 == order.size() && i > 0 && !Pause(answer.ack_delay)) return;
    size_t n = order[i]->size();
    // The first datagram is cut to that many bytes and the rest are not sent.
    if (answer.close_after) n = std::min(n, size_t(*answer.close_after));
    ::sendto(udp_fd_, order[i]->data(), n, 0, static_cast<const sockaddr*>(addr), socklen_t(addr_len));
    if (answer.close_after) return;
  }
}

// Fills in code, reply and any following packets for an authenticated peer. The code starts as
// kError, so each early return and each unknown command is a refusal with an empty payload.
void FakeTimeClock::AnswerData(Peer& peer, uint16_t cmd, const Bytes& payload, int occurrence, uint16_t& code,
                               Bytes& reply, Answer& answer) {
  const FakeClockData& data = options_.data;
  auto fault = [&](FaultKind kind) { return FindFault(kind, cmd, occurrence); };
  const bool tcp = std::string_view(peer.transport) == "tcp";
  code = kError;
  if (cmd == kGetVersion) {
    code = kOk;
    reply.assign(data.firmware.begin(), data.firmware.end());
  } else if (cmd == kGetTime) {
    code = kOk;
    const ClockRecord& c = data.clock;
    Put32(reply, PackStamp(c.year, c.month, c.day, c.hour, c.minute, c.second));
  } else if (cmd == kGetCounts) {
    code = kOk;
    // Twenty 32-bit counters make an 80-byte reply; slots not set here go out as zero.
    int32_t counts[20] = {};
    counts[4] = data.total_users;
    counts[6] = data.total_fingers;
    counts[8] = data.total_records.value_or(int32_t(data.records.size()));
    counts[14] = data.finger_cap;
    counts[15] = data.user_cap;
    counts[16] = data.record_cap;
    for (int32_t v : counts) Put32(reply, uint32_t(v));
  } else if (cmd == kPrepare) {
    if (payload != kPreparePayload) return;
    peer.prepared = true;
    if (data.mode == DataMode::kInline) {
      code = kData;
      // Inline mode answers the prepare with the data itself. On UDP it is cut to 1016 bytes,
      // which with the 8-byte header makes a datagram of 1024.
      reply.assign(set_.begin(), set_.begin() + ptrdiff_t(tcp ? set_.size() : std::min<size_t>(set_.size(), 1016)));
      return;
    }
    code = data.size_code;
    uint32_t total = uint32_t(set_.size());
    if (auto* f = fault(FaultKind::kPrepareTotal)) total = uint32_t(f->arg);
    // The total sits at offset 1, after one zero byte, and three zero bytes fill the reply to 8.
    reply.push_back(0);
    Put32(reply, total);
    reply.resize(8, 0);
  } else if (cmd == kReadBlock) {
    if (!peer.prepared || payload.size() != 8) return;
    const int32_t start = int32_t(Read32(payload.data())), size = int32_t(Read32(payload.data() + 4));
    if (start < 0 || size < 0) return;
    // Both ends are clamped to the data set: of 84 bytes, start 80 and size 100 give the last 4. A
    // start past the end gives an empty block, not an error.
    const size_t from = std::min(set_.size(), size_t(start));
    const size_t to = std::min(set_.size(), from + size_t(size));
    Bytes slice(set_.begin() + ptrdiff_t(from), set_.begin() + ptrdiff_t(to));
    if (data.mode != DataMode::kSplit) {
      code = kData;
      reply = std::move(slice);
      return;
    }
    uint32_t announced = uint32_t(slice.size());
    if (fault(FaultKind::kEmptyBlock)) {
      slice.clear();
      announced = 0;
    }
    // The announced size takes the fault's value, but the data is only ever shortened to it. For a
    // 40-byte slice, 100 announces 100 and sends 40, while 10 announces and sends 10.
    if (auto* f = fault(FaultKind::kBlockSize)) {
      announced = uint32_t(f->arg);
      slice.resize(std::min<size_t>(slice.size(), announced));
    }
    code = kSizeFollows;
    Put32(reply, announced);
    Put32(reply, 0);
    // At least one byte per packet, or the loop below would never advance. A slice of 84 bytes
    // with frame_bytes 40 goes out as 40, 40 and 4.
    const size_t per_packet = tcp ? std::max<size_t>(1, data.frame_bytes) : std::clamp<size_t>(data.frame_bytes, 1, 1024);
    for (size_t at = 0; at < slice.size(); at += per_packet) {
      const auto end = slice.begin() + ptrdiff_t(std::min(slice.size(), at + per_packet));
      answer.following.emplace_back(kData, Bytes(slice.begin() + ptrdiff_t(at), end));
    }
    // Has to come before the acknowledgement is appended; for an empty block the front would
    // otherwise be the acknowledgement.
    if (auto* f = fault(FaultKind::kFrameCode); f && !answer.following.empty()) {
      answer.following.front().first = uint16_t(f->arg);
    }
    uint16_t ack = kOk;
    // A value of 0 stands for kError.
    if (auto* f = fault(FaultKind::kBadAck)) ack = uint16_t(f->arg ? f->arg : kError);
    answer.following.emplace_back(ack, Bytes{});
    // Packet 0 is the reply proper, so 1 is the first data packet, or the acknowledgement when the
    // block is empty. SendUdp has no prefixes and ignores it.
    if (auto* f = fault(FaultKind::kFrameLength)) answer.prefix_lengths[1] = uint32_t(f->arg);
  } else if (cmd == kRelease) {
    code = kOk;
    peer.prepared = false;
  }
}

// Numbers run across both transports: the first peer gets session_id itself, the next one more,
// wrapping at 16 bits. Takes mu_, so callers must not hold it.
std::shared_ptr<FakeTimeClock::Peer> FakeTimeClock::NewPeer(const char* transport) {
  auto peer = std::make_shared<Peer>();
  std::lock_guard lock(mu_);
  peer->id = ++next_peer_;
  peer->transport = transport;
  peer->session = uint16_t(options_.session_id + peer->id - 1);
  return peer;
}

void FakeTimeClock::ServeTcp(int fd, std::shared_ptr<Peer> peer) {
  for (;;) {
    uint8_t top[8];
    if (!ReadExact(fd, top, sizeof top)) break;
    // Not the protocol's framing: nothing more can be read in step.
    if (Read16(top) != 0x5050 || Read16(top + 2) != 0x7D82) break;
    const uint32_t length = Read32(top + 4);
    // The lower bound lets Handle read a full header, the upper one limits the allocation below.
    if (length < 8 || length > kMaxCommand) break;
    Bytes packet(length);
    if (!ReadExact(fd, packet.data(), length)) break;
    Answer answer = Handle(*peer, packet.data(), packet.size());
    if (!WriteTcp(fd, answer) || answer.end_session) break;
  }
  {
    // The descriptor leaves the list before it is closed. Otherwise AcceptLoop could shut down a
    // number the system had already given to something else.
    std::lock_guard lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

void FakeTimeClock::AcceptLoop() {
  // Each session thread is paired with a flag it sets as its last step, so finished threads can be
  // joined without waiting on live ones.
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  for (;;) {
    // The wake pipe is polled beside the listener; without it a stop would go unnoticed until the
    // next client connected.
    pollfd fds[2] = {{tcp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (stopping_) break;
    if (ready <= 0) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      // Listed before its thread starts, so the shutdown at the end reaches this connection too.
      std::lock_guard lock(mu_);
      open_fds_.push_back(fd);
    }
    // Finished sessions give their threads back.
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->second->load()) {
        it->first.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto peer = NewPeer("tcp");
    threads.emplace_back(std::thread([this, fd, peer, done] {
                           ServeTcp(fd, peer);
                           done->store(true);
                         }),
                         done);
  }
  {
    // Shutting down makes a blocked recv return, which ends the session. The lock must be released
    // before the joins, because each session takes it to remove its descriptor.
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads) t.first.join();
}

// One thread answers all UDP peers in turn, so a delayed answer to one holds up the others.
void FakeTimeClock::ServeUdp() {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{udp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (stopping_) break;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(udp_fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 8) continue;
    // The raw bytes of the sender address are the key, so a client that comes back from another
    // port is a new peer with a new session.
    std::string key(reinterpret_cast<const char*>(&from), from_len);
    std::shared_ptr<Peer> peer;
    {
      std::lock_guard lock(mu_);
      auto it = udp_peers_.find(key);
      if (it != udp_peers_.end()) peer = it->second;
    }
    if (!peer) {
      peer = NewPeer("udp");
      // Taken only after NewPeer has returned, since that locks mu_ itself.
      std::lock_guard lock(mu_);
      udp_peers_[key] = peer;
    }
    Answer answer = Handle(*peer, buffer.data(), size_t(n));
    SendUdp(answer, &from, from_len);
    // Forgotten only after the reply has gone out; the next packet from this address starts a
    // fresh peer.
    if (answer.end_session) {
      std::lock_guard lock(mu_);
      udp_peers_.erase(key);
    }
  }
}

namespace {

// A socket of `type` bound to host:port, or -1.
int BoundSocket(const std::string& host, int port, int type, int& bound_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order and keeps the first that binds.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    // Lets a TCP port be bound again while old connections on it linger. UDP goes without, since
    // there the option could let two sockets share a port.
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return -1;
  // Asks the system for the port, since with port 0 it picked the number itself.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return fd;
}

}  // namespace

Status FakeTimeClock::Start() {
  const bool tcp = options_.transport != ClockTransport::kUdp;
  const bool udp = options_.transport != ClockTransport::kTcp;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Status::Error("fake clock: pipe failed");
  // With port 0 both transports need the same free number: a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = options_.port;
    if (tcp) {
      // The port is read back into the same variable, so with port 0 the UDP bind below asks for
      // the number TCP just got.
      tcp_fd_ = BoundSocket(options_.host, port, SOCK_STREAM, port);
      if (tcp_fd_ < 0) return Status::Error(fmt::format("fake clock: cannot bind tcp {} port {}", options_.host, port));
    }
    if (udp) {
      udp_fd_ = BoundSocket(options_.host, port, SOCK_DGRAM, port);
      if (udp_fd_ < 0) {
        // That number is taken for UDP, so the TCP socket is given up and the next try draws
        // another. A fixed port fails at once instead.
        if (tcp_fd_ >= 0) ::close(tcp_fd_);
        tcp_fd_ = -1;
        if (options_.port != 0) {
          return Status::Error(fmt::format("fake clock: cannot bind udp {} port {}", options_.host, port));
        }
        continue;
      }
    }
    port_ = port;
    break;
  }
  if (port_ == 0) return Status::Error("fake clock: no free port for both transports");
  if (options_.refuse) {
    // TCP: bound but not listening, so a connect is refused; UDP: nothing
    // bound, so the host answers that the port is closed.
    if (udp_fd_ >= 0) ::close(udp_fd_);
    udp_fd_ = -1;
    return Status::OK();
  }
  if (tcp) {
    if (::listen(tcp_fd_, 128) != 0) return Status::Error("fake clock: listen failed");
    tcp_thread_ = std::thread([this] { AcceptLoop(); });
  }
  if (udp) udp_thread_ = std::thread([this] { ServeUdp(); });
  return Status::OK();
}

void FakeTimeClock::Stop() {
  // Only the first call does the work, so calling Stop before the destructor runs is fine.
  if (stopping_.exchange(true)) return;
  {
    // Locking after stopping_ is set closes a gap: a thread in Pause holds mu_ from its check
    // until it waits, so it either sees the flag or gets this notification.
    std::lock_guard lock(mu_);
    stop_cv_.notify_all();
  }
  if (wake_[1] >= 0) {
    char c = 1;
    // Neither loop reads this byte, so the pipe stays readable and one write wakes both.
    [[maybe_unused]] auto w = ::write(wake_[1], &c, 1);
  }
  // Joined before the descriptors are closed, because the loops still poll and send on them; the
  // TCP join also waits for every session.
  if (tcp_thread_.joinable()) tcp_thread_.join();
  if (udp_thread_.joinable()) udp_thread_.join();
  for (int* fd : {&tcp_fd_, &udp_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace quelmar::testing
