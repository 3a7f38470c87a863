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

}  // namespace quelmar::testing
