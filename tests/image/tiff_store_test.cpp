// Uncompressed TIFF slices written through libtiff and read back with it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "slice_image.h"
#include "test_support.h"
#include "tiff_store.h"

namespace {

// Reads a 32-bit tag through libtiff; a missing tag records a test failure and the function
// returns 0, so the later comparison fails as well instead of reading garbage.
uint32_t Get32(TIFF* tif, ttag_t tag) {
  uint32_t value = 0;
  EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
  return value;
}

// The 16-bit form of Get32, for tags that libtiff hands back as SHORT.
uint16_t Get16(TIFF* tif, ttag_t tag) {
  uint16_t value = 0;
  EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
  return value;
}

// A missing tag or a null pointer from libtiff comes back as an empty string, so the caller's
// comparison reports it instead of crashing on null.
std::string GetText(TIFF* tif, ttag_t tag) {
  const char* text = nullptr;
  EXPECT_EQ(TIFFGetField(tif, tag, &text), 1) << "tag " << tag;
  return text != nullptr ? text : "";
}

// The tags every file gets, whatever its depth.
void ExpectTags(TIFF* tif, uint32_t width, uint32_t height, uint16_t bits, const char* comment) {
  // The file must be little-endian classic TIFF, which is what the byte-level reads in
  // OtherDepthsHoldTagsAlone and the low-byte-first sample assembly below depend on.
  EXPECT_FALSE(TIFFIsByteSwapped(tif));
  EXPECT_FALSE(TIFFIsBigTIFF(tif));
  EXPECT_EQ(Get32(tif, TIFFTAG_IMAGEWIDTH), width);
  EXPECT_EQ(Get32(tif, TIFFTAG_IMAGELENGTH), height);
  EXPECT_EQ(Get16(tif, TIFFTAG_BITSPERSAMPLE), bits);
  EXPECT_EQ(Get16(tif, TIFFTAG_COMPRESSION), COMPRESSION_NONE);
  EXPECT_EQ(Get16(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(Get16(tif, TIFFTAG_SAMPLESPERPIXEL), 1);
  // One row per strip, so the strip count equals the height and each strip's byte count equals one
  // scanline.
  EXPECT_EQ(Get32(tif, TIFFTAG_ROWSPERSTRIP), 1u);
  EXPECT_EQ(Get16(tif, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
  EXPECT_EQ(GetText(tif, TIFFTAG_IMAGEDESCRIPTION), comment);
  EXPECT_EQ(GetText(tif, TIFFTAG_SOFTWARE), "Korva, dorvak");
}

// Writes the same 5 x 3 planes at 16 and 8 bits and checks that each strip holds exactly the
// matching plane's row; the other plane must be ignored.
TEST(WriteTiffFile, PixelsOneRowPerStrip) {
  const int width = 5, height = 3;
  std::vector<uint16_t> plane16(width * height);
  std::vector<uint8_t> plane8(width * height);
  for (int k = 0; k < width * height; ++k) {
    // k = 0 gives 0, k = 1 gives 4682, and k = 14 gives 14 * 4681 + 1 = 65535, so the values span
    // the whole 16-bit range.
    plane16[k] = static_cast<uint16_t>(k * 4681 + (k == 0 ? 0 : 1));  // up to 65535
    // 255 - 17 * k runs from 255 at k = 0 down to 17 at k = 14, all within a byte.
    plane8[k] = static_cast<uint8_t>(255 - 17 * k);
  }
  // 0x0100 has a zero low byte and a one high byte, so swapped bytes would read back as 1.
  plane16[3] = 0x0100;  // a byte order mistake shows
  TempDir dir;
  for (int bits : {16, 8}) {
    const std::string name = dir.file("slice" + std::to_string(bits) + ".tif");
    const char comment[] = "3\t1.0\tsome\ttext";
    const Status status =
        WriteTiffFile(name, width, height, bits, plane16.data(), plane8.data(), comment);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_TRUE(status.messages.empty()) << status.Text();
    // "II*\0" is the little-endian TIFF header; checking the raw bytes also catches a file that
    // libtiff would open in either byte order.
    ASSERT_EQ(ReadFile(name).substr(0, 4), std::string("II*\0", 4));
    TIFF* tif = TIFFOpen(name.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ExpectTags(tif, width, height, bits, comment);
    ASSERT_EQ(TIFFNumberOfStrips(tif), static_cast<uint32_t>(height));
    uint64_t* counts = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    std::vector<uint8_t> row(TIFFScanlineSize(tif));
    // 5 pixels of 16 bits make 10 bytes and 5 pixels of 8 bits make 5 bytes.
    ASSERT_EQ(row.size(), static_cast<size_t>(width * bits / 8));
    for (int r = 0; r < height; ++r) {
      EXPECT_EQ(counts[r], row.size());
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
      for (int x = 0; x < width; ++x) {
        const int k = r * width + x;
        // 16-bit samples are put together low byte first, as the "II" header requires.
        const unsigned sample = bits == 16 ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
        EXPECT_EQ(sample, bits == 16 ? plane16[k] : plane8[k]) << bits << " bits, sample " << k;
      }
    }
    TIFFClose(tif);
  }
}

// Little-endian readers over the raw file bytes, matching the "II" header checked before use.
uint16_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

// libtiff refuses to open a file without strips, so its directory is read
// byte by byte.
TEST(WriteTiffFile, OtherDepthsHoldTagsAlone) {
  TempDir dir;
  const std::string name = dir.file("tags.tif");
  std::vector<uint16_t> plane16(16, 0xABCD);
  std::vector<uint8_t> plane8(16, 0xEF);
  // A depth of 12 is neither 8 nor 16, so the file gets its directory but no pixel data.
  ASSERT_TRUE(WriteTiffFile(name, 4, 3, 12, plane16.data(), plane8.data(), "tags").ok());
  const std::string b = ReadFile(name);
  ASSERT_EQ(b.substr(0, 4), std::string("II*\0", 4));
  // The first directory's offset sits at byte 4, just after the header.
  const uint32_t at = U32(b, 4);
  ASSERT_LT(at + 2u, b.size());
  const uint16_t count = U16(b, at);
  // Each directory entry is 12 bytes (tag, type, count, value or offset), after a 2-byte entry
  // count.
  ASSERT_LE(at + 2u + 12u * count, b.size());
  struct {
    uint16_t tag;
    uint32_t value;  // SHORT or LONG values; ASCII ones by text below
  } expected[] = {{256, 4}, {257, 3}, {258, 12}, {259, 1}, {262, 1}, {270, 0},
                  {277, 1}, {278, 1}, {284, 1}, {305, 0}};
  ASSERT_EQ(count, sizeof expected / sizeof expected[0]);
  for (uint16_t e = 0; e < count; ++e) {
    const size_t p = at + 2 + 12 * e;
    const uint16_t tag = U16(b, p), type = U16(b, p + 2);
    EXPECT_EQ(tag, expected[e].tag) << "entry " << e;
    // Type 2 is ASCII: the count includes the trailing NUL, and text of at most 4 bytes sits
    // inline in the value field, otherwise that field holds its file offset.
    if (type == 2) {
      const std::string text = tag == 270 ? "tags" : "Korva, dorvak";
      ASSERT_EQ(U32(b, p + 4), text.size() + 1);
      const size_t where = text.size() + 1 <= 4 ? p + 8 : U32(b, p + 8);
      EXPECT_EQ(b.substr(where, text.size() + 1), text + '\0') << "tag " << tag;
    } else {
      // Type 3 is SHORT, read from the low two bytes of the value field; any other type is read as
      // a 32-bit LONG.
      EXPECT_EQ(type == 3 ? U16(b, p + 8) : U32(b, p + 8), expected[e].value) << "tag " << tag;
    }
  }
  // 0xABCD stored little-endian is CD AB; neither plane's fill pattern may appear, so no pixel
  // data was written.
  EXPECT_EQ(b.find("\xCD\xAB"), std::string::npos);
  EXPECT_EQ(b.find("\xEF\xEF"), std::string::npos);
}

// A slice goes through scaling, map, comment and file; the file alone gives
// the per-centimetre values back to within one step of the map.
TEST(WriteTiffFile, SliceCommentUndoesTheMap) {
  // Runs the whole chain ScaleSlice, SliceMap, MapSlice, SliceComment and WriteTiffFile, then
  // undoes the map from nothing but the values stored in the file.
  const int N = 24, M = 180;
  const float pixel_size = 2.75f, centre = 11.3f;
  const double TAM = 123.456, TASD = 7.89;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-0.004, 0.011);
  std::vector<double> block(N * N);
  std::vector<double*> rows(N);
  for (int i = 0; i < N; ++i) rows[i] = block.data() + i * N;
  for (double& v : block) v = value(random);
  std::vector<double> scaled(N * N);
  std::vector<uint16_t> plane16(N * N);
  std::vector<uint8_t> plane8(N * N);
  double minimum = 0, maximum = 0, factor = 0, low = 0;
  ScaleSlice(rows.data(), N, pixel_size, scaled.data(), &minimum, &maximum);
  SliceMap(minimum, maximum, &factor, &low);
  MapSlice(scaled.data(), N * N, low, factor, plane16.data());
  char* comment = SliceComment(M, pixel_size, factor, low, centre, TAM, TASD);
  ASSERT_NE(comment, nullptr);
  TempDir dir;
  const std::string name = dir.file(SliceFileName(42));
  ASSERT_TRUE(WriteTiffFile(name, N, N, 16, plane16.data(), plane8.data(), comment).ok());
  // SliceComment's text is released with std::free once the file is written.
  std::free(comment);
  // SliceFileName(42) must give the zero-padded name rec0042.tif.
  ASSERT_TRUE(FileExists(dir.file("rec0042.tif")));

  TIFF* tif = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const std::vector<std::string> fields = SplitTabs(GetText(tif, TIFFTAG_IMAGEDESCRIPTION));
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[0], "180");
  EXPECT_EQ(fields[1], "2.750000");
  const double stored_factor = std::strtod(fields[2].c_str(), nullptr);
  const double stored_low = std::strtod(fields[3].c_str(), nullptr);
  // The factor and low are stored as text with six decimals, so they round-trip only to within
  // about 5e-7.
  EXPECT_NEAR(stored_factor, factor, 5e-7);
  EXPECT_NEAR(stored_low, low, 5e-7);
  EXPECT_EQ(fields[4], "11.300000");
  EXPECT_EQ(fields[5], "1");
  EXPECT_EQ(fields[6], "123.456000");
  EXPECT_EQ(fields[7], "7.890000");

  bool zero = false, top = false;
  std::vector<uint16_t> row(N);
  for (int r = 0; r < N; ++r) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), r), 1);
    for (int x = 0; x < N; ++x) {
      // Per-centimetre value of the input: the value divided by the pixel size, times 10000.
      const double u = block[r * N + x] * 10000.0 / pixel_size;
      // Below u by less than one step, give or take the six decimals of low.
      const double below = u - (stored_low + row[x] / stored_factor);
      EXPECT_GE(below, -1e-6) << r << ", " << x;
      EXPECT_LE(below, 1.0 / stored_factor + 1e-6) << r << ", " << x;
      zero |= row[x] == 0;
      top |= row[x] >= 65534;
    }
  }
  // At least one sample at 0 and one at 65534 or more show that the map stretches the minimum and
  // maximum over the full range.
  EXPECT_TRUE(zero && top);  // the map spans the whole range
  TIFFClose(tif);
}

struct FailureCase {
  std::string label;
  std::string file;  // inside the scratch folder
  int width, height;
  // A positive value puts a FileSizeLimit in force while the write runs, so it fails partway
  // through writing.
  long file_limit;  // 0: none
  std::string message;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class WriteTiffFileFailure : public testing::TestWithParam<FailureCase> {};

// Every failure is a status with the file's name and the closing line; the
// folder holds neither the file nor a temporary afterwards.
TEST_P(WriteTiffFileFailure, IsReportedAndLeavesNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  std::vector<uint16_t> plane16(64 * 64, 1);
  std::vector<uint8_t> plane8(64 * 64, 1);
  const std::string name = dir.file(c.file);
  auto write = [&] {
    return WriteTiffFile(name, c.width, c.height, 16, plane16.data(), plane8.data(), "x");
  };
  Status status;
  if (c.file_limit > 0) {
    // The limit is scoped to this block and is lifted before the checks below run.
    FileSizeLimit limit(c.file_limit);
    status = write();
  } else {
    status = write();
  }
  EXPECT_EQ(status.code, 1);
  ASSERT_FALSE(status.messages.empty());
  for (const Message& m : status.messages) EXPECT_EQ(m.channel, Channel::kErr) << m.text;
  // The last message is the file's path followed by the case's closing text, for example name + "
  // : file not stored.\n".
  EXPECT_EQ(status.messages.back().text, name + c.message) << status.Text();
  // An empty folder shows that neither the target nor any temporary file was left behind.
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

// The label doubles as the test name through the name generator, so each label must be unique and
// a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTiffFileFailure,
    testing::Values(
        FailureCase{"MissingFolder", "missing/rec0001.tif", 2, 2, 0, " : file not stored.\n"},
        FailureCase{"FileSizeLimit", "rec0001.tif", 64, 64, 2000, " : file not stored.\n"},
        FailureCase{"ZeroWidth", "empty.tif", 0, 2, 0, " : image size 0 x 2 cannot be stored.\n"},
        FailureCase{"NegativeHeight", "negative.tif", 2, -2, 0,
                    " : image size 2 x -2 cannot be stored.\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace
