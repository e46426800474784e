// sinorec: reconstructs one slice from a prepared sinogram.
//
//   sinorec [layer [offset-angle]]
//
// Reads the six-line header "sino.tmp" (or "s<layer>.tmp"), the raw sinogram
// "s<layer>.sin" of the header's layer, writes the raw slice "r<layer>.rec"
// and its header "r<layer>.tmp", and deletes the two sinogram files once both
// outputs are whole and synced to stable storage. CBP_FILTER names the
// convolution filter; the header gives a filter other than the default on a
// ninth line, "filter=<name>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "engine_calls.h"
#include "error.h"
#include "numbers.h"
#include "output_file.h"
#include "sinogram_load.h"

namespace {

std::string fn;  // the file name in use
double r0;       // rotation centre, then the engine's axis argument
double TAM, TASD;
double* prj_temp;

std::string LayerName(const char* pattern, long layer) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, layer);
  return name;
}

double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

// Reads the next header value: at most 19 characters of one line.
std::string HeaderLine(FILE* in) {
  char line[20];
  std::memset(line, 0, sizeof line);
  if (std::fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  return line;
}

int16_t Low16(const std::string& text) {
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(v) & 0xffffu));
}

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
  if (argc > 3) Error(" usage : sinorec (layer) (offset angle) \n");

  fn = argc > 1 ? LayerName("s%04ld.tmp", static_cast<int>(std::strtol(argv[1], nullptr, 10)))
                : std::string("sino.tmp");
  FILE* header = std::fopen(fn.c_str(), "r");
  if (header == nullptr) {
    std::printf("can not open %s for input\n", fn.c_str());
    Fail(1);
  }
  const int16_t N = Low16(HeaderLine(header));
  const int16_t M = Low16(HeaderLine(header));
  const int16_t layer = Low16(HeaderLine(header));
  r0 = std::strtod(HeaderLine(header).c_str(), nullptr);
  TAM = std::strtod(HeaderLine(header).c_str(), nullptr);
  TASD = std::strtod(HeaderLine(header).c_str(), nullptr);
  std::fclose(header);
  const std::string header_name = fn;

  const std::string sino_name = LayerName("s%04ld.sin", layer);
  std::printf("calclation layer\t: %d\n", layer);
  std::printf("sinogram file name\t: %s\n", sino_name.c_str());
  std::printf("Width of image\t\t: %d\n", N);
  std::printf("Number of projection\t: %d\n", M);
  std::printf("Rotation center\t\t: %f\n", static_cast<double>(static_cast<float>(r0)));
  std::fflush(stdout);

  if (N < 1 || M < 1) {
    std::fprintf(stderr, "bad sinogram size in %s : width %d, projections %d\n",
                 header_name.c_str(), N, M);
    Fail(1);
  }

  double** p = InitCBP(N, M);
  if (p == nullptr) Error("memory allocation error.");

  const size_t count = static_cast<size_t>(N) * M;
  prj_temp = new (std::nothrow) double[count];
  if (prj_temp == nullptr) Error("memory allocation error.");
  fn = sino_name;
  FILE* sino = std::fopen(fn.c_str(), "rb");
  if (sino == nullptr) {
    std::printf("can not open %s for input\n", fn.c_str());
    Fail(255);
  }
  const size_t got = std::fread(prj_temp, sizeof(double), count, sino);
  std::fclose(sino);
  if (got < count) {
    std::fprintf(stderr, "error in reading sinogram (%d)\n", static_cast<int>(got));
    Fail(254);
  }
  LoadSinogram(p, prj_temp, M, N);
  delete[] prj_temp;

  r0 = -r0;
  const double offset = argc > 2 ? Radians(std::strtod(argv[2], nullptr)) : 0.0;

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
