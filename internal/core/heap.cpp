#include "internal/core/heap.h"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quelmar {
namespace {

// Blocks from this size up are mapped on their own.
constexpr int kOwnPages = 256 * 1024;
// The heaps shared by every thread.
constexpr int kHeaps = 4;

}  // namespace

void ConfigureHeap() {
#if defined(__GLIBC__)
  // With glibc's sliding threshold a large block freed once makes every
  // later one of its size come from the heap, where it stays (measured: 9 MB
  // kept after five 4 MiB bodies, none with a fixed threshold).
  mallopt(M_MMAP_THRESHOLD, kOwnPages);
  // Few heaps instead of glibc's eight per core: each heap keeps pages that
  // small live blocks pin, which no trim gives back.
  mallopt(M_ARENA_MAX, kHeaps);
#endif
}

}  // namespace quelmar
