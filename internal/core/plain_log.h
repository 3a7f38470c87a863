// The plain console log of the background parts (worker pool, job
// scheduler, server life cycle): one line per call on standard error,
// opening with the local date and time, "2024/05/01 13:04:05 message".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quelmar {

// The local date and time as log lines open with: "2024/05/01 13:04:05".
std::string LocalLogStamp();

// Writes one line; safe to call from any thread (one write per line).
void PlainLog(std::string_view message);

template <typename... Args>
void PlainLogf(fmt::format_string<Args...> format, Args&&... args) {
  PlainLog(fmt::format(format, std::forward<Args>(args)...));
}

// A duration in its short form: "0s", "1s", "1m30s", "2h0m0s", "250ms",
// "1.5s", "10µs".
std::string FormatShortDuration(std::chrono::nanoseconds d);

}  // namespace quelmar
