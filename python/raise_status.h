// A failed library call as a Python exception: the messages the programs
// print for it become the exception's text.
#pragma once

#include <string>

#include "status.h"

// The Python exception a failure becomes.
enum class Raise { kValue, kOs, kRuntime, kMemory };

// The exception a library failure raises, by its kind (the package's one
// table): a bad argument ValueError, a bad input file or I/O OSError, no
// memory MemoryError, the rest RuntimeError; a failure without a kind
// raises otherwise.
Raise RaiseFor(const Status& status, Raise otherwise = Raise::kRuntime);

// The status's messages joined, without the final line end.
std::string StatusText(const Status& status);

// Throws the Python exception (nanobind's python_error) that the table gives
// for the status's kind, with the status's text: every library failure is
// raised through here. Only with the interpreter lock held.
[[noreturn]] void RaiseStatus(const Status& status);
// The same for a check of the binding's own (a wrong value of an argument).
[[noreturn]] void RaiseText(Raise kind, const std::string& text);
