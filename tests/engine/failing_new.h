// Host allocations that fail on demand, for tests of the failure paths of
// work that runs off the test's own thread. Linking failing_new.cpp replaces
// the global operator new and delete of the whole test program.
#pragma once

enum class FailingNew {
  kNever,             // every allocation as usual
  kParallelRegions,   // operator new throws std::bad_alloc inside OpenMP parallel regions
  kOtherThreads,      // ... on every thread but the one that chose this mode
  kLargeBlocks,       // ... for blocks of a mebibyte and more, on every thread
};

// Chooses where operator new fails from now on.
void SetFailingNew(FailingNew mode);

// Chooses a mode for the lifetime of the object, then goes back to kNever.
struct ScopedFailingNew {
  explicit ScopedFailingNew(FailingNew mode) { SetFailingNew(mode); }
  ~ScopedFailingNew() { SetFailingNew(FailingNew::kNever); }
  ScopedFailingNew(const ScopedFailingNew&) = delete;
  ScopedFailingNew& operator=(const ScopedFailingNew&) = delete;
};
