/*
 * Blocks SIGINT and SIGTERM in the constructing thread, so that Wait can collect them with
 * sigwait().
 */
#include "internal/platform/signals.h"

#include <csignal>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace quelmar::platform {

#ifndef _WIN32

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

StopSignals::StopSignals() {
  sigset_t set = StopSet();
  // A blocked signal stays pending, so one that arrives before Wait is called is not lost.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string StopSignals::Wait() {
  sigset_t set = StopSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == SIGINT ? "interrupt" : "terminated";
}

#endif

}  // namespace quelmar::platform
