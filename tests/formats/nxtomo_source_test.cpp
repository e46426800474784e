// NXtomo/HDF5 source: generated scans against the phantom, the real DIAD
// scan, blocks of rows read once, and the failures with their messages.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "format_status.h"
#include "nxtomo_source.h"
#include "phantom_check.h"
#include "test_support.h"

namespace {

// One generated scan: its options, and how close its sinograms must come to the phantom's line
// integrals.
struct GeneratedCase {
  const char* name;
  StandardScanOptions options;
  double tolerance;
};

// A 40 x 3 detector with 48 projections; the centre 19.5 = (40 - 1) / 2 is the middle of a row.
StandardScanOptions Options(bool float_samples, bool deflate, bool keys_in_detector, double range) {
  StandardScanOptions o;
  o.width = 40;
  o.height = 3;
  o.projections = 48;
  o.centre = 19.5;
  o.float_samples = float_samples;
  o.deflate = deflate;
  o.keys_in_detector = keys_in_detector;
  o.range = range;
  return o;
}

// 16-bit samples are rounded to whole counts (a few 1e-4 of the values);
// float samples only to float precision.
const GeneratedCase kGenerated[] = {
    {"Uint16Chunked", Options(false, false, false, 180.0), 1e-3},
    {"Float32DeflateKeysInDetector", Options(true, true, true, 180.0), 2e-5},
    {"Uint16FullTurn", Options(false, true, false, 360.0), 1e-3},
};

// Runs the same check once for each entry of kGenerated.
class NxtomoGenerated : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(NxtomoGenerated, GivesThePhantomsLineIntegrals) {
  const GeneratedCase& c = GetParam();
  TempDir dir;
  const Phantom ph = DefaultPhantom(c.options.width, c.options.height);
  // WriteNxtomoScan returns 0 on success and leaves scan.nxs in the directory.
  ASSERT_EQ(WriteNxtomoScan(dir.path, ph, c.options), 0);
  std::unique_ptr<SinogramSource> source;
  // Default options: the generated file uses the default NXtomo paths.
  Status status = OpenNxtomo(dir.file("scan.nxs"), NxtomoOptions(), &source);
  ASSERT_TRUE(status.ok()) << status.Text();
  // Frames are named by their index and the file's base name.
  EXPECT_EQ(source->FrameName(7), "frame 7 of scan.nxs");
  ExpectPhantomSinograms(source.get(), c.options, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, NxtomoGenerated, ::testing::ValuesIn(kGenerated),
                         [](const ::testing::TestParamInfo<GeneratedCase>& info) {
                           // Test names come from the case names, so a failure names the storage
                           // layout at fault.
                           return std::string(info.param.name);
                         });

TEST(NxtomoPhantomgen, WritesTheScanItsOptionsDescribe) {
  TempDir dir;
  // The generator program writes the scan that the flags describe; the options built below must
  // describe the same scan.
  RunResult r = RunProgram(PHANTOMGEN_PATH,
                           {"nxtomo", dir.path, "--width", "24", "--height", "2", "--projections",
                            "30", "--range", "360", "--float32", "--keys-in-detector", "--darks",
                            "2", "--flats", "2", "--flats-after", "1"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::unique_ptr<SinogramSource> source;
  Status status = OpenNxtomo(dir.file("scan.nxs"), NxtomoOptions(), &source);
  ASSERT_TRUE(status.ok()) << status.Text();
  StandardScanOptions o = Options(true, false, true, 360.0);
  o.width = 24;
  o.height = 2;
  o.projections = 30;
  // (24 - 1) / 2 = 11.5, the middle of a 24-column row.
  o.centre = 11.5;
  // Two dark frames, two flats before the projections and one after, as the flags ask.
  o.darks = o.flats_before = 2;
  o.flats_after = 1;
  ExpectPhantomSinograms(source.get(), o, 2e-5);
}

TEST(NxtomoBlocks, ReadsTheFramesOnceABlockAndServesTheSameSinograms) {
  TempDir dir;
  StandardScanOptions o = Options(false, false, false, 180.0);
  // Seven layers, so bounds of 3 rows and 1 row split them into several blocks.
  o.height = 7;
  ASSERT_EQ(WriteNxtomoScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  // Every frame in the file, of every kind; one row across all of them takes frames * width
  // floats.
  const int frames = o.darks + o.flats_before + o.projections + o.flats_after;

  struct Case {
    size_t bound_rows;  // the bound in rows across all frames
    long reads;         // dataset reads for all seven layers
  };
  std::vector<LayerSinogram> whole;
  // A bound of 100 rows holds all 7 layers in one read; 3 rows need ceil(7 / 3) = 3 reads; 1 row
  // needs 7.
  for (const Case& c : {Case{100, 1}, Case{3, 3}, Case{1, 7}}) {
    NxtomoOptions options;
    // The bound in bytes is rows times frames times width float values, for example 3 * frames *
    // 40 * 4 for the second case.
    options.cache_bytes = c.bound_rows * frames * o.width * sizeof(float);
    std::unique_ptr<SinogramSource> source;
    ASSERT_TRUE(OpenNxtomo(dir.file("scan.nxs"), options, &source).ok());
    auto* nx = static_cast<NxtomoSource*>(source.get());
    for (long z = 0; z < o.height; ++z) {
      LayerSinogram s;
      ASSERT_TRUE(source->Read(z, &s).ok());
      // The single-block run is the reference that the smaller bounds must match exactly.
      if (c.bound_rows == 100)
        whole.push_back(s);
      else
        EXPECT_EQ(s.values, whole[z].values) << "layer " << z;
    }
    EXPECT_EQ(nx->frame_reads(), c.reads) << c.bound_rows;
    // Asking again for a layer of the block in hand reads nothing.
    LayerSinogram again;
    // Layer 6 lies in the last block read, so the count of reads must not change.
    ASSERT_TRUE(source->Read(o.height - 1, &again).ok());
    EXPECT_EQ(nx->frame_reads(), c.reads);
  }

  // A margin: the block holds a row either side of the layers it serves.
  NxtomoOptions options;
  // Room for 4 rows: with a margin of 1 on either side, 2 layers fit.
  options.cache_bytes = 4 * frames * o.width * sizeof(float);
  options.margin = 1;
  std::unique_ptr<SinogramSource> source;
  ASSERT_TRUE(OpenNxtomo(dir.file("scan.nxs"), options, &source).ok());
  LayerSinogram s;
  ASSERT_TRUE(source->Read(3, &s).ok());
  EXPECT_EQ(s.values, whole[3].values);
  const FrameRowBlock& block = static_cast<NxtomoSource*>(source.get())->block();
  // Layer 3 starts the block; rows 2 to 5 cover layers 3 and 4 plus one margin row on each side.
  EXPECT_EQ(block.first_layer, 3);
  EXPECT_EQ(block.layers, 2);
  EXPECT_EQ(block.first_row, 2);
  EXPECT_EQ(block.rows, 4);

  // The job's last layer ends the block (with its margin), whatever the bound.
  options.cache_bytes = 100 * frames * o.width * sizeof(float);
  options.last_layer = 4;
  // Reopening replaces the source held in `source`.
  ASSERT_TRUE(OpenNxtomo(dir.file("scan.nxs"), options, &source).ok());
  ASSERT_TRUE(source->Read(3, &s).ok());
  EXPECT_EQ(s.values, whole[3].values);
  const FrameRowBlock& cut = static_cast<NxtomoSource*>(source.get())->block();
  // Only layers 3 and 4, still with rows 2 to 5 once the margin is added.
  EXPECT_EQ(cut.layers, 2);
  EXPECT_EQ(cut.first_row, 2);
  EXPECT_EQ(cut.rows, 4);
  // The block holds exactly its 4 rows for every frame, and nothing past the capped last layer.
  EXPECT_EQ(cut.values.size(), static_cast<size_t>(4 * frames * o.width));
}

TEST(NxtomoDiad, ReadsTheRealScanThroughItsExternalLinks) {
  // A real scan at a path fixed at build time; the test is skipped when the file is absent.
  const std::string path = DIAD_SCAN_FILE;
  if (!FileExists(path)) GTEST_SKIP() << path << " is not here";
  NxtomoOptions options;
  // This file keeps its frames, keys and angles at paths of its own, not the defaults.
  options.paths = {"/entry/imaging/data", "/entry/instrument/imaging/image_key",
                   "/entry/imaging/gts_theta_value"};
  std::unique_ptr<SinogramSource> source;
  Status status = OpenNxtomo(path, options, &source);
  ASSERT_TRUE(status.ok()) << status.Text();
  // 3001 projections of 22 rows by 26 columns, with angles rising strictly from about 90 to about
  // 270 degrees.
  EXPECT_EQ(source->projections(), 3001);
  EXPECT_EQ(source->height(), 22);
  EXPECT_EQ(source->width(), 26);
  const std::vector<double> angles = source->angles();
  ASSERT_EQ(angles.size(), 3001u);
  EXPECT_NEAR(angles.front(), 90.0, 0.1);
  EXPECT_NEAR(angles.back(), 270.0, 0.1);
  for (size_t m = 1; m < angles.size(); ++m) ASSERT_GT(angles[m], angles[m - 1]) << m;

  for (long z = 0; z < source->height(); ++z) {
    LayerSinogram s;
    ASSERT_TRUE(source->Read(z, &s).ok());
    // Every value of every layer must be finite.
    for (double v : s.values) ASSERT_TRUE(std::isfinite(v)) << "layer " << z;
    // A sample absorbs: its rows attenuate on the whole.
    EXPECT_GT(s.total_mean, 0.0);
  }
  // All 22 layers come from a single read of the frames under the default cache bound.
  EXPECT_EQ(static_cast<NxtomoSource*>(source.get())->frame_reads(), 1);

  // The NXtomo defaults are not in this file: the message names the dataset.
  status = OpenNxtomo(path, NxtomoOptions(), &source);
  EXPECT_EQ(status.code, kFormatBadDataset);
  EXPECT_NE(status.Text().find("cannot open dataset /entry/data/data in " + path), std::string::npos)
      << status.Text();
}

// Hand-made files for the failures: frames x 2 x 3 float frames with keys and
// angles, and a dangling external link beside them.
struct HandMade {
  // Keys per frame, where 2 marks a dark, 1 a flat and 0 a projection, as the NoDark, NoFlat and
  // OneProjection cases bear out. The default is 1 dark, 2 flats and 3 projections.
  std::vector<double> keys = {2, 1, 0, 0, 0, 1};
  // One angle per frame; the projections have 0, 60 and 120.
  std::vector<double> angles = {0, 0, 0, 60, 120, 0};
  int frames = 6;
  bool dangling_data = false;  // the data path is a link to a missing file
};

// Writes a 1-D float64 dataset whose extent is exactly the number of values given.
void Write1d(hid_t group, const char* name, const std::vector<double>& values) {
  const hsize_t n = values.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t set = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(set);
  H5Sclose(space);
}

// Lays out /entry/data with data, image_key and rotation_angle at the default paths the messages
// name, plus a dangling external link at /entry/monitor.
void WriteHandMade(const std::string& path, const HandMade& h) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t data = H5Gcreate2(entry, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hsize_t dims[3] = {static_cast<hsize_t>(h.frames), 2, 3};
  // Frames of 2 x 3 floats, all 500.
  std::vector<float> values(static_cast<size_t>(h.frames) * 6, 500.0f);
  if (h.dangling_data) {
    // The link is written, but missing.h5 never is, so opening /entry/data/data fails.
    H5Lcreate_external("missing.h5", "/frames", data, "data", H5P_DEFAULT, H5P_DEFAULT);
  } else {
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t set = H5Dcreate2(data, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    H5Sclose(space);
  }
  Write1d(data, "image_key", h.keys);
  Write1d(data, "rotation_angle", h.angles);
  // The Fine case still opens with this dangling link present, since no default path goes through
  // /entry/monitor.
  H5Lcreate_external("missing.h5", "/monitor", entry, "monitor", H5P_DEFAULT, H5P_DEFAULT);
  H5Gclose(data);
  H5Gclose(entry);
  H5Fclose(file);
}

TEST(NxtomoFailures, NameTheFileAndDataset) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    HandMade file;
    NxtomoPaths paths;
    int code;
    const char* message;  // after the file's path
  };
  // Each variant changes one thing from the default hand-made file.
  HandMade short_keys, short_angles, no_dark, no_flat, one_projection, bad_key, nan_angle,
      dangling;
  short_keys.keys.pop_back();
  // Seven angles for six frames.
  short_angles.angles.push_back(0);
  // Key 3 at frame 0 leaves no frame keyed 2.
  no_dark.keys[0] = 3;
  // Frames 1 and 5 become projections, leaving no frame keyed 1.
  no_flat.keys[1] = no_flat.keys[5] = 0;
  // Only frame 2 is keyed 0, one projection.
  one_projection.keys = {2, 1, 0, 3, 3, 1};
  bad_key.keys[3] = 7;
  nan_angle.angles[3] = nan;
  dangling.dangling_data = true;
  // An empty NxtomoPaths entry keeps its default, so {} opens /entry/data/data, image_key and
  // rotation_angle.
  const Case cases[] = {
      {"Fine", HandMade(), {}, 0, ""},
      {"MissingData", HandMade(), {"/entry/frames", "", ""}, kFormatBadDataset,
       "cannot open dataset /entry/frames in %s ("},
      {"DanglingData", dangling, {}, kFormatBadDataset, "cannot open dataset /entry/data/data in %s ("},
      {"DataOfRankOne", HandMade(), {"/entry/data/image_key", "", ""}, kFormatBadDataset,
       "dataset /entry/data/image_key in %s has rank 1, not 3 (frames x rows x columns)\n"},
      {"KeysOfRankThree", HandMade(), {"", "/entry/data/data", ""}, kFormatBadDataset,
       "dataset /entry/data/data in %s has rank 3, not 1\n"},
      {"MissingAngles", HandMade(), {"", "", "/entry/theta"}, kFormatBadDataset,
       "cannot open dataset /entry/theta in %s ("},
      {"ShortKeys", short_keys, {}, kFormatBadDataset,
       "dataset /entry/data/image_key in %s has 5 image keys for 6 frames\n"},
      {"LongAngles", short_angles, {}, kFormatBadDataset,
       "dataset /entry/data/rotation_angle in %s has 7 angles for 6 frames\n"},
      {"NoDark", no_dark, {}, kFormatBadFrames, "%s (/entry/data/image_key): no dark frames\n"},
      {"NoFlat", no_flat, {}, kFormatBadFrames, "%s (/entry/data/image_key): no flat frames\n"},
      {"OneProjection", one_projection, {}, kFormatBadFrames,
       "%s (/entry/data/image_key): 1 projection(s); at least two are needed\n"},
      {"BadKey", bad_key, {}, kFormatBadFrames,
       "dataset /entry/data/image_key in %s: image key 7 of frame 3 is not 0..3\n"},
      {"NanAngle", nan_angle, {}, kFormatBadAngles,
       "dataset /entry/data/rotation_angle in %s: angle of frame 3 is not finite\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("scan.nxs");
    WriteHandMade(path, c.file);
    NxtomoOptions options;
    options.paths = c.paths;
    std::unique_ptr<SinogramSource> source;
    Status status = OpenNxtomo(path, options, &source);
    EXPECT_EQ(status.code, c.code) << c.name << ": " << status.Text();
    // The Fine file has 3 projections of 2 rows, so layer 2 is one past the last and must be
    // refused.
    if (c.code == 0) {
      ASSERT_TRUE(source != nullptr);
      EXPECT_EQ(source->projections(), 3);
      LayerSinogram s;
      EXPECT_EQ(source->Read(2, &s).code, kFormatBadLayer) << c.name;
      continue;
    }
    std::string expected = c.message;
    // Every message holds one %s for the file's path; only a prefix is compared, so the text after
    // "(" may vary.
    expected.replace(expected.find("%s"), 2, path);
    EXPECT_EQ(status.Text().compare(0, expected.size(), expected), 0)
        << c.name << ": " << status.Text();
    // A failure must give exactly one message.
    EXPECT_EQ(status.messages.size(), 1u) << c.name;
  }
}

TEST(NxtomoTypes, ReadsEveryStoredNumberType) {
  // Frames dark 10, flat 110, projections 60 and 35 (2 x 3 samples each),
  // less 100 where the type has a sign, so that a sign lost shows.
  const std::vector<float> unsigned_values = {10, 10, 10, 10, 10, 10,   110, 110, 110, 110, 110, 110,
                                     60, 60, 60, 60, 60, 60,   35, 35, 35, 35, 35, 35};
  for (hid_t type : {H5T_STD_U8LE, H5T_STD_I8LE, H5T_STD_U16BE, H5T_STD_I16LE, H5T_STD_U32LE,
                     H5T_STD_I32BE, H5T_STD_I64LE, H5T_IEEE_F32BE, H5T_IEEE_F64LE}) {
    // Floats and two's-complement integers take the shifted values; unsigned types keep the values
    // as they are.
    const bool has_sign = H5Tget_class(type) == H5T_FLOAT || H5Tget_sign(type) == H5T_SGN_2;
    std::vector<float> values = unsigned_values;
    for (float& v : values) v -= has_sign ? 100.0f : 0.0f;
    TempDir dir;
    const std::string path = dir.file("typed.nxs");
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {4, 2, 3};
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t set = H5Dcreate2(file, "frames", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // H5Dwrite converts the floats to each stored type, including the big-endian ones.
    H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    H5Sclose(space);
    // One dark, one flat and two projections; the source's angles are only the projections', 0 and
    // 90.
    Write1d(file, "keys", {2, 1, 0, 0});
    Write1d(file, "angles", {0, 0, 0, 90});
    H5Fclose(file);

    NxtomoOptions options;
    options.paths = {"/frames", "/keys", "/angles"};
    std::unique_ptr<SinogramSource> source;
    Status status = OpenNxtomo(path, options, &source);
    ASSERT_TRUE(status.ok()) << status.Text();
    LayerSinogram s;
    // For row 1: (60 - 10) / (110 - 10) = 0.5 and (35 - 10) / 100 = 0.25. The shift of 100 cancels
    // in both differences, so signed types give the same ratios.
    ASSERT_TRUE(source->Read(1, &s).ok());
    EXPECT_EQ(source->angles(), (std::vector<double>{0, 90}));
    for (int p = 0; p < 3; ++p) {
      // Projection 0 fills values 0..2 and projection 1 fills values 3..5; a failure prints the
      // type's size in bytes.
      EXPECT_NEAR(s.values[p], -std::log(0.5), 1e-12) << H5Tget_size(type);
      EXPECT_NEAR(s.values[3 + p], -std::log(0.25), 1e-12) << H5Tget_size(type);
    }
  }
}

TEST(NxtomoLinks, FollowsVirtualDatasetsAndExternalLinksFromAnotherFolder) {
  // frames.h5 holds the frames as two datasets of two frames each; scan.nxs
  // maps them into one virtual dataset and links its keys from keys.h5.
  TempDir dir;
  // Dataset a holds the dark and flat frames and dataset b the two projections, 6 samples each.
  const std::vector<float> first = {10, 10, 10, 10, 10, 10, 110, 110, 110, 110, 110, 110};
  const std::vector<float> second = {60, 60, 60, 60, 60, 60, 35, 35, 35, 35, 35, 35};
  const hsize_t half[3] = {2, 2, 3}, whole[3] = {4, 2, 3};
  hid_t frames = H5Fcreate(dir.file("frames.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t half_space = H5Screate_simple(3, half, nullptr);
  for (const char* name : {"a", "b"}) {
    // Stored as unsigned 16-bit, with the floats converted on write.
    hid_t set = H5Dcreate2(frames, name, H5T_STD_U16LE, half_space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT,
             (name[0] == 'a' ? first : second).data());
    H5Dclose(set);
  }
  H5Fclose(frames);
  hid_t keys = H5Fcreate(dir.file("keys.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  Write1d(keys, "image_key", {2, 1, 0, 0});
  H5Fclose(keys);

  hid_t scan = H5Fcreate(dir.file("scan.nxs").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t whole_space = H5Screate_simple(3, whole, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  for (int k = 0; k < 2; ++k) {
    const hsize_t start[3] = {static_cast<hsize_t>(2 * k), 0, 0};
    H5Sselect_hyperslab(whole_space, H5S_SELECT_SET, start, nullptr, half, nullptr);
    // Both sources are named by file name alone, with no folder.
    H5Pset_virtual(create, whole_space, "frames.h5", k == 0 ? "/a" : "/b", half_space);
  }
  H5Sselect_all(whole_space);
  // The virtual dataset holds no values of its own; frames 0..1 come from a and frames 2..3 from
  // b.
  hid_t set = H5Dcreate2(scan, "frames", H5T_STD_U16LE, whole_space, H5P_DEFAULT, create, H5P_DEFAULT);
  H5Dclose(set);
  H5Pclose(create);
  H5Sclose(whole_space);
  H5Sclose(half_space);
  // /keys is an external link to keys.h5:/image_key, also named by file name alone; /angles is
  // stored in the scan itself.
  H5Lcreate_external("keys.h5", "/image_key", scan, "keys", H5P_DEFAULT, H5P_DEFAULT);
  Write1d(scan, "angles", {0, 0, 0, 90});
  H5Fclose(scan);

  // Opened from elsewhere: the linked files are found beside the scan.
  NxtomoOptions options;
  options.paths = {"/frames", "/keys", "/angles"};
  std::unique_ptr<SinogramSource> source;
  Status status = OpenNxtomo(dir.file("scan.nxs"), options, &source);
  ASSERT_TRUE(status.ok()) << status.Text();
  LayerSinogram s;
  ASSERT_TRUE(source->Read(0, &s).ok());
  for (int p = 0; p < 3; ++p) {
    // The same ratios as in the typed test: -log(0.5) and -log(0.25) for the two projections.
    EXPECT_NEAR(s.values[p], -std::log(0.5), 1e-12);
    EXPECT_NEAR(s.values[3 + p], -std::log(0.25), 1e-12);
  }
}

TEST(NxtomoFailures, RefuseFilesThatAreNotHdf5) {
  TempDir dir;
  // A text file with a scan's name must be refused as not HDF5.
  WriteFile(dir.file("notes.nxs"), "not an HDF5 file\n");
  std::unique_ptr<SinogramSource> source;
  Status status = OpenNxtomo(dir.file("notes.nxs"), NxtomoOptions(), &source);
  EXPECT_EQ(status.code, kFormatCannotOpen);
  EXPECT_EQ(status.Text(), dir.file("notes.nxs") + " is not an HDF5 file\n");
  status = OpenNxtomo(dir.file("missing.nxs"), NxtomoOptions(), &source);
  EXPECT_EQ(status.code, kFormatCannotOpen);
  // For a missing file only the prefix up to "(" is fixed; rfind at position 0 checks that the
  // text starts with it.
  EXPECT_EQ(status.Text().rfind("cannot open " + dir.file("missing.nxs") + " (", 0), 0u)
      << status.Text();
  // After two failed opens the source is still null.
  EXPECT_EQ(source, nullptr);
}

}  // namespace
