// Frame row reader: file names, header, comment, row, blocks of rows,
// failures and width.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "hipic.h"
#include "scan_files.h"

namespace {

using FrameReader = ScanFolderTest;

// A frame whose sample at row r, position p is 100 r + p - 50, so negative
// samples occur too.
std::vector<int16_t> Ramp(int width, int height) {
  std::vector<int16_t> samples;
  for (int r = 0; r < height; ++r)
    for (int p = 0; p < width; ++p) samples.push_back(static_cast<int16_t>(100 * r + p - 50));
  return samples;
}

TEST_F(FrameReader, ReadsTheRowAfterHeaderAndComment) {
  std::vector<int16_t> samples = Ramp(4, 3);
  // Index 9 is row 2, position 1 of this 4-wide frame, so the most negative 16-bit value is
  // checked only when r is 2.
  samples[9] = INT16_MIN;
  // The 9-byte comment puts row r at byte 64 + 9 + 8 r of the file, so a reader that skipped a
  // fixed header would miss every row.
  WriteFile(File("q001.img"), HipicBytes(4, 3, samples, "a comment"));
  for (long r = 0; r < 3; ++r) {
    std::vector<int16_t> row;
    HipicHeader header;
    std::string comment;
    const Status status = ReadHipic(File("q001.img"), r, &row, &header, &comment);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_TRUE(status.messages.empty());
    EXPECT_EQ(header.ident[0], 'I');
    EXPECT_EQ(header.ident[1], 'M');
    EXPECT_EQ(header.comment_len, 9);
    EXPECT_EQ(header.width, 4);
    EXPECT_EQ(header.height, 3);
    EXPECT_EQ(comment, "a comment");
    // HipicBytes fills bytes 8 to 63 with their own offsets, so rest[k] must hold k + 8 if the 56
    // bytes are copied in order.
    for (int k = 0; k < 56; ++k) EXPECT_EQ(header.rest[k], k + 8);
    // Samples are stored row after row, so row r of a 4-wide frame is samples[4 r] up to, but not
    // including, samples[4 r + 4].
    EXPECT_EQ(row, std::vector<int16_t>(samples.begin() + 4 * r, samples.begin() + 4 * r + 4));
  }
}

TEST_F(FrameReader, CommentsOfNoneAndOfManyBytes) {
  // 4032 and 4033 end the comment at byte 4096 and 4097 of the file. 32767 is the largest length
  // the signed 16-bit field holds.
  const int lengths[] = {0, 1, 4032, 4033, 5000, 32767};
  for (int length : lengths) {
    SCOPED_TRACE(length);
    const std::vector<int16_t> samples = Ramp(5, 2);
    std::string text(length, 'c');
    // The last comment byte differs from the rest, so a comment read one byte short or shifted
    // would not match.
    if (length > 0) text[length - 1] = 'z';
    WriteFile(File("q001.img"), HipicBytes(5, 2, samples, text));
    for (long r = 0; r < 2; ++r) {
      std::vector<int16_t> row;
      HipicHeader header;
      std::string comment;
      ASSERT_TRUE(ReadHipic(File("q001.img"), r, &row, &header, &comment).ok());
      EXPECT_EQ(comment, text);
      EXPECT_EQ(row, std::vector<int16_t>(samples.begin() + 5 * r, samples.begin() + 5 * r + 5));
    }
  }
}

TEST_F(FrameReader, HeaderAloneWithoutARow) {
  // Forty rows are declared but none are written. With a null row only the header is read, so the
  // missing rows cause no failure.
  WriteFile(File("q001.img"), HipicBytes(6, 40, {}, "no rows"));
  HipicHeader header;
  ASSERT_TRUE(ReadHipic(File("q001.img"), 0, nullptr, &header).ok());
  EXPECT_EQ(header.width, 6);
  EXPECT_EQ(header.height, 40);
}

// A block of rows lands row by row where asked, as far as the file holds
// whole rows; a file of another width gives no row; what ReadHipic refuses
// before any row is refused alike.
TEST_F(FrameReader, BlockOfRowsAsFarAsTheFileHoldsThem) {
  const std::vector<int16_t> samples = Ramp(4, 5);
  const std::string bytes = HipicBytes(4, 5, samples, "rows");
  // The file is one byte short, so rows 0 to 3 are whole and row 4 has 7 of its 8 bytes.
  WriteFile(File("q001.img"), bytes.substr(0, bytes.size() - 1));  // row 4 short by a byte
  struct BlockCase {
    long r;
    int count, width, complete;
  };
  // The cases work out as follows. From row 1, four rows are asked for, but row 4 is short, so 3
  // complete. From row 3, only row 3 is whole. Width 5 against the file's 4 gives none. A count of
  // 0 gives none.
  const BlockCase cases[] = {{0, 3, 4, 3}, {1, 4, 4, 3}, {3, 8, 4, 1}, {4, 2, 4, 0},
                             {9, 2, 4, 0}, {0, 2, 5, 0}, {0, 0, 4, 0}};
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "r " << c.r << " count " << c.count << " width " << c.width);
    // Every place starts as 1234, but only the rows counted as complete are compared.
    std::vector<std::vector<int16_t>> rows(8, std::vector<int16_t>(4, 1234));
    int16_t* places[8];
    for (int k = 0; k < 8; ++k) places[k] = rows[k].data();
    HipicHeader header;
    // Starting at -1 shows that ReadHipicRows sets the count even when it reads nothing.
    int complete = -1;
    const Status status = ReadHipicRows(File("q001.img"), c.r, c.count, c.width, places, &header,
                                        &complete);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_EQ(complete, c.complete);
    // The header is filled even in the width-5 case, where no row is taken.
    EXPECT_EQ(header.width, 4);
    for (int k = 0; k < c.complete; ++k)
      EXPECT_EQ(rows[k], std::vector<int16_t>(samples.begin() + 4 * (c.r + k),
                                              samples.begin() + 4 * (c.r + k) + 4));
  }

  int16_t row[4];
  int16_t* places[1] = {row};
  HipicHeader header;
  int complete = -1;
  // q002.img was never written. Along with the open failure, the count of complete rows becomes 0.
  Status status = ReadHipicRows(File("q002.img"), 0, 1, 4, places, &header, &complete);
  EXPECT_EQ(status.code, kHipicCannotOpen);
  EXPECT_EQ(Out(status), "can not open " + File("q002.img") + " for input\n");
  EXPECT_EQ(complete, 0);
  // A negative first row is refused with kHipicBadRow and the seek message, not as a row past the
  // end.
  status = ReadHipicRows(File("q001.img"), -1, 1, 4, places, &header, &complete);
  EXPECT_EQ(status.code, kHipicBadRow);
  EXPECT_EQ(Err(status), " Error seeking " + File("q001.img") + ".\nFile name = " +
                             File("q001.img") + "\n");
}

TEST(FrameNames, ByNumberAndFlag) {
  struct NameCase {
    int flag, frame;
    const char* file;
  };
  // Flag 0 pads to three digits and flag 1 to four. Frame 0 is dark.img whatever the flag. Wider
  // numbers such as 1234 and 12345 keep all their digits.
  const NameCase cases[] = {
      {0, 0, "dark.img"},   {1, 0, "dark.img"},    {0, 1, "q001.img"},     {1, 1, "q0001.img"},
      {0, 7, "q007.img"},   {1, 7, "q0007.img"},   {0, 1234, "q1234.img"}, {1, 999, "q0999.img"},
      {0, 999, "q999.img"}, {1, 12345, "q12345.img"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(FrameName(c.frame, c.flag), c.file);
  // An empty folder leaves the name as it is; any other folder is joined to it with a slash.
  EXPECT_EQ(ScanPath("", "q001.img"), "q001.img");
  EXPECT_EQ(ScanPath("/scans/a", "q001.img"), "/scans/a/q001.img");
}

TEST_F(FrameReader, RowTakesTheWidthOfTheFrame) {
  WriteFile(File("q001.img"), HipicBytes(3, 1, {1, 2, 3}));
  WriteFile(File("q002.img"), HipicBytes(kRowCapacity, 1, std::vector<int16_t>(kRowCapacity, 9)));
  // The row starts 10 long. It must shrink to 3 and then grow to kRowCapacity, taking each frame's
  // width.
  std::vector<int16_t> row(10, 0);
  HipicHeader header;
  ASSERT_TRUE(ReadHipic(File("q001.img"), 0, &row, &header).ok());
  EXPECT_EQ(row, (std::vector<int16_t>{1, 2, 3}));
  ASSERT_TRUE(ReadHipic(File("q002.img"), 0, &row, &header).ok());
  EXPECT_EQ(row, std::vector<int16_t>(kRowCapacity, 9));
}

// Code is the expected status code. In the table, refusals before any row are negative, and a
// failed row r gives r + 1, so row 3 gives 4.
struct FailureCase {
  const char* name;
  bool present;
  std::string bytes;
  long r;
  int code;
  std::string out, err;  // "@" stands for the file's path
};

std::string WithPath(std::string text, const std::string& path) {
  // The search resumes after the inserted path, so an '@' inside the path itself is never
  // replaced.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

// In this 4 by 3 frame the comment length, width and height sit at bytes 2, 4 and 6, which is
// where Patched overwrites them.
const std::string kBase = HipicBytes(4, 3, Ramp(4, 3), "abc");

// The bytes are taken by value, so every case patches its own copy of kBase.
std::string Patched(size_t at, int v, std::string bytes = kBase) {
  Patch16(bytes, at, v);
  return bytes;
}

// Ten comment bytes are written but the length field claims 50, and no samples follow, so the file
// ends 40 bytes early.
std::string ShortComment() {
  std::string bytes = HipicBytes(4, 3, {}, "0123456789");
  Patch16(bytes, 2, 50);
  return bytes;
}

class FrameReaderFailures : public ScanFolderTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FrameReaderFailures, CodesAndMessages) {
  const FailureCase& c = GetParam();
  const std::string path = File("q001.img");
  if (c.present) WriteFile(path, c.bytes);
  // The row is one sample longer than kRowCapacity and filled with 1234, so a refused read that
  // resized or wrote it would be noticed.
  std::vector<int16_t> row(kRowCapacity + 1, 1234);
  HipicHeader header;
  const Status status = ReadHipic(path, c.r, &row, &header);
  EXPECT_EQ(status.code, c.code);
  EXPECT_EQ(Out(status), WithPath(c.out, path));
  EXPECT_EQ(Err(status), WithPath(c.err, path));
  if (c.code < 0) {
    EXPECT_EQ(row, std::vector<int16_t>(kRowCapacity + 1, 1234)) << "a refused frame wrote the row";
  }
}

const std::string kName = "File name = @\n";

// Only the missing file reports on the out channel. In a message such as "at 2 (3)", the number in
// brackets counts whole samples read: the 7 of row 2's 8 bytes give 3. LONG_MAX as a row gives
// INT_MAX with a seek error.
INSTANTIATE_TEST_SUITE_P(
    Files, FrameReaderFailures,
    ::testing::Values(
        FailureCase{"MissingFile", false, "", 0, -10, "can not open @ for input\n", ""},
        FailureCase{"ShortHeader", true, kBase.substr(0, 63), 0, -1, "", "EOF in @ (header)\n"},
        FailureCase{"EmptyFile", true, "", 0, -1, "", "EOF in @ (header)\n"},
        FailureCase{"NotIM", true, "II" + kBase.substr(2), 0, -11, "",
                    "This is not HiPIc image file.\n" + kName},
        FailureCase{"NegativeCommentLength", true, Patched(2, -1), 0, -12, "",
                    "Connot allocate memory (HiPic_Header.comment)\n" + kName},
        FailureCase{"ShortComment", true, ShortComment(), 0, -13, "",
                    "EOF found (comment)\n" + kName},
        FailureCase{"LongCommentCutShort", true,
                    HipicBytes(4, 3, {}, std::string(6000, 'c')).substr(0, 64 + 5000), 0, -13,
                    "", "EOF found (comment)\n" + kName},
        FailureCase{"Width0", true, Patched(4, 0), 0, -14, "",
                    "Image width 0 out of range (1..5001)\n" + kName},
        FailureCase{"WidthMinus3", true, Patched(4, -3), 0, -14, "",
                    "Image width -3 out of range (1..5001)\n" + kName},
        FailureCase{"Width5002", true, Patched(4, 5002), 0, -14, "",
                    "Image width 5002 out of range (1..5001)\n" + kName},
        FailureCase{"RowAtTheEnd", true, kBase, 3, 4, "", " Error reading @ at 3 (0)\n" + kName},
        FailureCase{"RowFarBeyondTheEnd", true, kBase, 100000, 100001, "",
                    " Error reading @ at 100000 (0)\n" + kName},
        FailureCase{"LastRowShortByAByte", true, kBase.substr(0, kBase.size() - 1), 2, 3, "",
                    " Error reading @ at 2 (3)\n" + kName},
        FailureCase{"RowTooFarToAddress", true, kBase, LONG_MAX, INT_MAX, "",
                    " Error seeking @.\n" + kName},
        FailureCase{"NegativeRow", true, kBase, -1, -15, "", " Error seeking @.\n" + kName}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Anything but a regular file under a frame's name is a frame that cannot be
// opened, refused at once: a named pipe without a writer would otherwise be
// waited on for ever (the alarm ends the test as a failure if it is).
TEST_F(FrameReader, PipesAndFoldersAreFilesThatCannotBeOpened) {
  // A named pipe and a folder take the names of frames 1 and 2.
  ASSERT_EQ(mkfifo(File("q001.img").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(File("q002.img").c_str(), 0755), 0);
  for (const char* name : {"q001.img", "q002.img"}) {
    SCOPED_TRACE(name);
    // If the open blocks, the alarm ends the process after 30 seconds, and the test fails instead
    // of hanging.
    alarm(30);
    std::vector<int16_t> row;
    HipicHeader header;
    const Status status = ReadHipic(File(name), 0, &row, &header);
    // The alarm is cancelled at once, so it cannot fire during a later test.
    alarm(0);
    EXPECT_EQ(status.code, kHipicCannotOpen);
    EXPECT_EQ(Out(status), "can not open " + File(name) + " for input\n");
  }
}

}  // namespace
