/*
 * Runs a Status-returning task on a std::async thread while the interpreter's thread polls for
 * signals with its lock let go. The cancel flag is the only way to reach the running task, so
 * stopping depends on the task reading that flag.
 */
#include "interruptible.h"

#include <chrono>
#include <future>
#include <system_error>

#include "bindings.h"

namespace {

// How often the interpreter's thread looks for signals while the work runs.
const std::chrono::milliseconds kSignalPoll(50);

}  // namespace

Status Interruptible(std::atomic<bool>* cancel, const std::function<Status()>& work) {
  std::future<Status> done;
  {
    nb::gil_scoped_release release;
    try {
      done = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      return work();
    }
  }
  for (;;) {
    {
      nb::gil_scoped_release release;
      if (done.wait_for(kSignalPoll) == std::future_status::ready) return done.get();
    }
    if (PyErr_CheckSignals() != 0) {
      cancel->store(true);
      {
        nb::gil_scoped_release release;
        // The wait lets the lock go because the task may take it back; the progress callback in
        // iterative_binding.cpp acquires it, so waiting with it held would deadlock.
        done.wait();
      }
      throw nb::python_error();
    }
  }
}
