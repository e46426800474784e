#include "stack_run.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "arguments.h"
#include "engine_calls.h"
#include "image_calls.h"
#include "numbers.h"
#include "report.h"
#include "scan_calls.h"
#include "sinogram_load.h"
#include "slice_image.h"

namespace {

// The slice whose back-projection is under way, and the one collected last.
struct Slice {
  float centre;
  double TAM, TASD;
};

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

int Fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

int Fail(const Status& status) {
  Report(status);
  return 1;
}

// Every position of the rows takes the value that the latest layer before
// first (within the range) could load there, as a run from L1 leaves them;
// positions no such layer could load stay as the engine set them up. Mostly
// the layer just before first fills every position.
int LoadEarlierLayers(const StackArgs& args, int64_t first, double** p) {
  const size_t count = static_cast<size_t>(M) * N;
  std::vector<char> filled(count, 0);
  size_t left = count;
  HiPic_Header header;
  for (int64_t k = first - 1; k >= args.L1 && left > 0; --k) {
    if (LoadDarkRow(k, &header) != 0) return 1;
    build_sinogram(k, kStackStyle);
    for (size_t i = 0; i < count; ++i) {
      if (filled[i] || !Loadable(po[i])) continue;
      p[i / N][i % N] = po[i];
      filled[i] = 1;
      --left;
    }
  }
  return 0;
}

}  // namespace

Status ReadStackArguments(int argc, char** argv, StackArgs* args) {
  if (argc < 5 || argc > 7) {
    Status usage = FailErr(1, "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    AddErr(&usage, "default pixel size 1.0um\n");
    return usage;
  }
  // Layers are whole numbers within the int range; centres decimal numbers
  // of samples.
  const char* names[] = {"L1", "C1", "L2", "C2"};
  int32_t layers[2];
  for (int k = 0; k < 2; ++k) {
    const int index = 2 * k + 1;
    if (IntArgument(argv[index], &layers[k])) continue;
    Status refused = FailErr(1, "%s '%s' is out of range\n", names[index - 1], argv[index]);
    AddErr(&refused, "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    AddErr(&refused, "default pixel size 1.0um\n");
    return refused;
  }
  args->L1 = layers[0];
  args->L2 = static_cast<int64_t>(layers[1]) + 1;
  args->C1 = DecimalArgument(argv[2]);
  args->C2 = DecimalArgument(argv[4]);
  args->pixel_size = argc > 5 ? static_cast<float>(DecimalArgument(argv[5])) : 1.0f;
  const double offset_degrees = argc > 6 ? DecimalArgument(argv[6]) : 0.0;
  args->offset = Radians(offset_degrees);
  // Numbers that cannot make a meaningful slice are refused before any work.
  if (!CentreUsable(args->C1)) return FailErr(1, "bad C1 '%s' : %s\n", argv[2], kCentreNeed);
  if (!CentreUsable(args->C2)) return FailErr(1, "bad C2 '%s' : %s\n", argv[4], kCentreNeed);
  if (!PixelSizeUsable(args->pixel_size))
    return FailErr(1, "bad pixel size '%s' : %s\n", argv[5], kPixelSizeNeed);
  if (!OffsetUsable(offset_degrees))
    return FailErr(1, "bad offset angle '%s' : %s\n", argv[6], kOffsetNeed);
  return Status{};
}

int CheckStack(const StackArgs& args) {
  if (LoadLog() != 0) return 1;
  // A negative layer is refused before any frame is read at it.
  if (args.L1 < 0) return Fail("Bad L1.");
  HiPic_Header header;
  if (LoadDarkRow(args.L1, &header) != 0) return 1;
  if (header.height < args.L2) return Fail("Bad L2.");
  if (args.L1 > args.L2) return Fail("Bad L1 and L2.");
  return 0;
}

float StackCentre(const StackArgs& args, int64_t layer) {
  const double Ct = (args.C2 - args.C1) / static_cast<double>(args.L2 - args.L1);
  return static_cast<float>(args.C1 + static_cast<double>(layer - args.L1) * Ct);
}

namespace {

// The slice image's buffers, allocated once for the whole run.
struct Planes {
  std::unique_ptr<double[]> scaled;
  std::unique_ptr<uint16_t[]> plane16;
  std::unique_ptr<uint8_t[]> plane8;
};

// The passes over layers first to end: pass Lc builds and loads layer Lc,
// collects layer Lc - 1, starts layer Lc and stores layer Lc - 1.
int RunPasses(const StackArgs& args, int64_t first, int64_t end, Engine& engine, Planes& planes,
              FILE* out, bool (*stop)()) {
  double** p = engine.rows();
  const size_t pixels = static_cast<size_t>(N) * N;
  if (first > args.L1 && first < end && LoadEarlierLayers(args, first, p) != 0) return 1;
  HiPic_Header header;
  Slice in_flight{}, collected{};
  for (int64_t Lc = first;;) {
    const double start = Seconds();
    if (Lc < end) {
      if (LoadDarkRow(Lc, &header) != 0) return 1;
      build_sinogram(Lc, kStackStyle, kRowBlocks);  // frames opened once per 8 layers
      LoadSinogram(p, po, M, N);
    }
    double** f = nullptr;
    if (Lc > first) {
      const Status status = engine.End(&f);
      if (!status.ok()) return Fail(status);
      collected = in_flight;
    }
    if (Lc < end) {
      in_flight = Slice{StackCentre(args, Lc), TAM, TASD};
      const Status status =
          engine.Begin(1.0, static_cast<double>(in_flight.centre), args.offset);
      if (!status.ok()) return Fail(status);
    }
    if (Lc > first) {
      double minimum, maximum, factor, low;
      ScaleSlice(f, N, args.pixel_size, planes.scaled.get(), &minimum, &maximum);
      std::fprintf(out, "%lf\t%lf\t", minimum, maximum);
      SliceMap(minimum, maximum, &factor, &low);
      MapSlice(planes.scaled.get(), static_cast<long>(pixels), low, factor, planes.plane16.get());
      char* comment = SliceComment(M, args.pixel_size, factor, low, collected.centre,
                                   collected.TAM, collected.TASD,
                                   DefaultFilter() ? nullptr : CBPFilter());
      if (comment == nullptr) return Fail("comment memory allocation error.");
      const std::string name = SliceFileName(Lc - 1);
      const int stored = StoreTiffFile(name.c_str(), N, N, 16, planes.plane16.get(),
                                       planes.plane8.get(), comment);
      std::free(comment);
      if (stored != 0) return 1;
      std::fprintf(out, "%lf\n", Seconds() - start);
    }
    ++Lc;
    if (Lc > end) break;
    if (stop != nullptr && stop()) return kStackStopped;
    std::fprintf(out, "%d\t", static_cast<int>(Lc - 1));
    std::fflush(out);
  }
  return 0;
}

}  // namespace

int RunStackLayers(const StackArgs& args, int64_t first, int64_t end, int device, FILE* out,
                   bool (*stop)()) {
  // Never destroyed: when a pass ends the process from inside (the scan calls
  // exit on a frame that cannot be read), nothing in an exit handler waits
  // for the engine's work; the operating system takes back what it holds.
  static Engine& engine = *new Engine;
  EngineOptions options;
  Status status = ProgramEngineOptions(device, &options);
  if (!status.ok()) return Fail(status);
  status = engine.Init(N, M, options);
  if (!status.ok()) return Fail(status);
  const size_t pixels = static_cast<size_t>(N) * N;
  std::unique_ptr<double[]> sinogram(new (std::nothrow) double[static_cast<size_t>(M) * N]);
  Planes planes;
  planes.scaled.reset(new (std::nothrow) double[pixels]);
  planes.plane16.reset(new (std::nothrow) uint16_t[pixels]);
  planes.plane8.reset(new (std::nothrow) uint8_t[pixels]);
  if (!sinogram || !planes.scaled || !planes.plane16 || !planes.plane8)
    return Fail("memory allocation error.");
  po = sinogram.get();
  const int passes = RunPasses(args, first, end, engine, planes, out, stop);
  po = nullptr;
  if (passes != 0) return passes;
  status = engine.Term();
  if (!status.ok()) return Fail(status);
  return 0;
}
