// A stack run: the slices of consecutive layers reconstructed straight from
// the scan in the working directory, as stackrec and stackrec_mpi do it.
//
//   StackArgs args;
//   Status read = ReadStackArguments(argc, argv, &args);   // usage on failure
//   int status = CheckStack(args);         // log, dark row, layer range
//   status = RunStackLayers(args, first, end, device, stdout);
//
// The centre of every layer follows the straight line of the whole range
// (args.L1 to args.L2), whichever part of it one call reconstructs, so a
// range split into blocks gives the same files as the whole range at once.
#pragma once

#include <cstdint>
#include <cstdio>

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
// first layer (which sets the scan's width) and checks the layer range.
// Prints what stackrec prints and returns 0, or 1 after the message.
int CheckStack(const StackArgs& args);

// The centre of layer on the range's line, in single precision.
float StackCentre(const StackArgs& args, int64_t layer);

// What RunStackLayers returns when asked to stop.
const int kStackStopped = -1;

// Reconstructs the layers first to end - 1 of the range (CheckStack done)
// on an engine set up, even for no layers, on device (an ordinal, or
// kDeviceFromEnvironment for CUDA_GPU's): while the engine back-projects
// one layer the layer before it is stored and the sinogram of the next is
// built. Each stored layer k writes "rec%04d.tif" and the line
// "k\tminimum\tmaximum\tseconds\n" to out; what the scan calls print while
// a sinogram is built goes to standard output and error as ever. The
// projection rows start as stackrec's would hold them at layer first, so
// every file is the one a run over the whole range writes.
// When stop is given it is asked after every pass; when it says yes the run
// ends there (every slice stored so far is whole, the one in flight is
// dropped) with kStackStopped. Returns 0, or 1 after the message (engine
// failure, a dark row or a slice not stored); a frame that fails while a
// sinogram is built ends the process (status 255).
int RunStackLayers(const StackArgs& args, int64_t first, int64_t end, int device, FILE* out,
                   bool (*stop)() = nullptr);
