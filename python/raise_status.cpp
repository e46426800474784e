#include "raise_status.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

std::string StatusText(const Status& status) {
  std::string text = status.Text();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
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

void RaiseStatus(Raise kind, const Status& status) { RaiseText(kind, StatusText(status)); }
