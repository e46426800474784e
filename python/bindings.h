// The parts of the Python module, each registered by its own file, and what
// they share.
#pragma once

#include <nanobind/nanobind.h>

#include <mutex>

namespace nb = nanobind;

void BindEngine(nb::module_& m);  // Reconstructor, the known names
void BindScan(nb::module_& m);    // ScanFolder: sinograms, centres, slices
void BindSlice(nb::module_& m);   // reading and writing slice files
void BindStack(nb::module_& m);   // ScanStack: a scan's layers through the stack job
void BindAngles(nb::module_& m);  // the centre search on any sinogram

// Held around every engine operation of the module. The platform's stream
// and FFT plans are shared by all engines of a process, so engines driven
// from several Python threads take turns; nothing that holds it waits for
// the interpreter, so it is taken only after the interpreter lock is let go.
std::mutex& EngineLock();
