#include "tests/support/fake_time_clock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "tests/support/clock_wire.h"

namespace quelmar::testing {

using namespace clockwire;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kConnect = 1000, kExit = 1001, kAuth = 1102;
constexpr uint16_t kOk = 2000, kError = 2001, kUnauth = 2005;
constexpr uint32_t kMaxCommand = 1 << 20;

struct FaultName {
  const char* name;
  FaultKind kind;
};
constexpr FaultName kFaultNames[] = {
    {"no_answer", FaultKind::kNoAnswer},     {"delay", FaultKind::kDelay},
    {"close_after", FaultKind::kCloseAfter}, {"reset_after", FaultKind::kResetAfter},
    {"split_at", FaultKind::kSplitAt},       {"magic", FaultKind::kMagic},
    {"bad_checksum", FaultKind::kBadChecksum}, {"bad_session", FaultKind::kBadSession},
    {"extra_bytes", FaultKind::kExtraBytes}, {"prefix_length", FaultKind::kPrefixLength},
    {"reply_id", FaultKind::kReplyId},       {"reply_code", FaultKind::kReplyCode},
};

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
    ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += size_t(r);
  }
  return true;
}

Bytes Packet(uint16_t code, uint16_t session, uint16_t rid, const Bytes& payload, bool bad_checksum) {
  Bytes p;
  Put16(p, code);
  Put16(p, 0);
  Put16(p, session);
  Put16(p, rid);
  p.insert(p.end(), payload.begin(), payload.end());
  uint16_t sum = Checksum(p);
  if (bad_checksum) sum = uint16_t(~sum);
  p[2] = uint8_t(sum & 0xFF);
  p[3] = uint8_t(sum >> 8);
  return p;
}

}  // namespace

Result<Fault> ParseFault(std::string_view text) {
  Fault f{FaultKind::kNoAnswer};
  std::string_view spec = text;
  if (auto eq = spec.find('='); eq != std::string_view::npos) {
    auto arg = ParseInt64(spec.substr(eq + 1));
    if (!arg) return Status::Error(fmt::format("fault {}: the value is not a number", text));
    f.arg = *arg;
    spec = spec.substr(0, eq);
  }
  std::string_view name = spec.substr(0, spec.find(':'));
  bool known = false;
  for (const auto& n : kFaultNames) {
    if (name == n.name) {
      f.kind = n.kind;
      known = true;
    }
  }
  if (!known) return Status::Error(fmt::format("fault {}: unknown kind {}", text, name));
  if (name.size() < spec.size()) {
    std::string_view rest = spec.substr(name.size() + 1);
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
  return fmt::format(
      R"({{"transport":"{}","peer":{},"cmd":{},"session":{},"rid":{},"checksum_ok":{},"rid_ok":{},"session_ok":{},"payload":"{}","reply":{}}})",
      transport, peer, cmd, session, rid, checksum_ok, rid_ok, session_ok, payload_hex,
      reply ? std::to_string(*reply) : "null");
}

struct FakeTimeClock::Peer {
  int id = 0;
  const char* transport = "tcp";
  uint16_t session = 0;  // given to this peer; sent from its first 1000 on
  bool opened = false;   // a 1000 was answered
  bool authed = false;
  bool answered = false;  // something was answered: the next rid is known
  uint16_t last_rid = 0;
  std::map<int, int> seen;  // commands heard, by code
};

// What to send back for one command, and how.
struct FakeTimeClock::Answer {
  bool silent = false;
  std::vector<Bytes> packets;  // header and payload of each, in order
  std::chrono::milliseconds delay{0};
  std::optional<int64_t> close_after, reset_after;
  std::vector<int64_t> split_at;
  std::optional<int64_t> magic;
  std::optional<uint32_t> prefix_length;  // of the first packet's frame
  bool end_session = false;               // 1001: TCP closes, UDP forgets the peer
};

FakeTimeClock::FakeTimeClock(FakeClockOptions options) : options_(std::move(options)) {}

FakeTimeClock::~FakeTimeClock() { Stop(); }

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

FakeTimeClock::Answer FakeTimeClock::Handle(Peer& peer, const uint8_t* packet, size_t size) {
  const uint16_t cmd = Read16(packet), checksum = Read16(packet + 2);
  const uint16_t session = Read16(packet + 4), rid = Read16(packet + 6);
  const Bytes payload(packet + 8, packet + size);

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
  entry.rid_ok = !peer.answered || rid == FollowingReplyId(peer.last_rid);
  entry.session_ok = cmd == kConnect || session == (peer.opened ? peer.session : 0);
  entry.payload_hex = Hex(payload);
  const int occurrence = ++peer.seen[cmd];

  Answer answer;
  uint16_t code = kError;
  Bytes reply_payload;
  if (options_.strict && !(entry.checksum_ok && entry.rid_ok && entry.session_ok)) {
    code = kError;
  } else if (cmd == kConnect) {
    peer.opened = true;
    peer.authed = !options_.auth_required;
    code = options_.auth_required ? kUnauth : kOk;
  } else if (cmd == kAuth) {
    const auto want = AuthAnswer(options_.comm_key, peer.session);
    peer.authed = peer.opened && payload.size() == 4 && std::equal(want.begin(), want.end(), payload.begin());
    code = peer.authed ? kOk : kError;
  } else if (!peer.authed) {
    code = kError;
  } else if (cmd == kExit) {
    code = kOk;
    answer.end_session = true;
  }

  auto fault = [&](FaultKind kind) { return FindFault(kind, cmd, occurrence); };
  if (fault(FaultKind::kNoAnswer)) {
    answer.silent = true;
    answer.end_session = false;  // a clock that did not hear it stays
    Record(std::move(entry));
    return answer;
  }
  if (auto* f = fault(FaultKind::kReplyCode)) code = uint16_t(f->arg);
  if (auto* f = fault(FaultKind::kExtraBytes)) reply_payload.resize(reply_payload.size() + size_t(f->arg), 0xEE);
  uint16_t reply_rid = rid;
  if (auto* f = fault(FaultKind::kReplyId)) reply_rid = uint16_t(f->arg);
  uint16_t reply_session = peer.opened ? peer.session : 0;
  if (fault(FaultKind::kBadSession)) reply_session ^= 0x5A5A;
  answer.packets.insert(answer.packets.begin(),
                        Packet(code, reply_session, reply_rid, reply_payload, fault(FaultKind::kBadChecksum)));
  if (auto* f = fault(FaultKind::kDelay)) answer.delay = std::chrono::milliseconds(f->arg);
  if (auto* f = fault(FaultKind::kCloseAfter)) answer.close_after = f->arg;
  if (auto* f = fault(FaultKind::kResetAfter)) answer.reset_after = f->arg;
  if (auto* f = fault(FaultKind::kMagic)) answer.magic = f->arg;
  if (auto* f = fault(FaultKind::kPrefixLength)) answer.prefix_length = uint32_t(f->arg);
  for (const Fault& f : options_.faults) {
    if (f.kind == FaultKind::kSplitAt && (f.command == 0 || f.command == cmd) &&
        (f.occurrence == 0 || f.occurrence == occurrence)) {
      answer.split_at.push_back(f.arg);
    }
  }
  std::sort(answer.split_at.begin(), answer.split_at.end());

  peer.answered = true;
  peer.last_rid = reply_rid;
  entry.reply = code;
  Record(std::move(entry));
  return answer;
}

bool FakeTimeClock::Pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping_;
  std::unique_lock lock(mu_);
  stop_cv_.wait_for(lock, d, [&] { return stopping_.load(); });
  return !stopping_;
}

bool FakeTimeClock::WriteTcp(int fd, const Answer& answer) {
  if (answer.silent) return true;
  if (!Pause(answer.delay)) return false;
  Bytes stream;
  for (size_t i = 0; i < answer.packets.size(); ++i) {
    const Bytes& p = answer.packets[i];
    uint16_t m1 = 0x5050, m2 = 0x7D82;
    uint32_t length = uint32_t(p.size());
    if (i == 0 && answer.magic) {
      if (*answer.magic != 1) m1 = 0x1234;
      if (*answer.magic != 2) m2 = 0x4321;
    }
    if (i == 0 && answer.prefix_length) length = *answer.prefix_length;
    Put16(stream, m1);
    Put16(stream, m2);
    Put32(stream, length);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  size_t limit = stream.size();
  if (answer.close_after) limit = std::min(limit, size_t(*answer.close_after));
  if (answer.reset_after) limit = std::min(limit, size_t(*answer.reset_after));
  size_t at = 0;
  for (int64_t cut : answer.split_at) {
    if (cut <= int64_t(at) || cut >= int64_t(limit)) continue;
    if (!SendAll(fd, stream.data() + at, size_t(cut) - at)) return false;
    at = size_t(cut);
    if (!Pause(options_.split_gap)) return false;
  }
  if (!SendAll(fd, stream.data() + at, limit - at)) return false;
  if (answer.reset_after) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return false;
  }
  return !answer.close_after;
}

void FakeTimeClock::SendUdp(const Answer& answer, const void* addr, unsigned addr_len) {
  if (answer.silent) return;
  if (!Pause(answer.delay)) return;
  for (size_t i = 0; i < answer.packets.size(); ++i) {
    const Bytes& p = answer.packets[i];
    size_t n = p.size();
    if (answer.close_after) n = std::min(n, size_t(*answer.close_after));
    ::sendto(udp_fd_, p.data(), n, 0, static_cast<const sockaddr*>(addr), socklen_t(addr_len));
    if (answer.close_after) return;
  }
}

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
    if (length < 8 || length > kMaxCommand) break;
    Bytes packet(length);
    if (!ReadExact(fd, packet.data(), length)) break;
    Answer answer = Handle(*peer, packet.data(), packet.size());
    if (!WriteTcp(fd, answer) || answer.end_session) break;
  }
  {
    std::lock_guard lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

void FakeTimeClock::AcceptLoop() {
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  for (;;) {
    pollfd fds[2] = {{tcp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (stopping_) break;
    if (ready <= 0) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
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
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads) t.first.join();
}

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
    std::string key(reinterpret_cast<const char*>(&from), from_len);
    std::shared_ptr<Peer> peer;
    {
      std::lock_guard lock(mu_);
      auto it = udp_peers_.find(key);
      if (it != udp_peers_.end()) peer = it->second;
    }
    if (!peer) {
      peer = NewPeer("udp");
      std::lock_guard lock(mu_);
      udp_peers_[key] = peer;
    }
    Answer answer = Handle(*peer, buffer.data(), size_t(n));
    SendUdp(answer, &from, from_len);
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
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return -1;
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
      tcp_fd_ = BoundSocket(options_.host, port, SOCK_STREAM, port);
      if (tcp_fd_ < 0) return Status::Error(fmt::format("fake clock: cannot bind tcp {} port {}", options_.host, port));
    }
    if (udp) {
      udp_fd_ = BoundSocket(options_.host, port, SOCK_DGRAM, port);
      if (udp_fd_ < 0) {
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
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    stop_cv_.notify_all();
  }
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto w = ::write(wake_[1], &c, 1);
  }
  if (tcp_thread_.joinable()) tcp_thread_.join();
  if (udp_thread_.joinable()) udp_thread_.join();
  for (int* fd : {&tcp_fd_, &udp_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace quelmar::testing
