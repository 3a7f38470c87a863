/*
 * Prompts for one line of text, either byte by byte on a terminal or as a plain line from a pipe.
 * On a terminal, Edit puts the descriptor in raw mode, turns the bytes it reads into keys, feeds
 * them to a LineEditor and redraws the prompt. The LineEditor holds the text and a byte cursor
 * that moves by whole UTF-8 characters; the helpers at the top find those boundaries.
 */
#include "internal/platform/console.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace quelmar::platform {
namespace {

// Continuation bytes have the form 10xxxxxx, so stepping back over them lands on the lead byte: in
// "aé" (3 bytes), position 3 goes to 2, then to 1.
size_t PrevCharStart(const std::string& s, size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

size_t NextCharEnd(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

#ifndef _WIN32
// Raw mode for the life of one prompt.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    // Without saved settings there is nothing to restore, so active_ stays false and the
    // destructor leaves the terminal alone.
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // ICANON off delivers bytes without waiting for Enter, ECHO off leaves the drawing to Render,
    // and ISIG off makes Ctrl+C arrive as byte 3 instead of a signal.
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};
#endif

class StreamConsole final : public Console {
 public:
  StreamConsole(std::FILE* in, std::FILE* out, bool is_terminal) : in_(in), out_(out), terminal_(is_terminal) {}

  Result<std::string> ReadPassword(std::string_view label) override {
    return terminal_ ? Edit(label, "", true) : ReadPlainLine(label, "");
  }

  Result<std::string> ReadLine(std::string_view label, std::string_view current) override {
    return terminal_ ? Edit(label, current, false) : ReadPlainLine(label, current);
  }

 private:
  // Without a terminal: one line per prompt; an empty line keeps the value.
  Result<std::string> ReadPlainLine(std::string_view label, std::string_view current) {
    std::fprintf(out_, "%.*s: ", int(label.size()), label.data());
    std::fflush(out_);
    std::string line;
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') line += char(c);
    // Input that ends without a newline still counts as a line; only an end with nothing read is
    // an error.
    if (c == EOF && line.empty()) return Status::Of(kPromptEndOfInput);
    // Stripped before the test for an empty line, so a bare CRLF also keeps the current value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fputc('\n', out_);
    if (line.empty()) return std::string(current);
    return line;
  }

  void Render(std::string_view label, const LineEditor& ed, bool mask) {
    std::string shown = mask ? std::string(CharCount(ed.text()), '*') : ed.text();
    std::fprintf(out_, "\r\033[K%.*s: %s", int(label.size()), label.data(), shown.c_str());
    // Counted in characters, not bytes: with "éb" after the cursor, 3 bytes remain but the cursor
    // goes back 2. Zero is skipped because terminals read a count of 0 as 1.
    size_t after = CharCount(std::string_view(ed.text()).substr(ed.cursor()));
    if (after > 0) std::fprintf(out_, "\033[%zuD", after);
    std::fflush(out_);
  }

  Result<std::string> Edit(std::string_view label, std::string_view current, bool mask) {
#ifndef _WIN32
    RawMode raw(fileno(in_));
#endif
    LineEditor ed(current);
    Render(label, ed, mask);
    for (;;) {
      int c = std::fgetc(in_);
      if (c == EOF || c == 4) {
        std::fputc('\n', out_);
        return Status::Of(kPromptEndOfInput);
      }
      if (c == 3) {
        std::fputc('\n', out_);
        return Status::Of(kPromptInterrupted);
      }
      if (c == '\r' || c == '\n') {
        std::fputs("\r\n", out_);
        std::fflush(out_);
        return ed.text();
      }
      if (c == 127 || c == 8) {
        ed.Press(LineEditor::Key::kBackspace);
      } else if (c == 27) {  // escape sequences of the arrow keys
        // Arrow keys arrive as ESC [ or ESC O and a letter, Delete as ESC [ 3 ~.
        int b = std::fgetc(in_);
        int k = (b == '[' || b == 'O') ? std::fgetc(in_) : b;
        if (k == 'C') ed.Press(LineEditor::Key::kRight);
        if (k == 'D') ed.Press(LineEditor::Key::kLeft);
        if (k == 'H') ed.Press(LineEditor::Key::kHome);
        if (k == 'F') ed.Press(LineEditor::Key::kEnd);
        if (k == '3' && std::fgetc(in_) == '~') ed.Press(LineEditor::Key::kDelete);
      } else if (c >= 0x20) {
        std::string ch(1, char(c));
        // The lead byte tells how many bytes follow: 0xE2 masked with 0xF0 is 0xE0, so 2 more are
        // read and the editor gets the character whole.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        for (int i = 0; i < extra; ++i) {
          int n = std::fgetc(in_);
          if (n == EOF) break;
          ch += char(n);
        }
        if (mask) {
          // A secret is only appended to; the cursor stays at its end.
          ed.Press(LineEditor::Key::kEnd);
        }
        ed.Press(LineEditor::Key::kChar, ch);
      }
      Render(label, ed, mask);
    }
  }

  std::FILE* in_;
  std::FILE* out_;
  bool terminal_;
};

}  // namespace

void LineEditor::Press(Key key, std::string_view utf8_char) {
  switch (key) {
    case Key::kChar:
      if (pristine_) {
        text_.clear();
        cursor_ = 0;
      }
      text_.insert(cursor_, utf8_char);
      cursor_ += utf8_char.size();
      break;
    case Key::kBackspace:
      if (pristine_) {
        text_.clear();
        cursor_ = 0;
      } else if (cursor_ > 0) {
        size_t start = PrevCharStart(text_, cursor_);
        text_.erase(start, cursor_ - start);
        cursor_ = start;
      }
      break;
    case Key::kDelete:
      if (cursor_ < text_.size()) text_.erase(cursor_, NextCharEnd(text_, cursor_) - cursor_);
      break;
    case Key::kLeft:
      cursor_ = PrevCharStart(text_, cursor_);
      break;
    case Key::kRight:
      cursor_ = NextCharEnd(text_, cursor_);
      break;
    case Key::kHome:
      cursor_ = 0;
      break;
    case Key::kEnd:
      cursor_ = text_.size();
      break;
  }
  // Any key ends the pristine state, even one that changes nothing: from "80", typing 9 gives "9",
  // but Left and then 9 gives "890".
  pristine_ = false;
}

std::unique_ptr<Console> NewConsole(std::FILE* in, std::FILE* out, bool is_terminal) {
  return std::make_unique<StreamConsole>(in, out, is_terminal);
}

std::unique_ptr<Console> NewProcessConsole() {
#ifndef _WIN32
  bool tty = isatty(fileno(stdin)) != 0;
#else
  bool tty = false;
#endif
  return NewConsole(stdin, stdout, tty);
}

}  // namespace quelmar::platform
