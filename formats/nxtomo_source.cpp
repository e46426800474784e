// NXtomo/HDF5 source: opening (datasets, keys, angles, plan) and block reads.
#include "nxtomo_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "format_status.h"
#include "hdf5_guard.h"

namespace {

const char* const kDefaultData = "/entry/data/data";
const char* const kDefaultKeys[] = {"/entry/data/image_key", "/entry/instrument/detector/image_key"};
const char* const kDefaultAngles[] = {"/entry/data/rotation_angle",
                                      "/entry/sample/rotation_angle"};

enum ImageKey { kProjection = 0, kFlat = 1, kDark = 2, kInvalid = 3 };

// The path asked for, or the first default that opens (the first default when
// none does, so that the failure names it).
std::string ChoosePath(hid_t file, const std::string& asked, const char* const* defaults,
                       int count) {
  if (!asked.empty()) return asked;
  for (int k = 0; k < count; ++k)
    if (PathOpens(file, defaults[k])) return defaults[k];
  return defaults[0];
}

// A one-dimensional dataset with a value per frame.
Status ReadPerFrame(hid_t file, const std::string& file_name, const std::string& path,
                    hsize_t frames, const char* what, std::vector<double>* values) {
  Dataset dataset;
  Status status = OpenDataset(file, file_name, path, &dataset);
  if (!status.ok()) return status;
  // The declared length is checked before anything is made for the values.
  if (dataset.dims.size() == 1 && dataset.dims[0] != frames)
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "dataset %s in %s has %llu %s for %llu frames\n", path.c_str(),
                   file_name.c_str(), static_cast<unsigned long long>(dataset.dims[0]), what,
                   static_cast<unsigned long long>(frames));
  status = ReadVector(dataset, file_name, path, values);
  if (!status.ok()) return status;
  if (values->size() != frames)
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "dataset %s in %s has %zu %s for %llu frames\n", path.c_str(), file_name.c_str(),
                   values->size(), what, static_cast<unsigned long long>(frames));
  return Status();
}

// Integers of up to four bytes are read as stored and widened to float here,
// in place (about twice as fast as HDF5's own conversion); other types are
// converted by HDF5. The memory type to read, and whether to widen after.
hid_t ReadType(const Dataset& data, bool* widen) {
  *widen = data.type_class == H5T_INTEGER && data.type_size <= sizeof(float);
  if (!*widen) return H5T_NATIVE_FLOAT;
  switch (data.type_size) {
    case 1: return data.type_signed ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
    case 2: return data.type_signed ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
    default: return data.type_signed ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
  }
}

// Turns the first count integers of type T at the start of values into count
// floats. From the last value down, each float's bytes cover only integers
// already taken; memcpy keeps the differently typed accesses well defined.
template <typename T>
void WidenInPlace(size_t count, float* values) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(values);
  for (size_t k = count; k-- > 0;) {
    T stored;
    std::memcpy(&stored, bytes + k * sizeof(T), sizeof(T));
    const float value = static_cast<float>(stored);
    std::memcpy(bytes + k * sizeof(float), &value, sizeof(float));
  }
}

void Widen(const Dataset& data, size_t count, float* values) {
  switch (data.type_size) {
    case 1: return data.type_signed ? WidenInPlace<int8_t>(count, values) : WidenInPlace<uint8_t>(count, values);
    case 2: return data.type_signed ? WidenInPlace<int16_t>(count, values) : WidenInPlace<uint16_t>(count, values);
    default: return data.type_signed ? WidenInPlace<int32_t>(count, values) : WidenInPlace<uint32_t>(count, values);
  }
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Status OpenNxtomo(const std::string& path, const NxtomoOptions& options,
                  std::unique_ptr<SinogramSource>* source) {
  auto nx = std::make_unique<NxtomoSource>();
  nx->file_name_ = path;
  {
    // Regular files only: HDF5 would wait for ever on a named pipe.
    Status regular = CheckNotIrregular(path);
    if (!regular.ok()) return regular;
    QuietHdf5 quiet;
    // H5Fis_hdf5 fails (negative) for a missing file and is 0 for other files.
    const htri_t is_hdf5 = H5Fis_hdf5(path.c_str());
    if (is_hdf5 <= 0) {
      if (is_hdf5 < 0)
        return Hdf5Failure(Failure::kBadInput, kFormatCannotOpen, "cannot open " + path);
      return FailErr(Failure::kBadInput, kFormatCannotOpen, "%s is not an HDF5 file\n",
                     path.c_str());
    }
    nx->file_ = HdfId(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!nx->file_.valid()) return FileOpenFailure(path);
  }
  const hid_t file = nx->file_.get();

  // The frames.
  nx->data_path_ = options.paths.data.empty() ? kDefaultData : options.paths.data;
  Status status = OpenDataset(file, path, nx->data_path_, &nx->data_);
  if (!status.ok()) return status;
  const std::vector<hsize_t>& dims = nx->data_.dims;
  if (dims.size() != 3)
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "dataset %s in %s has rank %d, not 3 (frames x rows x columns)\n",
                   nx->data_path_.c_str(), path.c_str(), static_cast<int>(dims.size()));
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1 || dims[0] > 0x7fffffff || dims[1] > 0x7fffffff ||
      dims[2] > 0x7fffffff)
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "dataset %s in %s is %llu x %llu x %llu: no usable frames\n",
                   nx->data_path_.c_str(), path.c_str(), static_cast<unsigned long long>(dims[0]),
                   static_cast<unsigned long long>(dims[1]),
                   static_cast<unsigned long long>(dims[2]));
  // Keys and angles are read whole, a double a frame: a declared count past
  // any scan's is refused before anything is made for them.
  if (dims[0] > static_cast<hsize_t>(kNxtomoMaxFrames))
    return FailErr(Failure::kBadInput, kFormatBadDataset, "dataset %s in %s declares %llu frames; at most %ld are read\n",
                   nx->data_path_.c_str(), path.c_str(), static_cast<unsigned long long>(dims[0]),
                   kNxtomoMaxFrames);
  nx->height_ = static_cast<long>(dims[1]);
  nx->width_ = static_cast<int>(dims[2]);

  // Image keys and angles, one a frame.
  const std::string keys_path = ChoosePath(file, options.paths.keys, kDefaultKeys, 2);
  std::vector<double> keys;
  status = ReadPerFrame(file, path, keys_path, dims[0], "image keys", &keys);
  if (!status.ok()) return status;
  const std::string angles_path = ChoosePath(file, options.paths.angles, kDefaultAngles, 2);
  std::vector<double> angles;
  status = ReadPerFrame(file, path, angles_path, dims[0], "angles", &angles);
  if (!status.ok()) return status;

  FrameRoles roles;
  for (size_t f = 0; f < keys.size(); ++f) {
    const double key = keys[f];
    const int frame = static_cast<int>(f);
    if (key == kProjection) {
      if (!std::isfinite(angles[f]))
        return FailErr(Failure::kBadInput, kFormatBadAngles,
                       "dataset %s in %s: angle of frame %d is not finite\n", angles_path.c_str(),
                       path.c_str(), frame);
      roles.projections.push_back(frame);
      nx->angles_.push_back(angles[f]);
    } else if (key == kFlat) {
      roles.flats.push_back(frame);
    } else if (key == kDark) {
      roles.darks.push_back(frame);
    } else if (key != kInvalid) {
      return FailErr(Failure::kBadInput, kFormatBadFrames,
                     "dataset %s in %s: image key %g of frame %d is not 0..3\n", keys_path.c_str(),
                     path.c_str(), key, frame);
    }
  }
  status = PlanFlatField(roles, path + " (" + keys_path + ")", &nx->plan_);
  if (!status.ok()) return status;

  // The block spans the frames the correction uses, invalid ones at the ends left out.
  int first = roles.projections.front(), last = first;
  for (const std::vector<int>* group : {&roles.projections, &roles.darks, &roles.flats})
    for (int f : *group) {
      first = std::min(first, f);
      last = std::max(last, f);
    }
  BlockedFrameOptions blocked;
  blocked.cache_bytes = options.cache_bytes;
  blocked.margin = std::max(0, options.margin);
  blocked.last_layer = options.last_layer;
  blocked.stage = options.projection_stage;
  blocked.flats_where = path;
  NxtomoSource* self = nx.get();
  self->blocks_.Set(
      [self](int first_frame, int frames, long first_row, long rows, float* values) {
        return self->ReadRows(first_frame, frames, first_row, rows, values);
      },
      [self](int frame) { return self->FrameName(frame); }, first, last - first + 1,
      nx->width_, nx->height_, blocked, &nx->plan_, RatiosOfFlatField(nx->plan_));
  *source = std::move(nx);
  return Status();
}

std::string NxtomoSource::FrameName(int frame) const {
  return "frame " + std::to_string(frame) + " of " + BaseName(file_name_);
}

Status NxtomoSource::ReadRows(int first_frame, int frames, long first_row, long rows,
                              float* values) {
  QuietHdf5 quiet;
  const hsize_t start[3] = {static_cast<hsize_t>(first_frame), static_cast<hsize_t>(first_row), 0};
  const hsize_t count[3] = {static_cast<hsize_t>(frames), static_cast<hsize_t>(rows),
                            static_cast<hsize_t>(width_)};
  HdfId file_space(H5Dget_space(data_.id.get()), H5Sclose);
  HdfId memory_space(H5Screate_simple(3, count, nullptr), H5Sclose);
  herr_t result = -1;
  if (file_space.valid() && memory_space.valid() &&
      H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0) {
    bool widen = false;
    const hid_t type = ReadType(data_, &widen);
    result = H5Dread(data_.id.get(), type, memory_space.get(), file_space.get(), H5P_DEFAULT,
                     values);
    if (result >= 0 && widen)
      Widen(data_, static_cast<size_t>(frames) * static_cast<size_t>(rows) * width_, values);
  }
  if (result < 0)
    return Hdf5Failure(Failure::kIo, kFormatReadFailed,
                       "cannot read rows " + std::to_string(first_row) + ".." +
                           std::to_string(first_row + rows - 1) + " of dataset " + data_path_ +
                           " in " + file_name_);
  return Status();
}

Status NxtomoSource::Read(long layer, LayerSinogram* sinogram) {
  if (layer < 0 || layer >= height_)
    return FailErr(Failure::kBadArgument, kFormatBadLayer,
                   "layer %ld is outside rows 0..%ld of %s\n", layer, height_ - 1,
                   file_name_.c_str());
  return blocks_.Read(layer, sinogram);
}
