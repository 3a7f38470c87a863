/*
 * Runs a program to its end in a child process and returns its exit status and both outputs.
 * RunQuelmar and RunProgram differ only in what they pass to Run, which feeds input and collects
 * output through temporary files. Sanitizer options are handed down to the child, and its error
 * output is searched for sanitizer reports, so a finding there fails the calling test.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelmar::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult Run(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input) {
  // The output goes to files beside the working folder, so a large output
  // cannot block the child on a full pipe.
  char out_name[] = "/tmp/quelmar-out-XXXXXX";
  char err_name[] = "/tmp/quelmar-err-XXXXXX";
  char in_name[] = "/tmp/quelmar-in-XXXXXX";
  int in_file = mkstemp(in_name);
  if (in_file < 0 || write(in_file, input.data(), input.size()) != ssize_t(input.size())) {
    throw std::runtime_error("cannot prepare standard input");
  }
  close(in_file);
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The child gets a list built from scratch, not the test's own environment, so a variable it
  // needs must be passed in env or added here.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  // The test run's nesting check goes on in the command too.
  if (const char* check = std::getenv("QUELMAR_DB_NESTING_CHECK"); check && !env.count("QUELMAR_DB_NESTING_CHECK")) {
    env_text.push_back(std::string("QUELMAR_DB_NESTING_CHECK=") + check);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  for (const auto& [key, value] : SanitizerEnvironment()) {
    // A value the caller gave in env wins over the inherited one.
    if (!env.count(key)) env_text.push_back(key + "=" + value);
  }
  // These pointers refer to the strings in argv_text and env_text, which must not change from here
  // until exec. Both lists end in a null pointer, as exec requires.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in_fd = open(in_name, O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The folder changes before exec, so a relative program path containing a slash is resolved
    // from dir.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The program is searched for in the PATH of the test process, not the one in envp.
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec failed. _exit skips exit handlers and does not flush the stdio
    // buffers copied from the parent, which would print their text twice.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(out_fd);
  close(err_fd);
  ProcessResult result;
  // A child ended by a signal has no exit code and gives -1, so it cannot pass for a status of 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = Slurp(out_name);
  result.err = Slurp(err_name);
  unlink(in_name);
  unlink(out_name);
  unlink(err_name);
  ReportSanitizerFindings("quelmar " + (args.empty() ? std::string() : args.front()), result.err);
  return result;
}

}  // namespace

std::map<std::string, std::string> SanitizerEnvironment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

// Stops at the first mark found, so one output adds at most one test failure even when it holds
// several reports.
void ReportSanitizerFindings(const std::string& what, const std::string& output) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error: ", "ERROR: ThreadSanitizer"}) {
    if (output.find(mark) == std::string::npos) continue;
    std::fprintf(stderr, "---- %s: sanitizer report ----\n%s\n---- end of report ----\n", what.c_str(),
                 output.c_str());
    ADD_FAILURE() << what << " reported a sanitizer finding (see above)";
    return;
  }
}

ProcessResult RunQuelmar(const std::string& dir, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  return Run(QUELMAR_BIN, dir, args, env, input);
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, ".", args, {}, "");
}

}  // namespace quelmar::testing
