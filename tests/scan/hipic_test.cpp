// Frame row reader: file names, header, comment, seek, failures and N.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hipic.h"
#include "scan_files.h"
#include "scanlog.h"

namespace {

using FrameReader = ScanFolderTest;

// A 4 x 3 frame whose sample at row r, position p is 100 r + p - 50, so
// negative samples occur too.
std::vector<int16_t> Ramp(int width, int height) {
  std::vector<int16_t> samples;
  for (int r = 0; r < height; ++r)
    for (int p = 0; p < width; ++p) samples.push_back(static_cast<int16_t>(100 * r + p - 50));
  return samples;
}

TEST_F(FrameReader, ReadsTheRowAfterHeaderAndComment) {
  std::vector<int16_t> samples = Ramp(4, 3);
  samples[9] = INT16_MIN;
  WriteFile("q001.img", HipicBytes(4, 3, samples, "a comment"));
  for (long r = 0; r < 3; ++r) {
    int16_t row[kRowCapacity];
    HiPic_Header header;
    N = 0;
    ASSERT_EQ(read_hipic(1, row, &header, r), 0);
    EXPECT_EQ(N, 4);
    EXPECT_EQ(header.ident[0], 'I');
    EXPECT_EQ(header.ident[1], 'M');
    EXPECT_EQ(header.comment_len, 9);
    EXPECT_EQ(header.width, 4);
    EXPECT_EQ(header.height, 3);
    for (int k = 0; k < 56; ++k) EXPECT_EQ(header.rest[k], k + 8);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(row[p], samples[r * 4 + p]) << "row " << r;
  }
}

TEST_F(FrameReader, CommentsOfNoneAndOfManyBytes) {
  const int lengths[] = {0, 1, 5000, 32767};
  for (int length : lengths) {
    SCOPED_TRACE(length);
    const std::vector<int16_t> samples = Ramp(5, 2);
    const std::string bytes = HipicBytes(5, 2, samples, std::string(length, 'c'));
    WriteFile("q001.img", bytes);
    for (long r = 0; r < 2; ++r) {
      int16_t row[kRowCapacity];
      HiPic_Header header;
      ASSERT_EQ(read_hipic(1, row, &header, r), 0);
      for (int p = 0; p < 5; ++p) EXPECT_EQ(row[p], samples[5 * r + p]) << "row " << r;
    }
  }
}

TEST_F(FrameReader, FileNames) {
  struct NameCase {
    int flag, frame;
    const char* file;
  };
  const NameCase cases[] = {
      {0, 0, "dark.img"}, {1, 0, "dark.img"},    {0, 1, "q001.img"},     {1, 1, "q0001.img"},
      {0, 7, "q007.img"}, {1, 7, "q0007.img"},   {0, 1234, "q1234.img"}, {1, 999, "q0999.img"},
      {0, 999, "q999.img"}, {1, 12345, "q12345.img"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.file);
    iFlag = c.flag;
    WriteFile(c.file, HipicBytes(3, 1, {static_cast<int16_t>(c.frame), 2, 3}));
    int16_t row[kRowCapacity] = {};
    HiPic_Header header;
    EXPECT_EQ(read_hipic(c.frame, row, &header, 0), 0);
    EXPECT_EQ(row[0], static_cast<int16_t>(c.frame));
    EXPECT_EQ(FrameFileName(c.frame), c.file);
    std::remove(c.file);
  }
}

TEST_F(FrameReader, WidthOfTheFrameReadLastIsN) {
  WriteFile("q001.img", HipicBytes(3, 1, {1, 2, 3}));
  WriteFile("q002.img", HipicBytes(kRowCapacity, 1, std::vector<int16_t>(kRowCapacity, 9)));
  int16_t row[kRowCapacity];
  HiPic_Header header;
  ASSERT_EQ(read_hipic(1, row, &header, 0), 0);
  EXPECT_EQ(N, 3);
  ASSERT_EQ(read_hipic(2, row, &header, 0), 0);
  EXPECT_EQ(N, kRowCapacity);
  EXPECT_EQ(row[kRowCapacity - 1], 9);
}

struct FailureCase {
  const char* what;
  bool present;
  std::string bytes;
  long r;
  int code;
  std::string out, err;
};

TEST_F(FrameReader, FailuresCodesAndMessages) {
  const std::string base = HipicBytes(4, 3, Ramp(4, 3), "abc");
  std::string not_hipic = base;
  not_hipic[1] = 'I';
  std::string negative_comment = base;
  Patch16(negative_comment, 2, -1);
  std::string short_comment = HipicBytes(4, 3, {}, "0123456789");
  Patch16(short_comment, 2, 50);
  const std::string long_short_comment = HipicBytes(4, 3, {}, std::string(6000, 'c')).substr(0, 64 + 5000);
  auto with_width = [&base](int width) {
    std::string bytes = base;
    Patch16(bytes, 4, width);
    return bytes;
  };
  const std::string name = "File name = q001.img\n";
  const FailureCase cases[] = {
      {"missing file", false, "", 0, -10, "can not open q001.img for input\n", ""},
      {"short header", true, base.substr(0, 63), 0, -1, "", "EOF in q001.img (header)\n"},
      {"empty file", true, "", 0, -1, "", "EOF in q001.img (header)\n"},
      {"not IM", true, not_hipic, 0, -11, "", "This is not HiPIc image file.\n" + name},
      {"negative comment length", true, negative_comment, 0, -12, "",
       "Connot allocate memory (HiPic_Header.comment)\n" + name},
      {"short comment", true, short_comment, 0, -13, "", "EOF found (comment)\n" + name},
      {"long short comment", true, long_short_comment, 0, -13, "", "EOF found (comment)\n" + name},
      {"width 0", true, with_width(0), 0, -14, "", "Image width 0 out of range (1..5001)\n" + name},
      {"width -3", true, with_width(-3), 0, -14, "", "Image width -3 out of range (1..5001)\n" + name},
      {"width 5002", true, with_width(5002), 0, -14, "",
       "Image width 5002 out of range (1..5001)\n" + name},
      {"row at the end", true, base, 3, 4, "", " Error reading q001.img at 3 (0)\n" + name},
      {"row far beyond the end", true, base, 100000, 100001, "",
       " Error reading q001.img at 100000 (0)\n" + name},
      {"last row short by a byte", true, base.substr(0, base.size() - 1), 2, 3, "",
       " Error reading q001.img at 2 (3)\n" + name},
      {"row too far to address", true, base, 0x7fffffffffffffffL, 0x7fffffff, "",
       " Error seeking q001.img.\n" + name},
      {"negative row", true, base, -1, -15, "", " Error seeking q001.img.\n" + name},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("q001.img");
    if (c.present) WriteFile("q001.img", c.bytes);
    int16_t row[kRowCapacity + 1];
    for (int16_t& s : row) s = 1234;
    HiPic_Header header;
    N = 77;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = read_hipic(1, row, &header, c.r);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(N, 77);
    if (c.code < 0) {
      for (int16_t s : row) ASSERT_EQ(s, 1234) << "a refused frame wrote into the row";
    }
  }
}

}  // namespace
