// The scan calls of slicerec and centresweep, by the names the programs are
// described with, over a scan the program owns. Each returns what the scan
// library reports, with the lines the programs add to it; the program prints
// the messages (Report) and chooses its exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "center.h"
#include "hipic.h"
#include "projection_stage.h"
#include "scan.h"
#include "source.h"
#include "status.h"

// Reads "output.log" into scan: its summary line, or why it cannot be read
// (code 1: too many projections, 2: too many lines, 3: a bad line, -10: no
// log).
Status read_log(Scan* scan);

// Reads row r of frame (0: dark) into row, resized to the frame's width,
// and its header into header when given. The dark frame's header gives the
// scan its width the first time; a dark frame no longer as wide as then
// fails with kScanWidthMismatch.
Status read_hipic(Scan* scan, int frame, long r, std::vector<int16_t>* row, HipicHeader* header);

// read_log, and read_hipic of row layer of the dark frame into dark, as the
// programs start from them: a failure adds the programs' line ("canot read
// 'output.log' ! (code)", "something wrong in dark file (code)") on standard
// error.
Status LoadLog(Scan* scan);
Status LoadDarkRow(Scan* scan, long layer, std::vector<int16_t>* dark);

// Result code of a sinogram that cannot be allocated.
const int kScanCallsNoMemory = 2;

// Sizes sinogram for the scan's projections and width, zeroed; fails with
// "memory allocation error." on standard error when it cannot.
Status AllocateSinogram(const Scan& scan, LayerSinogram* sinogram);

// Builds the sinogram of layer into sinogram (AllocateSinogram) with its statistics from the dark row. The messages:
// a warning line per black frame on standard output, then either the frame's
// failure or the statistics line ("TA mean ...") on standard error.
Status build_sinogram(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                      LayerSinogram* sinogram);

// The same through phase retrieval (phase, made by ProgramPhaseStage): the
// projections' rows around layer filtered before the logarithm; a projection
// with samples at or below its dark (raised to a floor) is warned of as a
// black frame is.
Status build_phase_sinogram(const Scan& scan, long layer,
                            const std::shared_ptr<ProjectionStage>& phase,
                            LayerSinogram* sinogram);

// The centre of layer by method (CentreSearchSetting), in *centre; fails
// with the frame's messages when a frame cannot be read, with
// kScanWidthMismatch when one is not as wide as the dark frame.
Status calc_center(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                   CentreMethod method, float* centre);
