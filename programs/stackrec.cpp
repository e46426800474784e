// stackrec: reconstructs a run of consecutive slices straight from a scan.
//
//   stackrec L1 C1 L2 C2 [pixel-size [offset-angle]]
//
// Layers L1 to L2 inclusive, with the rotation centre on the straight line
// from C1 at L1 towards C2. While the engine back-projects one layer, the
// program stores the layer before it and builds the sinogram of the next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "arguments.h"
#include "engine_calls.h"
#include "error.h"
#include "numbers.h"
#include "scan_calls.h"
#include "sinogram_load.h"
#include "slice_image.h"
#include "image_calls.h"

namespace {

int64_t L1;  // first layer
int64_t L2;  // last layer + 1
double C1, C2, Ct;
int64_t Lc;

// The slice whose back-projection is under way, and the one collected last.
struct Slice {
  float centre;
  double TAM, TASD;
};

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

template <class T>
T* Allocate(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block == nullptr) Error("memory allocation error.");
  return block;
}

float CentreOf(int64_t layer) {
  return static_cast<float>(C1 + static_cast<double>(layer - L1) * Ct);
}

void ReadDarkRow(int64_t layer, HiPic_Header* header) {
  const int r = read_hipic(0, dark, header, layer);
  if (r != 0) {
    std::fprintf(stderr, "something wrong in dark file (%d)\n", r);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    std::fprintf(stderr, "default pixel size 1.0um\n");
    return 1;
  }
  int32_t numbers[4];  // L1 C1 L2 C2
  for (int k = 0; k < 4; ++k) {
    if (IntArgument(argv[k + 1], &numbers[k])) continue;
    const char* names[] = {"L1", "C1", "L2", "C2"};
    std::fprintf(stderr, "%s '%s' is out of range\n", names[k], argv[k + 1]);
    std::fprintf(stderr, "usage : %s L1 C1 L2 C2 (pixel_size) (offsetangle)\n", argv[0]);
    std::fprintf(stderr, "default pixel size 1.0um\n");
    return 1;
  }
  L1 = numbers[0];
  C1 = numbers[1];
  L2 = static_cast<int64_t>(numbers[2]) + 1;
  C2 = numbers[3];
  const float pixel_size = argc > 5 ? static_cast<float>(DecimalArgument(argv[5])) : 1.0f;
  const double offset_degrees = argc > 6 ? DecimalArgument(argv[6]) : 0.0;
  const double offset = Radians(offset_degrees);
  // Numbers that cannot make a meaningful slice are refused before any work.
  if (!CentreUsable(C1) || !CentreUsable(C2)) {
    const int k = CentreUsable(C1) ? 4 : 2;
    RefuseArgument(k == 2 ? "C1" : "C2", argv[k], kCentreNeed);
    return 1;
  }
  if (!PixelSizeUsable(pixel_size)) {
    RefuseArgument("pixel size", argv[5], kPixelSizeNeed);
    return 1;
  }
  if (!OffsetUsable(offset_degrees)) {
    RefuseArgument("offset angle", argv[6], kOffsetNeed);
    return 1;
  }

  const int r = read_log();
  if (r != 0) {
    std::fprintf(stderr, "canot read 'output.log' ! (%d)\n", r);
    return 1;
  }
  // A negative layer is refused before any frame is read at it.
  if (L1 < 0) Error("Bad L1.");
  HiPic_Header header;
  ReadDarkRow(L1, &header);
  if (header.height < L2) Error("Bad L2.");
  if (L1 > L2) Error("Bad L1 and L2.");
  Ct = (C2 - C1) / static_cast<double>(L2 - L1);

  double** p = InitCBP(N, M);
  if (p == nullptr) Error("memory allocation error.");
  const size_t pixels = static_cast<size_t>(N) * N;
  po = Allocate<double>(static_cast<size_t>(M) * N);
  double* scaled = Allocate<double>(pixels);
  uint16_t* plane16 = Allocate<uint16_t>(pixels);
  uint8_t* plane8 = Allocate<uint8_t>(pixels);

  Slice in_flight{}, collected{};
  for (Lc = L1;;) {
    const double start = Seconds();
    if (Lc < L2) {
      ReadDarkRow(Lc, &header);
      build_sinogram(Lc, kStackStyle);
      LoadSinogram(p, po, M, N);
    }
    double** f = nullptr;
    if (Lc > L1) {
      f = EndCBP();
      collected = in_flight;
    }
    if (Lc < L2) {
      in_flight = Slice{CentreOf(Lc), TAM, TASD};
      BeginCBP(1.0, -static_cast<double>(in_flight.centre), offset);
    }
    if (Lc > L1) {
      double minimum, maximum, factor, low;
      ScaleSlice(f, N, pixel_size, scaled, &minimum, &maximum);
      std::printf("%lf\t%lf\t", minimum, maximum);
      SliceMap(minimum, maximum, &factor, &low);
      MapSlice(scaled, static_cast<long>(pixels), low, factor, plane16);
      char* comment = SliceComment(M, pixel_size, factor, low, collected.centre, collected.TAM,
                                   collected.TASD);
      if (comment == nullptr) Error("comment memory allocation error.");
      const std::string name = SliceFileName(Lc - 1);
      if (StoreTiffFile(name.c_str(), N, N, 16, plane16, plane8, comment) != 0) std::exit(1);
      std::free(comment);
      std::printf("%lf\n", Seconds() - start);
    }
    ++Lc;
    if (Lc > L2) break;
    std::printf("%d\t", static_cast<int>(Lc - 1));
    std::fflush(stdout);
  }

  delete[] po;
  delete[] scaled;
  delete[] plane16;
  delete[] plane8;
  TermCBP();
  return 0;
}
