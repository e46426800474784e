// The run that volrec and volrec_mpi share: the source, stages, layers and
// centres a command line asks for, the output it names, and the stack job
// over a block of the layers.
//
//   VolrecPlan plan;
//   Status status = OpenVolrec(args, &plan);             // source, stages, layers
//   VolrecOutput output(args, plan);
//   if (status.ok()) status = output.Prepare(first, end, "");  // DEST writable, before work
//   if (status.ok()) status = ResolveVolrecCentres(args, &plan);
//   if (status.ok()) status = RunVolrecLayers(args, &plan, output.sink(), first, end, &observer);
//   if (status.ok()) status = output.Commit();
//
// Values are the engine's (attenuation per detector sample) times 10000 /
// pixel size with --pixel-size (per centimetre), as they are without.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "projection_stage.h"
#include "hdf5_volume_sink.h"
#include "source.h"
#include "source_centre.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"
#include "volrec_args.h"

struct VolrecPlan {
  std::unique_ptr<SinogramSource> source;
  std::vector<std::unique_ptr<SinogramStage>> stages;  // zingers first, then rings
  std::shared_ptr<ProjectionStage> phase;  // on the source's blocks; none without --phase
  std::string phase_note;                  // the values phase retrieval uses, to print
  long first = 0, last = 0;      // the layers, inclusive
  CentreLine centre;
  std::vector<FoundCentre> found;  // the searched centres (--centre auto)
  EngineOptions engine;          // filter, method, angles
  std::vector<double> degrees;   // every projection's angle (the uniform ones when the source has none)
  // The slices' width and the engine's angles (degrees); with the two half
  // turns stitched (volrec_stitch.h), the field of view's and the first half's.
  bool stitched = false;
  int width = 0;
  std::vector<double> engine_degrees;

  std::vector<SinogramStage*> stage_pointers() const;
  std::string stage_records() const;  // tab-separated, phase first; empty with none
};

// Opens the source, sets up the stages and engine options, and checks the
// layers against the detector. Failures carry the source's message (naming
// the file and dataset) or "volrec: ...".
Status OpenVolrec(const VolrecArgs& args, VolrecPlan* plan);

// The centre line: given, or searched (plan->found then holds the layers
// and centres).
Status ResolveVolrecCentres(const VolrecArgs& args, VolrecPlan* plan);

// What a volume or its slices record.
VolumeRecord VolrecRecord(const VolrecArgs& args, const VolrecPlan& plan, long first, long end);

// The sink DEST names for the layers first .. end - 1: a folder of float32 or
// 16-bit TIFF files, or an HDF5 volume.
class VolrecOutput {
 public:
  VolrecOutput(const VolrecArgs& args, const VolrecPlan& plan) : args_(args), plan_(plan) {}

  // Makes sure the output can be written before any work: creates a missing
  // folder (its parent must exist) and tries a file in it, or creates the
  // volume's temporary. path: the volume file to write instead of DEST (a
  // rank's part), "" for DEST.
  Status Prepare(long first, long end, const std::string& path);
  SliceSink* sink() const { return sink_.get(); }
  // Completes the volume (nothing to do for a folder): Finish, then Place.
  Status Commit();
  // Closes and syncs the volume, still under its temporary.
  Status Finish();
  // Renames the finished volume onto its name.
  Status Place();
  // After a failure: removes the folder Prepare made if it is still empty
  // and the temporaries of the volume and the joining file.
  void Abandon();

  // The joining file of volrec_mpi's parts, at DEST: Reserve refuses a DEST
  // that cannot be written (a folder, a named pipe ...) before any work;
  // Join writes it once every part is finished, and Place puts it under
  // its name after the parts.
  Status ReserveJoined();
  Status FinishJoined(const VolumeRecord& record, const std::vector<std::string>& part_names,
                      const std::vector<long>& part_layers);
  Status PlaceJoined();

 private:
  const VolrecArgs& args_;
  const VolrecPlan& plan_;
  std::unique_ptr<SliceSink> sink_;
  Hdf5VolumeSink* volume_ = nullptr;  // sink_ when it is a volume
  std::unique_ptr<OutputFile> joined_;  // the joining file, once reserved
  std::string made_folder_;           // the folder Prepare created, if it did
};

// Removes the temporaries that runs killed outright left at DEST: the volume's (and, with parts, those
// of "<DEST stem>.partNNNN<extension>"), or the slice files' in a folder.
void SweepVolrecTemporaries(const VolrecArgs& args, bool parts);

// Reconstructs the layers first .. end - 1 (of the plan's range, whose
// centre line they follow) into sink, reporting every pass to observer.
Status RunVolrecLayers(VolrecPlan* plan, SliceSink* sink, long first, long end,
                       int device, StackObserver* observer);
