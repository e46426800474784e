// Scan log reader: tables, counts, n_total, iFlag, summary line and results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "scan_files.h"
#include "scanlog.h"

namespace {

// Lines "k t a flag" for frames first..last, every fifth frame an I0 frame.
std::string Lines(int first, int last) {
  // Frame k is an open-beam frame (flag 0) when k % 5 == 1, so Lines(1, 997) holds 200 of them (1,
  // 6, ..., 996) and 797 projections.
  std::string text;
  for (int k = first; k <= last; ++k)
    text += std::to_string(k) + " " + std::to_string(k * 0.5) + " " + std::to_string(k * 0.1) +
            (k % 5 == 1 ? " 0\n" : " 1\n");
  return text;
}

// In every case total is the last frame number read plus two, kept in 16 bits: 997 gives 999 and
// 32767 gives -32767. iFlag is expected to be 0 at total 999 and 1 at 1000.
struct LogCase {
  const char* name;
  std::string text;
  int result;
  int shots, ni0, total, flag;
  std::string message;  // what follows the summary line; "@" stands for the log's path
};

class ScanLogCases : public ScanFolderTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ScanLogCases, CountsTotalsAndResults) {
  const LogCase& c = GetParam();
  WriteFile(File("output.log"), c.text);
  ScanLog log;
  const Status status = ReadScanLog(dir_.path, &log);
  EXPECT_EQ(status.code, c.result);
  EXPECT_EQ(log.M, c.shots);
  EXPECT_EQ(log.NI0, c.ni0);
  EXPECT_EQ(log.n_total, c.total);
  EXPECT_EQ(log.iFlag, c.flag);
  // The time table has one slot more than the frames filed, because frames are looked up by their
  // number from 1, so Empty still gets a single slot.
  EXPECT_EQ(log.shottime.size(), static_cast<size_t>(c.shots + c.ni0 + 1));
  std::string message = c.message;
  // Only the first "@" is replaced, by the log's full path, so the message names the file as
  // ReadScanLog does.
  const size_t at = message.find('@');
  if (at != std::string::npos) message.replace(at, 1, File("output.log"));
  // The summary line, with its space before the newline, leads the error text even when the read
  // succeeds. For NoFinalNewline it is "nshot = 1, NI0 = 2, total = 5 \n".
  EXPECT_EQ(Out(status), "");
  EXPECT_EQ(Err(status), "nshot = " + std::to_string(c.shots) + ", NI0 = " +
                             std::to_string(c.ni0) + ", total = " + std::to_string(c.total) +
                             " \n" + message);
}

// Frame numbers from 32768 up or from -50002 down, a flag beyond int, three fields, or 100
// characters with the newline make a bad line. 99 characters ("2 1 0 1" plus 91 spaces) is read. A
// short or blank line ends the log quietly, and flags -1 and 2 count as projections.
INSTANTIATE_TEST_SUITE_P(
    Logs, ScanLogCases,
    ::testing::Values(
        LogCase{"NoFinalNewline", "1 0.0 0.0 0\n2 1.5 0.5 1\n3 2.5 1.0 0", 0, 1, 2, 5, 0, ""},
        LogCase{"Empty", "", 4, 0, 0, 2, 0, "No projections in @!\n"},
        LogCase{"OpenBeamFramesOnly", "1 0 0 0\n2 1 0 0\n", 4, 0, 2, 4, 0,
                "No projections in @!\n"},
        LogCase{"FrameNumberBeyondInt", "1 0 0 0\n90009000200 0 0 2\n", 3, 0, 1, 3, 0,
                "Bad line 2 in @!"},
        LogCase{"FrameNumberBelowSixteenBits", "1 0 0 0\n-50002 0 0 2\n", 3, 0, 1, 3, 0,
                "Bad line 2 in @!"},
        LogCase{"FrameNumberAboveSixteenBits", "1 0 0 0\n32768 0 0 2\n", 3, 0, 1, 3, 0,
                "Bad line 2 in @!"},
        LogCase{"LastFrame32767", "1 0 0 0\n32767 0 0 2\n", 1, 1, 1, -32767, 1,
                "Too many projections!"},
        LogCase{"FlagBeyondInt", "1 0 0 0\n2 0 0 -4294967296\n", 3, 0, 1, 3, 0,
                "Bad line 2 in @!"},
        LogCase{"ShortLineEndsTheLog", "1 0 0 0\n2 1 0 1\n5\n3 2 0 0\n", 0, 1, 1, 4, 0, ""},
        LogCase{"BlankLineEndsTheLog", "1 0 0 0\n2 1 0 1\n   \n3 2 0 0\n", 0, 1, 1, 4, 0, ""},
        LogCase{"FlagsOtherThan0And1AreProjections", "1 0 0 0\n2 1 0 -1\n3 2 0 2\n4 3 0 1\n", 0,
                3, 1, 6, 0, ""},
        LogCase{"LastFrame997", Lines(1, 997), 0, 797, 200, 999, 0, ""},
        LogCase{"LastFrame998", Lines(1, 998), 0, 798, 200, 1000, 1, ""},
        LogCase{"LastFrame8998", Lines(1, 8998), 0, 7198, 1800, 9000, 1, ""},
        LogCase{"LastFrame8999", Lines(1, 8999), 1, 7199, 1800, 9001, 1,
                "Too many projections!"},
        LogCase{"ThreeFields", "1 0 0 0\n2 1 0\n3 2 0 0\n", 3, 0, 1, 3, 0, "Bad line 2 in @!"},
        LogCase{"LineOver99Characters",
                "1 0 0 0\n2 1 0 1" + std::string(92, ' ') + "\n3 2 0 0\n", 3, 0, 1, 3, 0,
                "Bad line 2 in @!"},
        LogCase{"LineOf99CharactersWithItsNewline",
                "1 0 0 0\n2 1 0 1" + std::string(91, ' ') + "\n3 2 0 0\n", 0, 1, 2, 5, 0, ""}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

using ScanLogTest = ScanFolderTest;

// Times and angles are filed at each frame's own number, and frames are split by flag into II0 and
// Ishot in log order.
TEST_F(ScanLogTest, FilesTimesAnglesAndFrameLists) {
  WriteFile(File("output.log"), "1 0.25 10.5 0\n2 1.75 11.5 1\n3 3.5 12.5 1\n4 4.0 13.0 0\n");
  ScanLog log;
  ASSERT_TRUE(ReadScanLog(dir_.path, &log).ok());
  const float times[] = {0.25f, 1.75f, 3.5f, 4.0f};
  const float angles[] = {10.5f, 11.5f, 12.5f, 13.0f};
  ASSERT_EQ(log.shottime.size(), 5u);
  ASSERT_EQ(log.shotangle.size(), 5u);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(log.shottime[k], times[k - 1]);
    EXPECT_EQ(log.shotangle[k], angles[k - 1]);
  }
  EXPECT_EQ(log.II0, (std::vector<int>{1, 4}));
  EXPECT_EQ(log.Ishot, (std::vector<int>{2, 3}));
  EXPECT_EQ(log.NI0, 2);
  EXPECT_EQ(log.M, 2);
}

// A log with more lines than the tables hold is refused at the first line
// that does not fit; nothing beyond it is filed.
TEST_F(ScanLogTest, RefusesMoreLinesThanTheTablesHold) {
  std::string text;
  for (int k = 1; k <= kLogCapacity + 5; ++k) text += (k % 2 ? "1 0 0 0\n" : "2 1 0 1\n");
  WriteFile(File("output.log"), text);
  ScanLog log;
  const Status status = ReadScanLog(dir_.path, &log);
  EXPECT_EQ(status.code, kLogTooManyLines);
  EXPECT_EQ(log.NI0 + log.M, kLogCapacity - 1);
  EXPECT_EQ(log.shottime.size(), static_cast<size_t>(kLogCapacity));
  EXPECT_EQ(Err(status), "nshot = 4499, NI0 = 4500, total = 3 \nToo many lines in " +
                             File("output.log") + "!");
}

TEST_F(ScanLogTest, MissingLogIsReportedOnStandardOutput) {
  ScanLog log;
  const Status status = ReadScanLog(dir_.path, &log);
  EXPECT_EQ(status.code, kLogCannotOpen);
  EXPECT_EQ(Out(status), "cannot open " + File("output.log") + " \n");
  EXPECT_EQ(Err(status), "");
}

// The folder "" is the working directory, and the messages name the bare file.
TEST_F(ScanLogTest, EmptyFolderIsTheWorkingDirectory) {
  // The working directory is saved, switched to the test folder for the two reads, and restored
  // before the expectations run.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  ScanLog log;
  const Status missing = ReadScanLog("", &log);
  WriteFile("output.log", "1 0 0 0\n2 1 0\n");
  const Status bad = ReadScanLog("", &log);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(Out(missing), "cannot open output.log \n");
  EXPECT_EQ(Err(bad), "nshot = 0, NI0 = 1, total = 3 \nBad line 2 in output.log!");
}

}  // namespace

namespace {

// A named pipe in the log's place is a log that cannot be opened, refused at
// once instead of waiting for a writer (the alarm fails the test if not).
TEST_F(ScanFolderTest, LogThatIsAPipeCannotBeOpened) {
  ASSERT_EQ(mkfifo(File("output.log").c_str(), 0644), 0);
  // If opening the FIFO blocks, SIGALRM ends the process after 30 seconds. alarm(0) cancels it
  // once ReadScanLog returns.
  alarm(30);
  ScanLog log;
  const Status status = ReadScanLog(dir_.path, &log);
  alarm(0);
  EXPECT_EQ(status.code, kLogCannotOpen);
  EXPECT_EQ(Out(status), "cannot open " + File("output.log") + " \n");
}

}  // namespace
