#include "failure_status.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

struct KindStatus {
  Failure kind;
  int set_up;      // the status met while setting up or storing
  int frame_read;  // the status met while a sinogram's frames are read
  int volume;      // volrec's and volrec_mpi's status
};

const KindStatus kStatuses[] = {
    {Failure::kNone, 1, 1, 1},  // a failure made without a kind: a plain failure
    {Failure::kBadArgument, 1, 1, 1},
    {Failure::kBadInput, 1, 255, 1},
    {Failure::kIo, 1, 255, 1},
    {Failure::kNoMemory, 1, 1, 1},
    {Failure::kDevice, 1, 1, 1},
    {Failure::kOutOfOrder, 1, 1, 1},
    {Failure::kCancelled, 1, 1, 1},
    {Failure::kStopped, kStackStoppedStatus, kStackStoppedStatus, kStackStoppedStatus},
};

const KindStatus& Of(Failure kind) {
  for (const KindStatus& entry : kStatuses)
    if (entry.kind == kind) return entry;
  return kStatuses[0];
}

}  // namespace

int ScanProgramStatus(const Status& status, FailurePlace place) {
  if (status.ok()) return 0;
  const KindStatus& entry = Of(status.kind);
  return place == FailurePlace::kFrameRead ? entry.frame_read : entry.set_up;
}

int VolumeProgramStatus(const Status& status) {
  if (status.ok()) return 0;
  return Of(status.kind).volume;
}

int CatchLeftovers(int (*body)(int, char**), int argc, char** argv, const char* no_memory) {
  const int status = ScanProgramStatus(Fail(Failure::kNoMemory, 1), FailurePlace::kSetUp);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs(no_memory, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s.\n", argc > 0 ? argv[0] : "", e.what());
  }
  std::fflush(stderr);
  return status;
}
