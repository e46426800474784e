// sinorec: reconstructs one slice from a prepared sinogram.
//
//   sinorec [layer [offset-angle]]
//
// Reads the six-line header "sino.tmp" (or "s<layer>.tmp"), the raw sinogram
// "s<layer>.sin" of the header's layer, writes the raw slice "r<layer>.rec"
// and its header "r<layer>.tmp", and deletes the two sinogram files once both
// outputs are whole and synced to stable storage. CBP_FILTER names the
// convolution filter; the header gives a filter other than the default on a
// ninth line, "filter=<name>". CBP_ZINGERS and CBP_RINGS filter the sinogram
// (stage_calls.h); the header records each stage on a line of its own after
// that ("zingers=0.1", "rings=sorting:size=21").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "engine_calls.h"
#include "failure_status.h"
#include "help.h"
#include "numbers.h"
#include "output_file.h"
#include "report.h"
#include "settings.h"
#include "signals.h"
#include "sinogram_file.h"
#include "sinogram_load.h"
#include "stage_calls.h"
#include "thread_cap.h"

namespace {

const char kUsage[] = " usage : sinorec (layer) (offset angle) \n";

std::string LayerName(const char* pattern, long layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return name;
}

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

// Prints what a call reported; true when it went well.
bool Said(const Status& status) {
  Report(status);
  return status.ok();
}

// Prints the usage; returns the status it ends the program with.
int Usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 1;
}

// Each output is written to a temporary beside its name and appears only
// whole and synced (OutputFile); a failure leaves neither.

// The raw slice "r<layer>.rec": 0, or the exit status after printing why.
int WriteRec(const std::string& name, const double* const* rows, int N) {
  OutputFile rec(name);
  FILE* out = rec.Create() ? rec.Stream() : nullptr;
  if (out == nullptr) {
    std::printf("can not open %s for output\n", name.c_str());
    return 253;
  }
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < N; ++k) {
      const size_t written = std::fwrite(rows[i] + k, sizeof(double), 1, out);
      if (written != 1) {
        std::fprintf(stderr, "error writing rec data (%d)", static_cast<int>(written));
        return 252;
      }
    }
  }
  if (!rec.Commit()) {
    if (rec.failure() == OutputFailure::kPlace) {
      std::printf("can not open %s for output\n", name.c_str());
      return 253;
    }
    // A full disk often shows only when the buffered data go out.
    std::fprintf(stderr, "error writing rec data (%s not completed)\n", name.c_str());
    return 252;
  }
  return 0;
}

// The slice header "r<layer>.tmp" (its fifth value minus the centre): 0, or
// 1 after printing why.
int WriteRecHeader(const std::string& name, const SinogramHeader& head, const std::string& stages) {
  OutputFile header(name);
  FILE* out = header.Create() ? header.Stream() : nullptr;
  if (out == nullptr) {
    std::printf("can not open %s for output\n", name.c_str());
    return 1;
  }
  std::fprintf(out, "%d\n%d\n%d\n%d\n%lf\n%d\n%lf\n%lf\n", head.layer, head.N, head.M, head.N,
               -head.centre, 1, head.TAM, head.TASD);
  // A filter other than the default on a ninth line, after the eight values.
  if (!DefaultFilter()) std::fprintf(out, "filter=%s\n", CBPFilter());
  if (!stages.empty()) std::fprintf(out, "%s\n", stages.c_str());
  if (!header.Commit()) {
    if (header.failure() == OutputFailure::kPlace) {
      std::printf("can not open %s for output\n", name.c_str());
    } else {
      std::fprintf(stderr, "error writing %s\n", name.c_str());
    }
    return 1;
  }
  return 0;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  if (HelpAsked(argc, argv))
    return PrintHelp(
        "usage : sinorec (layer) (offset angle)\n"
    "Reconstructs one slice from a prepared sinogram in the current folder: the\n"
    "header s<layer>.tmp (sino.tmp without a layer) and the raw sinogram s<layer>.sin;\n"
    "writes the slice r<layer>.rec with its header r<layer>.tmp and removes the two\n"
    "inputs. offset angle: degrees, the angle of the first projection (default 0).\n"
    "Settings from the environment: CBP_FILTER, CBP_BACKPROJECTION, CBP_ZINGERS,\n"
    "CBP_RINGS, CUDA_GPU (see the README).\n");
  GuardOutputs(".", {"r*.rec", "r*.tmp"});
  if (CheckSettings() != 0) return 1;
  CapThreads();
  if (argc > 3) return Usage();
  int32_t layer_argument = 0;
  if (argc > 1 && !IntArgument(argv[1], &layer_argument)) {
    std::fprintf(stderr, "layer '%s' is out of range\n", argv[1]);
    return Usage();
  }
  const double offset_degrees = argc > 2 ? DecimalArgument(argv[2]) : 0.0;
  if (!OffsetUsable(offset_degrees)) {
    RefuseArgument("offset angle", argv[2], kOffsetNeed);
    return 1;
  }

  std::vector<std::unique_ptr<SinogramStage>> stages;
  if (!Said(MakeProgramStages(&stages))) return 1;

  const std::string header_name =
      argc > 1 ? LayerName("s%04ld.tmp", layer_argument) : std::string("sino.tmp");
  SinogramHeader head;
  if (!Said(ReadSinogramHeader(header_name, &head))) return 1;
  const int N = head.N;
  const int M = head.M;
  const int layer = head.layer;

  const std::string sino_name = LayerName("s%04ld.sin", layer);
  std::printf("calclation layer\t: %d\n", layer);
  std::printf("sinogram file name\t: %s\n", sino_name.c_str());
  std::printf("Width of image\t\t: %d\n", N);
  std::printf("Number of projection\t: %d\n", M);
  std::printf("Rotation center\t\t: %f\n", static_cast<double>(static_cast<float>(head.centre)));
  std::fflush(stdout);

  // Sizes and centre that cannot make a slice are refused before any work.
  if (!Said(CheckSinogramHeader(head, header_name))) return 1;

  // The sinogram file must hold M x N values before the engine takes memory
  // for them.
  LayerSinogram sinogram;
  sinogram.layer = layer;
  sinogram.projections = M;
  sinogram.width = N;
  const Status read = ReadSinogramValues(sino_name, N, M, &sinogram.values);
  if (!Said(read)) {
    if (read.code == kSinogramCannotOpen) return 255;
    if (read.code == kSinogramShort) return 254;
    return 1;
  }

  if (!Said(ApplyStages(stages, &sinogram))) return 1;
  Engine engine;
  double** p = nullptr;
  if (!Said(InitCBP(&engine, N, M, &p))) return 1;
  LoadSinogram(p, sinogram.values.data(), M, N);
  sinogram.values = std::vector<double>();

  const double start = Seconds();
  double** f = nullptr;
  if (!Said(CBP(&engine, 1.0, head.centre, Radians(offset_degrees), &f))) return 1;
  std::fprintf(stderr, "reconstruction\t\t: %lf / sec\n", Seconds() - start);

  const int rec_status = WriteRec(LayerName("r%04ld.rec", layer), f, N);
  if (rec_status != 0) return rec_status;
  if (WriteRecHeader(LayerName("r%04ld.tmp", layer), head, StageRecords(stages, "\n")) != 0)
    return 1;

  if (!Said(TermCBP(&engine))) return 1;

  // Both outputs are whole and durable: the sinogram files may go.
  const std::string names[] = {sino_name, LayerName("s%04ld.tmp", layer)};
  for (const std::string& name : names)
    if (std::remove(name.c_str()) != 0) std::printf("%s cannot be removed.", name.c_str());
  return 0;
}

}  // namespace

// Memory that cannot be had ends the run with the programs' message for it.
int main(int argc, char** argv) {
  return CatchLeftovers(Main, argc, argv, "memory allocation error.\n");
}
