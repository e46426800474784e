/*
 * Caps thread counts at the processors this process may use, counting the affinity mask first and
 * the machine's count as the fallback, and keeps every budget at least one. SplitJobThreads
 * divides one capped budget between engine and stages by their costs. ScopedOpenMpThreads sets the
 * calling thread's OpenMP count for its lifetime and restores the earlier count when destroyed.
 */
#include "thread_budget.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

int ProcessorsAvailable() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // A failed affinity call or an empty mask falls through to hardware_concurrency, which may
  // itself report 0; hence the final 1.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

int ThreadBudget(int requested) { return std::max(1, std::min(requested, ProcessorsAvailable())); }

int OpenMpThreadBudget() { return ThreadBudget(omp_get_max_threads()); }

JobThreads SplitJobThreads(int budget, double stage_cost, double engine_cost) {
  const int threads = ThreadBudget(budget);
  JobThreads split;
  // Written as !(x > 0) so that zero, negative and NaN stage costs all mean no stages.
  if (!(stage_cost > 0.0)) {
    split.engine = threads;
    split.stages = 0;
    return split;
  }
  if (threads < 2) return split;  // one each, taking turns
  const double total = stage_cost + (engine_cost > 0.0 ? engine_cost : 0.0);
  // Example: 8 threads, stage_cost 3, engine_cost 1 gives share 6, so 6 stages and 2 engine. With
  // 4 threads, stage_cost 1 and engine_cost 100, share rounds to 0 and is raised to 1.
  const double share = static_cast<double>(threads) * stage_cost / total;
  split.stages = std::max(1, std::min(threads - 1, static_cast<int>(std::lround(share))));
  split.engine = threads - split.stages;
  return split;
}

// before_ is read before the new count is set; counts of 0 or less become 1.
ScopedOpenMpThreads::ScopedOpenMpThreads(int threads) : before_(omp_get_max_threads()) {
  omp_set_num_threads(std::max(1, threads));
}

ScopedOpenMpThreads::~ScopedOpenMpThreads() { omp_set_num_threads(before_); }
