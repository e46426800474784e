// Sinogram builder. For every pair of consecutive open-beam (I0) frames of
// the log, the dark-corrected open beam is fitted as a straight line in time,
// and every frame between the two is turned into one sinogram row:
// ln(I0(t) / (I - dark)), less the row's baseline. Black frames (a sample not
// above its dark value) are noted and replaced by the mean good row.
//
// Cost: one logarithm per sample of a good row dominates; the ratios and the
// open-beam line run on vectors, and the row's total is summed in the loop
// that takes the logarithms, in the same order as ever.
#include "sinogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

const int kBaselineSamples = 10;  // samples taken from each end of a row

// Rows of the frames being read and the open-beam line of the current pair.
struct Work {
  explicit Work(int width)
      : I0slope(static_cast<size_t>(width)), I0intercept(static_cast<size_t>(width)) {}
  std::vector<int16_t> II01, II02, I;  // rows read alone: earlier and later open beam, projection
  const int16_t* first = nullptr;      // the rows in use: earlier open beam,
  const int16_t* second = nullptr;     // later open beam,
  const int16_t* projection = nullptr; // projection
  std::vector<double> I0slope;         // open beam against time, per sample
  std::vector<double> I0intercept;     // its value at time 0
};

// Row layer of frame, read alone into buffer or taken from the caller's
// blocks; a failure says which row buffer it was for.
Status ReadRow(const Scan& scan, RowBlocks* blocks, int frame, long layer,
               std::vector<int16_t>* buffer, const int16_t** row, const char* buffer_name) {
  Status status;
  if (blocks != nullptr) {
    status = blocks->Row(scan, frame, layer, buffer, row);
  } else {
    status = scan.ReadRow(frame, layer, buffer);
    if (status.ok()) *row = buffer->data();
  }
  if (!status.ok() && status.code != kScanWidthMismatch)
    AddOut(&status, "something wrong -- return value is %d(%s)", status.code, buffer_name);
  return status;
}

// Time of a frame from the log's time table; a frame without a line of its
// own below the table's capacity has time 0.
Status FrameTime(const ScanLog& log, int frame, double* t) {
  if (frame < 0 || frame >= kLogCapacity)
    return FailOut(Failure::kBadInput, kScanNoFrameTime, "something wrong -- no time for frame %d",
                   frame);
  *t = static_cast<size_t>(frame) < log.shottime.size() ? log.shottime[frame] : 0.0f;
  return Status();
}

// Fits the dark-corrected open beam through (t1, II01) and (t2, II02). Two
// frames taken at the same time give their mean, constant in time.
void FitOpenBeam(double t1, double t2, const int16_t* dark, int width, Work* w) {
  const int16_t* II01 = w->first;
  const int16_t* II02 = w->second;
  double* slope = w->I0slope.data();
  double* intercept = w->I0intercept.data();
  if (t2 != t1) {
    for (int p = 0; p < width; ++p) {
      const double a = II02[p] - dark[p];
      const double b = II01[p] - dark[p];
      slope[p] = (a - b) / (t2 - t1);
      intercept[p] = (b * t2 - a * t1) / (t2 - t1);
    }
  } else {
    for (int p = 0; p < width; ++p) {
      slope[p] = 0.0;
      intercept[p] = 0.5 * ((II02[p] - dark[p]) + (II01[p] - dark[p]));
    }
  }
}

// Fails (kScanDullOpenBeam) when the open-beam rows of frames first and
// second are not above the dark at more than a tenth of the row's samples
// (one at least): a dead sample is a detector's lot, a closed shutter would
// leave nothing to reconstruct.
Status CheckOpenBeam(const Work& w, const int16_t* dark, int width, int first, int second,
                     long layer) {
  int dull = 0;
  for (int p = 0; p < width; ++p) dull += w.first[p] > dark[p] && w.second[p] > dark[p] ? 0 : 1;
  if (dull <= std::max(1, width / 10)) return Status();
  return FailOut(Failure::kBadInput, kScanDullOpenBeam,
                 "something wrong -- the open-beam frames %d and %d are not brighter than the "
                 "dark at %d of the %d samples of row %ld (a closed shutter?)\n",
                 first, second, dull, width, layer);
}

// Fills out with I0(t) / (I - dark) for the projection row I taken at time
// t, with no logarithm yet; returns true when the frame is black. The loop has
// no call in it, so the compiler runs it on vectors: each operation is
// rounded as it is one sample at a time.
bool Ratios(double t, const int16_t* dark, int width, const Work& w, double* out) {
  const int16_t* I = w.projection;
  const double* slope = w.I0slope.data();
  const double* intercept = w.I0intercept.data();
  int black = 0;
  for (int p = 0; p < width; ++p) {
    const double I0 = t * slope[p] + intercept[p];
    const int counts = I[p] - dark[p];
    black |= counts <= 0;
    out[p] = I0 / static_cast<double>(counts);
  }
  return black != 0;
}

// Mean of the first and last ten samples (of all samples, counted twice, in
// a row narrower than ten), added in the order out[0], out[N-1], out[1], ...
double Baseline(const double* row, int width) {
  const int n = width < kBaselineSamples ? width : kBaselineSamples;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    sum += row[k];
    sum += row[width - 1 - k];
  }
  return (sum / n) * 0.5;
}

// Turns the ratios of a good row into ln(ratio) less the row's baseline,
// adds every sample to colsum and returns the row's total. The samples of the
// baseline come first; the rest take their logarithm in the loop that sums
// them, so the row's total (added in ascending order) keeps pace with the
// logarithms instead of waiting for them.
double FinishRow(int width, double* row, double* colsum) {
  const int n = width < kBaselineSamples ? width : kBaselineSamples;
  const int head = n, tail = width - n > n ? width - n : n;  // [head, tail) has no logarithm yet
  for (int p = 0; p < head; ++p) row[p] = std::log(row[p]);
  for (int p = tail; p < width; ++p) row[p] = std::log(row[p]);
  const double baseline = Baseline(row, width);
  double TA = 0.0;
  for (int p = 0; p < head; ++p) {
    row[p] -= baseline;
    TA += row[p];
    colsum[p] += row[p];
  }
  for (int p = head; p < tail; ++p) {
    row[p] = std::log(row[p]) - baseline;
    TA += row[p];
    colsum[p] += row[p];
  }
  for (int p = tail; p < width; ++p) {
    row[p] -= baseline;
    TA += row[p];
    colsum[p] += row[p];
  }
  return TA;
}

}  // namespace

Status BuildSinogramRows(const Scan& scan, long layer, const std::vector<int16_t>& dark_row,
                         double* values, SinogramStats* stats, RowBlocks* blocks) {
  const ScanLog& log = scan.log();
  const int width = scan.width();
  const int rows = log.M;
  *stats = SinogramStats();
  if (static_cast<int>(dark_row.size()) != width)
    return FailOut(Failure::kBadInput, kScanWidthMismatch,
                   "something wrong -- frame %d is %d samples wide, not %d", 0,
                   static_cast<int>(dark_row.size()), width);
  const int16_t* dark = dark_row.data();

  Work w(width);
  int ngood = 0;
  std::vector<double> colsum(static_cast<size_t>(width), 0.0);
  std::vector<char> black(static_cast<size_t>(rows), 0);

  int i = 0;
  for (int k = 0; k + 1 < log.NI0; ++k) {
    const int first = log.II0[k], second = log.II0[k + 1];
    Status status = ReadRow(scan, blocks, first, layer, &w.II01, &w.first, "II01");
    if (status.ok()) status = ReadRow(scan, blocks, second, layer, &w.II02, &w.second, "II02");
    double t1 = 0.0, t2 = 0.0;
    if (status.ok()) status = FrameTime(log, first, &t1);
    if (status.ok()) status = FrameTime(log, second, &t2);
    if (!status.ok()) return status;
    status = CheckOpenBeam(w, dark, width, first, second, layer);
    if (!status.ok()) return status;
    FitOpenBeam(t1, t2, dark, width, &w);

    // Only the first M frames between open-beam frames have a row.
    for (int j = first + 1; j < second && i < rows; ++j, ++i) {
      double t = 0.0;
      status = ReadRow(scan, blocks, j, layer, &w.I, &w.projection, "II01");
      if (status.ok()) status = FrameTime(log, j, &t);
      if (!status.ok()) return status;
      double* row = values + static_cast<size_t>(i) * width;
      if (Ratios(t, dark, width, w, row)) {
        // A black row's logarithms would be thrown away: it is 0 until the
        // mean good row replaces it.
        black[i] = 1;
        stats->black_frames.push_back(j);
        for (int p = 0; p < width; ++p) row[p] = 0.0;
        continue;
      }
      const double TA = FinishRow(width, row, colsum.data());
      ++ngood;
      stats->last_total = TA;
      stats->total_sum += TA;
      stats->total_square_sum += TA * TA;
    }
  }

  // Rows that no frame reached (a log whose frames between open-beam frames
  // are fewer than its projections) hold no attenuation.
  for (size_t e = static_cast<size_t>(i) * width; e < static_cast<size_t>(rows) * width; ++e)
    values[e] = 0.0;

  // Black rows become the mean good row; with no good row they stay 0.
  if (ngood > 0) {
    for (int r = 0; r < rows; ++r) {
      if (black[r] != 1) continue;
      double* row = values + static_cast<size_t>(r) * width;
      for (int p = 0; p < width; ++p) row[p] = colsum[p] / ngood;
    }
  }

  // Statistics over all M rows; a variance below 0 can only be rounding.
  if (rows > 0) {
    stats->total_mean = stats->total_sum / rows;
    const double variance = stats->total_square_sum / rows - stats->total_mean * stats->total_mean;
    stats->total_spread = variance < 0.0 ? 0.0 : std::sqrt(variance);
  }
  return Status();
}

Status BuildSinogram(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                     Sinogram* sinogram) {
  sinogram->M = scan.projections();
  sinogram->N = scan.width();
  sinogram->values.resize(static_cast<size_t>(sinogram->M) * sinogram->N);
  return BuildSinogramRows(scan, layer, dark, sinogram->values.data(), &sinogram->stats);
}

Status BuildSinogram(const Scan& scan, long layer, Sinogram* sinogram) {
  std::vector<int16_t> dark;
  Status status = ReadLayerDark(scan, layer, &dark);
  if (!status.ok()) return status;
  return BuildSinogram(scan, layer, dark, sinogram);
}
