// The output a plan names (job_request.h's OutputRequest): a folder of
// float32 or 16-bit TIFF slices, or one HDF5 volume, made ready once the
// plan is made and completed after the run.
//
//   JobOutput output(plan);
//   Status status = output.Prepare(first, end, "");   // the folder or the volume's temporary
//   if (status.ok()) status = RunJobLayers(plan, output.sink(), first, end, device, &observer);
//   if (status.ok()) status = output.Commit(); else output.Abandon();
//
// Values are the engine's (attenuation per detector sample) times 10000 /
// pixel size with a pixel size (per centimetre), as they are without.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hdf5_volume_sink.h"
#include "job_plan.h"
#include "output_file.h"
#include "sink.h"
#include "status.h"

// What a volume or its slices record of the layers first .. end - 1.
VolumeRecord JobRecord(const JobPlan& plan, long first, long end);

// The sink the plan's output names for the layers first .. end - 1.
class JobOutput {
 public:
  explicit JobOutput(const JobPlan& plan) : plan_(plan) {}

  // Makes the output ready: creates a missing folder (its parent must
  // exist) and tries a file in it, or creates the volume's temporary.
  // path: the volume file to write instead of the plan's (a rank's part),
  // "" for the plan's.
  Status Prepare(long first, long end, const std::string& path);
  SliceSink* sink() const { return sink_.get(); }
  // Completes the volume (nothing to do for a folder): Finish, then Place.
  Status Commit();
  // Closes and syncs the volume, still under its temporary.
  Status Finish();
  // Renames the finished volume onto its name.
  Status Place();
  // A rank's part of a volume written in parts, placed as one of a set:
  // Place keeping the part the name held before until Drop, or until
  // Restore puts it back.
  Status PlaceKeepingEarlier();
  Status RestoreEarlier();
  void DropEarlier();
  // After a failure: removes the folder Prepare made if it is still empty
  // and the temporaries of the volume and the joining file.
  void Abandon();

  // The joining file of a volume written in parts, at the plan's path:
  // Reserve refuses a path that cannot be written (a folder, a named pipe
  // ...) before any work; Finish writes it once every part is finished, and
  // Place puts it under its name after the parts.
  Status ReserveJoined();
  Status FinishJoined(const VolumeRecord& record, const std::vector<std::string>& part_names,
                      const std::vector<long>& part_layers);
  Status PlaceJoined();

 private:
  const JobPlan& plan_;
  std::unique_ptr<SliceSink> sink_;
  Hdf5VolumeSink* volume_ = nullptr;    // sink_ when it is a volume
  std::unique_ptr<OutputFile> joined_;  // the joining file, once reserved
  std::string made_folder_;             // the folder Prepare created, if it did
};

// Removes the temporaries that runs killed outright left at the output: the
// volume's (and, with parts, those of "<stem>.partNNNN<extension>"), or the
// slice files' in a folder.
void SweepJobTemporaries(const OutputRequest& output, bool parts);
