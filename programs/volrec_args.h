// volrec's command line:
//
//   volrec SOURCE --out DEST [--layers FIRST:LAST] [--centre auto|C|C1:C2|sweep:C1:C2:STEP]
//          [--pixel-size UM] [--method direct|fourier] [--filter NAME]
//          [--format float32|uint16] [--rings METHOD[:NAME=VALUE,...]]
//          [--zingers THRESHOLD]
//          [--phase paganin:delta_beta=R|alpha=A[,energy=KEV][,distance=M]]
//          [--data PATH --keys PATH --angles PATH]                  (NXtomo)
//          [--darks GLOB --flats GLOB --flats-after GLOB
//           --angles-file FILE --range 180|360]                     (TIFF stack)
//          [--cache-gb N] [--stitch auto|on|off] [--check] [--profile]
//          [--algorithm fbp|sirt|cgls|tv[:iterations=N,weight=W,nonnegative=1]]
//
// Every option but --check and --profile takes one value, as "--name value" or
// "--name=value". A SOURCE ending .h5, .nxs, .hdf or .hdf5 (in any case) is
// an NXtomo file; anything else a TIFF stack's projections (a folder or a
// glob). A DEST with the same endings is one HDF5 volume; anything else a
// folder of slice files.
#pragma once

#include <string>

#include "job_request.h"
#include "status.h"

struct VolrecArgs {
  JobRequest request;  // the job the command line describes
  bool check = false;  // --check: plan, print the plan, write nothing
  bool profile = false;  // --profile: where the time went, at the end of the run
};

// The usage text, naming the program.
std::string VolrecUsage(const std::string& program);

// Reads argv[1..] into *args. Fails with status 1 and a message on standard
// error naming the option and what it needs (the usage after it for an
// unknown option or a missing SOURCE or --out); the engine's names and the
// stages' settings are read last, in that order.
Status ReadVolrecArguments(int argc, char** argv, VolrecArgs* args);
