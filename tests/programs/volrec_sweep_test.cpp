// volrec --centre sweep: a slice a centre, named and described with it, each
// the slice a given centre gives; a contact sheet; the sharpest at the true
// centre; bad sweeps refused before anything is written.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kVolrec = VOLREC_PATH;
const std::string kPhantomgen = PHANTOMGEN_PATH;

// A TIFF file's pixels as bytes and its description.
std::string TiffBytes(const std::string& path, std::string* description) {
  std::string bytes;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return bytes;
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1) *description = text;
  const tmsize_t size = TIFFScanlineSize(tif);
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::string row(static_cast<size_t>(size), '\0');
  for (uint32_t r = 0; r < height; ++r) {
    EXPECT_EQ(TIFFReadScanline(tif, &row[0], r), 1);
    bytes += row;
  }
  TIFFClose(tif);
  return bytes;
}

TEST(VolrecSweep, SlicesSheetAndTheSharpest) {
  TempDir dir;
  ASSERT_EQ(RunProgram(kPhantomgen, {"nxtomo", dir.file("scan"), "--width", "96", "--height", "3",
                                     "--projections", "120", "--centre", "49.3"},
                       ".")
                .status,
            0);
  const std::string scan = dir.file("scan/scan.nxs");
  RunResult r = RunProgram(
      kVolrec, {scan, "--out", dir.file("sweep"), "--layers", "1:1", "--centre", "sweep:48:50.5:0.5"},
      dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (const char* c : {"48.00", "48.50", "49.00", "49.50", "50.00", "50.50"})
    expected.push_back(std::string("sweep_00001_c") + c + ".tif");
  expected.insert(expected.begin(), "sweep_00001.png");
  EXPECT_EQ(ListFolder(dir.file("sweep")), expected);
  const size_t at = r.out.find("sharpest: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NEAR(std::atof(r.out.c_str() + at + 10), 49.3, 0.26) << r.out;
  EXPECT_NE(r.out.find("contact sheet: " + dir.file("sweep/sweep_00001.png")), std::string::npos);

  // Each slice is the one a given centre makes, its centre in the description.
  r = RunProgram(kVolrec, {scan, "--out", dir.file("one"), "--layers", "1:1", "--centre", "49.5"},
                 dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string swept, single;
  EXPECT_EQ(TiffBytes(dir.file("sweep/sweep_00001_c49.50.tif"), &swept),
            TiffBytes(dir.file("one/rec_00001.tif"), &single));
  EXPECT_EQ(swept, single);
  EXPECT_NE(swept.find("centre=49.5\t"), std::string::npos) << swept;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, dir.file("sweep/sweep_00001.png").c_str()), 0);
  EXPECT_GT(image.width, 3u * 96);
  png_image_free(&image);
}

// Steps below 0.01 still give every centre a file of its own; a sweep far
// wider than the centre's uncertainty names the centre, not an end of the
// range; a best at an end of the sweep is said to be one.
TEST(VolrecSweep, FineAndWideSweeps) {
  TempDir dir;
  ASSERT_EQ(RunProgram(kPhantomgen, {"nxtomo", dir.file("scan"), "--width", "96", "--height", "3",
                                     "--projections", "90", "--centre", "49.3"},
                       ".")
                .status,
            0);
  struct Case {
    const char* sweep;
    std::vector<std::string> files;  // the slices expected (empty: not checked)
    double sharpest;                 // within 2.6
    const char* note;  // on the sharpest line; empty: none; null: not checked
  } cases[] = {
      {"sweep:49:49.015:0.005",
       {"sweep_00001_c49.000.tif", "sweep_00001_c49.005.tif", "sweep_00001_c49.010.tif",
        "sweep_00001_c49.015.tif"},
       49.0, nullptr},
      {"sweep:20:75:5", {}, 49.3, ""},
      {"sweep:20:40:10", {}, 40.0, " (the last centre of the sweep: the sharpest may lie above it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sweep);
    const std::string out = dir.file(std::string("sweep") + std::to_string(&c - cases));
    const RunResult r = RunProgram(
        kVolrec, {dir.file("scan/scan.nxs"), "--out", out, "--layers", "1:1", "--centre", c.sweep},
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.files.empty()) {
      std::vector<std::string> expected = c.files;
      expected.insert(expected.begin(), "sweep_00001.png");
      EXPECT_EQ(ListFolder(out), expected);
    }
    const size_t at = r.out.find("sharpest: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::atof(r.out.c_str() + at + 10), c.sharpest, 2.6) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    if (c.note != nullptr && *c.note == '\0')
      EXPECT_EQ(line.find('('), std::string::npos) << line;
    else if (c.note != nullptr)
      EXPECT_NE(line.find(c.note), std::string::npos) << line;
  }
}

TEST(VolrecSweep, BadSweepsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--layers", "1:1", "--centre", "sweep:50:48:0.5"},
      {"--layers", "1:1", "--centre", "sweep:48:50:0"},
      {"--layers", "1:1", "--centre", "sweep:48:50"},
      {"--layers", "1:1", "--centre", "sweep:0:2000:1"},
      {"--layers", "1:1", "--centre", "sweep:48:48.00001:0.000001"},  // the same in single precision
      {"--layers", "1:1", "--centre", "sweep:48:50:x"},
      {"--layers", "1:2", "--centre", "sweep:48:50:1"},
      {"--centre", "sweep:48:50:1"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = {dir.file("scan.nxs"), "--out", dir.file("out")};
    args.insert(args.end(), c.begin(), c.end());
    const RunResult r = RunProgram(kVolrec, args, dir.path);
    EXPECT_EQ(r.status, 1) << c.back();
    EXPECT_NE(r.err.find("sweep"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.file("out")));
  }
  const RunResult r = RunProgram(
      kVolrec, {dir.file("scan.nxs"), "--out", dir.file("v.h5"), "--layers", "1:1", "--centre",
                "sweep:48:50:1"},
      dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("folder"), std::string::npos) << r.err;
}

}  // namespace
