// The stack run that stackrec and stackrec_mpi share: the command line, the
// start-up checks, and the lines printed for every layer, over the
// pipeline's stack job.
//
//   StackArgs args;
//   Status read = ReadStackArguments(argc, argv, &args);   // usage on failure
//   Scan scan;
//   int status = CheckStack(args, &scan, true);            // log, dark row, layer range
//   status = RunStackLayers(args, std::move(scan), first, end, device, &lines);
//
// The centre of every layer follows the straight line of the whole range
// (args.L1 to args.L2), whichever part of it one call reconstructs, so a
// range split into blocks gives the same files as the whole range at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "failure_status.h"
#include "scan.h"
#include "stack_job.h"
#include "status.h"

// The command line "L1 C1 L2 C2 [pixel-size [offset-angle]]".
struct StackArgs {
  int64_t L1 = 0;          // first layer
  int64_t L2 = 0;          // last layer + 1
  double C1 = 0, C2 = 0;   // centres at the first layer and one step past the last
  float pixel_size = 1.0f;  // micrometres
  double offset = 0;        // angle of the first projection, radians
};

// Reads the arguments of argv[1..]. A wrong number of them fails with
// status 1 and the usage text (naming argv[0]) on standard error.
Status ReadStackArguments(int argc, char** argv, StackArgs* args);

// The start-up before any work: reads the scan log and the dark row of the
// first layer (which sets the scan's width) into *scan and checks the layer
// range. Returns 0, or 1 with the messages. With loud, prints what stackrec
// prints (the log's summary included); otherwise prints only on failure,
// and then on standard error.
int CheckStack(const StackArgs& args, Scan* scan, bool loud);

// The centre line of the range.
CentreLine StackCentreLine(const StackArgs& args);

// Where the per-layer lines go: "k\t", the black frames found while the
// pass built the next layer ("Warn <frame>\t" each), then
// "minimum\tmaximum\tseconds\n", printed only once layer k is stored.
class StackLines : public StackObserver {
 public:
  // out: a stream, or null to keep the text (text()). With warnings given,
  // the black frames go there at once instead of into the lines.
  explicit StackLines(FILE* out, FILE* warnings = nullptr) : out_(out), warnings_(warnings) {}
  void Passed(const PassReport& report) override;
  const std::string& text() const { return text_; }

 private:
  void Put(const std::string& text);
  FILE* out_;
  FILE* warnings_;
  std::string text_;
};

// Reconstructs the layers first to end - 1 of the range (CheckStack done,
// scan opened) on an engine set up, even for no layers, on device (an
// ordinal, or kDeviceFromEnvironment for CUDA_GPU's), with the filter and
// back-projection the environment names; each stored layer k writes
// "rec%04d.tif" and its line to lines. When stop is given it is asked after
// every pass; when it says yes the run ends there (every slice stored so far
// is whole, the one in flight is dropped) with kStackStoppedStatus.
// Returns the program's status after printing the failure's messages on
// out and err: 0; 1 (engine failure, a dark row or a slice not stored); 255 (a frame
// that fails while a sinogram is built).
int RunStackLayers(const StackArgs& args, Scan scan, int64_t first, int64_t end, int device,
                   StackLines* lines, bool (*stop)() = nullptr, FILE* out = stdout,
                   FILE* err = stderr);
