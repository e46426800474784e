/*
 * Turns a failed library Status into a Python exception. RaiseFor looks up the exception class for
 * the failure's kind in one fixed table. StatusText takes the status's text and trims it.
 * RaiseText sets the Python error and throws nanobind's python_error, which nanobind passes on to
 * the caller.
 */
#include "raise_status.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

std::string StatusText(const Status& status) {
  std::string text = status.Text();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Raise RaiseFor(const Status& status, Raise otherwise) {
  static const struct {
    Failure kind;
    Raise raise;
  } kTable[] = {
      {Failure::kBadArgument, Raise::kValue},   {Failure::kBadInput, Raise::kOs},
      {Failure::kIo, Raise::kOs},               {Failure::kNoMemory, Raise::kMemory},
      {Failure::kDevice, Raise::kRuntime},      {Failure::kOutOfOrder, Raise::kRuntime},
      {Failure::kCancelled, Raise::kRuntime},   {Failure::kStopped, Raise::kRuntime},
  };
  for (const auto& entry : kTable)
    if (entry.kind == status.kind) return entry.raise;
  // A kind with no entry in the table, such as a status with no failure kind, gets the caller's
  // fallback.
  return otherwise;
}

void RaiseText(Raise kind, const std::string& text) {
  PyObject* type = PyExc_RuntimeError;
  switch (kind) {
    case Raise::kValue: type = PyExc_ValueError; break;
    case Raise::kOs: type = PyExc_OSError; break;
    case Raise::kRuntime: type = PyExc_RuntimeError; break;
    case Raise::kMemory: type = PyExc_MemoryError; break;
  }
  PyErr_SetString(type, text.c_str());
  throw nb::python_error();
}

void RaiseStatus(const Status& status) { RaiseText(RaiseFor(status), StatusText(status)); }
