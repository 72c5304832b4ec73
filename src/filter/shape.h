// The shape of the line loop's work: how it is shared out among threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

// How the work of FilterLines is shared out among threads, in chunks of what size. Every
// shape gives the same bytes; which kernels the engine runs is its EngineVariant.
struct FilterShape {
  std::size_t threads = 0;     // threads that transform: 0, one per usable core; 1, the calling thread alone
  std::size_t chunkBytes = 0;  // bytes read for a chunk (0: chosen from the threads, so that memory stays small)
  // The cores the run may keep busy (0: those it may use). Threads that would keep every
  // one of them busy include the calling thread, which then transforms beside its reading
  // and writing; fewer leave it a core of its own for them.
  std::size_t cores = 0;
  // Called on the calling thread after each chunk read, with the input's bytes read so
  // far, and again while the last chunks are written, so that a progress row is kept
  // fresh; may be empty.
  std::function<void(std::uint64_t bytesRead)> progress;
};
