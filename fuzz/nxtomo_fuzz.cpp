// The NXtomo source on hostile scan files: the input describes a file (its
// frame dataset's shape, declared sizes, type, layout and values; its keys'
// and angles' lengths, places and values; external links and virtual
// sources, present, missing, a named pipe or the dataset itself), which the
// harness writes through HDF5. Every file is opened or refused with a format
// failure naming it, never a crash, a hang or an allocation of what a file
// only declares; the hostile parts are refused; an opened scan holds
// together (source_checks.h).
//
// The files are written by HDF5 itself, so that the harness tests this
// reader's checks rather than HDF5's own parsing of damaged bytes.
//
// Input: bytes read in order by Bytes below (zero once they run out).
#include <hdf5.h>
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "format_status.h"
#include "fuzz_support.h"
#include "nxtomo_source.h"
#include "source_checks.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size, at = 0;
  int Next() { return at < size ? data[at++] : 0; }
};

enum Layout { kContiguous, kChunked, kVirtual, kExternal };
enum Target { kPresent, kMissing, kPipe, kItself };

struct Description {
  hsize_t dims[3];
  bool declared_only = false;  // a dimension far beyond what is written
  hid_t type = H5T_STD_U16LE;
  Layout layout = kContiguous;
  Target target = kPresent;  // of the external link or the virtual sources
  hsize_t chunk[3] = {1, 1, 1};
  bool fletcher = false, deflate = false;
  std::vector<double> frame_values;  // one a frame
  hsize_t keys_length = 0, angles_length = 0;
  bool keys_in_detector = false;
  std::vector<double> keys, angles;
};

const hid_t kTypes[] = {H5T_STD_U8LE, H5T_STD_I16LE, H5T_STD_U16BE, H5T_STD_I32LE, H5T_IEEE_F32LE,
                        H5T_IEEE_F64BE};

double Value(int byte) {
  switch (byte % 16) {
    case 13: return std::numeric_limits<double>::quiet_NaN();
    case 14: return std::numeric_limits<double>::infinity();
    case 15: return -1.0;
    default: return byte;
  }
}

// A length near `frames`, or one far beyond it.
hsize_t Length(int byte, hsize_t frames) {
  if (byte < 200) return frames;
  if (byte < 250) return frames + (byte % 3) - 1;
  return hsize_t{1} << (24 + byte % 20);
}

Description Describe(Bytes* in) {
  Description d;
  d.dims[0] = 3 + in->Next() % 10;
  d.dims[1] = 1 + in->Next() % 4;
  d.dims[2] = 2 + in->Next() % 7;
  const int huge = in->Next();
  if (huge >= 240) {
    d.dims[huge % 3] = hsize_t{1} << (20 + huge % 24);
    d.declared_only = true;
  }
  d.type = kTypes[in->Next() % 6];
  const int layout = in->Next();
  d.layout = static_cast<Layout>(layout % 4);
  d.target = static_cast<Target>((layout / 4) % 4);
  for (int k = 0; k < 3; ++k) {
    const int c = in->Next();
    // Chunks within the dataset, or (rarely) the whole of a large dimension.
    d.chunk[k] = 1 + c % (d.dims[k] < 16 ? d.dims[k] : 16);
  }
  const int filters = in->Next();
  d.fletcher = filters & 1;
  d.deflate = filters & 2;
  d.keys_in_detector = filters & 4;
  d.keys_length = Length(in->Next(), d.dims[0]);
  d.angles_length = Length(in->Next(), d.dims[0]);
  // Keys: a dark, a flat, then mostly projections, unless the bytes say.
  for (hsize_t f = 0; f < d.dims[0] && f < 64; ++f) {
    const int b = in->Next();
    const double fallback = f == 0 ? 2 : f == 1 ? 1 : 0;
    d.keys.push_back(b < 192 ? fallback : b < 250 ? b % 5 : Value(b));
    d.angles.push_back(in->Next() * 1.5);
    const int v = in->Next();
    d.frame_values.push_back(d.keys.back() == 2 ? 10 : d.keys.back() == 1 ? 110 : Value(v) + 11);
  }
  return d;
}

void WriteVector(hid_t group, const char* name, const std::vector<double>& values, hsize_t length) {
  hid_t space = H5Screate_simple(1, &length, nullptr);
  hid_t set = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (set >= 0 && length <= 64) {
    std::vector<double> written(values);
    written.resize(length, 0.0);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, written.data());
  }
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
}

// Writes the frames as dataset `name` in `group` (chunked or contiguous).
void WriteFrames(hid_t group, const char* name, const Description& d, bool chunked) {
  hid_t space = H5Screate_simple(3, d.dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  if (chunked || d.declared_only) {
    H5Pset_chunk(create, 3, d.chunk);
    if (d.fletcher) H5Pset_fletcher32(create);
    if (d.deflate) H5Pset_deflate(create, 1);
  }
  hid_t set = H5Dcreate2(group, name, d.type, space, H5P_DEFAULT, create, H5P_DEFAULT);
  if (set >= 0 && !d.declared_only) {
    const size_t per_frame = static_cast<size_t>(d.dims[1] * d.dims[2]);
    std::vector<double> values;
    for (double v : d.frame_values) values.insert(values.end(), per_frame, v);
    values.resize(per_frame * d.dims[0], 60.0);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  }
  if (set >= 0) H5Dclose(set);
  H5Pclose(create);
  H5Sclose(space);
}

// The file a link or virtual source names: written, missing or a named pipe.
void MakeTarget(const Description& d) {
  const std::string path = FuzzPath("frames.h5");
  if (d.target == kPipe) {
    mkfifo(path.c_str(), 0644);
  } else if (d.target == kPresent || d.target == kItself) {
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) return;
    WriteFrames(file, "frames", d, d.layout == kChunked);
    H5Fclose(file);
  }
}

void WriteScan(const std::string& path, const Description& d) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return;
  hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t data = H5Gcreate2(entry, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (d.layout == kContiguous || d.layout == kChunked) {
    WriteFrames(data, "data", d, d.layout == kChunked);
  } else if (d.layout == kExternal) {
    MakeTarget(d);
    H5Lcreate_external("frames.h5", "/frames", data, "data", H5P_DEFAULT, H5P_DEFAULT);
  } else {
    MakeTarget(d);
    hid_t space = H5Screate_simple(3, d.dims, nullptr);
    hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    if (d.target == kItself)
      H5Pset_virtual(create, space, ".", "/entry/data/data", space);
    else
      H5Pset_virtual(create, space, "frames.h5", "/frames", space);
    hid_t set = H5Dcreate2(data, "data", d.type, space, H5P_DEFAULT, create, H5P_DEFAULT);
    if (set >= 0) H5Dclose(set);
    H5Pclose(create);
    H5Sclose(space);
  }
  hid_t keys_group = data;
  hid_t detector = -1;
  if (d.keys_in_detector) {
    hid_t instrument = H5Gcreate2(entry, "instrument", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    detector = H5Gcreate2(instrument, "detector", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(instrument);
    keys_group = detector;
  }
  WriteVector(keys_group, "image_key", d.keys, d.keys_length);
  WriteVector(data, "rotation_angle", d.angles, d.angles_length);
  if (detector >= 0) H5Gclose(detector);
  H5Gclose(data);
  H5Gclose(entry);
  H5Fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const Description d = Describe(&in);
  ClearFuzzFolder();
  const std::string path = FuzzPath("scan.nxs");
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  WriteScan(path, d);

  NxtomoOptions options;
  options.cache_bytes = static_cast<size_t>(kFuzzMaxSamples) * sizeof(float);
  std::unique_ptr<SinogramSource> whole;
  const Status opened = OpenNxtomo(path, options, &whole);

  // What must be refused.
  const bool linked = d.layout == kExternal || d.layout == kVirtual;
  const bool bad_target = linked && (d.target == kMissing || d.target == kPipe ||
                                     (d.layout == kVirtual && d.target == kItself));
  const bool bad_lengths = !d.declared_only &&
                           (d.keys_length != d.dims[0] || d.angles_length != d.dims[0]);
  if (bad_target || bad_lengths) FUZZ_CHECK(!opened.ok());
  if (bad_target && !opened.ok()) FUZZ_CHECK(opened.code == kFormatBadDataset);
  if (!opened.ok()) {
    FUZZ_CHECK(whole == nullptr);
    FUZZ_CHECK(IsFormatFailure(opened, path));
    return 0;
  }
  const long samples = static_cast<long>(whole->projections()) * whole->width();
  if (samples > kFuzzMaxSamples / 4) return 0;
  NxtomoOptions narrow_options;
  narrow_options.cache_bytes = 1;  // a row at a time
  std::unique_ptr<SinogramSource> narrow;
  FUZZ_CHECK(OpenNxtomo(path, narrow_options, &narrow).ok());
  CheckOpenedSources(whole.get(), narrow.get(), path);
  return 0;
}
