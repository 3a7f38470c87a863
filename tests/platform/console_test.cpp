/*
 * Checks prompt editing at two levels: key presses fed straight to a LineEditor, and bytes from a
 * temporary file read through a console. The last argument of NewConsole selects plain lines
 * (false) or single keys with echo (true). Reads on one console consume the same input in turn, so
 * the calls must follow the order of the scripted bytes.
 */
#include "internal/platform/console.h"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace quelmar::platform {
namespace {

using Key = LineEditor::Key;

struct Step {
  Key key;
  // The typed character, as UTF-8, for kChar; the other keys pass an empty string.
  const char* ch;
};

struct EditCase {
  const char* name;
  const char* initial;
  std::vector<Step> keys;
  const char* want;
};

TEST(LineEditor, PromptEditingRules) {
  // The first key decides what happens to the initial value: a character replaces it, a backspace
  // clears it, and a cursor move keeps it for editing. With "Shop", Left then x gives "Shoxp", and
  // End then ! gives "Shoxp!".
  const EditCase cases[] = {
      {"enter keeps the value", "My Shop", {}, "My Shop"},
      {"typing replaces it whole", "My Shop", {{Key::kChar, "X"}, {Key::kChar, "y"}}, "Xy"},
      {"backspace clears it", "Shop Address", {{Key::kBackspace, ""}}, ""},
      {"moving the cursor first edits in place", "Shop",
       {{Key::kLeft, ""}, {Key::kChar, "x"}, {Key::kEnd, ""}, {Key::kChar, "!"}}, "Shoxp!"},
      {"right then backspace deletes the last", "1500", {{Key::kRight, ""}, {Key::kBackspace, ""}}, "150"},
      {"multi-byte characters move as one", "café", {{Key::kLeft, ""}, {Key::kBackspace, ""}}, "caé"},
  };
  for (const auto& c : cases) {
    LineEditor ed(c.initial);
    for (const auto& s : c.keys) ed.Press(s.key, s.ch);
    EXPECT_EQ(ed.text(), c.want) << c.name;
  }
}

// The caller closes the file, which also deletes it.
std::FILE* Input(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  // A stream must be repositioned between writing and reading, and the reader has to start at the
  // first byte.
  std::rewind(f);
  return f;
}

TEST(Console, LinesWithoutATerminal) {
  std::FILE* in = Input("secret\n\nnew value\n");
  std::FILE* out = std::tmpfile();
  auto console = NewConsole(in, out, false);
  EXPECT_EQ(*console->ReadPassword("Password"), "secret");
  EXPECT_EQ(*console->ReadLine("Address", "kept"), "kept");
  EXPECT_EQ(*console->ReadLine("Phone 1", "old"), "new value");
  // The three lines are used up, so this read fails instead of falling back to its default "x".
  auto eof = console->ReadLine("Phone 2", "x");
  ASSERT_FALSE(eof.ok());
  EXPECT_TRUE(eof.status().Is(kPromptEndOfInput));
  std::fclose(in);
  std::fclose(out);
}

TEST(Console, RawKeysEchoStarsAndStopOnInterrupt) {
  // The literal is split after \x7f because the c would otherwise be read as another hex digit.
  // Two left arrows move from the end of "Rs" to its front, so Z gives "ZRs"; \x03 is Ctrl-C.
  std::FILE* in = Input("ab\x7f" "c\r" "\x1b[D\x1b[DZ\r" "\x03");
  std::FILE* out = std::tmpfile();
  auto console = NewConsole(in, out, true);
  EXPECT_EQ(*console->ReadPassword("Password"), "ac");
  EXPECT_EQ(*console->ReadLine("Currency", "Rs"), "ZRs");
  auto stop = console->ReadLine("Logo", "");
  ASSERT_FALSE(stop.ok());
  EXPECT_TRUE(stop.status().Is(kPromptInterrupted));
  std::rewind(out);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::string shown(buf, n);
  EXPECT_EQ(shown.find("ab"), std::string::npos) << "a secret must not be echoed";
  // The stars for a and b stand together because the delete arrives after both.
  EXPECT_NE(shown.find("Password: **"), std::string::npos);
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
}  // namespace quelmar::platform
