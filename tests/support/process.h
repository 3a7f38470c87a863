// Runs the built executable as an operator would: in a given working folder,
// with exactly the environment given, and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quelmar::testing {

struct ProcessResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs QUELMAR_BIN with `args` in `dir`. The environment holds only `env`
// (and PATH); standard input holds `input` (not a terminal).
ProcessResult RunQuelmar(const std::string& dir, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}, const std::string& input = "");

// Runs another program (looked up on PATH) with `args`, in the current
// folder, with only PATH in its environment.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// The sanitizer options of the test run (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS, TSAN_OPTIONS), for the processes a test starts.
std::map<std::string, std::string> SanitizerEnvironment();
// Writes what a sanitizer reported in `output` (a process's standard error)
// to the test's output and fails the test; nothing when it reported nothing.
void ReportSanitizerFindings(const std::string& what, const std::string& output);

}  // namespace quelmar::testing
