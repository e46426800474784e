// Phase retrieval through the standard-format sources: propagated spheres
// come back as their attenuation without fringes, the sinograms do not depend
// on the memory bound, the instrument's values are read with their units,
// samples at or below their dark are raised to a floor and reported, and a
// sample that is not a number is refused.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "format_status.h"
#include "nxtomo_instrument.h"
#include "nxtomo_source.h"
#include "paganin.h"
#include "phase_block.h"
#include "phase_phantom.h"
#include "scan_source.h"
#include "test_support.h"

namespace {

const double kPi = 3.14159265358979323846;

PhaseScanOptions Scan(double delta_beta) {
  PhaseScanOptions o;
  o.width = 96;
  o.height = 64;
  o.centre = 47.5;
  o.projections = 12;
  o.padding = 40;
  o.mu_per_cm = 1.0;
  o.delta_beta = delta_beta;
  return o;
}

const std::vector<Sphere> kSpheres = {{15, 0, 31.5, 14}, {-22, 5, 30, 9}};

std::unique_ptr<SinogramSource> Open(const std::string& path, const PaganinSettings* phase,
                                     size_t cache_bytes = kDefaultBlockBytes) {
  NxtomoOptions options;
  options.cache_bytes = cache_bytes;
  if (phase != nullptr) {
    std::unique_ptr<ProjectionStage> stage;
    EXPECT_TRUE(MakePaganinStage(*phase, &stage).ok());
    options.projection_stage = std::move(stage);
  }
  std::unique_ptr<SinogramSource> source;
  const Status status = OpenNxtomo(path, options, &source);
  EXPECT_TRUE(status.ok()) << status.Text();
  return source;
}

// The worst relative error inside the spheres (where mu t is over 0.7 of
// its most: the rims, where the exact propagation departs most from the
// filter's model, are left to the other figure) and the worst absolute error anywhere, over every projection.
void Errors(SinogramSource* source, const PhaseScanOptions& o, double* inside, double* anywhere,
            double* most) {
  *inside = *anywhere = *most = 0.0;
  std::vector<std::vector<double>> truth(o.projections);
  for (int m = 0; m < o.projections; ++m) {
    ProjectedAttenuation(o, kSpheres, kPi * m / o.projections, &truth[m]);
    *most = std::max(*most, *std::max_element(truth[m].begin(), truth[m].end()));
  }
  for (long z = 0; z < o.height; ++z) {
    LayerSinogram sinogram;
    const Status status = source->Read(z, &sinogram);
    ASSERT_TRUE(status.ok()) << status.Text();
    for (int m = 0; m < o.projections; ++m)
      for (int j = 0; j < o.width; ++j) {
        const double t = truth[m][z * o.width + j];
        const double error = std::fabs(sinogram.values[static_cast<size_t>(m) * o.width + j] - t);
        *anywhere = std::max(*anywhere, error);
        if (t > 0.7 * *most) *inside = std::max(*inside, error / t);
      }
  }
}

TEST(PhaseSource, PropagatedSpheresComeBackAsTheirAttenuation) {
  TempDir dir;
  const PhaseScanOptions o = Scan(1000.0);
  const std::string path = dir.path + "/spheres.nxs";
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, kSpheres), 0);
  double inside, anywhere, most;
  // Without retrieval the edges carry fringes many times the attenuation.
  Errors(Open(path, nullptr).get(), o, &inside, &anywhere, &most);
  EXPECT_GT(anywhere, 20 * most);
  EXPECT_GT(inside, 0.5);
  // With it, the interiors are within a few per cent and the fringes gone.
  const PaganinSettings phase{o.delta_beta, o.energy_kev, o.distance_m, o.pixel_size_um};
  Errors(Open(path, &phase).get(), o, &inside, &anywhere, &most);
  EXPECT_LT(inside, 0.05);
  EXPECT_LT(anywhere, 0.25 * most);
  // A delta/beta far off leaves them (the check can tell).
  const PaganinSettings wrong{o.delta_beta / 20, o.energy_kev, o.distance_m, o.pixel_size_um};
  Errors(Open(path, &wrong).get(), o, &inside, &anywhere, &most);
  EXPECT_GT(anywhere, 0.5 * most);
}

TEST(PhaseSource, SinogramsDoNotDependOnTheMemoryBound) {
  TempDir dir;
  PhaseScanOptions o = Scan(50.0);
  o.height = 80;
  const std::string path = dir.path + "/spheres.nxs";
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, kSpheres), 0);
  const PaganinSettings phase{o.delta_beta, o.energy_kev, o.distance_m, o.pixel_size_um};
  std::unique_ptr<ProjectionStage> probe;
  ASSERT_TRUE(MakePaganinStage(phase, &probe).ok());
  ASSERT_LT(probe->tile_rows(), o.height / 2) << "the detector spans several tiles";
  const long frames = o.darks + o.flats + o.projections;
  const size_t row = static_cast<size_t>(frames) * o.width * sizeof(float);
  std::vector<std::vector<double>> whole;
  {
    auto source = Open(path, &phase);
    for (long z = 0; z < o.height; ++z) {
      LayerSinogram s;
      ASSERT_TRUE(source->Read(z, &s).ok());
      whole.push_back(s.values);
    }
    // Each frame's window read once a tile: rows 0..35, 36..71, 72..79.
    EXPECT_EQ(static_cast<NxtomoSource*>(source.get())->frame_reads(), 3 * frames);
  }
  for (size_t rows : {size_t{1}, size_t{60}, size_t{75}}) {
    auto source = Open(path, &phase, rows * row);
    for (long z = 0; z < o.height; ++z) {
      LayerSinogram s;
      ASSERT_TRUE(source->Read(z, &s).ok());
      ASSERT_EQ(s.values, whole[z]) << "layer " << z << " with a bound of " << rows << " rows";
    }
    const auto* nx = static_cast<NxtomoSource*>(source.get());
    EXPECT_GT(nx->frame_reads(), 3 * frames);
    // Within the bound: no more layers held than it has room for, one at least.
    EXPECT_LE(nx->phase_block().layers,
              std::max<long>(1, static_cast<long>(rows) * frames / o.projections));
  }
  // The scan's layers started anywhere: the same rows.
  auto source = Open(path, &phase, 50 * row);
  for (long z : {37L, 38L, 63L, 5L}) {
    LayerSinogram s;
    ASSERT_TRUE(source->Read(z, &s).ok());
    ASSERT_EQ(s.values, whole[z]) << "layer " << z;
  }
}

// Rewrites one scalar's units attribute (or a frame sample) of a file.
void SetUnits(const std::string& path, const char* dataset, const char* units) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
  H5Adelete(set, "units");
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, std::string(units).size());
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(set, "units", type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, units);
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
  H5Dclose(set);
  H5Fclose(file);
}

TEST(NxtomoInstrument, ValuesInTheirUnits) {
  TempDir dir;
  PhaseScanOptions o = Scan(100.0);
  o.width = 8;
  o.height = 4;
  o.centre = 3.5;
  o.projections = 2;
  o.padding = 4;
  const std::string path = dir.path + "/scan.nxs";
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, {}), 0);
  NxtomoInstrument found;
  ASSERT_TRUE(ReadNxtomoInstrument(path, &found).ok());
  EXPECT_DOUBLE_EQ(found.energy_kev, 20.0);
  EXPECT_DOUBLE_EQ(found.distance_m, 0.3);  // stored in mm
  EXPECT_DOUBLE_EQ(found.pixel_size_um, 2.0);  // stored in m
  EXPECT_EQ(found.distance_path, "/entry/instrument/detector/distance");
  const struct {
    const char* dataset;
    const char* units;
    double NxtomoInstrument::*value;
    double expected;  // 0: refused
  } cases[] = {
      {"/entry/instrument/source/energy", "eV", &NxtomoInstrument::energy_kev, 0.02},
      {"/entry/instrument/detector/distance", "cm", &NxtomoInstrument::distance_m, 3.0},
      {"/entry/instrument/detector/x_pixel_size", "um", &NxtomoInstrument::pixel_size_um, 2e-6},
      {"/entry/instrument/detector/distance", "furlong", &NxtomoInstrument::distance_m, 0},
  };
  for (const auto& c : cases) {
    const std::string copy = dir.path + "/copy.nxs";
    ASSERT_EQ(WritePhaseNxtomoScan(copy, o, {}), 0);
    SetUnits(copy, c.dataset, c.units);
    const Status status = ReadNxtomoInstrument(copy, &found);
    if (c.expected > 0) {
      ASSERT_TRUE(status.ok()) << status.Text();
      EXPECT_NEAR(found.*c.value, c.expected, 1e-12 * c.expected) << c.units;
    } else {
      EXPECT_EQ(status.code, kFormatBadDataset);
      EXPECT_NE(status.Text().find(std::string(c.dataset) + " in " + copy + " is in 'furlong'"),
                std::string::npos) << status.Text();
    }
  }
  o.instrument = false;
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, {}), 0);
  ASSERT_TRUE(ReadNxtomoInstrument(path, &found).ok());
  EXPECT_EQ(found.energy_kev, 0.0);
  EXPECT_EQ(found.distance_m, 0.0);
  EXPECT_EQ(found.pixel_size_um, 0.0);
}

// Writes value at frame, row, column of the file's frames.
void SetSample(const std::string& path, hsize_t frame, hsize_t row, hsize_t column, float value) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  hid_t set = H5Dopen2(file, "/entry/data/data", H5P_DEFAULT);
  hid_t space = H5Dget_space(set);
  const hsize_t start[3] = {frame, row, column}, count[3] = {1, 1, 1};
  H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  hid_t one = H5Screate_simple(3, count, nullptr);
  H5Dwrite(set, H5T_NATIVE_FLOAT, one, space, H5P_DEFAULT, &value);
  H5Sclose(one);
  H5Sclose(space);
  H5Dclose(set);
  H5Fclose(file);
}

TEST(PhaseSource, SamplesAtTheirDarkRaisedToAFloorAndReported) {
  TempDir dir;
  PhaseScanOptions o = Scan(50.0);
  o.height = 40;
  const std::string clean = dir.path + "/clean.nxs", path = dir.path + "/spheres.nxs";
  ASSERT_EQ(WritePhaseNxtomoScan(clean, o, kSpheres), 0);
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, kSpheres), 0);
  // Dead pixels: frame 7 (a projection), row 30, column 11 at the dark level,
  // frame 9 row 30 column 50 below it, frame 9 row 31 column 60 at 0.
  SetSample(path, 7, 30, 11, static_cast<float>(o.dark_level));
  SetSample(path, 9, 30, 50, static_cast<float>(o.dark_level) - 20.0f);
  SetSample(path, 9, 31, 60, 0.0f);
  const PaganinSettings phase{o.delta_beta, o.energy_kev, o.distance_m, o.pixel_size_um};
  auto source = Open(path, &phase);
  auto reference = Open(clean, &phase);
  const struct {
    long layer;
    std::vector<int> black;
  } cases[] = {{30, {7, 9}}, {31, {9}}, {20, {}}};
  for (const auto& c : cases) {
    LayerSinogram s, r;
    const Status status = source->Read(c.layer, &s);
    ASSERT_TRUE(status.ok()) << status.Text();
    ASSERT_TRUE(reference->Read(c.layer, &r).ok());
    EXPECT_EQ(s.black_frames, c.black) << c.layer;
    EXPECT_TRUE(r.black_frames.empty());
    // Close to the clean scan's: a floored sample costs at most the filter's
    // peak weight (about 0.024 here) near it, fading with distance.
    double worst = 0.0, far = 0.0;
    for (int m = 0; m < o.projections; ++m)
      for (int col = 0; col < o.width; ++col) {
        const size_t k = static_cast<size_t>(m) * o.width + col;
        worst = std::max(worst, std::fabs(s.values[k] - r.values[k]));
        if (col >= 80) far = std::max(far, std::fabs(s.values[k] - r.values[k]));
      }
    EXPECT_LT(worst, 0.03) << c.layer;
    EXPECT_LT(far, 1e-4) << c.layer;
    if (c.black.empty()) {
      EXPECT_LT(worst, 1e-3) << c.layer;
    }
  }
  const auto* nx = static_cast<NxtomoSource*>(source.get());
  EXPECT_EQ(nx->phase_block().floored_samples, 3);
  // Without phase retrieval the frame is a black frame, as before.
  auto plain = Open(path, nullptr);
  LayerSinogram s;
  ASSERT_TRUE(plain->Read(30, &s).ok());
  EXPECT_EQ(s.black_frames, (std::vector<int>{7, 9}));
}

TEST(PhaseSource, RefusesASampleThatIsNotANumber) {
  TempDir dir;
  PhaseScanOptions o = Scan(50.0);
  o.height = 40;
  const std::string path = dir.path + "/spheres.nxs";
  ASSERT_EQ(WritePhaseNxtomoScan(path, o, kSpheres), 0);
  SetSample(path, 7, 30, 11, std::nanf(""));
  const PaganinSettings phase{o.delta_beta, o.energy_kev, o.distance_m, o.pixel_size_um};
  auto source = Open(path, &phase);
  LayerSinogram s;
  const Status status = source->Read(30, &s);
  EXPECT_EQ(status.code, kFormatBadFrames);
  EXPECT_EQ(status.kind, Failure::kBadInput);
  EXPECT_EQ(status.Text(), "frame 7 of spheres.nxs: row 30, column 11 is nan, not a finite number\n");
}

}  // namespace

namespace {

TEST(PhaseSource, ScanFolderGivesTheNxtomoSinograms) {
  TempDir dir;
  PhaseScanOptions o = Scan(1000.0);
  o.height = 24;
  o.projections = 12;
  o.open_level = 10000.0;  // the fringes' brightest within the folder's 16-bit counts
  ASSERT_EQ(WritePhaseNxtomoScan(dir.path + "/scan.nxs", o, kSpheres), 0);
  ASSERT_EQ(WritePhaseScanFolder(dir.path, o, kSpheres), 0);
  const PaganinSettings phase{o.delta_beta, o.energy_kev, o.distance_m, o.pixel_size_um};
  auto nxtomo = Open(dir.path + "/scan.nxs", &phase);
  ::Scan folder_scan(dir.path);
  ASSERT_TRUE(folder_scan.Open().ok());
  ScanFolderSource folder(folder_scan);
  std::unique_ptr<ProjectionStage> stage;
  ASSERT_TRUE(MakePaganinStage(phase, &stage).ok());
  ASSERT_TRUE(folder.UseProjectionStage(std::move(stage), kDefaultBlockBytes, -1).ok());
  for (long layer : {0L, 11L, 23L}) {
    LayerSinogram a, b;
    ASSERT_TRUE(nxtomo->Read(layer, &a).ok());
    const Status status = folder.Read(layer, &b);
    ASSERT_TRUE(status.ok()) << status.Text();
    ASSERT_EQ(a.values.size(), b.values.size());
    double worst = 0.0, most = 0.0;
    for (size_t k = 0; k < a.values.size(); ++k) {
      worst = std::max(worst, std::fabs(a.values[k] - b.values[k]));
      most = std::max(most, std::fabs(a.values[k]));
    }
    // Whole counts in the folder's frames: a part in 10^4 of the open beam.
    EXPECT_LT(worst, 1e-3 * most) << layer;
    EXPECT_TRUE(b.black_frames.empty());
  }
}

}  // namespace

namespace {

TEST(PhaseBlock, MemoryEstimateWithinTheBoundAndCountingTheWorkspaces) {
  const PaganinSettings phase{1000.0, 20.0, 0.1, 0.65};  // a 137-row margin
  std::unique_ptr<ProjectionStage> stage;
  ASSERT_TRUE(MakePaganinStage(phase, &stage).ok());
  ASSERT_EQ(stage->margin(), 137);
  PhaseBlockShape shape{1024, 600, size_t{1} << 29, -1};  // 0.5 GiB
  const size_t row = size_t{900} * 1024 * sizeof(float);
  const size_t workspaces =
      static_cast<size_t>(stage->workers()) * stage->WorkspaceBytes(1024, 600);
  const size_t bound = PhaseBlockBytes(*stage, 900, 2, shape);
  EXPECT_LE(bound, shape.bytes);
  EXPECT_GT(bound, workspaces + row);  // the workspaces and at least a layer
  // A bound the workspaces alone fill: one layer a block, counted beyond it.
  shape.bytes = workspaces / 2;
  EXPECT_GE(PhaseBlockBytes(*stage, 900, 2, shape), workspaces + row);
  // A wide bound: one tile's layers at most, never taller than the detector.
  shape.bytes = size_t{1} << 40;
  shape.height = 16;
  // Counted: the workspaces, a 16-row window a worker, the dark's and two
  // references' windows in doubles, and the block's 16 layers.
  const size_t window = size_t{16} * 1024;
  EXPECT_EQ(PhaseBlockBytes(*stage, 900, 2, shape),
            static_cast<size_t>(stage->workers()) *
                    (stage->WorkspaceBytes(1024, 16) + window * sizeof(float)) +
                3 * window * sizeof(double) + 16 * row);
  EXPECT_LT(stage->WorkspaceBytes(1024, 16), stage->WorkspaceBytes(1024, 600));
}

}  // namespace
