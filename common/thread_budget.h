// How many threads the library may start: never more than the processors
// this process may run on, whatever OMP_NUM_THREADS or a caller asks. Counts
// below the budget are honoured as they are.
#pragma once

// The processors this process may run on (its affinity mask, else the
// machine's count); at least 1.
int ProcessorsAvailable();

// requested, capped at ProcessorsAvailable(); at least 1.
int ThreadBudget(int requested);

// The calling thread's OpenMP thread count (OMP_NUM_THREADS or
// omp_set_num_threads), capped by ThreadBudget.
int OpenMpThreadBudget();
