#include "thread_budget.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <thread>

int ProcessorsAvailable() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

int ThreadBudget(int requested) { return std::max(1, std::min(requested, ProcessorsAvailable())); }

int OpenMpThreadBudget() { return ThreadBudget(omp_get_max_threads()); }
