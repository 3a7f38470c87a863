// The process's heap policy, set once before any thread starts.
#pragma once

namespace quelmar {

// Blocks of a quarter MiB and more get pages of their own, given back when
// freed; every thread shares a few heaps (glibc arenas). Must run before
// the process starts a thread: glibc fixes its limit of heaps the first
// time a thread needs one, and ignores a later setting.
void ConfigureHeap();

}  // namespace quelmar
