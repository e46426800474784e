/*
 * Replaces the program's global operator new and delete with malloc and free wrappers, and makes
 * new throw std::bad_alloc wherever the mode chosen by SetFailingNew says to. The mode is atomic;
 * the choosing thread's id is published along with it, so kOtherThreads can spare that thread.
 */
#include "failing_new.h"

#include <omp.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<FailingNew> mode{FailingNew::kNever};
// The release store in SetFailingNew and the acquire load in ShouldFail order this plain write
// before any read of it.
std::thread::id chooser;  // written before mode, read after it

bool ShouldFail(std::size_t size) {
  switch (mode.load(std::memory_order_acquire)) {
    case FailingNew::kNever: return false;
    case FailingNew::kParallelRegions: return omp_get_level() > 0;
    case FailingNew::kOtherThreads: return std::this_thread::get_id() != chooser;
    // 1 << 20 is 1048576 bytes, so a 1048575-byte request still succeeds.
    case FailingNew::kLargeBlocks: return size >= (std::size_t{1} << 20);
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (ShouldFail(size)) throw std::bad_alloc();
  // A zero-size request takes 1 byte, so it still gets a non-null block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void SetFailingNew(FailingNew m) {
  // Must come before the store: a thread that sees the new mode then sees this id.
  chooser = std::this_thread::get_id();
  mode.store(m, std::memory_order_release);
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
// Every block came from malloc, so each delete form just frees it.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
