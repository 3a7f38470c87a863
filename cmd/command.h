// A command of the command line, described as plain data.
//
// Commands say what they accept and what they do; the shell (cmd/app.cpp)
// alone turns the description into the command-line parser's objects, so the
// parser's heavy header is compiled once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::cmd {

// A flag: a switch (--debug) or one that takes a text (--name VALUE).
struct Flag {
  std::string name{};      // long form, written --name
  std::string short_name{};  // one letter, written -n; empty for none
  std::string help{};
  bool takes_text = false;
  bool required = false;
};

// What a command's action receives from the command line.
struct Invocation {
  std::map<std::string, bool, std::less<>> switches;
  std::map<std::string, std::string, std::less<>> texts;
  std::vector<std::string> args;

  // Whether the switch was given.
  bool Switch(std::string_view name) const {
    auto it = switches.find(name);
    return it != switches.end() && it->second;
  }
  // The text of a flag; empty when it was not given.
  const std::string& Text(std::string_view name) const {
    static const std::string kEmpty;
    auto it = texts.find(name);
    return it == texts.end() ? kEmpty : it->second;
  }
};

// No positional argument accepted.
inline constexpr int kNoArgs = -1;

struct Command {
  std::string name{};
  std::string short_help{};
  // Shown at the top of the command's own help in place of the short one;
  // empty for none.
  std::string long_help{};
  // What follows the command's path on its usage line ("[version]"); empty
  // for the parser's own.
  std::string usage{};
  std::vector<Flag> flags{};
  // Most positional arguments accepted, or kNoArgs. More give
  // "accepts at most %d arg(s), received %d".
  int max_args = kNoArgs;
  // The action; a command without one prints its help. An error is reported
  // by the shell, which ends the process with status 1.
  std::function<Status(const Invocation&)> run{};
  std::vector<Command> sub_commands{};
};

}  // namespace quelmar::cmd
