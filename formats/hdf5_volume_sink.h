// Slices as one HDF5 volume: the dataset /entry/data/data (also named
// /volume) of layers x N x N float32 values, chunked a slice at a time,
// layer k of the range at index k - first, in the NeXus groups described in
// hdf5_volume_sink.cpp. Beside it:
//   /entry/data/centres          float64[layers] the rotation centre of every
//                                layer, samples (as stored; not-a-number for
//                                a layer never stored), written layer by layer
//   /entry/reconstruction/angles float64[] the projections' angles, degrees
// and the volume's attributes say what the values are:
//   first_layer  int64     detector row of index 0
//   angles       float64[] as the dataset (only up to 4096 angles)
//   centres      float64[] as the dataset (only up to 4096 layers)
//   pixel_size   float64   micrometres (only when one was given)
//   units        string    "1/cm", or "1/sample" without a pixel size
//   filter, method, stages strings (stages only when there are any)
//   algorithm    string    an iterative algorithm's settings (only when one was used)
// and, for the stitched half turns of an offset-axis scan (slices as wide as
// the field of view, slice_frame.h):
//   stitch_offset   int64   samples from the field's first to the detector's
//                           first: a layer's slice centre is its centre minus this
//   detector_width  int64   samples a detector row
//   slice_centre    float64 the first layer's centre in the slice's samples
//   stitch_overlap  float64 the samples the two half turns share at the first layer
//   stitch_side     string  "left" or "right": the axis's side of the detector's middle
//
// The file is an OutputFile (image/output_file.h): written under a temporary
// beside the final name (".<name>.<pid>.<six characters>", registered for
// the programs' stop signals) and renamed onto it by Commit, after it is
// closed and synced: a reader never sees a partial volume, and a sink that
// goes away uncommitted removes its temporary. A name taken by a named pipe,
// a device or a socket is refused and left as it is.
//
//   Hdf5VolumeSink sink("vol.h5", record);
//   Status status = sink.Open();          // before any work: is DEST writable?
//   ... a job stores every layer ...
//   if (status.ok()) status = sink.Commit();
//
// Joined volumes: WriteJoinedVolume writes a file whose /volume is a virtual
// dataset over the /volume datasets of part files (each a block of layers),
// so that ranks that each wrote a part give one volume. Files that must
// appear together are finished first (Finish, WriteJoinedVolume) and placed
// only once every one is finished (Place, PlaceVolumeFile).
#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include "hdf5_access.h"
#include "output_file.h"
#include "sink.h"
#include "slice_frame.h"
#include "status.h"

// Result code of a volume not stored (the message names the file).
const int kVolumeNotStored = 1;

// What a volume records besides its values.
struct VolumeRecord {
  long first_layer = 0;
  long layers = 0;
  int width = 0;                 // N
  std::vector<double> angles;    // degrees
  std::vector<double> centres;   // one a layer (a sink records those of its slices)
  double pixel_size = 0.0;       // micrometres; 0: none (values per detector sample)
  std::string filter, method, stages;
  std::string algorithm;  // an iterative algorithm's settings; empty: filtered back-projection
  SliceFrame frame;              // a stitched volume's frame against the detector's
};

class Hdf5VolumeSink : public SliceSink {
 public:
  // scale: the factor from the engine's values to the stored ones
  // (VolumeValueScale of the record's pixel size).
  Hdf5VolumeSink(std::string path, VolumeRecord record);
  ~Hdf5VolumeSink() override;
  Hdf5VolumeSink(const Hdf5VolumeSink&) = delete;
  Hdf5VolumeSink& operator=(const Hdf5VolumeSink&) = delete;

  // Creates the temporary file with its datasets and attributes (a layer's
  // centre is written when the layer is stored).
  Status Open();
  // Writes the slice and its centre at its index; the extremes are of the
  // values stored.
  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override;
  // Closes, syncs and renames the file onto its name: Finish, then Place.
  Status Commit();
  // Closes and syncs the file, still under its temporary.
  Status Finish();
  // Renames the finished file onto its name.
  Status Place();
  // Place for one file of a set (a rank's part): the file the name held
  // before is kept until DropEarlier, and RestoreEarlier puts it back (see
  // OutputFile::PlaceKeepingEarlier).
  Status PlaceKeepingEarlier();
  Status RestoreEarlier();
  void DropEarlier();

  const std::string& temporary() const { return output_.temporary(); }

 private:
  Status Failure(const std::string& what);
  void Discard();

  std::string path_;
  VolumeRecord record_;
  double scale_;
  OutputFile output_;
  hid_t file_ = -1, dataset_ = -1;
  HdfId centres_;  // the centres' dataset, written a layer at a time
  std::vector<float> plane_;
};

// Writes file (reserved or not; see below) with /volume a virtual dataset
// of record.layers x N x N over the parts: part k holds part_layers[k]
// layers, in order, in the /volume of the file part_names[k] (named as the
// joined file should find it: relative names are taken from the joined
// file's folder). The attributes are the record's. The file is left
// finished under its temporary: PlaceVolumeFile puts it under its name.
Status WriteJoinedVolume(OutputFile* file, const VolumeRecord& record,
                         const std::vector<std::string>& part_names,
                         const std::vector<long>& part_layers);

// Creates file's temporary, so that a volume file that cannot be written is
// refused before any work; WriteJoinedVolume then writes into it. A name
// taken by a named pipe, a device or a socket is refused.
Status ReserveVolumeFile(OutputFile* file);

// Finishes (closes and syncs) or places (renames onto its name) a volume's
// output file; failures name the volume.
Status FinishVolumeFile(OutputFile* file);
Status PlaceVolumeFile(OutputFile* file);
