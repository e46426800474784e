// The parts of the Python module, each registered by its own file, and what
// they share.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

namespace nb = nanobind;

class Scan;
// A scan folder opened (log, dark frame's header) as the programs open it;
// raises OSError with the programs' words when it cannot be.
Scan OpenScanFolder(const std::string& folder);

class ProjectionStage;
// Phase retrieval on a scan folder's projections (delta_beta above 0; energy
// in keV and distance in metres must be given, a scan folder has no place
// for them), or null for delta_beta 0; raises ValueError for values the
// stage refuses.
std::shared_ptr<ProjectionStage> ScanPhaseStage(double delta_beta, double energy_kev,
                                                double distance_m, double pixel_size_um);

void BindEngine(nb::module_& m);  // Reconstructor, the known names
void BindScan(nb::module_& m);    // ScanFolder: sinograms, centres, slices
void BindSlice(nb::module_& m);   // reading and writing slice files
void BindStack(nb::module_& m);   // ScanStack: a scan's layers through the stack job
void BindAngles(nb::module_& m);  // the centre search on any sinogram
void BindHalfTurns(nb::module_& m);  // offset-axis full turns: overlap and stitching
void BindStages(nb::module_& m);  // stripe (ring) and zinger removal
void BindFormats(nb::module_& m);  // NXtomo files and TIFF stacks as sinogram sources
void BindPhase(nb::module_& m);    // single-material phase retrieval of projections
void BindIterative(nb::module_& m);  // the projector pair and the iterative reconstructions

