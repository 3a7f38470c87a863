#include "internal/core/heap.h"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <string>
#endif

namespace quelmar {
namespace {

// Blocks from this size up are mapped on their own.
constexpr int kOwnPages = 256 * 1024;
// The heaps shared by every thread.
constexpr int kHeaps = 8;

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kNoThreadCache[] = "glibc.malloc.tcache_count=0";

}  // namespace

void ConfigureHeap() {
#if defined(__GLIBC__)
  // With glibc's sliding threshold a large block freed once makes every
  // later one of its size come from the heap, where it stays (measured: 9 MB
  // kept after five 4 MiB bodies, none with a fixed threshold).
  mallopt(M_MMAP_THRESHOLD, kOwnPages);
  // Few heaps instead of glibc's eight per core: each heap keeps pages that
  // small live blocks pin, which no trim gives back. Not fewer than eight:
  // without thread caches every allocation takes its heap's lock, and with
  // four the server's seventy threads spent a fifth of a busy shop's
  // processor time in malloc and on those locks (measured: 570 requests a
  // second under the mixed load with four heaps, 740 to 780 with eight, for
  // about the same memory after it).
  mallopt(M_ARENA_MAX, kHeaps);
#endif
}

void RestartWithoutThreadCaches(char** argv) {
#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const char* given = std::getenv(kTunables);
  std::string tunables = given ? given : "";
  if (tunables.find("glibc.malloc.tcache_count=") != std::string::npos) return;
  tunables = tunables.empty() ? kNoThreadCache : tunables + ":" + kNoThreadCache;
  if (setenv(kTunables, tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not run again: go on as this process, and leave the environment of
  // what it starts as it was.
  if (given) {
    setenv(kTunables, given, 1);
  } else {
    unsetenv(kTunables);
  }
#else
  (void)argv;
#endif
}

}  // namespace quelmar
