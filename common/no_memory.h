// The one firewall between std::bad_alloc and the callers of the library's
// stage and engine entry points: memory that cannot be had becomes a
// no-memory failure, never an exception out of the library.
//
// Work inside an OpenMP region cannot let an exception out of the region (the
// process would end): it allocates before the region, or catches inside it,
// notes the failure and throws std::bad_alloc after the region, for the
// firewall of its entry point to turn into a status.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "status.h"

// call() (returning a Status, or nothing), with std::bad_alloc thrown out of
// it turned into a failure of kind kNoMemory with code and the message
// "<what>: out of memory.\n" on standard error.
template <typename Call>
Status CatchNoMemory(int code, const char* what, Call&& call) {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<Call>(call)())>) {
      std::forward<Call>(call)();
      return Status();
    } else {
      return std::forward<Call>(call)();
    }
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, code, "%s: out of memory.\n", what);
  }
}
