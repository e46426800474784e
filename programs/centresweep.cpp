// centresweep: reconstructs one layer of a scan at a run of rotation centres,
// for choosing the centre by eye and by a sharpness figure.
//
//   centresweep LAYER FROM TO STEP [pixel-size [offset-angle]]
//
// Builds the layer's sinogram once, sets one engine up, and reconstructs the
// layer at FROM, FROM + STEP, ... up to TO, each run overlapping the storing
// of the one before. Every slice goes to "centre/rec<layer>_<centre>.tif"
// (the centre as %08.2f, so that the names sort by centre) with the usual
// slice comment. Prints, per centre, the share of the slice's absolute values
// that is negative inside the circle that every centre of the sweep
// reconstructs (lower is sharper; slice_sharpness.h), and at the end the best
// centre, with a note when it is the first or the last of the sweep (the
// sharpest may lie beyond it); "centre/sheet<layer>.png" shows every slice
// with its centre, the best framed. CBP_FILTER names the filter; CBP_ZINGERS
// and CBP_RINGS filter the sinogram (stage_calls.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "slice_sharpness.h"
#include "slice_store.h"
#include "sweep_sheet.h"
#include "stage_calls.h"
#include "thread_cap.h"

namespace {

const int kMostCentres = 1000;
const char kFolder[] = "centre";

// Prints the usage; returns the status it ends the program with.
int Usage(const char* program) {
  std::fprintf(stderr, "usage : %s LAYER FROM TO STEP (pixel_size) (offsetangle)\n", program);
  std::fprintf(stderr, "default pixel size 1.0um\n");
  return 1;
}

// Prints a refusal on standard error; returns the status it ends the program
// with.
int Refuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

// The whole of text as a number into *v; false after the refusal and the
// usage.
bool Number(const char* text, const char* program, double* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(*v)) {
    std::fprintf(stderr, "not a number: '%s'\n", text);
    Usage(program);
    return false;
  }
  return true;
}

// Prints what a call reported; true when it went well.
bool Said(const Status& status) {
  Report(status);
  return status.ok();
}

std::string SweepFileName(long layer, float centre) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/rec%04ld_%08.2f.tif", kFolder, layer,
                static_cast<double>(centre));
  return name;
}

// The contact sheet of the sweep (sweep_sheet.h), beside its slices.
std::string SweepSheetName(long layer) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/sheet%04ld.png", kFolder, layer);
  return name;
}

// Creates the output folder unless it is there; false after saying why not.
// A symbolic link of that name is refused, not followed: the slices would
// land wherever it points.
bool MakeFolder() {
  if (mkdir(kFolder, 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && lstat(kFolder, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "cannot make the folder '%s' (a symbolic link is in the way).\n",
                   kFolder);
      return false;
    }
  }
  std::fprintf(stderr, "cannot make the folder '%s' (%s).\n", kFolder, std::strerror(error));
  return false;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  if (HelpAsked(argc, argv))
    return PrintHelp(
        "usage : centresweep LAYER FROM TO STEP (pixel_size) (offsetangle)\n"
    "Reconstructs LAYER of the scan in the current folder at every rotation centre\n"
    "from FROM to TO in steps of STEP, stores each slice and prints a sharpness\n"
    "figure per centre, marking the sharpest.\n");
  GuardOutputs(kFolder, {"rec*_*.tif"});
  if (CheckSettings() != 0) return 1;
  CapThreads();
  if (argc < 5 || argc > 7) return Usage(argv[0]);
  double layer_number = 0;
  if (!Number(argv[1], argv[0], &layer_number)) return 1;
  if (layer_number < 0 || layer_number > 32767 || layer_number != std::floor(layer_number))
    return Refuse("Bad layer.");
  const long layer = static_cast<long>(layer_number);
  double from = 0, to = 0, step = 0, pixel_number = 1.0, offset_degrees = 0.0;
  if (!Number(argv[2], argv[0], &from) || !Number(argv[3], argv[0], &to) ||
      !Number(argv[4], argv[0], &step) ||
      (argc > 5 && !Number(argv[5], argv[0], &pixel_number)) ||
      (argc > 6 && !Number(argv[6], argv[0], &offset_degrees)))
    return 1;
  const float pixel_size = static_cast<float>(pixel_number);
  const double offset = argc > 6 ? Radians(offset_degrees) : 0.0;
  if (!PixelSizeUsable(pixel_size)) {
    RefuseArgument("pixel size", argv[5], kPixelSizeNeed);
    return 1;
  }
  if (!(step > 0)) return Refuse("Bad STEP: it must be above 0.");
  if (from > to) return Refuse("Bad FROM and TO: FROM is above TO.");
  const double runs = std::floor((to - from) / step + 1e-9) + 1;
  if (runs > kMostCentres) {
    std::fprintf(stderr, "too many centres (%g, at most %d).\n", runs, kMostCentres);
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
  // Every centre inside the detector, each with a file name of its own.
  if (from < 0 || to > N - 1) {
    std::fprintf(stderr, "Bad FROM and TO: centres must lie within 0 .. %d.\n", N - 1);
    return 1;
  }
  std::vector<float> centres;
  std::vector<std::string> names;
  for (int k = 0; k < static_cast<int>(runs); ++k) {
    centres.push_back(static_cast<float>(from + k * step));
    names.push_back(SweepFileName(layer, centres.back()));
    if (k > 0 && names[k] == names[k - 1]) return Refuse("Bad STEP: centres 0.01 apart at least.");
  }
  // The circle that every slice of the sweep reconstructs.
  const double radius = std::fmin(from, N - 1 - to);

  LayerSinogram sinogram;
  if (!Said(AllocateSinogram(scan, &sinogram))) return 1;
  // A frame that fails while the sinogram is built ends the run with 255.
  if (!Said(phase ? build_phase_sinogram(scan, layer, phase, &sinogram)
                  : build_sinogram(scan, layer, dark, &sinogram)))
    return 255;
  if (!Said(ApplyStages(stages, &sinogram))) return 1;
  Engine engine;
  double** p = nullptr;
  if (!Said(InitCBP(&engine, N, M, &p))) return 1;
  LoadSinogram(p, sinogram.values.data(), M, N);
  if (!MakeFolder()) return 1;

  SliceStore store;
  SweepSheet sheet;
  SliceRecord record{M,
                     pixel_size,
                     0.0f,
                     sinogram.total_mean,
                     sinogram.total_spread,
                     DefaultFilter() ? "" : CBPFilter(),
                     PhaseRecord(phase, StageRecords(stages, "\t"))};

  std::printf("centre\tnegative share (lower is sharper)\n");
  const int count = static_cast<int>(centres.size());
  std::vector<double> figures;
  // Run k starts while slice k - 1 is scaled and stored.
  for (int k = 0; k <= count; ++k) {
    double** f = nullptr;
    if (k > 0 && !Said(EndCBP(&engine, &f))) return 1;
    if (k < count && !Said(BeginCBP(&engine, 1.0, centres[k], offset))) return 1;
    if (k == 0) continue;
    const int done = k - 1;
    SliceExtremes extremes;
    Status stored = store.Scale(f, N, pixel_size, &extremes);
    record.centre = centres[done];
    if (stored.ok()) stored = StoreTiffFile(&store, names[done], record, extremes);
    if (!Said(stored)) return 1;
    figures.push_back(NegativeShare(store.scaled(), N, radius));
    if (!Said(sheet.Add(centres[done], store.scaled(), N))) return 1;
    std::printf("%.2f\t%f\n", static_cast<double>(centres[done]), figures.back());
    std::fflush(stdout);
  }
  // A slice of nothing but zeros has no figure; the first then stands.
  const int best = std::max(0, SharpestOf(figures));
  std::printf("best:\t%.2f\t%f\t%s\n", static_cast<double>(centres[best]), figures[best],
              names[best].c_str());
  if (count > 1 && (best == 0 || best == count - 1))
    std::printf("note:\tthe best is the %s centre of the sweep: the sharpest may lie %s %.2f; "
                "sweep further\n",
                best == 0 ? "first" : "last", best == 0 ? "below" : "above",
                static_cast<double>(centres[best]));
  std::fflush(stdout);
  if (!Said(sheet.Write(SweepSheetName(layer), best))) return 1;

  return Said(TermCBP(&engine)) ? 0 : 1;
}

}  // namespace

// Memory that cannot be had ends the run with the programs' message for it.
int main(int argc, char** argv) {
  return CatchLeftovers(Main, argc, argv, "memory allocation error.\n");
}
