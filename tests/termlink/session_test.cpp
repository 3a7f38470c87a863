// Sessions with a clock: the client against the fake clock on loopback,
// over TCP and over UDP.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/clock_wire.h"
#include "tests/termlink/clock_fixture.h"

namespace quelmar::termlink {
namespace {

using testing::FakeTimeClock;

// Drives the client through connect, command and disconnect against a fake clock, once per
// transport, with the bool parameter true for TCP. A test sets options and scripted faults, starts
// the clock and builds the client, mostly through ClockRig, then compares the returned status, the
// client's state, its log and the transcript of what the clock received. The fault table holds the
// outcomes for both transports side by side, since the same fault can show up as different errors.
// A separate TCP test at the end uses a listener that leaves a connect hanging.
class Session : public ::testing::TestWithParam<bool> {
 protected:
  bool tcp() const { return GetParam(); }
};

// The expected outcome on one transport: "" for success, otherwise the
// whole error text ({port} stands for the clock's port); nullptr when the
// case does not apply to that transport.
struct Want {
  const char* text;
  // Null leaves the kind open, except that a failure must then be neither a time-out nor a
  // refusal.
  const ErrorKind* kind = nullptr;
};

// A fault aimed at one command reads as name:command=value, with an optional occurrence after the
// command: delay:1000=4000 holds back the answer to command 1000 for 4000 ms. An empty list leaves
// the clock to answer normally.
struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  Want tcp, udp;
  bool refuse = false;
  bool auth = false;
  // Goes to WithPin in every row, 0 included; it matters where auth is set.
  int pin = 0;
};

constexpr uint32_t kKey = 123456;
const char kTimedOut[] = "GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1000";

// The first TCP read has to bring the answer's head: 15 bytes or a first segment of 10 are
// refused, while a split at 20 passes and the rest is collected. An answer after 1 s is in time
// and one after 4 s is not. 2097160 is 2 MiB plus 8. The 1501 row uses key 1 against a clock
// holding 123456, so its success rests on the reply code and not on the key.
const FaultCase kFaultCases[] = {
    {"a plain session", {}, {""}, {""}},
    {"nothing listens",
     {},
     {"connect to 127.0.0.1 port {port}: Connection refused", &kErrRefused},
     {"GOT ERROR read from 127.0.0.1 port {port}: Connection refused ON COMMAND 1000", &kErrRefused},
     true},
    {"no answer", {"no_answer:1000"}, {kTimedOut, &kErrTimeout}, {kTimedOut, &kErrTimeout}},
    {"an answer after 1 s", {"delay:1000=1000"}, {""}, {""}},
    {"an answer after 4 s", {"delay:1000=4000"}, {kTimedOut, &kErrTimeout}, {kTimedOut, &kErrTimeout}},
    {"closed before answering", {"close_after:1000=0"}, {"TCP packet invalid", &kErrTCPPacketInvalid},
     {"UDP packet shorter than its header", &kErrShortUDPPacket}},
    {"5 bytes of the answer", {"close_after:1000=5"}, {"TCP packet invalid", &kErrTCPPacketInvalid},
     {"UDP packet shorter than its header", &kErrShortUDPPacket}},
    {"15 bytes of the answer", {"close_after:1000=15"}, {"TCP packet invalid", &kErrTCPPacketInvalid},
     {nullptr}},
    {"reset before answering",
     {"reset_after:1000=0"},
     {"GOT ERROR read from 127.0.0.1 port {port}: Connection reset by peer ON COMMAND 1000", &kErrCommandRead},
     {nullptr}},
    {"a first segment of 10 bytes", {"split_at:1000=10"}, {"TCP packet invalid", &kErrTCPPacketInvalid},
     {nullptr}},
    {"an answer split after its header, with gaps",
     {"extra_bytes:1000=40", "split_at:1000=20", "split_at:1000=41"},
     {""},
     {""}},
    {"only the first magic word", {"magic:1000=1"}, {""}, {nullptr}},
    {"only the second magic word", {"magic:1000=2"}, {""}, {nullptr}},
    {"neither magic word", {"magic:1000=0"}, {"TCP packet invalid", &kErrTCPPacketInvalid}, {nullptr}},
    {"wrong checksums in answers", {"bad_checksum"}, {""}, {""}},
    {"wrong session ids in answers", {"bad_session"}, {""}, {""}},
    {"an answer longer than the buffer", {"extra_bytes:1000=100", "extra_bytes:1001=3000"}, {""}, {""}},
    {"a prefix announcing 0xFFFFFFFF bytes",
     {"prefix_length:1000=4294967295"},
     {"TCP packet invalid", &kErrTCPPacketInvalid},
     {nullptr}},
    {"a prefix announcing 2 MiB more", {"prefix_length:1000=2097160"}, {"TCP packet invalid", &kErrTCPPacketInvalid},
     {nullptr}},
    {"connect answered 2001",
     {"reply_code:1000=2001"},
     {"unexpected reply code 2001 to connect", &kErrUnexpectedConnectReply},
     {"unexpected reply code 2001 to connect", &kErrUnexpectedConnectReply}},
    {"connect answered 1500",
     {"reply_code:1000=1500"},
     {"unexpected reply code 1500 to connect", &kErrUnexpectedConnectReply},
     {"unexpected reply code 1500 to connect", &kErrUnexpectedConnectReply}},
    {"the right comm key", {}, {""}, {""}, false, true, int(kKey)},
    {"a wrong comm key", {}, {"unauthorized", &kErrUnauthorized}, {"unauthorized", &kErrUnauthorized}, false,
     true, 654321},
    {"no comm key where one is asked", {}, {"unauthorized", &kErrUnauthorized},
     {"unauthorized", &kErrUnauthorized}, false, true, 0},
    {"a key answer of 1501 counts as accepted", {"reply_code:1102=1501"}, {""}, {""}, false, true, 1},
    {"no answer to the key",
     {"no_answer:1102"},
     {"GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1102", &kErrTimeout},
     {"GOT ERROR read from 127.0.0.1 port {port} timed out ON COMMAND 1102", &kErrTimeout},
     false,
     true,
     int(kKey)},
};

TEST_P(Session, FaultTable) {
  for (const FaultCase& c : kFaultCases) {
    const Want& want = tcp() ? c.tcp : c.udp;
    if (want.text == nullptr) continue;
    SCOPED_TRACE(fmt::format("{} over {}", c.name, TransportName(tcp())));
    auto options = ClockOn(tcp());
    options.faults = Faults(c.faults);
    options.refuse = c.refuse;
    options.auth_required = c.auth;
    options.comm_key = kKey;
    ClockRig rig(options, tcp(), {WithPin(c.pin)});
    ASSERT_TRUE(rig.started.ok());
    auto& [clock, started, log, zk] = rig;

    Status connected = zk.Connect();
    if (std::string(want.text).empty()) {
      ASSERT_TRUE(connected.ok()) << connected.message();
      EXPECT_TRUE(zk.connected());
      // The next command is answered by its own reply, whatever the last
      // one left behind.
      Status closed = zk.Disconnect();
      EXPECT_TRUE(closed.ok()) << closed.message();
      auto transcript = clock.Transcript();
      ASSERT_FALSE(transcript.empty());
      EXPECT_EQ(transcript.back().cmd, 1001);
      continue;
    }
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.message(), fmt::format(fmt::runtime(want.text), fmt::arg("port", clock.port())));
    if (want.kind) {
      EXPECT_TRUE(connected.Is(*want.kind)) << "kind " << want.kind->text;
    }
    // A time-out and a refusal are told apart.
    EXPECT_EQ(connected.Is(kErrTimeout), want.kind == &kErrTimeout);
    // Comparing addresses works because a row points at the kind object itself. A row with another
    // kind, such as a reset, thus also proves that it is neither of these two.
    EXPECT_EQ(connected.Is(kErrRefused), want.kind == &kErrRefused);
    EXPECT_FALSE(zk.connected());
    if (tcp()) {
      EXPECT_TRUE(ClockSeesNoConnection(clock)) << "the socket is closed";
    }
    EXPECT_TRUE(log.info().empty());
    // Unconnected again: a disconnect has nothing to close.
    EXPECT_TRUE(zk.Disconnect().Is(kErrAlreadyDisconnected));
  }
}

TEST_P(Session, TranscriptShowsChecksumsReplyIdsAndSessions) {
  auto options = ClockOn(tcp());
  options.auth_required = true;
  options.comm_key = kKey;
  // 0x1234 is 4660 in the log line, and the clock gives the next connect 0x1235, which is 4661.
  options.session_id = 0x1234;
  options.strict = true;
  ClockRig rig(options, tcp(), {WithPin(int(kKey))});
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  // A packet's id is one more than the last, wrapping after 65534, so this start value makes the
  // first packet carry 0.
  EXPECT_EQ(zk.replyID(), 65534);

  ASSERT_TRUE(zk.Connect().ok());
  EXPECT_EQ(zk.sessionID(), 0x1234);
  // Refused by the client itself: the transcript below has no entry for it.
  EXPECT_TRUE(zk.Connect().Is(kErrAlreadyConnected));
  ASSERT_TRUE(zk.Disconnect().ok());
  // Again on the same client: the reply ids go on from the last reply.
  ASSERT_TRUE(zk.Connect().ok());
  EXPECT_EQ(zk.sessionID(), 0x1235) << "a new session of its own";
  ASSERT_TRUE(zk.Disconnect().ok());

  struct Line {
    int cmd, session, rid;
    std::string payload;
  };
  // The key payload mixes in the session id, so the second connect must send a different one for
  // the same comm key.
  const auto key = makeCommKey(kKey, 0x1234, 50), key2 = makeCommKey(kKey, 0x1235, 50);
  // The second 1000 still carries the old session 0x1234 and goes on to reply id 3, because the
  // client keeps both over a disconnect; the clock's answer then brings 0x1235, used from the next
  // packet on.
  const Line want[] = {
      {1000, 0, 0, ""},
      {1102, 0x1234, 1, testing::clockwire::Hex(key)},
      {1001, 0x1234, 2, ""},
      {1000, 0x1234, 3, ""},
      {1102, 0x1235, 4, testing::clockwire::Hex(key2)},
      {1001, 0x1235, 5, ""},
  };
  auto transcript = clock.Transcript();
  ASSERT_EQ(transcript.size(), std::size(want));
  for (size_t i = 0; i < transcript.size(); ++i) {
    const auto& e = transcript[i];
    SCOPED_TRACE(e.Json());
    EXPECT_EQ(e.transport, tcp() ? "tcp" : "udp");
    EXPECT_EQ(e.cmd, want[i].cmd);
    EXPECT_EQ(e.session, want[i].session);
    EXPECT_EQ(e.rid, want[i].rid);
    EXPECT_EQ(e.payload_hex, want[i].payload);
    EXPECT_TRUE(e.checksum_ok);
    EXPECT_TRUE(e.rid_ok);
    EXPECT_TRUE(e.session_ok);
    EXPECT_EQ(e.reply, e.cmd == 1000 ? 2005 : 2000);
  }
  EXPECT_EQ(log.info(), (std::vector<std::string>{
                            "Connected to the device with session_id:4660", "Device has been disconnected",
                            "Connected to the device with session_id:4661", "Device has been disconnected"}));
}

TEST_P(Session, ReplyIdsWrapAfter65534) {
  auto options = ClockOn(tcp());
  options.auth_required = true;
  options.strict = true;
  // The client counts on from the id in the clock's reply, not from the one it sent. A reply with
  // 65533 makes the key packet 65534, and a reply with 65534 makes the disconnect 0.
  options.faults = Faults({"reply_id:1000=65533", "reply_id:1102=65534"});
  ClockRig rig(options, tcp());
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  EXPECT_EQ(zk.replyID(), 65534);
  ASSERT_TRUE(zk.Disconnect().ok());
  auto transcript = clock.Transcript();
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(transcript[1].rid, 65534) << "after 65533";
  EXPECT_EQ(transcript[2].rid, 0) << "after 65534";
  for (const auto& e : transcript) {
    EXPECT_TRUE(e.checksum_ok && e.rid_ok) << e.Json();
    EXPECT_EQ(e.reply, e.cmd == 1000 ? 2005 : 2000) << e.Json();
  }
}

TEST_P(Session, DisconnectWithoutAnAnswerStillCloses) {
  auto options = ClockOn(tcp());
  options.faults = Faults({"no_answer:1001"});
  ClockRig rig(options, tcp());
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  // The time-out is reported, yet the client must end up closed; otherwise a later Connect would
  // be refused as already connected.
  Status closed = zk.Disconnect();
  EXPECT_EQ(closed.message(),
            fmt::format("GOT ERROR read from 127.0.0.1 port {} timed out ON COMMAND 1001", clock.port()));
  EXPECT_TRUE(closed.Is(kErrTimeout));
  EXPECT_FALSE(zk.connected());
  if (tcp()) {
    EXPECT_TRUE(ClockSeesNoConnection(clock));
  }
  EXPECT_EQ(log.info().back(), "Device has been disconnected");
  EXPECT_TRUE(zk.Disconnect().Is(kErrAlreadyDisconnected));
  EXPECT_EQ(log.info().size(), 2u) << "only the disconnect that closed logs";
}

TEST_P(Session, FaultsByOccurrence) {
  auto options = ClockOn(tcp());
  // The number after the command picks the occurrence, so the first and third command 11 are
  // answered and the second is not.
  options.faults = Faults({"no_answer:11:2"});
  ClockRig rig(options, tcp());
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  auto first = zk.sendCommand(11, {}, 8);
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_FALSE(first->Status) << "an unknown command is answered 2001";
  EXPECT_EQ(first->Code, 2001);
  EXPECT_TRUE(zk.sendCommand(11, {}, 8).status().Is(kErrTimeout)) << "the second one is not answered";
  // A time-out inside a session leaves it usable: the next command gets its own reply.
  auto third = zk.sendCommand(11, {}, 8);
  ASSERT_TRUE(third.ok()) << third.status().message();
  EXPECT_EQ(third->Code, 2001);
  EXPECT_TRUE(zk.Disconnect().ok());
}

TEST_P(Session, CommandsBeforeTheKeyAreRefused) {
  auto options = ClockOn(tcp());
  options.auth_required = true;
  options.comm_key = kKey;
  options.faults = Faults({"reply_code:1102=2000"});  // the clock says yes but did not take the key
  ClockRig rig(options, tcp(), {WithPin(1)});
  ASSERT_TRUE(rig.started.ok());
  auto& [clock, started, log, zk] = rig;
  ASSERT_TRUE(zk.Connect().ok());
  // The client goes by the reply code and believes it is connected, while the clock still wants
  // the key. Its refusal is a reply with code 2001, not an error status.
  auto r = zk.sendCommand(1100, {}, 1024);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Code, 2001);
  EXPECT_TRUE(zk.Disconnect().ok());
}

TEST_P(Session, NotConnected) {
  CapturingLogger log;
  // No clock runs here. Both calls must fail on the client's own state, so the port number has no
  // effect.
  ZK zk = NewZK("127.0.0.1", {WithPort(1), WithTCP(tcp())});
  zk.SetLogger(log);
  EXPECT_TRUE(zk.Disconnect().Is(kErrAlreadyDisconnected));
  EXPECT_TRUE(zk.sendCommand(1100, {}, 1024).status().Is(kErrNotConnected));
  EXPECT_TRUE(log.info().empty());
}

TEST_P(Session, IPv6Literal) {
  auto options = ClockOn(tcp());
  options.host = "::1";
  FakeTimeClock clock(options);
  // A machine without IPv6 loopback cannot start this clock, which says nothing about the client,
  // so the test is skipped and not failed.
  if (!clock.Start().ok()) GTEST_SKIP() << "no IPv6 loopback here";
  CapturingLogger log;
  ZK zk = NewZK("::1", {WithPort(clock.port()), WithTCP(tcp())});
  zk.SetLogger(log);
  ASSERT_TRUE(zk.Connect().ok());
  EXPECT_TRUE(zk.Disconnect().ok());
}

INSTANTIATE_TEST_SUITE_P(Transports, Session, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(TransportName(info.param)); });

// A listener whose backlog is full: the kernel drops further connection
// requests, so a connect neither succeeds nor is refused.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real port
    // back into a, which the filler's connect needs.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // With a backlog of 0 Linux still queues one connection. Nothing accepts it, so this one keeps
    // the queue full for as long as the listener lives.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, filler_ = -1, port_ = 0;
};

TEST(SessionConnect, TcpConnectTimesOutAfterFiveSeconds) {
  FullListener listener;
  CapturingLogger log;
  // Without WithTCP the client uses TCP. The filler's blocking connect returned in the
  // constructor, so the queue is full before this one starts.
  ZK zk = NewZK("127.0.0.1", {WithPort(listener.port())});
  zk.SetLogger(log);
  Status s = zk.Connect();
  EXPECT_EQ(s.message(), fmt::format("connect to 127.0.0.1 port {} timed out", listener.port()));
  EXPECT_TRUE(s.Is(kErrTimeout));
  EXPECT_FALSE(s.Is(kErrRefused));
  EXPECT_FALSE(zk.connected());
}

}  // namespace
}  // namespace quelmar::termlink
