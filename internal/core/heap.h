// The process's heap policy, set once before any thread starts.
#pragma once

namespace quelmar {

// Blocks of a quarter MiB and more get pages of their own, given back when
// freed; every thread shares a few heaps (glibc arenas). Must run before
// the process starts a thread: glibc fixes its limit of heaps the first
// time a thread needs one, and ignores a later setting.
void ConfigureHeap();

// Runs the executable again, once, with glibc's per-thread caches of freed
// blocks turned off (they can only be turned off before the process starts,
// through GLIBC_TUNABLES): each of the server's threads would otherwise keep
// freed blocks of its own for good, and the pages they pin stay resident
// after a load. Returns (and the process goes on as it is) when the setting
// is there already, when the caller chose its own tcache setting, or when
// the executable cannot be run again; never returns otherwise.
void RestartWithoutThreadCaches(char** argv);

}  // namespace quelmar
