// What a caller may choose for a clock client, and the defaults.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "internal/core/timefmt.h"

namespace quelmar::termlink {

inline constexpr int kDefaultPort = 4370;
// The largest block asked for in one bulk-read request.
inline constexpr int kMaxChunkUDP = 16384;  // 0x4000, also the default
inline constexpr int kMaxChunkTCP = 65472;  // 0xFFC0

// One choice, made with the With... constructors below. Type() is its kind
// code (0 port, 1 pin, 2 time zone, 3 TCP); Value() its value.
class Option {
 public:
  using ValueType = std::variant<int, bool, std::string>;
  int Type() const { return kind_; }
  const ValueType& Value() const { return value_; }

 private:
  Option(int kind, ValueType value) : kind_(kind), value_(std::move(value)) {}
  friend Option WithPort(int port);
  friend Option WithPin(int pin);
  friend Option WithTimezone(const Zone& zone);
  friend Option WithTCP(bool use_tcp);

  int kind_;
  ValueType value_;
};

// The clock's port (default 4370).
Option WithPort(int port);
// The clock's comm key as a number; 0 (the default) means none.
Option WithPin(int pin);
// The zone the clock's time stamps are read in (default: the machine's
// local zone). The option keeps the zone's name and looks it up again
// when applied, so a name the zone database lacks gives the local zone.
Option WithTimezone(const Zone& zone);
// TCP (true, the default) or UDP (false). True also raises the block size
// of bulk reads to 65472; false leaves it at 16384.
Option WithTCP(bool use_tcp);

// The options after applying a list.
struct option {
  int port = kDefaultPort;
  int pin = 0;
  Zone timezone = Zone::Local();
  bool useTCP = true;
  std::string deviceID;
  int maxChunk = kMaxChunkUDP;
};

// Starts from the defaults and applies `options` in order; a later option
// of the same kind wins.
option composeOption(std::span<const Option> options);

// The zone of that IANA name, or the machine's local zone (as the C library
// has it, honouring TZ) when the zone database lacks the name.
Zone LoadLocation(std::string_view name);

}  // namespace quelmar::termlink
