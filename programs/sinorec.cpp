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
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "engine_calls.h"
#include "error.h"
#include "help.h"
#include "numbers.h"
#include "output_file.h"
#include "report.h"
#include "settings.h"
#include "signals.h"
#include "sinogram_file.h"
#include "sinogram_load.h"
#include "stage_calls.h"

namespace {

std::string fn;  // the file name in use
double r0;       // rotation centre, then the engine's axis argument
double TAM, TASD;
std::vector<double> prj_temp;

std::string LayerName(const char* pattern, long layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return name;
}

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

[[noreturn]] void Fail(int status) { std::exit(status); }

// Each output is written to a temporary beside its name and appears only
// whole and synced (OutputFile); a failure leaves neither.

// The raw slice "r<layer>.rec": 0, or the exit status after printing why.
int WriteRec(const std::string& name, const double* slice, size_t count) {
  OutputFile rec(name);
  FILE* out = rec.Create() ? rec.Stream() : nullptr;
  if (out == nullptr) {
    std::printf("can not open %s for output\n", name.c_str());
    return 253;
  }
  for (size_t k = 0; k < count; ++k) {
    const size_t written = std::fwrite(slice + k, sizeof(double), 1, out);
    if (written != 1) {
      std::fprintf(stderr, "error writing rec data (%d)", static_cast<int>(written));
      return 252;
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

// The slice header "r<layer>.tmp": 0, or 1 after printing why.
int WriteRecHeader(const std::string& name, int layer, int N, int M) {
  OutputFile header(name);
  FILE* out = header.Create() ? header.Stream() : nullptr;
  if (out == nullptr) {
    std::printf("can not open %s for output\n", name.c_str());
    return 1;
  }
  std::fprintf(out, "%d\n%d\n%d\n%d\n%lf\n%d\n%lf\n%lf\n", layer, N, M, N, r0, 1, TAM, TASD);
  // A filter other than the default on a ninth line, after the eight values.
  if (!DefaultFilter()) std::fprintf(out, "filter=%s\n", CBPFilter());
  const std::string stages = ProgramStageRecords("\n");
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

int main(int argc, char** argv) {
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
  const char usage[] = " usage : sinorec (layer) (offset angle) \n";
  if (argc > 3) Error(usage);
  int32_t layer_argument = 0;
  if (argc > 1 && !IntArgument(argv[1], &layer_argument)) {
    std::fprintf(stderr, "layer '%s' is out of range\n", argv[1]);
    Error(usage);
  }
  const double offset_degrees = argc > 2 ? DecimalArgument(argv[2]) : 0.0;
  if (!OffsetUsable(offset_degrees)) {
    RefuseArgument("offset angle", argv[2], kOffsetNeed);
    Fail(1);
  }

  ReadProgramStages();

  fn = argc > 1 ? LayerName("s%04ld.tmp", layer_argument) : std::string("sino.tmp");
  SinogramHeader head;
  Status status = ReadSinogramHeader(fn, &head);
  Report(status);
  if (!status.ok()) Fail(1);
  const int16_t N = head.N;
  const int16_t M = head.M;
  const int16_t layer = head.layer;
  r0 = head.centre;
  TAM = head.TAM;
  TASD = head.TASD;
  const std::string header_name = fn;

  const std::string sino_name = LayerName("s%04ld.sin", layer);
  std::printf("calclation layer\t: %d\n", layer);
  std::printf("sinogram file name\t: %s\n", sino_name.c_str());
  std::printf("Width of image\t\t: %d\n", N);
  std::printf("Number of projection\t: %d\n", M);
  std::printf("Rotation center\t\t: %f\n", static_cast<double>(static_cast<float>(r0)));
  std::fflush(stdout);

  // Sizes and centre that cannot make a slice are refused before any work.
  status = CheckSinogramHeader(head, header_name);
  Report(status);
  if (!status.ok()) Fail(1);

  // The sinogram file must hold M x N values before the engine takes memory
  // for them.
  fn = sino_name;
  status = ReadSinogramValues(fn, N, M, &prj_temp);
  Report(status);
  if (status.code == kSinogramCannotOpen) Fail(255);
  if (status.code == kSinogramShort) Fail(254);
  if (!status.ok()) Fail(1);

  ApplyProgramStages(prj_temp.data(), M, N);
  double** p = InitCBP(N, M);
  if (p == nullptr) Error("memory allocation error.");
  LoadSinogram(p, prj_temp.data(), M, N);
  prj_temp = std::vector<double>();

  r0 = -r0;
  const double offset = Radians(offset_degrees);

  const double start = Seconds();
  double** f = CBP(1.0, r0, offset);
  double* slice = new (std::nothrow) double[static_cast<size_t>(N) * N];
  if (slice == nullptr) Error("memory allocation error.");
  for (int i = 0; i < N; ++i)
    std::memcpy(slice + static_cast<size_t>(i) * N, f[i], N * sizeof(double));
  std::fprintf(stderr, "reconstruction\t\t: %lf / sec\n", Seconds() - start);

  fn = LayerName("r%04ld.rec", layer);
  const int rec_status = WriteRec(fn, slice, static_cast<size_t>(N) * N);
  delete[] slice;
  if (rec_status != 0) Fail(rec_status);

  fn = LayerName("r%04ld.tmp", layer);
  if (WriteRecHeader(fn, layer, N, M) != 0) Fail(1);

  TermCBP();

  // Both outputs are whole and durable: the sinogram files may go.
  const std::string names[] = {sino_name, LayerName("s%04ld.tmp", layer)};
  for (const std::string& name : names)
    if (std::remove(name.c_str()) != 0) std::printf("%s cannot be removed.", name.c_str());
  return 0;
}
