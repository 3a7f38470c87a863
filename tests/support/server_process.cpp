/*
 * Runs the server as a child process and talks to it through its port, its database file and two
 * output files in the temporary folder. The constructor migrates the database; Start chooses a
 * port, writes the configuration, forks and polls until a connection succeeds. pid_ ties the rest
 * together: it is above 0 while there is a child to signal and reap, and Stop, Wait and the
 * destructor do nothing to a process otherwise.
 */
#include "tests/support/server_process.h"

#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/auth/jwt.h"
#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/process.h"

namespace quelmar::testing {
namespace {

// A file that cannot be opened gives an empty string, so output may be asked for before the first
// start.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The probe is a real connection, closed at once without sending anything; the server sees it as a
// client that left.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The socket is
// closed again so that the server can bind the number.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string TokenFor(int64_t id, const std::string& user) {
  auth::TokenManager tokens(kTestJwtSecret);
  auto token = tokens.Generate({id, user}, std::chrono::hours(1));
  if (!token.ok()) throw std::runtime_error(token.status().message());
  return *token;
}

// A stored row is left as it is: with id 5 stored as "ann", asking for id 5 as "bob" changes
// nothing in the table, yet the token says "bob".
std::string ServerProcess::UserToken(int64_t id, const std::string& name) const {
  auto db = db::Database::Open(db_path());
  if (!db.ok()) throw std::runtime_error("open: " + db.status().message());
  auto conn = (*db)->Acquire();
  if (!conn.ok()) throw std::runtime_error("connect: " + conn.status().message());
  auto added = (*conn)->Exec("INSERT OR IGNORE INTO users (id, username, password, full_name) VALUES (?, ?, '', ?)",
                             {id, name, name});
  if (!added.ok()) throw std::runtime_error("add user: " + added.status().message());
  return TokenFor(id, name);
}

std::string ServerProcess::ExecElsewhere(const std::string& sql) const {
  Status st = RunScript(db_path(), sql);
  return st.ok() ? "" : st.message();
}

// The configuration waits for Start, which knows the port.
ServerProcess::ServerProcess() {
  Status st = MigrateUp(db_path());
  if (!st.ok()) throw std::runtime_error("migrate: " + st.message());
}

// SIGKILL cannot be caught, so a hanging server does not block the wait. This body runs before
// dir_ is destroyed, so the process is gone when its folder is removed.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

void ServerProcess::WriteConfig(int port) {
  std::ofstream(dir_.File("config.yml")) << "all:\n  migration:\n    defaultDbNamePath: shop.sqlite3\n"
                                            "    defaultFolder: migrations\n  server:\n    port: "
                                         << port << "\n    host: 127.0.0.1\n  log:\n    level: 1\n";
}

void ServerProcess::Start(std::map<std::string, std::string> env) {
  if (!env.count("QUELMAR_JWT_SECRET")) env["QUELMAR_JWT_SECRET"] = kTestJwtSecret;
  port_ = FreePort();
  WriteConfig(port_);
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  // The test run's nesting check goes on in the server too.
  if (const char* check = std::getenv("QUELMAR_DB_NESTING_CHECK"); check && !env.count("QUELMAR_DB_NESTING_CHECK")) {
    env["QUELMAR_DB_NESTING_CHECK"] = check;
  }
  // A sanitizer build passes its options on, so the server reports as the
  // test does.
  for (const auto& [k, v] : SanitizerEnvironment()) env.emplace(k, v);
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of env_text, which must be complete by now: a later
  // push_back could move them.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = QUELMAR_BIN;
  char arg0[] = "quelmar";
  char arg1[] = "server";
  char* argv[] = {arg0, arg1, nullptr};
  // Built before the fork, because the child of a process with threads may make only
  // async-signal-safe calls until execve.
  std::string out = dir_.File("server.out"), err = dir_.File("server.err");

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    // O_TRUNC empties the files at each start, so Stdout and Stderr show the latest run.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // _exit skips the exit handlers and buffered output copied from the test process. Status 126
    // means the folder could not be entered, 127 that the program could not be run.
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) return;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it has been reaped, pid_ must be cleared, or
    // the destructor would signal a number the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("server ended at start: " + Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set here, so the destructor still kills the silent server.
  throw std::runtime_error("server did not start listening: " + Stderr());
}

// A server that handles the signal and exits with 0 gives 0; one that the signal itself ends gives
// -1, as does a call with no child.
int ServerProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return Wait();
}

int ServerProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Read after the child has been reaped, when its own error output is complete.
  ReportSanitizerFindings("quelmar server", Stderr());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServerProcess::Stdout() const { return Slurp(dir_.File("server.out")); }
std::string ServerProcess::Stderr() const { return Slurp(dir_.File("server.err")); }

}  // namespace quelmar::testing
