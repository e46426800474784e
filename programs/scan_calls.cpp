// The programs' scan calls over one process-wide scan of the working
// directory: the library's results become the programs' prints, globals and
// exit statuses.
#include "scan_calls.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "center.h"
#include "report.h"
#include "scan.h"
#include "settings.h"
#include "sinogram.h"

int16_t N;
int16_t M;
double* po;
double TAM, TASD;
int16_t dark[kRowCapacity];
int64_t s_layer;


namespace {

Scan scan;  // the working directory's

// The dark row as the library takes it: the scan's width of the global row.
std::vector<int16_t> DarkRow() {
  const int width = scan.width() < kRowCapacity ? scan.width() : kRowCapacity;
  return std::vector<int16_t>(dark, dark + width);
}

}  // namespace

int read_hipic(int frame, int16_t* row, HiPic_Header* header, long r) {
  // The dark frame's header gives the scan its width, once.
  if (frame == 0 && scan.width() == 0) {
    const Status status = scan.ReadDarkHeader();
    if (!status.ok()) {
      Report(status);
      return status.code;
    }
  }
  // The dark row is held to the scan's width like every frame of a sinogram.
  std::vector<int16_t> samples;
  const Status status = frame == 0 ? scan.ReadRow(0, r, &samples, header)
                                   : ReadHipic(scan.FramePath(frame), r, &samples, header);
  header->comment = nullptr;  // the comment lives only during the call
  Report(status);
  if (!status.ok()) return status.code;
  std::memcpy(row, samples.data(), samples.size() * sizeof(int16_t));
  N = static_cast<int16_t>(samples.size());
  return 0;
}

int read_log() {
  const Status status = scan.ReadLog();
  Report(status);
  if (status.code == kLogCannotOpen) return status.code;
  M = static_cast<int16_t>(scan.log().M);
  return status.code;
}

int LoadLog() {
  const int r = read_log();
  if (r == 0) return 0;
  std::fprintf(stderr, "canot read 'output.log' ! (%d)\n", r);
  return 1;
}

int LoadDarkRow(long layer, HiPic_Header* header) {
  const int r = read_hipic(0, dark, header, layer);
  if (r == 0) return 0;
  std::fprintf(stderr, "something wrong in dark file (%d)\n", r);
  return 1;
}

void build_sinogram(long layer) {
  SinogramStats stats;
  const Status status = BuildSinogramRows(scan, layer, DarkRow(), po, &stats);
  for (int frame : stats.black_frames) {
    std::printf("Warning \t");
    std::printf("  %s\t black\n", scan.FrameName(frame).c_str());
  }
  if (!status.ok()) {
    Report(status);
    std::fflush(stdout);
    std::exit(-1);
  }
  TAM = stats.total_mean;
  TASD = stats.total_spread;
  std::fprintf(stderr, "TA mean %lf\tTASD %lf\tTASD/TA %lf\n", TAM, TASD, TASD / TAM);
}

float calc_center() {
  // CBP_CENTRE: unset or empty keeps the half-sample grid, "refine" refines.
  CentreMethod method = CentreMethod::kHalfSample;
  if (!CentreSearchSetting(&method)) return -1.0f;
  float centre = -1.0f;
  const Status status = FindCentre(scan, static_cast<long>(s_layer), DarkRow(), &centre, method);
  Report(status);
  if (status.code == kScanWidthMismatch) {
    std::fflush(stdout);
    std::exit(-1);
  }
  return status.ok() ? centre : -1.0f;
}
