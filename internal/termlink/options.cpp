/*
 * Turns a list of tagged choices into one settings struct: each constructor pairs a kind code with
 * a value type, and composeOption picks the variant alternative by that code, so the two sides
 * must change together.
 */
#include "internal/termlink/options.h"

namespace quelmar::termlink {
namespace {
enum Kind { kPort = 0, kPin = 1, kTimezone = 2, kUseTCP = 3 };
}  // namespace

Option WithPort(int port) { return Option(kPort, port); }
Option WithPin(int pin) { return Option(kPin, pin); }
Option WithTimezone(const Zone& zone) { return Option(kTimezone, zone.Name()); }
Option WithTCP(bool use_tcp) { return Option(kUseTCP, use_tcp); }

option composeOption(std::span<const Option> options) {
  option out;
  for (const Option& o : options) {
    switch (o.Type()) {
      // std::get throws on a mismatched alternative; Option's private constructor leaves the
      // pairing to the four functions above.
      case kPort:
        out.port = std::get<int>(o.Value());
        break;
      case kPin:
        out.pin = std::get<int>(o.Value());
        break;
      case kTimezone:
        out.timezone = LoadLocation(std::get<std::string>(o.Value()));
        break;
      case kUseTCP:
        out.useTCP = std::get<bool>(o.Value());
        if (out.useTCP) out.maxChunk = kMaxChunkTCP;
        break;
    }
  }
  return out;
}

Zone LoadLocation(std::string_view name) { return Zone::LoadLocation(name); }

}  // namespace quelmar::termlink
