// slicerec: reconstructs one slice straight from a scan's detector frames.
//
//   slicerec layer [centre [pixel-size [offset-angle]]]
//
// Reads "output.log", the dark frame and one row of every frame, builds the
// layer's sinogram, finds the rotation centre when none is given, and stores
// the slice as the 16-bit TIFF "rec<layer>.tif". Prints the centre it used on
// a line of its own ("centre:\t<samples>"). CBP_FILTER names the convolution
// filter; CBP_CENTRE=refine places a searched centre between the half-sample
// grid's points; CBP_ZINGERS and CBP_RINGS filter the sinogram
// (stage_calls.h).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "engine_calls.h"
#include "failure_status.h"
#include "help.h"
#include "image_calls.h"
#include "numbers.h"
#include "report.h"
#include "scan_calls.h"
#include "settings.h"
#include "signals.h"
#include "sinogram_load.h"
#include "slice_image.h"
#include "slice_store.h"
#include "stage_calls.h"
#include "thread_cap.h"

namespace {

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

// Prints what a call reported; true when it went well.
bool Said(const Status& status) {
  Report(status);
  return status.ok();
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  if (HelpAsked(argc, argv))
    return PrintHelp(
        "usage : slicerec layer (center) (pixel size) (offsetangle)\n"
    "Reconstructs one detector row (layer) of the scan in the current folder\n"
    "(output.log, dark.img, q*.img) into rec<layer>.tif. center: the rotation centre\n"
    "in samples, searched when not given; pixel size: micrometres (default 1.0);\n"
    "offsetangle: degrees (default 0).\n");
  GuardOutputs(".", {"rec*.tif"});
  if (CheckSettings() != 0) return 1;
  CapThreads();
  int32_t layer = 0;
  const bool layer_in_range = argc < 2 || IntArgument(argv[1], &layer);
  if (!layer_in_range) std::fprintf(stderr, "layer '%s' is out of range\n", argv[1]);
  if (argc < 2 || argc > 5 || !layer_in_range) {
    std::fprintf(stderr, "parameter was wrong!!!\n");
    std::fprintf(stderr, "usage : %s layer (center) (pixel size) (offsetangle)\n", argv[0]);
    std::fprintf(stderr, "default pixel size 1.0um\n");
    return 1;
  }
  float centre = argc > 2 ? static_cast<float>(DecimalArgument(argv[2])) : 0.0f;
  const float pixel_size = argc > 3 ? static_cast<float>(DecimalArgument(argv[3])) : 1.0f;
  const double offset_degrees = argc > 4 ? DecimalArgument(argv[4]) : 0.0;
  const double offset = Radians(offset_degrees);
  // Numbers that cannot make a meaningful slice are refused before any work.
  if (argc > 2 && !CentreUsable(centre)) {
    RefuseArgument("centre", argv[2], kCentreNeed);
    return 1;
  }
  if (!PixelSizeUsable(pixel_size)) {
    RefuseArgument("pixel size", argv[3], kPixelSizeNeed);
    return 1;
  }
  if (!OffsetUsable(offset_degrees)) {
    RefuseArgument("offset angle", argv[4], kOffsetNeed);
    return 1;
  }

  std::vector<std::unique_ptr<SinogramStage>> stages;
  if (!Said(MakeProgramStages(&stages))) return 1;
  std::shared_ptr<ProjectionStage> phase;
  if (!Said(ProgramPhaseStage(pixel_size, &phase))) return 1;

  Scan scan;
  std::vector<int16_t> dark;
  if (!Said(LoadLog(&scan)) || !Said(LoadDarkRow(&scan, layer, &dark))) return 1;
  const int M = scan.projections();
  const int N = scan.width();

  LayerSinogram sinogram;
  if (!Said(AllocateSinogram(scan, &sinogram))) return 1;
  const double sino_start = Seconds();
  // A frame that fails while the sinogram is built ends the run with 255.
  const Status built = phase ? build_phase_sinogram(scan, layer, phase, &sinogram)
                             : build_sinogram(scan, layer, dark, &sinogram);
  if (!Said(built)) return ScanProgramStatus(built, FailurePlace::kFrameRead);
  if (!Said(ApplyStages(stages, &sinogram))) return 1;
  const double sino_time = Seconds() - sino_start;

  if (argc == 2) {
    CentreMethod method = CentreMethod::kHalfSample;
    if (!CentreSearchSetting(&method)) return 1;
    const Status searched = calc_center(scan, layer, dark, method, &centre);
    if (!Said(searched)) return searched.code == kScanWidthMismatch ? 255 : 1;
  }

  Engine engine;
  double** p = nullptr;
  if (!Said(InitCBP(&engine, N, M, &p))) return 1;
  LoadSinogram(p, sinogram.values.data(), M, N);

  const double recon_start = Seconds();
  double** f = nullptr;
  if (!Said(CBP(&engine, 1.0, centre, offset, &f))) return 1;
  SliceStore store;
  SliceExtremes extremes;
  if (!Said(store.Scale(f, N, pixel_size, &extremes))) return 1;
  const double recon_time = Seconds() - recon_start;

  std::printf("MAX and min %f and %f\n", static_cast<float>(extremes.maximum),
              static_cast<float>(extremes.minimum));
  std::printf("Image size:\t%d x %d\n", N, N);
  std::printf("pixel size:\t%lf um\n", static_cast<double>(pixel_size));

  const SliceRecord record{M,
                           pixel_size,
                           centre,
                           sinogram.total_mean,
                           sinogram.total_spread,
                           DefaultFilter() ? "" : CBPFilter(),
                           PhaseRecord(phase, StageRecords(stages, "\t"))};
  const std::string name = SliceFileName(layer);
  if (!Said(StoreTiffFile(&store, name, record, extremes))) return 1;

  std::printf("Stored to:\t%s\n", name.c_str());
  std::printf("centre:\t%f\n", static_cast<double>(centre));
  std::fflush(stdout);
  std::fprintf(stderr, "Store Sinogram:\t%lf / sec\n", sino_time);
  std::fprintf(stderr, "reconstruction:\t%lf / sec\n", recon_time);

  return Said(TermCBP(&engine)) ? 0 : 1;
}

}  // namespace

// Memory that cannot be had ends the run with the programs' message for it.
int main(int argc, char** argv) {
  return CatchLeftovers(Main, argc, argv, "memory allocation error.\n");
}
