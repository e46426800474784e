// The HDF5 volume at the sizes real scans reach: thousands of angles or
// layers are written and read back, the centres as they were stored (a layer
// never stored reads as not-a-number), the angles and centres as datasets
// whatever their number and as attributes while they fit; a volume joined
// from parts, as MPI ranks write it, the same.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hdf5_volume_sink.h"
#include "test_support.h"

namespace {

const int kWidth = 8;

VolumeRecord Record(long first, long layers, long angles) {
  VolumeRecord record;
  record.first_layer = first;
  record.layers = layers;
  record.width = kWidth;
  for (long m = 0; m < angles; ++m) record.angles.push_back(180.0 * m / angles);
  for (long k = 0; k < layers; ++k) record.centres.push_back(3.5 + k / 1024.0);  // as a float holds it
  record.filter = "shepp-logan";
  record.method = "direct";
  return record;
}

// Layer z's slice: every value z + the sample's index / 100 (in the engine's
// units: stored as they are without a pixel size).
std::vector<double> Slice(long z) {
  std::vector<double> values(static_cast<size_t>(kWidth) * kWidth);
  for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(z) + k / 100.0;
  return values;
}

// Stores layers first .. first + layers - 1 of record into a sink at path,
// every layer but `skipped` (-1: none), and finishes it.
Status WriteVolume(const std::string& path, const VolumeRecord& record, long skipped,
                   bool place) {
  Hdf5VolumeSink sink(path, record);
  Status status = sink.Open();
  std::vector<double> values;
  std::vector<double*> rows(kWidth);
  for (long k = 0; k < record.layers && status.ok(); ++k) {
    const long z = record.first_layer + k;
    if (z == skipped) continue;
    values = Slice(z);
    for (int i = 0; i < kWidth; ++i) rows[static_cast<size_t>(i)] = &values[static_cast<size_t>(i) * kWidth];
    LayerSlice slice;
    slice.layer = z;
    slice.width = kWidth;
    slice.rows = rows.data();
    slice.centre = static_cast<float>(record.centres[static_cast<size_t>(k)]);
    SliceExtremes extremes;
    status = sink.Store(slice, &extremes);
  }
  if (status.ok()) status = place ? sink.Commit() : sink.Finish();
  if (status.ok() && !place) status = sink.Place();
  return status;
}

std::vector<double> ReadDoubles(hid_t file, const char* path) {
  std::vector<double> values;
  const hid_t set = H5Dopen2(file, path, H5P_DEFAULT);
  EXPECT_GE(set, 0) << path;
  if (set < 0) return values;
  const hid_t space = H5Dget_space(set);
  values.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  EXPECT_GE(H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
  H5Sclose(space);
  H5Dclose(set);
  return values;
}

// The attribute's values; empty when it is not there.
std::vector<double> ReadAttribute(hid_t object, const char* name) {
  std::vector<double> values;
  if (H5Aexists(object, name) <= 0) return values;
  const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
  const hid_t space = H5Aget_space(attribute);
  values.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  EXPECT_GE(H5Aread(attribute, H5T_NATIVE_DOUBLE, values.data()), 0);
  H5Sclose(space);
  H5Aclose(attribute);
  return values;
}

// Checks the volume at path against the record, `skipped` never stored.
void CheckVolume(const std::string& path, const VolumeRecord& record, long skipped) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0) << path;
  const std::vector<double> angles = ReadDoubles(file, "/entry/reconstruction/angles");
  EXPECT_EQ(angles, record.angles);
  const std::vector<double> centres = ReadDoubles(file, "/entry/data/centres");
  ASSERT_EQ(centres.size(), static_cast<size_t>(record.layers));
  std::vector<double> stored = record.centres;
  if (skipped >= 0) stored[static_cast<size_t>(skipped - record.first_layer)] = NAN;
  for (size_t k = 0; k < centres.size(); ++k) {
    if (std::isnan(stored[k]))
      ASSERT_TRUE(std::isnan(centres[k])) << k;
    else
      ASSERT_EQ(centres[k], stored[k]) << k;
  }
  const std::vector<double> z = ReadDoubles(file, "/entry/data/z");
  ASSERT_EQ(z.size(), centres.size());
  EXPECT_EQ(z.back(), static_cast<double>(record.first_layer + record.layers - 1));
  const std::vector<double> volume = ReadDoubles(file, "/volume");
  ASSERT_EQ(volume.size(), static_cast<size_t>(record.layers) * kWidth * kWidth);
  for (long k = 0; k < record.layers; k += std::max(1L, record.layers / 7)) {
    const long layer = record.first_layer + k;
    const std::vector<double> expected = Slice(layer);
    for (size_t i = 0; i < expected.size(); ++i) {
      const double value = volume[static_cast<size_t>(k) * expected.size() + i];
      if (layer == skipped)
        ASSERT_TRUE(std::isnan(value));
      else
        ASSERT_EQ(value, static_cast<double>(static_cast<float>(expected[i]))) << layer;
    }
  }
  // The attributes of files written before, while the lists fit.
  const hid_t set = H5Dopen2(file, "/volume", H5P_DEFAULT);
  const std::vector<double> angle_attribute = ReadAttribute(set, "angles");
  const std::vector<double> centre_attribute = ReadAttribute(set, "centres");
  if (record.angles.size() <= 4096)
    EXPECT_EQ(angle_attribute, record.angles);
  else
    EXPECT_TRUE(angle_attribute.empty());
  if (record.layers <= 4096)
    EXPECT_EQ(centre_attribute.size(), static_cast<size_t>(record.layers));
  else
    EXPECT_TRUE(centre_attribute.empty());
  H5Dclose(set);
  H5Fclose(file);
}

TEST(Hdf5VolumeSink, ManyAnglesOrLayersAreWrittenAndReadBack) {
  TempDir dir;
  const struct {
    long first, layers, angles, skipped;
  } cases[] = {
      {0, 3, 9000, -1},      // a scan of 9,000 projections
      {10, 9000, 4, 4000},   // 9,000 layers, one never stored
      {5, 4096, 4096, -1},   // the most the attributes hold
      {0, 2, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.layers) + " layers, " + std::to_string(c.angles) + " angles");
    const VolumeRecord record = Record(c.first, c.layers, c.angles);
    const std::string path = dir.file("vol.h5");
    const Status status = WriteVolume(path, record, c.skipped, true);
    ASSERT_TRUE(status.ok()) << status.Text();
    CheckVolume(path, record, c.skipped);
    EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"vol.h5"});
  }
}

// Two parts of 4,500 layers and the file joining them, as two ranks write them.
TEST(Hdf5VolumeSink, JoinedVolumeOfManyLayers) {
  TempDir dir;
  const VolumeRecord whole = Record(0, 9000, 9000);
  for (int part = 0; part < 2; ++part) {
    VolumeRecord record = Record(4500L * part, 4500, 9000);
    const std::string name = dir.file("vol.part000" + std::to_string(part) + ".h5");
    const Status status = WriteVolume(name, record, -1, true);
    ASSERT_TRUE(status.ok()) << status.Text();
  }
  OutputFile joined(dir.file("vol.h5"));
  Status status = WriteJoinedVolume(&joined, whole, {"vol.part0000.h5", "vol.part0001.h5"},
                                    {4500, 4500});
  if (status.ok()) status = PlaceVolumeFile(&joined);
  ASSERT_TRUE(status.ok()) << status.Text();
  CheckVolume(dir.file("vol.h5"), whole, -1);
}

}  // namespace
