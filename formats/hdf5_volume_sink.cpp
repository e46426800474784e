/*
 * Writes a reconstructed volume as a NeXus/HDF5 file into an OutputFile's temporary, which is then
 * finished and placed under its name. Hdf5VolumeSink::Open creates the file, the groups, the axes,
 * a chunked float volume filled with not-a-number, and the record's attributes. Each Store writes
 * one layer's plane and its centre, and Finish adds the centres attribute, closes every id and
 * finishes the temporary; Place, or Commit (Finish then Place), puts it in place. Any failure
 * discards the file and all ids. WriteJoinedVolume builds a volume whose dataset is virtual,
 * mapping consecutive blocks of layers to the volumes of part files.
 */
#include "hdf5_volume_sink.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "float_slice.h"
#include "hdf5_access.h"

namespace {

// The volume is NeXus: /entry (NXentry) holds the NXdata group /entry/data
// whose signal is the dataset "data", with the axes z (detector rows), y and
// x (positions in the slice, micrometres with a pixel size, else samples),
// so that NeXus viewers show it as a stack of slices. /volume, where the
// volume first lived, is a second name of the same dataset.
const char kVolumePath[] = "/entry/data/data";
const char kOldVolumePath[] = "/volume";
// Lists that grow with the layers and the angles are datasets: the centre
// of every layer beside the volume in the NXdata group (/entry/data/centres,
// an axis of its first dimension, "centres_indices" 0), written as the
// layers are stored; the angles in the NXprocess group /entry/reconstruction
// (/entry/reconstruction/angles). Lists of at most kAttributeValues values
// are also the volume's attributes "centres" and "angles", where files
// written before held them (an attribute cannot grow past an HDF5 object
// header's 64 KiB).
const size_t kAttributeValues = 4096;

// A one-dimensional attribute of little-endian 64-bit floats, converted from native doubles. An
// empty list still creates the attribute, with no values, and skips the write.
herr_t WriteDoubles(hid_t object, const char* name, const std::vector<double>& values) {
  const hsize_t count = values.size();
  HdfId space(H5Screate_simple(1, &count, nullptr), H5Sclose);
  if (!space.valid()) return -1;
  HdfId attribute(H5Acreate2(object, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                  H5Aclose);
  if (!attribute.valid()) return -1;
  return values.empty() ? 0 : H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, values.data());
}

// file_type is how the value is stored and memory_type how it is held here; HDF5 converts between
// them, for example native int64 to little-endian.
herr_t WriteScalar(hid_t object, const char* name, hid_t file_type, hid_t memory_type,
                   const void* value) {
  HdfId space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!space.valid()) return -1;
  HdfId attribute(H5Acreate2(object, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                  H5Aclose);
  if (!attribute.valid()) return -1;
  return H5Awrite(attribute.get(), memory_type, value);
}

herr_t WriteText(hid_t object, const char* name, const std::string& text) {
  // Fixed length of size + 1, so the terminator is stored as well: "entry" takes 6 bytes. The same
  // type serves as file and memory type.
  HdfId type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid() || H5Tset_size(type.get(), text.size() + 1) < 0 ||
      H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0)
    return -1;
  return WriteScalar(object, name, type.get(), type.get(), text.c_str());
}

herr_t WriteTexts(hid_t object, const char* name, const std::vector<std::string>& texts) {
  // Each string is padded to the longest length plus one. For example, {"z", "y", "x"} gives a
  // width of 2 and the block "z\0y\0x\0"; an empty list gives a width of 1 and no values.
  size_t longest = 1;
  for (const std::string& t : texts) longest = std::max(longest, t.size() + 1);
  std::vector<char> block(texts.size() * longest, '\0');
  for (size_t k = 0; k < texts.size(); ++k) std::memcpy(&block[k * longest], texts[k].data(), texts[k].size());
  HdfId type(H5Tcopy(H5T_C_S1), H5Tclose);
  const hsize_t count = texts.size();
  HdfId space(H5Screate_simple(1, &count, nullptr), H5Sclose);
  if (!type.valid() || !space.valid() || H5Tset_size(type.get(), longest) < 0) return -1;
  HdfId attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                  H5Aclose);
  if (!attribute.valid()) return -1;
  return H5Awrite(attribute.get(), type.get(), block.data());
}

// A group with its NeXus class.
HdfId MakeGroup(hid_t parent, const char* name, const char* nx_class) {
  HdfId group(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  // A group whose NX_class cannot be written is closed, and an invalid id is returned.
  if (group.valid() && WriteText(group.get(), "NX_class", nx_class) < 0) return HdfId();
  return group;
}

// A one-dimensional axis of the NXdata group: values, units, long name.
bool WriteAxis(hid_t group, const char* name, const std::vector<double>& values,
               const char* units, const char* long_name) {
  // An empty list makes a zero-length axis with no write. An empty units string leaves the units
  // attribute out, as for z and for axes in samples.
  const hsize_t count = values.size();
  HdfId space(H5Screate_simple(1, &count, nullptr), H5Sclose);
  if (!space.valid()) return false;
  HdfId axis(H5Dcreate2(group, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                        H5P_DEFAULT),
             H5Dclose);
  return axis.valid() &&
         (values.empty() || H5Dwrite(axis.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                     values.data()) >= 0) &&
         (*units == '\0' || WriteText(axis.get(), "units", units) >= 0) &&
         WriteText(axis.get(), "long_name", long_name) >= 0;
}

// The centre of every layer, not-a-number until the layer is stored; the
// dataset's id, or -1.
hid_t CreateCentres(hid_t group, long layers) {
  const hsize_t count = static_cast<hsize_t>(layers);
  // Chunks of at most kAttributeValues values. For example, 10000 layers give chunks of 4096, and
  // 3 layers one chunk of 3. Zero layers give a chunk of 0, which H5Pset_chunk refuses, so the
  // result is -1.
  const hsize_t chunk = std::min<hsize_t>(count, kAttributeValues);
  HdfId space(H5Screate_simple(1, &count, nullptr), H5Sclose);
  HdfId properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  const double fill = NAN;
  if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 1, &chunk) < 0 ||
      H5Pset_fill_value(properties.get(), H5T_NATIVE_DOUBLE, &fill) < 0)
    return -1;
  const hid_t centres = H5Dcreate2(group, "centres", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                   properties.get(), H5P_DEFAULT);
  // The caller owns the returned id; when writing the label fails, the dataset is closed here.
  if (centres >= 0 && WriteText(centres, "long_name", "rotation centre (detector samples)") < 0) {
    H5Dclose(centres);
    return -1;
  }
  return centres;
}

// The NeXus groups and axes of a volume of record's size, its dataset
// (space, properties) at kVolumePath and the old name linked to it; the
// dataset's id, or -1.
// centres_out, when given, receives the centres' dataset.
hid_t CreateVolumeDataset(hid_t file, const VolumeRecord& record, hid_t space, hid_t properties,
                          HdfId* centres_out) {
  // The file's "default" attribute names entry, and entry's names data: the chain NeXus readers
  // follow to the plot.
  if (WriteText(file, "default", "entry") < 0) return -1;
  HdfId entry = MakeGroup(file, "entry", "NXentry");
  if (!entry.valid() || WriteText(entry.get(), "default", "data") < 0) return -1;
  HdfId data = MakeGroup(entry.get(), "data", "NXdata");
  if (!data.valid()) return -1;
  const int N = record.width;
  const bool microns = record.pixel_size > 0;
  const double step = microns ? record.pixel_size : 1.0;
  std::vector<double> z(static_cast<size_t>(record.layers)), x(static_cast<size_t>(N)),
      y(static_cast<size_t>(N));
  // Layer numbers from first_layer; for example, first_layer 100 with 3 layers gives 100, 101,
  // 102.
  for (size_t k = 0; k < z.size(); ++k) z[k] = static_cast<double>(record.first_layer) + k;
  // The slice's own coordinates: x to the right, y up, 0 on the axis.
  for (int i = 0; i < N; ++i) {
    // Centred on the axis. For example, N = 4 with a step of 1 gives x = -1.5, -0.5, 0.5, 1.5 and
    // y = 1.5, 0.5, -0.5, -1.5; a pixel size of 0.65 scales each value by 0.65.
    x[static_cast<size_t>(i)] = (i - (N - 1) / 2.0) * step;
    y[static_cast<size_t>(i)] = ((N - 1) / 2.0 - i) * step;
  }
  const char* units = microns ? "um" : "";
  // Each *_indices attribute ties an axis to a dimension of data; centres shares dimension 0 with
  // z.
  const int64_t z_index = 0, y_index = 1, x_index = 2;
  if (WriteText(data.get(), "signal", "data") < 0 ||
      WriteTexts(data.get(), "axes", {"z", "y", "x"}) < 0 ||
      WriteScalar(data.get(), "z_indices", H5T_STD_I64LE, H5T_NATIVE_INT64, &z_index) < 0 ||
      WriteScalar(data.get(), "centres_indices", H5T_STD_I64LE, H5T_NATIVE_INT64, &z_index) < 0 ||
      WriteScalar(data.get(), "y_indices", H5T_STD_I64LE, H5T_NATIVE_INT64, &y_index) < 0 ||
      WriteScalar(data.get(), "x_indices", H5T_STD_I64LE, H5T_NATIVE_INT64, &x_index) < 0 ||
      !WriteAxis(data.get(), "z", z, "", "detector row") ||
      !WriteAxis(data.get(), "y", y, units, microns ? "y (um)" : "y (samples)") ||
      !WriteAxis(data.get(), "x", x, units, microns ? "x (um)" : "x (samples)"))
    return -1;
  HdfId process = MakeGroup(entry.get(), "reconstruction", "NXprocess");
  if (!process.valid() || !WriteAxis(process.get(), "angles", record.angles, "degree",
                                     "projection angle (degrees)"))
    return -1;
  // The centres id moves to centres_out when one is given; otherwise it is closed on return.
  HdfId centres(CreateCentres(data.get(), record.layers), H5Dclose);
  if (!centres.valid()) return -1;
  if (centres_out != nullptr) *centres_out = std::move(centres);
  const hid_t dataset =
      H5Dcreate2(file, kVolumePath, H5T_IEEE_F32LE, space, H5P_DEFAULT, properties, H5P_DEFAULT);
  if (dataset < 0) return -1;
  // The hard link makes /volume the same object as kVolumePath, not a copy; if it or the label
  // fails, the dataset is closed.
  if (WriteText(dataset, "long_name", microns ? "attenuation (1/cm)" : "attenuation (1/sample)") < 0 ||
      H5Lcreate_hard(file, kVolumePath, file, kOldVolumePath, H5P_DEFAULT, H5P_DEFAULT) < 0) {
    H5Dclose(dataset);
    return -1;
  }
  return dataset;
}

// The record as the dataset's attributes, the centres left out when not
// with_centres; lists longer than kAttributeValues only in their datasets.
bool WriteRecord(hid_t dataset, const VolumeRecord& record, bool with_centres) {
  const int64_t first = record.first_layer;
  // Each step runs only while the ones before succeeded. A list longer than kAttributeValues is
  // skipped as an attribute: 1800 angles become an attribute, while 6000 are only in
  // /entry/reconstruction/angles.
  bool ok = WriteScalar(dataset, "first_layer", H5T_STD_I64LE, H5T_NATIVE_INT64, &first) >= 0 &&
            (record.angles.size() > kAttributeValues ||
             WriteDoubles(dataset, "angles", record.angles) >= 0) &&
            (!with_centres || record.centres.size() > kAttributeValues ||
             WriteDoubles(dataset, "centres", record.centres) >= 0) &&
            WriteText(dataset, "units", record.pixel_size > 0 ? "1/cm" : "1/sample") >= 0 &&
            WriteText(dataset, "filter", record.filter) >= 0 &&
            WriteText(dataset, "method", record.method) >= 0;
  if (ok && record.pixel_size > 0)
    ok = WriteScalar(dataset, "pixel_size", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                     &record.pixel_size) >= 0;
  if (ok && !record.stages.empty()) ok = WriteText(dataset, "stages", record.stages) >= 0;
  // The stitching attributes need a stitched frame and at least one centre, and they are derived
  // from the first centre only.
  if (ok && record.frame.stitched && !record.centres.empty()) {
    const SliceFrame& frame = record.frame;
    const int64_t offset = frame.offset, width = frame.detector_width;
    const double centre = record.centres.front();
    const double slice_centre = frame.SliceCentre(centre), overlap = frame.Overlap(centre);
    ok = WriteScalar(dataset, "stitch_offset", H5T_STD_I64LE, H5T_NATIVE_INT64, &offset) >= 0 &&
         WriteScalar(dataset, "detector_width", H5T_STD_I64LE, H5T_NATIVE_INT64, &width) >= 0 &&
         WriteScalar(dataset, "slice_centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                     &slice_centre) >= 0 &&
         WriteScalar(dataset, "stitch_overlap", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &overlap) >= 0 &&
         WriteText(dataset, "stitch_side", frame.AxisRight(centre) ? "right" : "left") >= 0;
  }
  if (ok && !record.algorithm.empty())
    ok = WriteText(dataset, "algorithm", record.algorithm) >= 0;
  return ok;
}

Status NotStored(const std::string& path, const std::string& what) {
  // The failure carries HDF5's reason for "<path>: <what>", followed by the line "<path> : volume
  // not stored.".
  Status status = Hdf5Failure(Failure::kIo, kVolumeNotStored, path + ": " + what);
  AddErr(&status, "%s : volume not stored.\n", path.c_str());
  return status;
}

// "<name>: <the system's reason>." then "<name> : volume not stored.".
Status OutputFailed(const OutputFile& file) {
  const char* name = file.name().c_str();
  return FailErr(Failure::kIo, kVolumeNotStored, "%s: %s.\n%s : volume not stored.\n", name,
                 std::strerror(file.error()), name);
}

// An HDF5 file in file's temporary, created first when ReserveVolumeFile
// has not been called; the file's id, or -1 with *status the failure naming
// the volume.
hid_t CreateVolumeFile(OutputFile* file, Status* status) {
  if (file->temporary().empty()) {
    *status = ReserveVolumeFile(file);
    if (!status->ok()) return -1;
  }
  // HDF5 opens files by name: it writes into the temporary just made (empty,
  // so truncating it loses nothing), which the OutputFile then commits.
  const hid_t id = H5Fcreate(file->temporary().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (id < 0) {
    *status = NotStored(file->name(), "cannot create a file in its folder");
    // On failure the temporary is discarded, so the caller has nothing left to clean up.
    file->Discard();
  }
  return id;
}

}  // namespace

// Nothing is created until Open; scale_ depends only on the pixel size.
Hdf5VolumeSink::Hdf5VolumeSink(std::string path, VolumeRecord record)
    : path_(std::move(path)), record_(std::move(record)),
      scale_(VolumeValueScale(record_.pixel_size)), output_(path_) {}

Hdf5VolumeSink::~Hdf5VolumeSink() { Discard(); }

// HDF5 prints nothing while the ids close. Setting the ids to -1 lets a later call, such as the
// destructor after Failure, close nothing twice.
void Hdf5VolumeSink::Discard() {
  QuietHdf5 quiet;
  centres_.Reset();
  if (dataset_ >= 0) H5Dclose(dataset_);
  if (file_ >= 0) H5Fclose(file_);
  dataset_ = file_ = -1;
  output_.Discard();
}

Status Hdf5VolumeSink::Failure(const std::string& what) {
  // The status is built before Discard, so its reason comes from the call that failed and not from
  // the closes.
  Status status = NotStored(path_, what);
  Discard();
  return status;
}

Status Hdf5VolumeSink::Open() {
  QuietHdf5 quiet;
  const int N = record_.width;
  // Width or layer count below 1 is refused before any file exists.
  if (N < 1 || record_.layers < 1)
    return FailErr(Failure::kIo, kVolumeNotStored, "%s : a volume of %ld layers of %d x %d cannot be stored.\n",
                   path_.c_str(), record_.layers, N, N);
  Status status;
  file_ = CreateVolumeFile(&output_, &status);
  if (file_ < 0) return status;
  const hsize_t dims[3] = {static_cast<hsize_t>(record_.layers), static_cast<hsize_t>(N),
                           static_cast<hsize_t>(N)};
  // One layer a chunk, so each Store writes exactly one whole chunk.
  const hsize_t chunk[3] = {1, static_cast<hsize_t>(N), static_cast<hsize_t>(N)};
  HdfId space(H5Screate_simple(3, dims, nullptr), H5Sclose);
  HdfId properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 3, chunk) < 0)
    return Failure("cannot lay out the volume");
  const float fill = NAN;  // layers never stored read as not-a-number
  H5Pset_fill_value(properties.get(), H5T_NATIVE_FLOAT, &fill);
  dataset_ = CreateVolumeDataset(file_, record_, space.get(), properties.get(), &centres_);
  if (dataset_ < 0) return Failure("cannot create the volume");
  // The centres are those of the slices stored, written as they are.
  if (!WriteRecord(dataset_, record_, false))
    return Failure("cannot record the volume's attributes");
  // One not-a-number per layer; Store replaces each value, and Finish writes the list as the
  // centres attribute.
  record_.centres.assign(static_cast<size_t>(record_.layers), NAN);
  return Status{};
}

Status Hdf5VolumeSink::Store(const LayerSlice& slice, SliceExtremes* extremes) {
  const int N = slice.width;
  // For example, first_layer 100 with 50 layers takes layers 100 to 149, giving index 0 to 49;
  // layer 150 is refused.
  const long index = slice.layer - record_.first_layer;
  if (dataset_ < 0 || N != record_.width || index < 0 || index >= record_.layers)
    return FailErr(Failure::kIo, kVolumeNotStored, "%s : layer %ld of width %d is not in the volume.\n",
                   path_.c_str(), slice.layer, N);
  try {
    // plane_ is kept between calls, so only the first resize to N * N allocates. Running out of
    // memory returns without discarding the file.
    plane_.resize(static_cast<size_t>(N) * N);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, kSliceStoreNoMemory, "memory allocation error.\n");
  }
  // extremes is dereferenced and must not be null.
  ScaleSliceToFloat(slice.rows, N, scale_, plane_.data(), &extremes->minimum, &extremes->maximum);
  QuietHdf5 quiet;
  const hsize_t start[3] = {static_cast<hsize_t>(index), 0, 0};
  const hsize_t count[3] = {1, static_cast<hsize_t>(N), static_cast<hsize_t>(N)};
  HdfId file_space(H5Dget_space(dataset_), H5Sclose);
  HdfId memory_space(H5Screate_simple(3, count, nullptr), H5Sclose);
  // The file selection is layer index, 1 × N × N, matching the memory space of plane_.
  if (!file_space.valid() || !memory_space.valid() ||
      H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
      H5Dwrite(dataset_, H5T_NATIVE_FLOAT, memory_space.get(), file_space.get(), H5P_DEFAULT,
               plane_.data()) < 0)
    return Failure("cannot write layer " + std::to_string(slice.layer));
  const hsize_t at = static_cast<hsize_t>(index), one = 1;
  const double centre = slice.centre;
  HdfId centres_space(H5Dget_space(centres_.get()), H5Sclose);
  HdfId centre_space(H5Screate_simple(1, &one, nullptr), H5Sclose);
  // The centre goes to element index of the centres dataset, then into record_ for Finish.
  if (!centres_space.valid() || !centre_space.valid() ||
      H5Sselect_hyperslab(centres_space.get(), H5S_SELECT_SET, &at, nullptr, &one, nullptr) < 0 ||
      H5Dwrite(centres_.get(), H5T_NATIVE_DOUBLE, centre_space.get(), centres_space.get(),
               H5P_DEFAULT, &centre) < 0)
    return Failure("cannot record the centre of layer " + std::to_string(slice.layer));
  record_.centres[static_cast<size_t>(index)] = slice.centre;
  return Status{};
}

Status Hdf5VolumeSink::Finish() {
  if (file_ < 0) return FailErr(Failure::kIo, kVolumeNotStored, "%s : volume not stored.\n", path_.c_str());
  QuietHdf5 quiet;
  // The centres attribute is written only for at most kAttributeValues layers; longer lists stay
  // in their dataset only.
  if (record_.centres.size() <= kAttributeValues &&
      WriteDoubles(dataset_, "centres", record_.centres) < 0)
    return Failure("cannot record the volume's centres");
  // All three closes run before any result is checked, so every id is closed. The ids are reset so
  // that a later Discard does not close them again.
  const herr_t closed_centres = H5Dclose(centres_.get());
  centres_ = HdfId();
  const herr_t closed_dataset = H5Dclose(dataset_);
  dataset_ = -1;
  const herr_t closed_file = H5Fclose(file_);
  file_ = -1;
  if (closed_centres < 0 || closed_dataset < 0 || closed_file < 0)
    return Failure("cannot complete the file");
  // The HDF5 file is complete; the temporary is finished but not yet placed.
  return FinishVolumeFile(&output_);
}

Status Hdf5VolumeSink::Place() { return PlaceVolumeFile(&output_); }

Status Hdf5VolumeSink::PlaceKeepingEarlier() {
  // These wrappers turn OutputFile's boolean into a status naming the system's error.
  return output_.PlaceKeepingEarlier() ? Status{} : OutputFailed(output_);
}

Status Hdf5VolumeSink::RestoreEarlier() {
  return output_.RestoreEarlier() ? Status{} : OutputFailed(output_);
}

void Hdf5VolumeSink::DropEarlier() { output_.DropEarlier(); }

Status Hdf5VolumeSink::Commit() {
  Status status = Finish();
  return status.ok() ? Place() : status;
}

Status ReserveVolumeFile(OutputFile* file) {
  if (file->Create()) return Status{};
  // A named pipe, a device or a socket under the name is left alone.
  if (file->error() == EEXIST)
    return NotStored(file->name(), "a named pipe, device or socket has this name");
  return NotStored(file->name(), std::string("cannot create a file in its folder (") +
                                     std::strerror(file->error()) + ")");
}

Status FinishVolumeFile(OutputFile* file) {
  return file->Finish() ? Status{} : OutputFailed(*file);
}

Status PlaceVolumeFile(OutputFile* file) {
  return file->Place() ? Status{} : OutputFailed(*file);
}

Status WriteJoinedVolume(OutputFile* file, const VolumeRecord& record,
                         const std::vector<std::string>& part_names,
                         const std::vector<long>& part_layers) {
  QuietHdf5 quiet;
  const std::string& path = file->name();
  const hsize_t N = static_cast<hsize_t>(record.width);
  const hsize_t dims[3] = {static_cast<hsize_t>(record.layers), N, N};
  HdfId space(H5Screate_simple(3, dims, nullptr), H5Sclose);
  HdfId properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!space.valid() || !properties.valid()) return NotStored(path, "cannot lay out the volume");
  const float fill = NAN;
  H5Pset_fill_value(properties.get(), H5T_NATIVE_FLOAT, &fill);
  hsize_t at = 0;
  // Parts with no layers are skipped. Each other part's whole volume maps to the next block of
  // layers: parts of 40, 0 and 60 layers fill layers 0–39 from part 0 and 40–99 from part 2.
  for (size_t k = 0; k < part_names.size() && k < part_layers.size(); ++k) {
    if (part_layers[k] <= 0) continue;
    const hsize_t count[3] = {static_cast<hsize_t>(part_layers[k]), N, N};
    const hsize_t start[3] = {at, 0, 0};
    HdfId source_space(H5Screate_simple(3, count, nullptr), H5Sclose);
    if (!source_space.valid() ||
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Pset_virtual(properties.get(), space.get(), part_names[k].c_str(), kVolumePath,
                       source_space.get()) < 0)
      return NotStored(path, "cannot map part " + part_names[k]);
    at += count[0];
  }
  // The dataset is created on the full space; layers that no part maps read as the not-a-number
  // fill.
  H5Sselect_all(space.get());
  Status status;
  const hid_t id = CreateVolumeFile(file, &status);
  if (id < 0) return status;
  bool ok;
  {
    // The inner scope closes the dataset and centres before the file is flushed and closed.
    HdfId centres;
    HdfId dataset(CreateVolumeDataset(id, record, space.get(), properties.get(), &centres),
                  H5Dclose);
    ok = dataset.valid() && WriteRecord(dataset.get(), record, true) &&
         (record.centres.size() != static_cast<size_t>(record.layers) ||
          H5Dwrite(centres.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                   record.centres.data()) >= 0);
  }
  if (ok) ok = H5Fflush(id, H5F_SCOPE_GLOBAL) >= 0;
  // The file is always closed, even after a failure, and a failed close also counts as a failure.
  ok = H5Fclose(id) >= 0 && ok;
  if (!ok) {
    status = NotStored(path, "cannot create the joined volume");
    file->Discard();
    return status;
  }
  return FinishVolumeFile(file);
}
