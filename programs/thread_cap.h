// The programs' thread count: OpenMP's (OMP_NUM_THREADS), capped at the
// processors this process may run on, as the library caps every count it
// uses. A program says so once when it caps the count.
#pragma once

// Caps OpenMP's thread count for the process at ThreadBudget's; when that
// lowers it and say is true, prints one line on standard error.
void CapThreads(bool say = true);
