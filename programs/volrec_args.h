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
//          [--cache-gb N] [--stitch auto|off]
//
// Every option takes one value, as "--name value" or "--name=value". A
// SOURCE ending .h5, .nxs, .hdf or .hdf5 is an NXtomo file; anything else a
// TIFF stack's projections (a folder or a glob). A DEST ending .h5 or .nxs is
// one HDF5 volume; anything else a folder of slice files.
#pragma once

#include <string>

#include "status.h"

// The rotation centre as asked for.
enum class CentreChoice {
  kAuto,  // searched at two layers, a line through them
  kFixed, // C for every layer
  kLine,  // C1 at FIRST to C2 at LAST
  kSweep, // sweep:C1:C2:STEP, one layer at every centre (volrec_sweep.h)
};

struct VolrecArgs {
  std::string source, dest;
  bool nxtomo = false;       // SOURCE is an NXtomo file
  bool volume_file = false;  // DEST is an HDF5 volume
  bool layers_given = false;
  long first = 0, last = 0;  // detector rows, inclusive
  CentreChoice centre = CentreChoice::kAuto;
  double centre_first = 0, centre_last = 0;  // samples (kFixed: both the same)
  double centre_step = 0;    // kSweep: from centre_first to centre_last by this
  double pixel_size = 0;     // micrometres; 0: not given (values per detector sample)
  std::string method = "direct", filter = "chesler";
  bool uint16 = false;       // --format uint16 (folders only)
  std::string rings, zingers;  // empty: stage off
  std::string phase;           // empty: no phase retrieval
  // NXtomo
  std::string data, keys, angles;
  // TIFF stack
  std::string darks, flats, flats_after, angles_file;
  double range = 180.0;
  double cache_gb = 0;       // 0: the sources' default
  bool stitch = true;        // --stitch auto: offset-axis full turns stitched (off: never)
};

// The usage text, naming the program.
std::string VolrecUsage(const std::string& program);

// Reads argv[1..] into *args. Fails with status 1 and a message on standard
// error naming the option and what it needs (the usage after it for an
// unknown option or a missing SOURCE or --out).
Status ReadVolrecArguments(int argc, char** argv, VolrecArgs* args);
