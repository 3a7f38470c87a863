// The command-line fake clock, run as a developer would: started on a free
// port, connected to with the client, stopped with an interrupt; what it
// printed is its transcript.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "tests/support/temp_dir.h"
#include "tests/termlink/clock_fixture.h"

namespace quelmar::termlink {
namespace {

// Starts the fake clock's program as a child process with its output going to a file, and tests it
// from outside through its port, its exit code and what it printed. A session test constructs
// ToolProcess, waits in Port() for the first output line, talks to the clock with a client, then
// calls Stop(), after which the transcript is complete. Programs expected to end by themselves are
// waited for with Wait(). A process is reaped once: Wait() clears pid_, and the destructor stops a
// child that is still there.
class ToolProcess {
 public:
  explicit ToolProcess(std::vector<std::string> args, const std::string& csv = "") : out_(dir_.File("clock.out")) {
    if (!csv.empty()) {
      std::ofstream(dir_.File("punches.csv")) << csv;
      for (auto& a : args) {
        // {csv} stands in for a path that the caller cannot know, since the temporary directory is
        // made by this object.
        if (a == "{csv}") a = dir_.File("punches.csv");
      }
    }
    args.insert(args.begin(), FAKE_TIME_CLOCK_BIN);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      std::vector<char*> argv;
      // The pointers lead into args, which stays alive in the child's copy of memory until execv
      // replaces it.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ToolProcess() {
    if (pid_ > 0) Stop();
  }
  std::string Output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The port from the first line ("fake time clock on H port P (...)"),
  // waiting for it a bounded while; 0 when it never came.
  int Port() const {
    // 500 tries 20 ms apart give the program about ten seconds.
    for (int i = 0; i < 500; ++i) {
      std::string out = Output();
      auto at = out.find(" port ");
      auto end = out.find(" (");
      // The file can be read while the child is still writing it, so the whole line must be there
      // before the port is cut out. The 6 below is the length of " port ".
      if (at != std::string::npos && end != std::string::npos && out.find('\n') != std::string::npos) {
        auto port = ParseInt64(out.substr(at + 6, end - at - 6));
        return port ? int(*port) : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  int Stop() {
    ::kill(pid_, SIGINT);
    return Wait();
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // An end by signal gives -1, so it cannot pass for an exit code of 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Must stay above out_, whose initial value is a path in this directory.
  testing::TempDir dir_;
  std::string out_;
  pid_t pid_ = -1;
};

TEST(FakeClockTool, ServesASessionAndPrintsItsTranscript) {
  ToolProcess tool({"--port", "0", "--transport", "both", "--key", "123456", "--session", "7"});
  const int port = tool.Port();
  ASSERT_GT(port, 0) << tool.Output();
  for (bool tcp : {true, false}) {
    CapturingLogger log;
    ZK zk = NewZK("127.0.0.1", {WithPort(port), WithTCP(tcp), WithPin(123456)});
    zk.SetLogger(log);
    ASSERT_TRUE(zk.Connect().ok()) << TransportName(tcp);
    EXPECT_TRUE(zk.Disconnect().ok()) << TransportName(tcp);
  }
  EXPECT_EQ(tool.Stop(), 0);
  std::istringstream lines(tool.Output());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // One banner line, then three commands for each of two sessions: connect, key, disconnect.
  ASSERT_EQ(got.size(), 7u) << tool.Output();
  EXPECT_EQ(got[0], fmt::format("fake time clock on 127.0.0.1 port {} (tcp and udp)", port));
  EXPECT_EQ(got[1],
            R"({"transport":"tcp","peer":1,"cmd":1000,"session":0,"rid":0,"checksum_ok":true,"rid_ok":true,)"
            R"("session_ok":true,"payload":"","reply":2005})");
  EXPECT_NE(got[2].find(R"("cmd":1102,"session":7,"rid":1,"checksum_ok":true,"rid_ok":true,"session_ok":true)"),
            std::string::npos)
      << got[2];
  EXPECT_NE(got[4].find(R"({"transport":"udp","peer":2,"cmd":1000)"), std::string::npos) << got[4];
  // The UDP session got 8, one more than the 7 given for the first.
  EXPECT_NE(got[6].find(R"("cmd":1001,"session":8,"rid":2,"checksum_ok":true)"), std::string::npos) << got[6];
}

TEST(FakeClockTool, ServesTheRecordsOfACsvFile) {
  ToolProcess tool({"--port", "0", "--csv", "{csv}", "--mode", "size"},
                   "number,time\n00042,2024-03-15 08:30:45\n7,2024-02-30 23:59:59\n");
  const int port = tool.Port();
  ASSERT_GT(port, 0) << tool.Output();
  CapturingLogger log;
  ZK zk = NewZK("127.0.0.1", {WithPort(port), WithTimezone(LoadLocation("Asia/Karachi"))});
  zk.SetLogger(log);
  ASSERT_TRUE(zk.Connect().ok());
  auto events = zk.GetAllScannedEvents();
  EXPECT_TRUE(zk.Disconnect().ok());
  ASSERT_TRUE(events.ok()) << events.status().message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].UserID, 42);
  EXPECT_EQ(FormatStoredTime((*events)[0].Timestamp), "2024-03-15 08:30:45+05:00");
  EXPECT_EQ((*events)[1].UserID, 7);
  EXPECT_EQ(FormatStoredTime((*events)[1].Timestamp), "2024-03-01 23:59:59+05:00");
  EXPECT_EQ(tool.Stop(), 0);
}

TEST(FakeClockTool, RefusesABadCsvLine) {
  // The program refuses the file and ends by itself, so Wait() is called without an interrupt.
  ToolProcess tool({"--csv", "{csv}"}, "1,2024-03-15 08:30:45\n2,yesterday\n");
  EXPECT_EQ(tool.Wait(), 2);
}

TEST(FakeClockTool, RefusesAnUnknownFlag) {
  ToolProcess tool({"--colour", "red"});
  EXPECT_EQ(tool.Wait(), 2);
}

}  // namespace
}  // namespace quelmar::termlink
