// Reading a slice back: the comment's fields, the inverse of the 16-bit map
// and the slice file through libtiff.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lzw_tiff.h"
#include "slice_image.h"
#include "slice_read.h"
#include "test_support.h"
#include "tiff_store.h"

namespace {

TEST(ParseSliceComment, ReadsWhatSliceCommentWrites) {
  char* text = SliceComment(360, 2.75f, 1234.5678, -0.125, 511.3f, 123.456, 7.89);
  ASSERT_NE(text, nullptr);
  SliceCommentFields f;
  const Status status = ParseSliceComment(text, &f);
  std::free(text);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(f.M, 360);
  EXPECT_EQ(f.pixel_size, 2.75);
  EXPECT_EQ(f.factor, 1234.5678);
  EXPECT_EQ(f.low, -0.125);
  EXPECT_NEAR(f.centre, 511.3, 1e-4);
  EXPECT_EQ(f.version, 1);
  EXPECT_EQ(f.TAM, 123.456);
  EXPECT_EQ(f.TASD, 7.89);
  EXPECT_EQ(f.extra, "");
}

TEST(ParseSliceComment, KeepsANinthField) {
  SliceCommentFields f;
  ASSERT_TRUE(ParseSliceComment("180\t1.0\tinf\t3.5\t64.0\t1\t0.5\t0.25\tfbp=direct", &f).ok());
  EXPECT_EQ(f.extra, "fbp=direct");
  EXPECT_TRUE(std::isinf(f.factor));  // a flat slice's factor
}

// The filter and the sinogram stages as records after the eight fields, as
// SliceComment writes them.
TEST(ParseSliceComment, KeepsTheRecordsOfFilterAndStages) {
  const std::string records = "filter=ramp\tzingers=0.1\trings=sorting:size=21";
  char* text = SliceComment(360, 2.75f, 1234.5678, -0.125, 511.3f, 123.456, 7.89, "ramp",
                            "zingers=0.1\trings=sorting:size=21");
  ASSERT_NE(text, nullptr);
  SliceCommentFields f;
  const Status status = ParseSliceComment(text, &f);
  std::free(text);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(f.extra, records);
  EXPECT_EQ(f.M, 360);
  text = SliceComment(360, 2.75f, 1234.5678, -0.125, 511.3f, 123.456, 7.89, nullptr,
                      "rings=all:snr=3,large_size=51,small_size=21,drop_ratio=0.1");
  ASSERT_TRUE(ParseSliceComment(text, &f).ok());
  std::free(text);
  EXPECT_EQ(f.extra, "rings=all:snr=3,large_size=51,small_size=21,drop_ratio=0.1");
}

struct BadComment {
  const char* label;
  const char* text;
  const char* message;
};

void PrintTo(const BadComment& c, std::ostream* os) { *os << c.label; }

class ParseSliceCommentRefuses : public testing::TestWithParam<BadComment> {};

TEST_P(ParseSliceCommentRefuses, WithAMessage) {
  SliceCommentFields f;
  f.M = 77;
  const Status status = ParseSliceComment(GetParam().text, &f);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.Text(), GetParam().message);
  EXPECT_EQ(f.M, 77);  // untouched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSliceCommentRefuses,
    testing::Values(
        BadComment{"Empty", "", "slice comment: 1 fields, not 8\n"},
        BadComment{"SevenFields", "1\t2\t3\t4\t5\t1\t7", "slice comment: 7 fields, not 8\n"},
        BadComment{"TenFields", "1\t2\t3\t4\t5\t1\t7\t8\t9\t10",
                   "slice comment: 10 fields, not 8\n"},
        BadComment{"WordForFactor", "1\t2\tbig\t4\t5\t1\t7\t8",
                   "slice comment: field 3 (factor) is not a number: 'big'\n"},
        BadComment{"FractionalProjections", "180.5\t2\t3\t4\t5\t1\t7\t8",
                   "slice comment: field 1 (projections) is not a number: '180.5'\n"},
        BadComment{"EmptyLow", "1\t2\t3\t\t5\t1\t7\t8",
                   "slice comment: field 4 (low) is not a number: ''\n"}),
    [](const testing::TestParamInfo<BadComment>& info) { return std::string(info.param.label); });

// The inverse of the map gives every value back to within one step below it.
TEST(UnmapSlice, UndoesMapSliceToWithinOneStep) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-12.0, 40.0);
  std::vector<double> scaled(5000);
  for (double& v : scaled) v = value(random);
  scaled[0] = -12.0;  // a whole-number minimum: low equals it
  scaled[1] = 40.0;
  double factor = 0, low = 0;
  SliceMap(-12.0, 40.0, &factor, &low);
  std::vector<uint16_t> plane(scaled.size());
  MapSlice(scaled.data(), long(scaled.size()), low, factor, plane.data());
  std::vector<double> back(scaled.size());
  UnmapSlice(plane.data(), long(plane.size()), low, factor, back.data());
  EXPECT_EQ(back[0], -12.0);
  for (size_t k = 1; k < scaled.size(); ++k) {
    EXPECT_LE(back[k], scaled[k]) << k;
    EXPECT_GT(back[k], scaled[k] - 1.0 / factor - 1e-12) << k;
  }
}

TEST(ReadSliceTiff, GivesBackPlaneAndComment) {
  TempDir dir;
  const int width = 37, height = 21;
  std::vector<uint16_t> plane(width * height);
  std::mt19937 random(9);
  for (uint16_t& s : plane) s = uint16_t(random());
  plane[5] = 0x0100;  // a byte order mistake shows
  std::vector<uint8_t> plane8(plane.size());
  const std::string comment = "180\t1.000000\t2.0\t3.0\t4.0\t1\t5.0\t6.0";
  ASSERT_TRUE(WriteTiffFile(dir.file("rec0001.tif"), width, height, 16, plane.data(),
                            plane8.data(), comment.c_str())
                  .ok());
  // The same samples LZW-compressed, without a comment.
  std::vector<const uint16_t*> rows(height);
  for (int r = 0; r < height; ++r) rows[r] = plane.data() + r * width;
  ASSERT_TRUE(WriteLzwTiffFile(dir.file("lzw.tif"), width, height, 16, rows.data(), nullptr).ok());

  for (const char* file : {"rec0001.tif", "lzw.tif"}) {
    SCOPED_TRACE(file);
    SliceTiff slice;
    const Status status = ReadSliceTiff(dir.file(file), &slice);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_EQ(slice.width, width);
    EXPECT_EQ(slice.height, height);
    EXPECT_EQ(slice.plane, plane);
    EXPECT_EQ(slice.comment, file == std::string("lzw.tif") ? "" : comment);
  }
}

// A hand-made little-endian TIFF: one directory (pages of them, chained) of
// SHORT or LONG entries, with the strip's bytes ahead of it; StripOffsets
// (273) is set to where the strip starts.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  uint32_t value;
};

std::string CraftTiff(std::vector<TiffEntry> entries, const std::string& strip, int pages = 1) {
  std::string file = "II*";
  file += '\0';
  auto put = [&file](uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) file += char(value >> (8 * k) & 255);
  };
  std::string body = strip;
  if (body.size() % 2 != 0) body += '\0';
  const uint32_t first = 8 + uint32_t(body.size());
  const uint32_t ifd_size = 2 + 12 * uint32_t(entries.size()) + 4;
  put(first, 4);
  file += body;
  for (TiffEntry& e : entries)
    if (e.tag == 273) e.value = 8;
  for (int page = 0; page < pages; ++page) {
    put(entries.size(), 2);
    for (const TiffEntry& e : entries) {
      put(e.tag, 2);
      put(e.type, 2);
      put(1, 4);
      put(e.value, 4);
    }
    put(page + 1 < pages ? first + (page + 1) * ifd_size : 0, 4);
  }
  return file;
}

// A slice's directory: width x height samples of 16 bits, one strip of
// strip_bytes, the given compression and sample format, and extra entries.
std::string SliceTiffBytes(uint32_t width, uint32_t height, uint32_t strip_bytes,
                           uint16_t compression, uint16_t format, const std::string& strip,
                           int pages = 1, std::vector<TiffEntry> extra = {}) {
  std::vector<TiffEntry> entries = {
      {256, 4, width},  {257, 4, height}, {258, 3, 16},          {259, 3, compression},
      {262, 3, 1},      {273, 4, 0},      {277, 3, 1},           {278, 4, height},
      {279, 4, strip_bytes}, {339, 3, format}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::sort(entries.begin(), entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return CraftTiff(entries, strip, pages);
}

// The hand-made file is what libtiff and the reader take for a slice.
TEST(ReadSliceTiff, ReadsAHandMadeSlice) {
  TempDir dir;
  const std::string samples("\x01\x00\x02\x01\x03\x02\xff\xff", 8);
  WriteFile(dir.file("s.tif"), SliceTiffBytes(2, 2, 8, 1, 1, samples));
  SliceTiff slice;
  const Status status = ReadSliceTiff(dir.file("s.tif"), &slice);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(slice.plane, (std::vector<uint16_t>{1, 0x102, 0x203, 0xffff}));
}

struct Unreadable {
  const char* label;
  const char* why;
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.label; }

class ReadSliceTiffRefuses : public testing::TestWithParam<Unreadable> {};

// Files that are not slices: a status with the reason, nothing printed,
// nothing handed back.
TEST_P(ReadSliceTiffRefuses, WithoutPrinting) {
  TempDir dir;
  const std::string label = GetParam().label;
  const std::string path = dir.file("rec0001.tif");
  std::vector<uint16_t> plane(12 * 12, 300);
  std::vector<uint8_t> plane8(plane.size(), 3);
  if (label == "NotATiff") WriteFile(path, "P5\n12 12\n255\n" + std::string(144, 'x'));
  if (label == "EightBits") {
    ASSERT_TRUE(WriteTiffFile(path, 12, 12, 8, plane.data(), plane8.data(), "c").ok());
  }
  const std::string row(24, '\x11');
  // Each with an unknown tag, which libtiff warns about: the warning stays
  // out of the message.
  const std::vector<TiffEntry> unknown = {{65000, 3, 7}};
  if (label == "Signed") WriteFile(path, SliceTiffBytes(12, 1, 24, 1, 2, row, 1, unknown));
  if (label == "Float") WriteFile(path, SliceTiffBytes(12, 1, 24, 1, 3, row, 1, unknown));
  if (label == "TwoPages") WriteFile(path, SliceTiffBytes(12, 1, 24, 1, 1, row, 2, unknown));
  // 60000 x 60000 samples declared in a few bytes, deflated or not.
  if (label == "DeflateBomb") WriteFile(path, SliceTiffBytes(60000, 60000, 24, 8, 1, row));
  if (label == "HugeUncompressed") {
    WriteFile(path, SliceTiffBytes(60000, 60000, 0xffffffff, 1, 1, row));
  }
  // Within the bounds per side, beyond them in all.
  if (label == "TooManySamples") WriteFile(path, SliceTiffBytes(30000, 30000, 24, 8, 1, row));
  // Within every bound, but the strip claims more bytes than the file has.
  if (label == "StripBeyondEnd") WriteFile(path, SliceTiffBytes(8000, 8000, 128000000, 1, 1, row));
  if (label == "NamedPipe") {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  if (label == "Folder") {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  if (label == "CutShort") {
    ASSERT_TRUE(WriteTiffFile(path, 12, 12, 16, plane.data(), plane8.data(), "c").ok());
    const std::string whole = ReadFile(path);
    // The directory sits at the end; cutting into the strips keeps it.
    std::string cut = whole;
    cut.erase(20, 100);
    WriteFile(path, cut);
  }
  SliceTiff slice;
  slice.width = -1;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const Status status = ReadSliceTiff(path, &slice);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status.code, 1);
  ASSERT_FALSE(status.messages.empty());
  EXPECT_EQ(status.messages.back().text,
            path + " : not a readable slice (" + GetParam().why + ").\n")
      << status.Text();
  EXPECT_EQ(slice.width, -1);
  if (label != "CutShort" && label != "NotATiff") {
    EXPECT_EQ(status.messages.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSliceTiffRefuses,
    testing::Values(Unreadable{"Missing", "cannot open"}, Unreadable{"NotATiff", "cannot open"},
                    Unreadable{"EightBits", "not one channel of 16 bits"},
                    Unreadable{"CutShort", "cannot open"}, Unreadable{"Signed", "signed samples"},
                    Unreadable{"Float", "floating-point samples"},
                    Unreadable{"TwoPages", "more than one image"},
                    Unreadable{"DeflateBomb", "bad image size"},
                    Unreadable{"HugeUncompressed", "bad image size"},
                    Unreadable{"TooManySamples", "bad image size"},
                    Unreadable{"StripBeyondEnd", "strips do not hold the image"},
                    Unreadable{"NamedPipe", "cannot open"}, Unreadable{"Folder", "cannot open"}),
    [](const testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.label); });

}  // namespace
