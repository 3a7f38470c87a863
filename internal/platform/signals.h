// Waiting for the operator's stop: interrupt (Ctrl+C) or terminate.
//
// The one place that knows how the operating system delivers them; a
// Windows build puts a console control handler behind the same interface.
#pragma once

#include <string>

namespace quelmar::platform {

class StopSignals {
 public:
  // Takes the signals away from the default handlers. Call before any thread
  // is started, so that every thread inherits the mask.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until a stop signal arrives; returns its name: "interrupt" or
  // "terminated".
  std::string Wait();
};

}  // namespace quelmar::platform
