// The parts of the Python module, each registered by its own file, and what
// they share.
#pragma once

#include <nanobind/nanobind.h>

namespace nb = nanobind;

void BindEngine(nb::module_& m);  // Reconstructor, the known names
void BindScan(nb::module_& m);    // ScanFolder: sinograms, centres, slices
void BindSlice(nb::module_& m);   // reading and writing slice files

