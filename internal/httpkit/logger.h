// The server's key=value log lines on standard error.
//
//     logger.Log({"method", "GET", "request url", "/product?x=1"});
// writes
//     ts=2024-05-01T13:04:05.123456789Z method=GET requesturl=/product?x=1
//
// `ts` opens every line: the time of the call in UTC, RFC 3339 with up to
// nine fraction digits (trailing zeros dropped). Keys and values alternate.
// A key loses every control character, blank, "=", double quote and
// replacement character. A value holding any of those is written in double
// quotes with escapes; the text "null" is quoted so that it does not read as
// an absent value; an empty value is written as nothing (`key=`). An error
// prints as its text. A key without a value gets "(MISSING)". A value longer
// than 1 KiB is cut there (never inside a UTF-8 character) and written as
// "<first bytes> [... N more bytes]", quoted.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"

namespace quelmar::httpkit {

// One key or value of a log line, taken by its type.
class LogValue {
 public:
  LogValue(std::string_view text) : text_(text) {}  // NOLINT: implicit on purpose
  LogValue(const char* text) : text_(text) {}       // NOLINT
  LogValue(const std::string& text) : text_(text) {}  // NOLINT
  LogValue(std::nullptr_t) : text_("null"), is_null_(true) {}  // NOLINT
  LogValue(bool value) : text_(value ? "true" : "false") {}  // NOLINT
  LogValue(const Status& error) : text_(error.message()) {}  // NOLINT
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  LogValue(T value) : text_(std::to_string(value)) {}  // NOLINT
  LogValue(double value);  // NOLINT

  const std::string& text() const { return text_; }
  bool is_null() const { return is_null_; }

 private:
  std::string text_;
  bool is_null_ = false;
};

// Where log lines go. Shared by every route and thread; Log() may be called
// concurrently.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(std::initializer_list<LogValue> keyvals) = 0;
};
using LoggerPtr = std::shared_ptr<Logger>;

// Builds one line (with its final line break) from a time stamp and pairs.
std::string FormatLogLine(const ZonedTime& ts, std::initializer_list<LogValue> keyvals);
std::string FormatLogLine(const ZonedTime& ts, const std::vector<LogValue>& keyvals);

// A key=value logger over any sink: each line goes to the sink in one call,
// one line at a time (guarded by the logger's own lock).
class KeyValueLogger final : public Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // `clock` may be null for the real time; when given it must outlive the logger.
  explicit KeyValueLogger(Sink sink, const Clock* clock = nullptr);
  void Log(std::initializer_list<LogValue> keyvals) override;

 private:
  Sink sink_;               // constant after construction
  const Clock* clock_;      // constant after construction; null: real time
  std::mutex mu_;           // serialises calls of sink_
};

// The server's logger: key=value lines on standard error, one write per line;
// all loggers made here share one lock, so their lines never interleave.
LoggerPtr ConsoleLogger();

}  // namespace quelmar::httpkit
