// TIFF-stack source: generated stacks (single-page and multi-page files,
// angle file or range) against the phantom, blocks, and the failures.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format_status.h"
#include "phantom_check.h"
#include "test_support.h"
#include "tiff_stack_source.h"

namespace {

// One generated stack: how its frames are laid out on disk, whether angles come from a file or
// from the range alone, and the largest per-sample error its sinograms may show against the
// phantom.
struct StackCase {
  const char* name;
  bool multipage, float_samples, uneven, angle_file;
  // Angle range in degrees; the source accepts only 180 or 360, as the Range failure case shows.
  double range;
  // Float samples are held to 2e-5, the 16-bit stacks to 1e-3.
  double tolerance;
};

// The blocks test reuses the first case, so changing it changes that test too.
const StackCase kStacks[] = {
    {"SinglePagesAngleFile", false, false, true, true, 180.0, 1e-3},
    {"MultiPageRange180", true, false, false, false, 180.0, 1e-3},
    {"FloatSinglePagesRange360", false, true, false, false, 360.0, 2e-5},
};

StandardScanOptions StackOptions(const StackCase& c) {
  StandardScanOptions o;
  o.width = 36;
  o.height = 3;
  o.projections = 40;
  // 17.5 is (36 - 1) / 2, the middle of a 36-pixel row.
  o.centre = 17.5;
  o.multipage = c.multipage;
  o.float_samples = c.float_samples;
  o.uneven = c.uneven;
  o.range = c.range;
  return o;
}

TiffStackOptions Stack(const TempDir& dir, const StackCase& c) {
  TiffStackOptions t;
  // Multi-page projections are named by a glob and single pages by a folder; darks, flats and
  // trailing flats mix the two forms, so every case opens frames both ways.
  t.projections = c.multipage ? dir.file("projections/*.tif") : dir.file("projections");
  t.darks = dir.file("darks/dark_*.tif");
  t.flats = dir.file("flats");
  t.flats_after = dir.file("flats_after/*.tif");
  if (c.angle_file) t.angles_file = dir.file("angles.txt");
  t.angle_range = c.range;
  return t;
}

class TiffStackGenerated : public ::testing::TestWithParam<StackCase> {};

TEST_P(TiffStackGenerated, GivesThePhantomsLineIntegrals) {
  const StackCase& c = GetParam();
  TempDir dir;
  const StandardScanOptions o = StackOptions(c);
  ASSERT_EQ(WriteTiffStackScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  std::unique_ptr<SinogramSource> source;
  Status status = OpenTiffStack(Stack(dir, c), &source);
  ASSERT_TRUE(status.ok()) << status.Text();
  // Without an angle file and with a 180-degree range the source reports no angles, and
  // ExpectPhantomSinograms then spaces them evenly over 180 degrees itself.
  if (!c.angle_file && c.range == 180.0) {
    EXPECT_TRUE(source->angles().empty());
  }
  // Frames: 3 darks, 3 flats, then the projections.
  EXPECT_EQ(source->FrameName(0), dir.file("darks/dark_000.tif"));
  // Frame 8 is the third projection (8 - 3 darks - 3 flats = 2): pages are counted from one ("page
  // 3") and single-page file names from zero (proj_00002).
  EXPECT_EQ(source->FrameName(8), c.multipage ? dir.file("projections/projections.tif") + " page 3"
                                              : dir.file("projections/proj_00002.tif"));
  ExpectPhantomSinograms(source.get(), o, c.tolerance);
}

// The name generator turns each case's name into the test's suffix, e.g.
// TiffStackGenerated/SinglePagesAngleFile.
INSTANTIATE_TEST_SUITE_P(Formats, TiffStackGenerated, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<StackCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TiffStackBlocks, ReadsEveryFrameOnceABlock) {
  TempDir dir;
  const StackCase c = kStacks[0];
  StandardScanOptions o = StackOptions(c);
  o.height = 5;
  ASSERT_EQ(WriteTiffStackScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  TiffStackOptions t = Stack(dir, c);
  // Each layer's row appears once in every frame, so one layer costs frames * width floats.
  const int frames = o.darks + o.flats_before + o.projections + o.flats_after;
  // Room for two layers' rows: five layers are read as blocks of 2, 2 and 1, hence three block
  // reads below, against one for the unbounded source.
  t.cache_bytes = 2 * frames * o.width * sizeof(float);
  std::unique_ptr<SinogramSource> source;
  ASSERT_TRUE(OpenTiffStack(t, &source).ok());
  std::unique_ptr<SinogramSource> whole;
  ASSERT_TRUE(OpenTiffStack(Stack(dir, c), &whole).ok());
  for (long z = 0; z < o.height; ++z) {
    LayerSinogram s, w;
    ASSERT_TRUE(source->Read(z, &s).ok());
    ASSERT_TRUE(whole->Read(z, &w).ok());
    EXPECT_EQ(s.values, w.values) << z;
  }
  EXPECT_EQ(static_cast<TiffStackSource*>(source.get())->block_reads(), 3);
  EXPECT_EQ(static_cast<TiffStackSource*>(whole.get())->block_reads(), 1);

  // A job of layers 1..2: one block of just those rows, however much fits.
  TiffStackOptions job = Stack(dir, c);
  // A job ending at layer 2 makes its first block just the rows the job needs, whatever the memory
  // bound allows.
  job.last_layer = 2;
  std::unique_ptr<SinogramSource> two;
  ASSERT_TRUE(OpenTiffStack(job, &two).ok());
  for (long z = 1; z <= 2; ++z) {
    LayerSinogram s, w;
    ASSERT_TRUE(two->Read(z, &s).ok());
    ASSERT_TRUE(whole->Read(z, &w).ok());
    EXPECT_EQ(s.values, w.values) << z;
  }
  EXPECT_EQ(static_cast<TiffStackSource*>(two.get())->block_reads(), 1);
  LayerSinogram beyond;
  // Layer 3 is still readable, but only through a second block.
  ASSERT_TRUE(two->Read(3, &beyond).ok());  // past the job's end: a block of its own
  EXPECT_EQ(static_cast<TiffStackSource*>(two.get())->block_reads(), 2);
}

// Writes a width x height 16-bit TIFF of one value.
void WriteFlatTiff(const std::string& path, int width, int height, int value) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // A failed ASSERT returns only from this helper; the calling test goes on.
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  std::vector<uint16_t> row(static_cast<size_t>(width), static_cast<uint16_t>(value));
  for (int r = 0; r < height; ++r) TIFFWriteScanline(tif, row.data(), r, 0);
  TIFFClose(tif);
}

TEST(TiffStackFailures, NameTheFileOrLine) {
  // Each case builds the same valid stack, lets `spoil` change a file or an option, and expects
  // the open to fail with `code` and a message beginning with `message`.
  struct Case {
    const char* name;
    void (*spoil)(const TempDir& dir, TiffStackOptions* t);
    int code;
    const char* message;  // %s: the folder
  };
  const Case cases[] = {
      {"NoProjections",
       [](const TempDir& d, TiffStackOptions* t) { t->projections = d.file("proj/*.tif"); },
       kFormatCannotOpen, "no projection files match %s/proj/*.tif\n"},
      {"NoDarksGiven", [](const TempDir&, TiffStackOptions* t) { t->darks.clear(); },
       kFormatBadFrames, "no dark frames given\n"},
      {"OneProjection",
       [](const TempDir& d, TiffStackOptions* t) { t->projections = d.file("projections/p_0.tif"); },
       kFormatBadFrames, "%s/projections/p_0.tif: 1 projection(s); at least two are needed\n"},
      {"FrameOfAnotherSize",
       [](const TempDir& d, TiffStackOptions*) { WriteFlatTiff(d.file("projections/p_2.tif"), 5, 3, 900); },
       kFormatBadFrames, "%s/projections/p_2.tif is 5 x 3 pixels, not 4 x 3 like the first frame\n"},
      {"NotTiff",
       [](const TempDir& d, TiffStackOptions*) { WriteFile(d.file("projections/p_2.tif"), "text"); },
       kFormatCannotOpen, "cannot open TIFF file %s/projections/p_2.tif\n"},
      {"AngleCount",
       [](const TempDir& d, TiffStackOptions* t) {
         // Three angles for two projections.
         WriteFile(d.file("angles.txt"), "0\n90\n45\n");
         t->angles_file = d.file("angles.txt");
       },
       kFormatBadAngles, "%s/angles.txt holds 3 angles for 2 projections\n"},
      {"AngleNotNumber",
       [](const TempDir& d, TiffStackOptions* t) {
         WriteFile(d.file("angles.txt"), "# degrees\n0\n\nninety\n");
         t->angles_file = d.file("angles.txt");
       },
       kFormatBadAngles, "%s/angles.txt line 4: not an angle in degrees: ninety\n"},
      {"AngleNotFinite",
       [](const TempDir& d, TiffStackOptions* t) {
         // "inf" parses as a number but is refused because it is not finite.
         WriteFile(d.file("angles.txt"), "0\ninf\n");
         t->angles_file = d.file("angles.txt");
       },
       kFormatBadAngles, "%s/angles.txt line 2: not an angle in degrees: inf\n"},
      {"Range", [](const TempDir&, TiffStackOptions* t) { t->angle_range = 90; }, kFormatBadAngles,
       "angle range 90: only 180 or 360 degrees\n"},
  };
  // A fresh folder per case: 4 x 3 frames, one dark of 100, one flat of 1100 and projections of
  // 600 and 350.
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* sub : {"/projections", "/darks", "/flats"}) ::mkdir((dir.path + sub).c_str(), 0755);
    WriteFlatTiff(dir.file("darks/d.tif"), 4, 3, 100);
    WriteFlatTiff(dir.file("flats/f.tif"), 4, 3, 1100);
    WriteFlatTiff(dir.file("projections/p_0.tif"), 4, 3, 600);
    WriteFlatTiff(dir.file("projections/p_1.tif"), 4, 3, 350);
    TiffStackOptions t;
    t.projections = dir.file("projections/p_*.tif");
    t.darks = dir.file("darks");
    t.flats = dir.file("flats/*.tif");
    c.spoil(dir, &t);
    std::unique_ptr<SinogramSource> source;
    Status status = OpenTiffStack(t, &source);
    ASSERT_EQ(status.code, c.code) << c.name << ": " << status.Text();
    std::string expected = c.message;
    // Only the first %s is replaced with the folder path.
    if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, dir.path);
    // Compared as a prefix, so the status text may carry more after the expected message.
    EXPECT_EQ(status.Text().compare(0, expected.size(), expected), 0) << c.name << ": " << status.Text();
  }
}

TEST(TiffStackFailures, ReadsTheUnspoiledStackAndRefusesLayersBeyondIt) {
  TempDir dir;
  for (const char* sub : {"/projections", "/darks", "/flats"}) ::mkdir((dir.path + sub).c_str(), 0755);
  WriteFlatTiff(dir.file("darks/d.tif"), 4, 3, 100);
  WriteFlatTiff(dir.file("flats/f.tif"), 4, 3, 1100);
  WriteFlatTiff(dir.file("projections/p_0.tif"), 4, 3, 600);
  WriteFlatTiff(dir.file("projections/p_1.tif"), 4, 3, 350);
  TiffStackOptions t;
  t.projections = dir.file("projections");
  t.darks = dir.file("darks");
  t.flats = dir.file("flats");
  t.cache_bytes = 1;  // a block of one row
  std::unique_ptr<SinogramSource> source;
  ASSERT_TRUE(OpenTiffStack(t, &source).ok());
  LayerSinogram s;
  ASSERT_TRUE(source->Read(2, &s).ok());
  // Flat-field correction of the first projection: (600 - 100) / (1100 - 100) = 0.5, so the sample
  // is -log 0.5.
  EXPECT_NEAR(s.values[0], -std::log(0.5), 1e-12);
  // Index 4 starts the second projection's row (width 4): (350 - 100) / 1000 = 0.25.
  EXPECT_NEAR(s.values[4], -std::log(0.25), 1e-12);
  // The stack is only 3 rows high, so layer 3 is refused rather than read.
  EXPECT_EQ(source->Read(3, &s).code, kFormatBadLayer);
  // A file removed after opening: the next block's read names it.
  std::remove(dir.file("projections/p_1.tif").c_str());
  // With one-row blocks, layer 0 needs a new block and so reopens the files; the missing file
  // therefore shows up as a read failure here, not at open.
  Status status = source->Read(0, &s);
  EXPECT_EQ(status.code, kFormatReadFailed);
  // rfind with position 0 checks that the text starts with this message.
  EXPECT_EQ(status.Text().rfind("cannot open TIFF file " + dir.file("projections/p_1.tif") + "\n", 0), 0u)
      << status.Text();
}

}  // namespace
