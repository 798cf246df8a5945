#pragma once

namespace orvane::platform::memory {

// How many malloc arenas the launcher lets glibc make.
inline constexpr int kMallocArenas = 4;

// Caps glibc's malloc arenas at kMallocArenas, unless the environment already sets their number
// (MALLOC_ARENA_MAX, or glibc.malloc.arena_max in GLIBC_TUNABLES). By default glibc gives each
// new thread an arena of its own until there are eight per CPU; a program that starts and ends
// threads all the time (a reader and a writer for every channel connection, a thread for every
// request that waits with a deadline) then leaves what they freed spread over dozens of arenas,
// and its resident memory creeps up with every few thousand threads. Called before the first
// thread is started; false when the environment's choice is kept or glibc refused.
bool cap_malloc_arenas();

}  // namespace orvane::platform::memory
