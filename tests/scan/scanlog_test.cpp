// Scan log reader: tables, counts, n_total, iFlag, summary line and results.
#include <gtest/gtest.h>

#include <string>

#include "scan_files.h"
#include "scanlog.h"

namespace {

using ScanLog = ScanFolderTest;

// Lines "k t a flag" for frames first..last, every fifth frame an I0 frame.
std::string Lines(int first, int last) {
  std::string text;
  for (int k = first; k <= last; ++k)
    text += std::to_string(k) + " " + std::to_string(k * 0.5) + " " + std::to_string(k * 0.1) +
            (k % 5 == 1 ? " 0\n" : " 1\n");
  return text;
}

struct LogCase {
  const char* what;
  std::string text;
  int result;
  int shots, ni0, total, flag;
  std::string message;  // what follows the summary line on standard error
};

TEST_F(ScanLog, CountsTotalsAndResults) {
  const LogCase cases[] = {
      {"no final newline", "1 0.0 0.0 0\n2 1.5 0.5 1\n3 2.5 1.0 0", 0, 1, 2, 5, 0, ""},
      {"empty log", "", 0, 0, 0, 2, 0, ""},
      {"short line ends the log", "1 0 0 0\n2 1 0 1\n5\n3 2 0 0\n", 0, 1, 1, 4, 0, ""},
      {"blank line ends the log", "1 0 0 0\n2 1 0 1\n   \n3 2 0 0\n", 0, 1, 1, 4, 0, ""},
      {"flags other than 0 and 1 are projections", "1 0 0 0\n2 1 0 -1\n3 2 0 2\n4 3 0 1\n", 0,
       3, 1, 6, 0, ""},
      {"last frame 997", Lines(1, 997), 0, 797, 200, 999, 0, ""},
      {"last frame 998", Lines(1, 998), 0, 798, 200, 1000, 1, ""},
      {"last frame 8998", Lines(1, 8998), 0, 7198, 1800, 9000, 1, ""},
      {"last frame 8999", Lines(1, 8999), 1, 7199, 1800, 9001, 1, "Too many projections!"},
      {"three fields", "1 0 0 0\n2 1 0\n3 2 0 0\n", 3, 0, 1, 3, 0, "Bad line 2 in output.log!"},
      {"line over 99 characters", "1 0 0 0\n2 1 0 1" + std::string(92, ' ') + "\n3 2 0 0\n", 3,
       0, 1, 3, 0, "Bad line 2 in output.log!"},
      {"line of 99 characters with its newline", "1 0 0 0\n2 1 0 1" + std::string(91, ' ') +
       "\n3 2 0 0\n", 0, 1, 2, 5, 0, ""},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("output.log", c.text);
    testing::internal::CaptureStderr();
    const int result = read_log();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(M, c.shots);
    EXPECT_EQ(NI0, c.ni0);
    EXPECT_EQ(n_total, c.total);
    EXPECT_EQ(iFlag, c.flag);
    EXPECT_EQ(err, "nshot = " + std::to_string(c.shots) + ", NI0 = " + std::to_string(c.ni0) +
                       ", total = " + std::to_string(c.total) + " \n" + c.message);
  }
}

TEST_F(ScanLog, FilesTimesAnglesAndFrameLists) {
  WriteFile("output.log", "1 0.25 10.5 0\n2 1.75 11.5 1\n3 3.5 12.5 1\n4 4.0 13.0 0\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(read_log(), 0);
  testing::internal::GetCapturedStderr();
  const float times[] = {0.25f, 1.75f, 3.5f, 4.0f};
  const float angles[] = {10.5f, 11.5f, 12.5f, 13.0f};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(shottime[k], times[k - 1]);
    EXPECT_EQ(shotangle[k], angles[k - 1]);
  }
  ASSERT_EQ(NI0, 2);
  EXPECT_EQ(II0[0], 1);
  EXPECT_EQ(II0[1], 4);
  ASSERT_EQ(M, 2);
  EXPECT_EQ(Ishot[0], 2);
  EXPECT_EQ(Ishot[1], 3);
}

// A log with more lines than the tables hold is refused at the first line
// that does not fit; nothing beyond it is filed.
TEST_F(ScanLog, RefusesMoreLinesThanTheTablesHold) {
  std::string text;
  for (int k = 1; k <= kLogCapacity + 5; ++k) text += (k % 2 ? "1 0 0 0\n" : "2 1 0 1\n");
  WriteFile("output.log", text);
  testing::internal::CaptureStderr();
  const int result = read_log();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(NI0 + M, kLogCapacity - 1);
  EXPECT_EQ(err, "nshot = 4499, NI0 = 4500, total = 3 \nToo many lines in output.log!");
}

TEST_F(ScanLog, MissingLogIsReportedOnStandardOutput) {
  testing::internal::CaptureStdout();
  const int result = read_log();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot open output.log \n");
  EXPECT_EQ(result, -10);
}

}  // namespace
