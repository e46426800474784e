// How many threads the library may start: never more than the processors
// this process may run on, whatever OMP_NUM_THREADS or a caller asks. Counts
// below the budget are honoured as they are.
//
// A stack job's budget is one for the whole job: its engine's stream and its
// stages work at the same time, so the budget is split between them
// (SplitJobThreads) rather than given whole to each.
#pragma once

// The processors this process may run on (its affinity mask, else the
// machine's count); at least 1.
int ProcessorsAvailable();

// requested, capped at ProcessorsAvailable(); at least 1.
int ThreadBudget(int requested);

// The calling thread's OpenMP thread count (OMP_NUM_THREADS or
// omp_set_num_threads), capped by ThreadBudget.
int OpenMpThreadBudget();

// A job's threads: the engine's stream team and the stages' team.
struct JobThreads {
  int engine = 1;
  int stages = 1;  // 0: no stages
};

// Splits a job's budget (capped by ThreadBudget) between the engine and the
// stages in proportion to what a layer costs each, in seconds of one thread
// (stage_cost 0: the job has no stages; the engine takes every thread).
// With stages, they get round(budget x stage_cost / (stage_cost +
// engine_cost)) threads, at least one and at most budget - 1, the engine the
// rest, so the two never hold more threads than the budget; with a budget
// of one, each has one thread and they take turns.
JobThreads SplitJobThreads(int budget, double stage_cost, double engine_cost);

// Sets the calling thread's OpenMP thread count while it lives, and puts
// the earlier count back: for setting up an engine whose stream takes its
// team from the thread that makes it.
class ScopedOpenMpThreads {
 public:
  explicit ScopedOpenMpThreads(int threads);
  ~ScopedOpenMpThreads();
  ScopedOpenMpThreads(const ScopedOpenMpThreads&) = delete;
  ScopedOpenMpThreads& operator=(const ScopedOpenMpThreads&) = delete;

 private:
  int before_;
};
