// Long library calls from Python that Ctrl-C can stop: the work runs on a
// thread of its own while the interpreter's thread, its lock let go, looks
// for signals.
#pragma once

#include <atomic>
#include <functional>

#include "status.h"

// Runs work on a thread of its own while the interpreter's thread checks for
// signals every 50 ms. When a signal handler raises (Ctrl-C:
// KeyboardInterrupt), sets *cancel, waits for the work to stop and raises
// that exception. Where no thread can be started, runs the work here,
// uninterruptibly. Call with the interpreter lock held.
Status Interruptible(std::atomic<bool>* cancel, const std::function<Status()>& work);
