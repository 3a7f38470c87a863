/*
 * Checks the text of log lines and the locking around them. FormatLogLine is called directly with
 * a fixed time and a list of alternating keys and values, and its whole output is compared, so
 * pair order, quoting and the closing newline all count. The last test goes through
 * KeyValueLogger, which takes the time from a clock and hands finished lines to a callback; a
 * fixed clock there leaves the thread and line numbers as the only difference between lines.
 */
#include "internal/httpkit/logger.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quelmar::httpkit {
namespace {

ZonedTime At(const char* rfc3339) {
  auto t = ParseRfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return *t;
}

TEST(ConsoleLoggerLine, TimeStampIsUtcWithTrimmedFraction) {
  // 13:04:05 at +05:00 is 08:04:05 UTC, and .120000000 loses its trailing zeros to become .12. A
  // whole second gets no fraction, while nine digits stay when the last is not zero.
  EXPECT_EQ(FormatLogLine(At("2024-05-01T13:04:05.120000000+05:00"), {"k", "v"}),
            "ts=2024-05-01T08:04:05.12Z k=v\n");
  EXPECT_EQ(FormatLogLine(At("2024-05-01T13:04:05Z"), {}), "ts=2024-05-01T13:04:05Z\n");
  EXPECT_EQ(FormatLogLine(At("2024-05-01T13:04:05.000000001Z"), {}), "ts=2024-05-01T13:04:05.000000001Z\n");
}

TEST(ConsoleLoggerLine, KeysAndValues) {
  struct Case {
    std::vector<LogValue> keyvals;
    const char* line;  // after "ts=... "
  };
  // Keys lose blanks, quotes, equals signs and U+FFFD, and a key with nothing left drops its pair.
  // A backslash alone does not cause quoting, but it is doubled once something else does. The text
  // null is quoted to tell it from nullptr.
  const Case cases[] = {
      {{"method", "GET", "request url", "/product?page[number]=2&x=a%20b"},
       "method=GET requesturl=\"/product?page[number]=2&x=a%20b\""},
      {{"method", "PUT", "request url", "/product/12"}, "method=PUT requesturl=/product/12"},
      {{"key\twith=\"odd\" chars\xef\xbf\xbd", 1}, "keywithoddchars=1"},
      {{"message", "starting web server", "address:", ":8080"},
       "message=\"starting web server\" address:=:8080"},
      {{"err", "a=b"}, "err=\"a=b\""},
      {{"err", "say \"hi\"\\"}, "err=\"say \\\"hi\\\"\\\\\""},
      {{"err", "line\nbreak\ttab\rcr\x01"}, "err=\"line\\nbreak\\ttab\\rcr\\u0001\""},
      {{"err", "bad \xff byte"}, "err=\"bad \\ufffd byte\""},
      {{"err", "back\\slash"}, "err=back\\slash"},
      {{"name", "K\u00e9vin"}, "name=K\u00e9vin"},
      {{"empty", ""}, "empty="},
      {{"text", "null", "nothing", nullptr}, "text=\"null\" nothing=null"},
      {{"n", int64_t{-42}, "ok", true, "x", 1.5, "big", 1e21}, "n=-42 ok=true x=1.5 big=1e+21"},
      {{"err", Status::Client(401, "invalid token")}, "err=\"invalid token status code: 401\""},
      {{"err", Status::ClientList(400, {"a, b", "c"})}, "err=\"[a, b c] status code: 400\""},
      {{"err", Status::Server("db down")}, "err=\"db down\""},
      {{"lonely"}, "lonely=(MISSING)"},
      {{" ", "dropped", "kept", "v"}, "kept=v"},
  };
  ZonedTime ts = At("2024-05-01T00:00:00Z");
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogLine(ts, c.keyvals), std::string("ts=2024-05-01T00:00:00Z ") + c.line + "\n");
  }
}

TEST(ConsoleLoggerLine, LongValuesAreCutAtOneKiB) {
  const std::string kib(1024, 'a');
  const std::string e_acute = "\u00e9";  // two bytes
  struct Case {
    std::string value;
    std::string written;
  };
  // The cut and the count both use raw bytes, before escaping: 10 << 20 is 10485760, less 1024
  // leaves 10484736. With 1023 letters before the two-byte character, 1023 of 1026 bytes stay and
  // 3 are reported.
  const Case cases[] = {
      {kib, kib},
      {kib + "b", "\"" + kib + " [... 1 more bytes]\""},
      {std::string(10 << 20, 'x'), "\"" + std::string(1024, 'x') + " [... 10484736 more bytes]\""},
      // A character across the cut is left out whole.
      {std::string(1023, 'a') + e_acute + "z", "\"" + std::string(1023, 'a') + " [... 3 more bytes]\""},
      {std::string(1022, 'a') + e_acute + "z", "\"" + std::string(1022, 'a') + e_acute + " [... 1 more bytes]\""},
      // What is kept is still escaped.
      {"a\"b" + kib, "\"a\\\"b" + std::string(1021, 'a') + " [... 3 more bytes]\""},
  };
  ZonedTime ts = At("2024-05-01T00:00:00Z");
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogLine(ts, {"username", c.value}), "ts=2024-05-01T00:00:00Z username=" + c.written + "\n")
        << c.value.size();
  }
}

TEST(ConsoleLogger, LinesFromManyThreadsDoNotInterleave) {
  std::vector<std::string> calls;  // guarded by the logger's own lock
  FixedClock clock(At("2024-05-01T00:00:00Z"));
  KeyValueLogger logger([&calls](std::string_view line) { calls.emplace_back(line); }, &clock);

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string long_text(500, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger.Log({"thread", t, "line", i, "text", long_text});
    });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(calls.size(), size_t{kThreads * kLines});
  // Every thread and line number pair is different, so the set matches the 8 * 200 = 1600 calls
  // only if no line was repeated.
  std::set<std::string> distinct;
  for (const auto& line : calls) {
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    ASSERT_EQ(line.rfind("ts=2024-05-01T00:00:00Z thread=", 0), 0u) << line;
    distinct.insert(line);
  }
  EXPECT_EQ(distinct.size(), calls.size());
}

}  // namespace
}  // namespace quelmar::httpkit
