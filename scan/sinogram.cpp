// Sinogram builder. For every pair of consecutive open-beam (I0) frames of
// the log, the dark-corrected open beam is fitted as a straight line in time,
// and every frame between the two is turned into one sinogram row:
// ln(I0(t) / (I - dark)), less the row's baseline. Black frames (a sample not
// above its dark value) are warned about and replaced by the mean good row.
#include "sinogram.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scanlog.h"

double* po;
double TA, TA1, TA2, TAM, TASD;
int16_t dark[kRowCapacity];
int16_t II01[kRowCapacity];
int16_t II02[kRowCapacity];
int16_t I[kRowCapacity];
double I0[kRowCapacity];

namespace {

double I0slope[kRowCapacity + 1];      // open beam against time, per sample
double I0intercept[kRowCapacity + 1];  // its value at time 0
HiPic_Header header;

const int kBaselineSamples = 10;  // samples taken from each end of a row

// Reads row layer of frame into row, which must come out width samples wide.
// A failure ends the process.
void ReadRow(int frame, int16_t* row, long layer, int width, const char* buffer_name) {
  const int rc = read_hipic(frame, row, &header, layer);
  if (rc != 0) {
    std::printf("something wrong -- return value is %d(%s)", rc, buffer_name);
    std::exit(-1);
  }
  if (N != width) {
    std::printf("something wrong -- frame %d is %d samples wide, not %d", frame, N, width);
    std::exit(-1);
  }
}

// Time of a frame from the log's time table; a frame number outside the
// table ends the process.
double FrameTime(int frame) {
  if (frame < 0 || frame >= kLogCapacity) {
    std::printf("something wrong -- no time for frame %d", frame);
    std::exit(-1);
  }
  return shottime[frame];
}

// Fits the dark-corrected open beam through (t1, II01) and (t2, II02). Two
// frames taken at the same time give their mean, constant in time.
void FitOpenBeam(double t1, double t2, int width) {
  if (t2 != t1) {
    for (int p = 0; p < width; ++p) {
      const double a = II02[p] - dark[p];
      const double b = II01[p] - dark[p];
      I0slope[p] = (a - b) / (t2 - t1);
      I0intercept[p] = (b * t2 - a * t1) / (t2 - t1);
    }
  } else {
    for (int p = 0; p < width; ++p) {
      I0slope[p] = 0.0;
      I0intercept[p] = 0.5 * ((II02[p] - dark[p]) + (II01[p] - dark[p]));
    }
  }
}

void WarnBlack(int frame, SinoStyle style) {
  if (style == kSliceStyle) {
    char name[32];
    frame_name(frame, name);
    std::printf("Warning \t");
    std::printf("  %s\t black\n", name);
  } else {
    std::printf("Warn ");
    std::printf("%d\t", frame);
  }
}

// Fills out with ln(I0(t) / (I - dark)) for the projection in I taken at
// time t; returns 1 when the frame is black (warned about once), else 0.
int CorrectRow(int frame, double t, int width, SinoStyle style, double* out) {
  int black = 0;
  for (int p = 0; p < width; ++p) {
    I0[p] = t * I0slope[p] + I0intercept[p];
    const int counts = I[p] - dark[p];
    if (counts <= 0 && black == 0) {
      WarnBlack(frame, style);
      black = 1;
    }
    out[p] = std::log(I0[p] / static_cast<double>(counts));
  }
  return black;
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

}  // namespace

void build_sinogram(long layer, SinoStyle style) {
  const int width = N;  // po holds M rows of the dark row's width
  const int rows = M;
  TA1 = 0.0;
  TA2 = 0.0;
  int ngood = 0;
  std::vector<double> colsum(static_cast<size_t>(width), 0.0);
  std::vector<int> black(static_cast<size_t>(rows), 0);

  int i = 0;
  for (int k = 0; k + 1 < NI0; ++k) {
    ReadRow(II0[k], II01, layer, width, "II01");
    ReadRow(II0[k + 1], II02, layer, width, "II02");
    const double t1 = FrameTime(II0[k]);
    const double t2 = FrameTime(II0[k + 1]);
    FitOpenBeam(t1, t2, width);

    // Only the first M frames between open-beam frames have a row.
    for (int j = II0[k] + 1; j < II0[k + 1] && i < rows; ++j, ++i) {
      ReadRow(j, I, layer, width, "II01");
      double* row = po + static_cast<size_t>(i) * width;
      black[i] = CorrectRow(j, FrameTime(j), width, style, row);
      if (black[i] == 1) {
        for (int p = 0; p < width; ++p) row[p] = 0.0;
        continue;
      }
      const double baseline = Baseline(row, width);
      TA = 0.0;
      for (int p = 0; p < width; ++p) {
        row[p] -= baseline;
        TA += row[p];
        colsum[p] += row[p];
      }
      ++ngood;
      TA1 += TA;
      TA2 += TA * TA;
    }
  }

  // Rows that no frame reached (a log whose frames between open-beam frames
  // are fewer than its projections) hold no attenuation.
  for (size_t e = static_cast<size_t>(i) * width; e < static_cast<size_t>(rows) * width; ++e)
    po[e] = 0.0;

  // Black rows become the mean good row; with no good row they stay 0.
  if (ngood > 0) {
    for (int r = 0; r < rows; ++r) {
      if (black[r] != 1) continue;
      double* row = po + static_cast<size_t>(r) * width;
      for (int p = 0; p < width; ++p) row[p] = colsum[p] / ngood;
    }
  }

  // Statistics over all M rows; a variance below 0 can only be rounding.
  if (rows > 0) {
    TAM = TA1 / rows;
    const double variance = TA2 / rows - TAM * TAM;
    TASD = variance < 0.0 ? 0.0 : std::sqrt(variance);
  } else {
    TAM = 0.0;
    TASD = 0.0;
  }

  if (style == kSliceStyle)
    std::fprintf(stderr, "TA mean %lf\tTASD %lf\tTASD/TA %lf\n", TAM, TASD, TASD / TAM);
}
