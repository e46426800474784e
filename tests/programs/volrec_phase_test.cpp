// volrec --phase end to end on a propagated phase-contrast scan (spheres of
// one material, exact Fresnel propagation): slices in the material's
// attenuation without edge fringes, the values used printed and recorded, the
// same slices for any --cache-gb, and what is missing or wrong refused.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "phase_phantom.h"
#include "test_support.h"

namespace {

// The path of the volrec program, fixed at build time.
const std::string kVolrec = VOLREC_PATH;

// values holds width by height samples, row after row. description stays empty when the file has
// no ImageDescription tag.
struct FloatSlice {
  int width = 0, height = 0;
  std::vector<float> values;
  std::string description;
};

// On a file that cannot be opened, a failure is recorded and an empty slice is returned.
FloatSlice ReadFloatSlice(const std::string& path) {
  FloatSlice slice;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return slice;
  uint32_t width = 0, height = 0;
  char* description = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // libtiff owns the pointer it returns and frees it on TIFFClose, so the text is copied before
  // the close.
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1) slice.description = description;
  slice.width = static_cast<int>(width);
  slice.height = static_cast<int>(height);
  // Each row is read into width floats, which assumes one 32-bit float sample per pixel.
  std::vector<float> row(width);
  for (uint32_t r = 0; r < height; ++r) {
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
    slice.values.insert(slice.values.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  return slice;
}

// The centre, 47.5, is (96 - 1) / 2. mu_per_cm is the value the figures expect inside the spheres,
// and delta_beta matches the paganin setting of the first test.
PhaseScanOptions Scan() {
  PhaseScanOptions o;
  o.width = 96;
  o.height = 64;
  o.centre = 47.5;
  o.projections = 90;
  o.padding = 40;
  o.mu_per_cm = 1.0;
  o.delta_beta = 1000.0;
  return o;
}

const std::vector<Sphere> kSpheres = {{15, 0, 31.5, 14}, {-22, 5, 30, 9}};

// Inside (well within a sphere's section), the rims and the space around.
struct SliceFigures {
  double inside_mean = 0, inside_worst = 0, rim_worst = 0, around_worst = 0;
};

// Only the first n by n values are scanned, with n the slice width, so the slice is taken to be
// square. Coordinates are centred, with y pointing up. For each pixel, nearest is its distance
// from the edge of the closest sphere section. For example, a sphere of radius 10 cut 6 layers
// from its centre leaves a section of radius sqrt(100 - 36) = 8. A pixel 2 from that section's
// centre has nearest = -6, which is below -0.4 * 8 = -3.2, so it counts as inside.
SliceFigures Figures(const FloatSlice& slice, const PhaseScanOptions& o, double layer) {
  SliceFigures f;
  const int n = slice.width;
  int count = 0;
  for (int iy = 0; iy < n; ++iy)
    for (int ix = 0; ix < n; ++ix) {
      const double x = ix - 0.5 * (n - 1), y = 0.5 * (n - 1) - iy;
      const double v = slice.values[static_cast<size_t>(iy) * n + ix];
      double nearest = 1e9;  // distance to a section's edge, negative inside
      double section = 0;
      for (const Sphere& s : kSpheres) {
        const double r2 = s.radius * s.radius - (layer - s.z) * (layer - s.z);
        // This layer misses the sphere, so the sphere adds no section.
        if (r2 <= 0) continue;
        const double d = std::hypot(x - s.x, y - s.y) - std::sqrt(r2);
        if (d < nearest) {
          nearest = d;
          section = std::sqrt(r2);
        }
      }
      // Pixels between -0.4 of the section radius and the 3-pixel rim belong to no class. So do
      // pixels at exactly 3 outside, and pixels beyond 0.45 n of the centre (43.2 for n = 96).
      if (nearest < -0.4 * section) {
        f.inside_mean += v;
        ++count;
        f.inside_worst = std::max(f.inside_worst, std::fabs(v - o.mu_per_cm));
      } else if (std::fabs(nearest) < 3) {
        f.rim_worst = std::max(f.rim_worst, std::fabs(v));
      } else if (nearest > 3 && std::hypot(x, y) < 0.45 * n) {
        f.around_worst = std::max(f.around_worst, std::fabs(v));
      }
    }
  // max(count, 1) keeps a layer with no inside pixel from dividing by zero.
  f.inside_mean /= std::max(count, 1);
  return f;
}

// The scan is written once and shared by all tests in the suite. Each Run writes to its own
// subfolder of the same directory, so the tests do not overwrite one another.
class VolrecPhase : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_EQ(WritePhaseNxtomoScan(dir_->file("spheres.nxs"), Scan(), kSpheres), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // layers defaults to "30:33". The extra arguments come after the fixed ones.
  static RunResult Run(const std::string& out, std::vector<std::string> extra,
                       const std::string& layers = "30:33") {
    std::vector<std::string> args = {dir_->file("spheres.nxs"), "--out", dir_->file(out),
                                     "--layers", layers, "--centre", "47.5",
                                     "--pixel-size", "2", "--method", "direct"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(kVolrec, args, dir_->path);
  }
  static TempDir* dir_;
};

TempDir* VolrecPhase::dir_ = nullptr;

TEST_F(VolrecPhase, SlicesHoldTheAttenuationWithoutFringes) {
  const PhaseScanOptions o = Scan();
  RunResult r = Run("plain", {});
  ASSERT_EQ(r.status, 0) << r.err;
  const SliceFigures plain = Figures(ReadFloatSlice(dir_->file("plain/rec_00031.tif")), o, 31);
  r = Run("phase", {"--phase", "paganin:delta_beta=1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Energy and distance are taken from the file's instrument entries, while the pixel size comes
  // from --pixel-size. The printed line names where each value came from.
  EXPECT_NE(r.out.find("phase: paganin delta/beta 1000, energy 20 keV "
                       "(/entry/instrument/source/energy), distance 0.3 m "
                       "(/entry/instrument/detector/distance), pixel size 2 um (given)"),
            std::string::npos) << r.out;
  const FloatSlice slice = ReadFloatSlice(dir_->file("phase/rec_00031.tif"));
  EXPECT_NE(slice.description.find(
                "phase=paganin:delta_beta=1000,energy=20,distance=0.3,pixel_size=2"),
            std::string::npos) << slice.description;
  const SliceFigures phase = Figures(slice, o, 31);
  // Without retrieval: fringes far above the attenuation, interiors off.
  EXPECT_GT(plain.rim_worst, 20 * o.mu_per_cm);
  EXPECT_GT(std::fabs(plain.inside_mean - o.mu_per_cm), 0.2 * o.mu_per_cm);
  // With it: the attenuation within a few per cent, no fringes.
  EXPECT_NEAR(phase.inside_mean, o.mu_per_cm, 0.05 * o.mu_per_cm);
  EXPECT_LT(phase.inside_worst, 0.1 * o.mu_per_cm);
  EXPECT_LT(phase.rim_worst, 1.5 * o.mu_per_cm);
  EXPECT_LT(phase.around_worst, 0.3 * o.mu_per_cm);
}

TEST_F(VolrecPhase, SameSlicesForAnyCache) {
  // delta/beta 50: tiles of 36 rows with 18 either side, so a small cache
  // reads the 64 rows in several blocks.
  const std::string phase = "paganin:delta_beta=50";
  // "0:63" asks for all 64 layers.
  RunResult r = Run("whole", {"--phase", phase}, "0:63");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tiles of 36 rows with 18 rows either side"), std::string::npos) << r.out;
  // A millionth of a gigabyte forces the smallest blocks the reader can use.
  r = Run("small", {"--phase", phase, "--cache-gb", "0.000001"}, "0:63");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("middle", {"--phase", phase, "--cache-gb", "0.0027"}, "7:63");  // about 75 rows
  ASSERT_EQ(r.status, 0) << r.err;
  for (int layer = 0; layer < 64; ++layer) {
    char name[32];
    std::snprintf(name, sizeof name, "/rec_%05d.tif", layer);
    const FloatSlice whole = ReadFloatSlice(dir_->file("whole") + name);
    // The values must match exactly, not merely within a tolerance. "middle" starts at layer 7, so
    // only layers 7 and above are compared for it.
    ASSERT_EQ(ReadFloatSlice(dir_->file("small") + name).values, whole.values) << layer;
    if (layer >= 7) ASSERT_EQ(ReadFloatSlice(dir_->file("middle") + name).values, whole.values) << layer;
  }
}

struct BadPhase {
  const char* name;
  const char* source;             // in the scans' folder
  std::vector<std::string> args;  // after the scan and --out
  const char* message;
};

class VolrecPhaseRefuses : public testing::TestWithParam<BadPhase> {};

TEST_P(VolrecPhaseRefuses, BeforeAnyWork) {
  const BadPhase& c = GetParam();
  TempDir dir;
  // instrument = false leaves energy, distance and pixel size out of the file, so the retrieval
  // must find them in the options or refuse.
  PhaseScanOptions bare = Scan();  // a small scan without the instrument's values
  bare.width = 8;
  bare.height = 4;
  bare.centre = 3.5;
  bare.projections = 2;
  bare.padding = 4;
  bare.instrument = false;
  ASSERT_EQ(WritePhaseNxtomoScan(dir.file("bare.nxs"), bare, {}), 0);
  // "projections" is never created in this folder. The MissingFromStack message is still expected,
  // so the phase check comes before the stack is read.
  std::vector<std::string> args = {dir.file(c.source), "--out", dir.file("refused")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = RunProgram(kVolrec, args, dir.path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // A refusal leaves no output folder behind.
  EXPECT_FALSE(FileExists(dir.file("refused")));
}

// Messages are matched as substrings, so only their telling part is given here.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolrecPhaseRefuses,
    testing::Values(
        BadPhase{"NoRatio", "bare.nxs", {"--phase", "paganin"}, "bad phase retrieval 'paganin' : it needs delta_beta=R or alpha=A."},
        BadPhase{"NegativeEnergy", "bare.nxs", {"--phase", "paganin:delta_beta=10,energy=-20"}, "energy must be a number above 0"},
        BadPhase{"ZeroAlpha", "bare.nxs", {"--phase", "paganin:alpha=0"}, "alpha must be a number above 0"},
        BadPhase{"Empty", "bare.nxs", {"--phase", ""}, "bad --phase '' : a phase retrieval setting"},
        BadPhase{"NotInTheFile", "bare.nxs", {"--phase", "paganin:delta_beta=10,distance=0.1"},
                 "phase retrieval: no energy (keV), pixel size (um) given (not in the options nor in "},
        BadPhase{"MissingFromStack", "projections",
                 {"--phase", "paganin:delta_beta=10", "--darks", "d", "--flats", "f"},
                 "phase retrieval: no energy (keV), distance (m), pixel size (um) given (the options "
                 "are the only place for them with a TIFF stack)"}),
    [](const testing::TestParamInfo<BadPhase>& info) { return std::string(info.param.name); });

}  // namespace
