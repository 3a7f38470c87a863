// The real `quelmar server` in a process of its own, on a free loopback
// port, in a fresh folder with a database made by the real migrations.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace quelmar::testing {

// The secret every test server signs its tokens with.
inline constexpr char kTestJwtSecret[] = "test-secret-of-the-server";

class ServerProcess {
 public:
  // Prepares the folder (config.yml, migrated database); does not start.
  ServerProcess();
  ~ServerProcess();  // stops a running server

  // Starts the server and waits until it accepts connections. `env` is the
  // whole environment besides PATH (the secret is added unless given).
  void Start(std::map<std::string, std::string> env = {});
  // Sends `signal`, waits for the end and returns the exit status.
  int Stop(int signal);
  // Waits for the process to end on its own; returns the exit status.
  int Wait();

  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string db_path() const { return dir_.File("shop.sqlite3"); }
  // What the process wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;

  // A login token for user `id` named `name` (see TokenFor). A token holds
  // only for a stored user of that name, so the row is added (with no
  // usable password) when no user has that id or that name yet.
  std::string UserToken(int64_t id, const std::string& name) const;

  // Runs `sql` (one or more statements, whole or not at all) on a connection
  // of its own, as another program would, waiting out the running server's
  // locks as the server's own connections do. Returns SQLite's error, empty
  // on success.
  std::string ExecElsewhere(const std::string& sql) const;

  // Writes config.yml for `port` (used by Start; tests may rewrite it).
  void WriteConfig(int port);

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A login token for `user` (id, name), signed with kTestJwtSecret.
std::string TokenFor(int64_t id, const std::string& user);

}  // namespace quelmar::testing
