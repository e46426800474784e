// Sinogram builder: one layer of a scan as M rows of N attenuation values,
// corrected with the dark row and with the open beam interpolated in time.
#pragma once

#include <cstdint>
#include <vector>

#include "row_blocks.h"
#include "scan.h"
#include "status.h"

// Result code of a frame that has no time in the log's time table.
const int kScanNoFrameTime = -17;

// Result code of open-beam frames that are not brighter than the dark over
// more than a tenth of the layer's row (one sample at least): a closed
// shutter would make the whole layer 0.
const int kScanDullOpenBeam = -18;

// Statistics of a sinogram's row totals, and its black frames.
struct SinogramStats {
  double last_total = 0.0;        // total of the last good row (the programs' TA)
  double total_sum = 0.0;         // sum of the good rows' totals (TA1)
  double total_square_sum = 0.0;  // sum of their squares (TA2)
  double total_mean = 0.0;        // total_sum / M (TAM)
  double total_spread = 0.0;      // sqrt(total_square_sum / M - total_mean^2) (TASD)
  // Frame numbers of the black frames (a sample not above its dark value),
  // in the order they were read; their rows are the mean good row.
  std::vector<int> black_frames;
};

struct Sinogram {
  int M = 0;              // rows: the scan's projections
  int N = 0;              // samples a row: the scan's width
  std::vector<double> values;  // M x N, row-major; row i was taken at angle offset + i pi / M
  SinogramStats stats;
};

// Builds the sinogram of layer into sinogram, with dark the layer's row of the
// dark frame (scan.width() samples). On a failure, stats.black_frames holds the black
// frames found before it and the status says what went wrong:
// - a frame that cannot be read: ReadHipic's code and messages, then "something
//   wrong -- return value is %d(II01)" (or "(II02)" for the later open-beam
//   frame of a pair) on standard output;
// - a frame (or dark) not as wide as the scan: kScanWidthMismatch;
// - a frame number outside the log's time table: kScanNoFrameTime.
Status BuildSinogram(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                     Sinogram* sinogram);

// The same after reading the layer's dark row; a dark row that cannot be read
// fails with the reader's status followed by "something wrong in dark file
// (%d)\n" on standard error.
Status BuildSinogram(const Scan& scan, long layer, Sinogram* sinogram);

// The same into rows the caller owns: values holds scan.projections() x
// scan.width() doubles. With blocks, the frame rows come from the caller's
// row blocks (each frame file opened once per blocks->rows() layers of a
// stack built in ascending order); the sinogram, its statistics and every
// failure are the same as when each row is read alone.
Status BuildSinogramRows(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                         double* values, SinogramStats* stats, RowBlocks* blocks = nullptr);
