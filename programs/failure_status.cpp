#include "failure_status.h"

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
