// Interactive prompts on the operator's console.
//
// One small interface so that the commands never touch the terminal
// directly: the POSIX implementation switches the terminal to raw mode;
// a Windows build puts its console API behind the same calls. When input is
// not a terminal (a pipe, a test), lines are read as they come.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/status.h"

namespace quelmar::platform {

// The errors a prompt ends with when the operator gives up.
inline const ErrorKind kPromptInterrupted{"^C"};
inline const ErrorKind kPromptEndOfInput{"^D"};

class Console {
 public:
  virtual ~Console() = default;

  // Reads a secret; every typed character is echoed as "*".
  virtual Result<std::string> ReadPassword(std::string_view label) = 0;

  // Reads a value that starts as `current`: Enter keeps it, typing a
  // character replaces it whole, Backspace clears it, and moving the cursor
  // first lets the operator edit it in place.
  virtual Result<std::string> ReadLine(std::string_view label, std::string_view current) = 0;
};

// The console of this process (standard input and output).
std::unique_ptr<Console> NewProcessConsole();

// A console over the given streams; `is_terminal` selects raw-mode editing
// (the descriptor of `in` is switched to raw mode and back).
std::unique_ptr<Console> NewConsole(std::FILE* in, std::FILE* out, bool is_terminal);

// The line editor behind ReadLine, fed one key at a time; exposed for tests.
class LineEditor {
 public:
  explicit LineEditor(std::string_view initial) : text_(initial), cursor_(text_.size()) {}

  enum class Key { kChar, kBackspace, kLeft, kRight, kHome, kEnd, kDelete };
  void Press(Key key, std::string_view utf8_char = {});

  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }  // byte offset

 private:
  std::string text_;
  size_t cursor_;
  bool pristine_ = true;  // still showing the value it started with
};

}  // namespace quelmar::platform
