/*
 * Sets OpenMP's thread count to ThreadBudget's whenever the two differ, and prints one notice
 * unless say is false.
 */
#include "thread_cap.h"

#include <omp.h>

#include <cstdio>

#include "thread_budget.h"

void CapThreads(bool say) {
  const int asked = omp_get_max_threads();
  const int budget = ThreadBudget(asked);
  if (budget == asked) return;
  omp_set_num_threads(budget);
  if (!say) return;
  // Standard output is flushed first, so the notice appears after anything already printed.
  std::fflush(stdout);
  std::fprintf(stderr, "OMP_NUM_THREADS asks for %d threads; %d processor%s available: using %d.\n",
               asked, budget, budget == 1 ? " is" : "s are", budget);
  std::fflush(stderr);
}
