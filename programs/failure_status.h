// The programs' exit statuses for failed library calls, by the failure's
// kind: one table for every program, so that no program reads another
// module's result code to learn what went wrong.
#pragma once

#include "status.h"

// Where a run met its failure, as far as the status it ends with depends on it.
enum class FailurePlace {
  kSetUp,      // arguments, settings, the log, the dark row, the engine, a stage
  kFrameRead,  // a frame read while a sinogram is built
};

// What RunStackLayers returns for a run that was asked to stop (no exit
// status: the caller decides).
const int kStackStoppedStatus = -1;

// The exit status of the scan programs (slicerec, stackrec, stackrec_mpi)
// for a failed status met at place: 1 for bad arguments, set-up, allocation
// and engine failures, 255 for a frame that cannot be read or is damaged
// while a sinogram is built, kStackStoppedStatus for a stopped run.
int ScanProgramStatus(const Status& status, FailurePlace place);

// The status of volrec and volrec_mpi: 1 for every failure,
// kStackStoppedStatus for a stopped run (the caller decides).
int VolumeProgramStatus(const Status& status);

// A program's main: body(argc, argv), with what the library could not turn
// into a status caught. Memory that cannot be had (std::bad_alloc) prints
// no_memory on standard error, any other exception "<program>: <what>.\n";
// either ends the run with the status of a no-memory failure (1).
int CatchLeftovers(int (*body)(int, char**), int argc, char** argv, const char* no_memory);
