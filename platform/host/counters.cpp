// The host platform's counts of synchronous copies and device-wide waits.
#include "counters.h"

#include <atomic>

#include "stream.h"

namespace {

std::atomic<long long> copies{0};
std::atomic<long long> syncs{0};

}  // namespace

void hostCountCopy() { copies.fetch_add(1, std::memory_order_relaxed); }

void hostCountSync() { syncs.fetch_add(1, std::memory_order_relaxed); }

HostCounters hostCounters() {
  HostCounters c;
  c.copies = copies.load(std::memory_order_relaxed);
  c.syncs = syncs.load(std::memory_order_relaxed);
  return c;
}
