// stackrec_mpi under mpirun on generated scans, against stackrec's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "test_support.h"

namespace {

const std::string kStackrec = STACKREC_PATH;
const std::string kStackrecMpi = STACKREC_MPI_PATH;
const std::string kMpirun = MPIRUN_PATH;

// stackrec_mpi on ranks processes of this machine.
RunResult RunMpi(int ranks, const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all = {"--oversubscribe", "-n", std::to_string(ranks), kStackrecMpi};
  if (geteuid() == 0) all.insert(all.begin(), "--allow-run-as-root");
  all.insert(all.end(), args.begin(), args.end());
  // Leaks inside the MPI library are its own (sanitizer builds only).
  return RunProgram(kMpirun, all, cwd,
                    {{"LSAN_OPTIONS", "suppressions=" MPI_LSAN_SUPPRESSIONS
                                     ":print_suppressions=0:fast_unwind_on_malloc=0"}});
}

// A small scan whose rotation centre moves by half a sample a row.
ScanOptions SmallScan(int height) {
  ScanOptions o;
  o.width = 128;
  o.height = height;
  o.projections = 120;
  o.per_run = 25;
  o.centre = 65.0;
  o.tilt = 0.5;
  return o;
}

// Byte offset of sample p of row r in a frame file's bytes.
size_t SampleAt(const std::string& frame, int width, int r, int p) {
  int16_t comment = 0;
  std::memcpy(&comment, &frame[2], 2);
  return 64 + comment + (static_cast<size_t>(r) * width + p) * 2;
}

// The open-beam frames read the dark level at sample p of row r: the
// logarithm there is not finite in any projection, so the loading rule skips
// it and the rows keep the previous layer's values.
void DeadSample(const std::string& folder, int width, int r, int p) {
  const std::string dark = ReadFile(folder + "/dark.img");
  const std::string level = dark.substr(SampleAt(dark, width, r, p), 2);
  // The open-beam frames of a scan of 120 projections, 25 a run.
  for (const char* name :
       {"q001.img", "q027.img", "q053.img", "q079.img", "q105.img", "q126.img"}) {
    std::string bytes = ReadFile(folder + "/" + name);
    bytes.replace(SampleAt(bytes, width, r, p), 2, level);
    WriteFile(folder + "/" + name, bytes);
  }
}

// The slices a run left, by name.
std::vector<std::string> SliceNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : ListFolder(folder))
    if (name.compare(0, 3, "rec") == 0) names.push_back(name);
  return names;
}

// The per-layer lines without their seconds: "k\tminimum\tmaximum".
std::vector<std::string> LayerLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    const size_t newline = out.find('\n', at);
    const std::string line = out.substr(at, newline - at);
    at = newline == std::string::npos ? out.size() : newline + 1;
    if (line.find(" layers\t") != std::string::npos) continue;  // the summary
    lines.push_back(line.substr(0, line.rfind('\t')));
  }
  return lines;
}

struct StackCase {
  const char* name;
  int ranks;
  int height;                     // rows of the scan
  std::vector<std::string> args;  // L1 C1 L2 C2
  int dead_row;                   // a row with a dead sample, or -1
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class StackrecMpi : public testing::TestWithParam<StackCase> {};

// Every slice is stackrec's, byte for byte, and rank 0 prints stackrec's
// per-layer lines in layer order, then the summary.
TEST_P(StackrecMpi, WritesStackrecsFiles) {
  const StackCase& c = GetParam();
  const ScanOptions o = SmallScan(c.height);
  const Phantom phantom = DefaultPhantom(o.width, o.height);
  TempDir alone, shared;
  ASSERT_EQ(WriteScan(alone.path, phantom, o), 0);
  ASSERT_EQ(WriteScan(shared.path, phantom, o), 0);
  if (c.dead_row >= 0) {
    DeadSample(alone.path, o.width, c.dead_row, 40);
    DeadSample(shared.path, o.width, c.dead_row, 40);
  }
  const RunResult single = RunProgram(kStackrec, c.args, alone.path);
  ASSERT_EQ(single.status, 0) << single.out << single.err;
  const RunResult r = RunMpi(c.ranks, c.args, shared.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::vector<std::string> names = SliceNames(alone.path);
  const int layers = std::atoi(c.args[2].c_str()) - std::atoi(c.args[0].c_str()) + 1;
  ASSERT_EQ(static_cast<int>(names.size()), layers);
  EXPECT_EQ(SliceNames(shared.path), names);
  for (const std::string& name : names)
    EXPECT_TRUE(ReadFile(shared.file(name)) == ReadFile(alone.file(name))) << name << " differs";

  EXPECT_EQ(LayerLines(r.out), LayerLines(single.out)) << r.out;
  char summary[64];
  std::snprintf(summary, sizeof summary, "\n%d layers\t%d ranks\t", layers, c.ranks);
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, StackrecMpi,
    testing::Values(
        StackCase{"R3_L7_MovingCentre", 3, 8, {"0", "65", "6", "69"}, -1},
        StackCase{"R4_L2_IdleRanks", 4, 6, {"2", "66", "3", "67"}, -1},
        // Layer 3 starts rank 1's block; its dead sample takes layer 2's value.
        StackCase{"R2_L2_DeadSampleAtBlockStart", 2, 6, {"2", "65", "3", "65"}, 3}),
    [](const testing::TestParamInfo<StackCase>& info) { return std::string(info.param.name); });

// The start-up checks are made and reported once, and every rank ends with
// their status.
TEST(StackrecMpiChecks, ReportedOnceWithTheirStatus) {
  const ScanOptions o = SmallScan(6);
  TempDir scan;
  ASSERT_EQ(WriteScan(scan.path, DefaultPhantom(o.width, o.height), o), 0);
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {{{"0", "65", "6", "70"}, "Bad L2.\n"},
                        {{"4", "65", "2", "70"}, "Bad L1 and L2.\n"},
                        {{"1", "65", "2"}, "default pixel size 1.0um\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult r = RunMpi(3, c.args, scan.path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const size_t at = r.err.find(c.err);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.err, at + 1), std::string::npos) << r.err;
    EXPECT_TRUE(SliceNames(scan.path).empty());
  }
}

// A frame row missing only in the last rank's block ends the job with the
// failing rank's status; every slice stored is whole and stackrec's, and
// nothing is stored at or after the failure.
TEST(StackrecMpiFailure, MissingRowInTheLastBlockStopsTheJob) {
  const ScanOptions o = SmallScan(6);
  const Phantom phantom = DefaultPhantom(o.width, o.height);
  TempDir reference, scan;
  ASSERT_EQ(WriteScan(reference.path, phantom, o), 0);
  ASSERT_EQ(WriteScan(scan.path, phantom, o), 0);
  const std::vector<std::string> args = {"0", "65", "5", "68"};
  ASSERT_EQ(RunProgram(kStackrec, args, reference.path).status, 0);

  // q001.img, an open-beam frame every layer reads, loses row 5.
  const std::string frame = ReadFile(scan.file("q001.img"));
  WriteFile(scan.file("q001.img"), frame.substr(0, SampleAt(frame, o.width, 5, 0)));
  const RunResult r = RunMpi(3, args, scan.path);  // blocks 0-1, 2-3, 4-5
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_NE(r.err.find("File name = q001.img\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stackrec_mpi: rank 2 of 3 stopped with status 255.\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find(" layers\t"), std::string::npos) << r.out;  // no summary

  for (const std::string& name : ListFolder(scan.path)) {
    EXPECT_NE(name[0], '.') << "a temporary is left: " << name;
    if (name.compare(0, 3, "rec") != 0) continue;
    EXPECT_LT(name, "rec0004.tif");
    EXPECT_TRUE(ReadFile(scan.file(name)) == ReadFile(reference.file(name))) << name << " differs";
  }
}

}  // namespace

namespace {

// Ranks started with other arguments or settings than rank 0 (a launch of
// several commands) are refused before any work: every rank ends with 1,
// nothing is stored, nothing waits for blocks that never come.
TEST(StackrecMpiChecks, RanksStartedDifferentlyAreRefused) {
  const ScanOptions o = SmallScan(6);
  TempDir scan;
  ASSERT_EQ(WriteScan(scan.path, DefaultPhantom(o.width, o.height), o), 0);
  struct Case {
    const char* name;
    std::vector<std::string> second;  // the second command, after "-n 1"
  };
  const Case cases[] = {
      {"other layers", {kStackrecMpi, "0", "65", "3", "68"}},
      {"other filter", {"-x", "CBP_FILTER=shepp", kStackrecMpi, "0", "65", "5", "68"}},
      {"fewer arguments", {kStackrecMpi, "0", "65", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> all = {"--oversubscribe", "-n", "1", kStackrecMpi, "0", "65", "5",
                                    "68", ":", "-n", "1"};
    if (geteuid() == 0) all.insert(all.begin(), "--allow-run-as-root");
    all.insert(all.end(), c.second.begin(), c.second.end());
    const RunResult r = RunProgram(kMpirun, all, scan.path,
                                   {{"LSAN_OPTIONS", "suppressions=" MPI_LSAN_SUPPRESSIONS
                                                     ":print_suppressions=0:fast_unwind_on_malloc=0"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("stackrec_mpi: the ranks were started with different arguments or "
                         "settings"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(SliceNames(scan.path).empty());
  }
}

}  // namespace
