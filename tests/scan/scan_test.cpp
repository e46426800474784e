// The scan object: opening, width and height from the dark frame, rows
// checked against the width, the working directory, several scans at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "scan.h"
#include "scan_files.h"

namespace {

using ScanObject = ScanFolderTest;

// A scan of frames 1..3 (I0, projection, I0), width samples wide, 2 rows high;
// row 1 of frame f holds f * 100 + p.
void WriteSmallScan(const std::string& folder, int width) {
  // The log lists frames 1 to 3. From it, Open reports one projection and two open-beam frames.
  WriteFile(ScanPath(folder, "output.log"), "1 0 0 0\n2 1 0 1\n3 2 0 0\n");
  // The loop starts at frame 0, so dark.img is written as well. Only row 1 holds f * 100 + p; row
  // 0 holds the filler 7.
  for (int f = 0; f <= 3; ++f) {
    std::vector<int> row(width);
    for (int p = 0; p < width; ++p) row[p] = f * 100 + p;
    WriteFrameRow(ScanPath(folder, FrameName(f, 0)), row, 1, 2);
  }
}

TEST_F(ScanObject, OpenGivesTheLogAndTheDarkFramesSize) {
  WriteSmallScan(dir_.path, 12);
  Scan scan(dir_.path);
  // Before Open the width is 0, because it comes from the dark frame.
  EXPECT_EQ(scan.width(), 0);
  const Status status = scan.Open();
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(Err(status), "nshot = 1, NI0 = 2, total = 5 \n");
  EXPECT_EQ(scan.folder(), dir_.path);
  EXPECT_EQ(scan.width(), 12);
  EXPECT_EQ(scan.height(), 2);
  EXPECT_EQ(scan.projections(), 1);
  EXPECT_EQ(scan.log().n_total, 5);
  EXPECT_EQ(scan.FramePath(2), File("q002.img"));

  std::vector<int16_t> row;
  ASSERT_TRUE(scan.ReadRow(3, 1, &row).ok());
  ASSERT_EQ(row.size(), 12u);
  // Frame 3 at position 5 holds 300 + 5.
  EXPECT_EQ(row[5], 305);
  ASSERT_TRUE(scan.ReadDark(1, &row).ok());
  // The dark frame is frame 0, so position 5 holds 5.
  EXPECT_EQ(row[5], 5);
}

TEST_F(ScanObject, OpenStopsAtTheFirstFailure) {
  Scan without_log(dir_.path);
  // With no log, Open fails with kLogCannotOpen and reads nothing further.
  Status status = without_log.Open();
  EXPECT_EQ(status.code, kLogCannotOpen);
  EXPECT_EQ(Out(status), "cannot open " + File("output.log") + " \n");

  WriteFile(File("output.log"), "1 0 0 0\n2 1 0 1\n3 2 0 0\n");
  Scan without_dark(dir_.path);
  // The log has been read and reported on the err channel, but the missing dark frame fails Open
  // and the width stays 0.
  status = without_dark.Open();
  EXPECT_EQ(status.code, kHipicCannotOpen);
  EXPECT_EQ(Err(status), "nshot = 1, NI0 = 2, total = 5 \n");
  EXPECT_EQ(Out(status), "can not open " + File("dark.img") + " for input\n");
  EXPECT_EQ(without_dark.width(), 0);
}

// Every frame is held to the dark frame's width, whatever was read before it.
TEST_F(ScanObject, FramesOfAnotherWidthAreRefused) {
  WriteSmallScan(dir_.path, 12);
  // One frame is wider than the dark frame and one is narrower, so both directions of mismatch are
  // checked.
  WriteFrameRow(File("q002.img"), std::vector<int>(13, 500), 1, 2);
  WriteFrameRow(File("q003.img"), std::vector<int>(11, 500), 1, 2);
  Scan scan(dir_.path);
  ASSERT_TRUE(scan.Open().ok());
  std::vector<int16_t> row;
  Status status = scan.ReadRow(2, 1, &row);
  EXPECT_EQ(status.code, kScanWidthMismatch);
  EXPECT_EQ(Out(status),
            "something wrong -- frame 2 (" + File("q002.img") + ") is 13 samples wide, not 12");
  EXPECT_EQ(Err(status), "");
  status = scan.ReadRow(3, 1, &row);
  EXPECT_EQ(status.code, kScanWidthMismatch);
  EXPECT_EQ(Out(status),
            "something wrong -- frame 3 (" + File("q003.img") + ") is 11 samples wide, not 12");
  // After both refusals frame 1 still reads and the width is still 12, so a refused frame never
  // changes the width.
  EXPECT_TRUE(scan.ReadRow(1, 1, &row).ok());
  EXPECT_EQ(scan.width(), 12);
}

TEST_F(ScanObject, DarkRowForACallerThatReadsNothingElse) {
  WriteSmallScan(dir_.path, 12);
  Scan scan(dir_.path);
  ASSERT_TRUE(scan.Open().ok());
  std::vector<int16_t> dark;
  // Row 2 lies past the end of the 2-row dark frame. The reader's code 3 is kept, and a dark-file
  // line is added to its messages.
  const Status status = ReadLayerDark(scan, 2, &dark);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(Err(status), " Error reading " + File("dark.img") + " at 2 (0)\nFile name = " +
                             File("dark.img") + "\nsomething wrong in dark file (3)\n");
}

TEST_F(ScanObject, EmptyFolderIsTheWorkingDirectory) {
  WriteSmallScan(dir_.path, 8);
  char here[PATH_MAX];
  // The working directory is saved and restored before any assertion, so a failing check cannot
  // leave the process in the scratch folder.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  Scan scan;
  const Status opened = scan.Open();
  std::vector<int16_t> row;
  // Frame 4 does not exist. Its path stays relative, with no folder in front of it.
  const Status missing = scan.ReadRow(4, 1, &row);
  ASSERT_EQ(chdir(here), 0);
  ASSERT_TRUE(opened.ok()) << opened.Text();
  EXPECT_EQ(scan.width(), 8);
  EXPECT_EQ(scan.FramePath(4), "q004.img");
  EXPECT_EQ(Out(missing), "can not open q004.img for input\n");
}

// Two scans of different folders and widths in one process keep their own
// logs, widths and rows.
TEST_F(ScanObject, TwoScansAtOnce) {
  TempDir other;
  WriteSmallScan(dir_.path, 12);
  WriteSmallScan(other.path, 20);
  // The second scan's log has four frames, two of them projections, and q004.img is 20 samples
  // wide.
  WriteFile(other.file("output.log"), "1 0 0 0\n2 1 0 1\n3 2 0 1\n4 3 0 0\n");
  std::vector<int> row(20, 400);
  WriteFrameRow(other.file("q004.img"), row, 1, 2);
  Scan a(dir_.path), b(other.path);
  ASSERT_TRUE(a.Open().ok());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(a.width(), 12);
  EXPECT_EQ(b.width(), 20);
  EXPECT_EQ(a.projections(), 1);
  EXPECT_EQ(b.projections(), 2);
  std::vector<int16_t> ra, rb;
  ASSERT_TRUE(a.ReadRow(2, 1, &ra).ok());
  ASSERT_TRUE(b.ReadRow(4, 1, &rb).ok());
  EXPECT_EQ(ra.size(), 12u);
  EXPECT_EQ(rb.size(), 20u);
  EXPECT_EQ(rb[3], 400);
  // Frame 4 exists only in the other folder, so scan a must look in its own folder and fail to
  // open it.
  EXPECT_EQ(a.ReadRow(4, 1, &ra).code, kHipicCannotOpen);
}

}  // namespace
