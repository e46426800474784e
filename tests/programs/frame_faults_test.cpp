// Damaged, missing and unreadable frame files across every front end that
// reads frames (slicerec, stackrec, stackrec_mpi under mpirun, volrec on a
// TIFF stack): each run ends with a failure status and a message naming the
// file. Before failures carried their kind, a projection frame cut to a few
// bytes ended stackrec_mpi with status 0 and its summary, and stackrec with
// 255 and no message: the frame reader's code for a short header was the
// number the stack job used for "stopped".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "phantom.h"
#include "scan_writer.h"
#include "test_support.h"

namespace {

enum class Fault { kMissing, kShortHeader, kShortBody, kWrongSize, kUnreadable, kLinkLoop, kFolder };

struct FaultCase {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Puts fault on the file at path; narrower is the same file of a narrower
// scan (for kWrongSize). False when the fault cannot be made here (a file
// without read permission is readable for root).
bool Damage(const std::string& path, const std::string& narrower, Fault fault) {
  const std::string bytes = ReadFile(path);
  switch (fault) {
    case Fault::kMissing:
      return std::remove(path.c_str()) == 0;
    case Fault::kShortHeader:  // shorter than either format's header
      WriteFile(path, bytes.substr(0, 6));
      return true;
    case Fault::kShortBody:
      WriteFile(path, bytes.substr(0, bytes.size() / 2));
      return true;
    case Fault::kWrongSize:
      WriteFile(path, ReadFile(narrower));
      return true;
    case Fault::kUnreadable:
      if (geteuid() == 0) return false;
      return chmod(path.c_str(), 0) == 0;
    case Fault::kLinkLoop:
      return std::remove(path.c_str()) == 0 && symlink(path.c_str(), path.c_str()) == 0;
    case Fault::kFolder:
      return std::remove(path.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0;
  }
  return false;
}

// A scan folder of 4 layers, width samples wide.
void MakeScan(const std::string& folder, int width) {
  ScanOptions o;
  o.width = width;
  o.height = 4;
  o.projections = 24;
  o.per_run = 8;
  o.centre = width / 2.0;
  o.truth = false;
  ASSERT_EQ(WriteScan(folder, DefaultPhantom(o.width, o.height), o), 0);
}

// A TIFF stack of 4 layers, width samples wide.
void MakeStack(const std::string& folder, int width) {
  const RunResult r =
      RunProgram(PHANTOMGEN_PATH, {"tiff-stack", folder, "--width", std::to_string(width),
                                   "--height", "4", "--projections", "24", "--no-truth"},
                 ".");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// What one front end saw.
struct Seen {
  std::string program;
  RunResult result;
};

void ExpectFailureNaming(const Seen& seen, const std::string& name) {
  const RunResult& r = seen.result;
  EXPECT_NE(r.status, 0) << seen.program << "\n" << r.out << r.err;
  // 128 + a signal: killed (a crash, or still running when the alarm came).
  EXPECT_TRUE(r.status < 128 || r.status == 255)
      << seen.program << " ended with " << r.status << "\n" << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(name), std::string::npos)
      << seen.program << " does not name " << name << "\n" << r.out << r.err;
}

class FrameFaults : public testing::TestWithParam<FaultCase> {};

const char kFrame[] = "q012.img";  // a projection frame

TEST_P(FrameFaults, EndTheScanProgramsWithAFailureNamingTheFile) {
  const FaultCase& c = GetParam();
  TempDir dir;
  MakeScan(dir.file("narrow"), 16);
  std::vector<Seen> seen;
  auto fresh = [&](const std::string& name) {
    const std::string folder = dir.file(name);
    MakeScan(folder, 32);
    return Damage(folder + "/" + kFrame, dir.file("narrow") + "/" + kFrame, c.fault) ? folder
                                                                                      : "";
  };
  const std::string single = fresh("slicerec");
  if (single.empty()) GTEST_SKIP() << "this fault cannot be made here";
  seen.push_back({"slicerec", RunProgram(SLICEREC_PATH, {"2", "16"}, single, {}, 60)});
  const std::string stack = fresh("stackrec");
  seen.push_back({"stackrec", RunProgram(STACKREC_PATH, {"1", "16", "3", "16"}, stack, {}, 60)});
  for (const Seen& s : seen) {
    ExpectFailureNaming(s, kFrame);
    // A frame that fails while a sinogram is built: the scan programs' 255.
    EXPECT_EQ(s.result.status, 255) << s.program;
  }
#ifdef STACKREC_MPI_PATH
  const std::string shared = fresh("stackrec_mpi");
  std::vector<std::string> all = {"--oversubscribe", "-n", "2", STACKREC_MPI_PATH,
                                  "1", "16", "3", "16"};
  if (geteuid() == 0) all.insert(all.begin(), "--allow-run-as-root");
  const Seen mpi{"stackrec_mpi",
                 RunProgram(MPIRUN_PATH, all, shared,
                            {{"LSAN_OPTIONS", "suppressions=" MPI_LSAN_SUPPRESSIONS
                                             ":print_suppressions=0:fast_unwind_on_malloc=0"}},
                            120)};
  ExpectFailureNaming(mpi, kFrame);
  EXPECT_EQ(mpi.result.out.find(" ranks\t"), std::string::npos)
      << "the summary of a whole run:\n" << mpi.result.out;
#endif
}

const char kTiffFrame[] = "proj_00012.tif";

TEST_P(FrameFaults, EndVolrecOnATiffStackWithAFailureNamingTheFile) {
  const FaultCase& c = GetParam();
  TempDir dir;
  MakeStack(dir.file("narrow"), 16);
  MakeStack(dir.file("scan"), 32);
  const std::string frame = dir.file("scan/projections/") + kTiffFrame;
  if (!Damage(frame, dir.file("narrow/projections/") + kTiffFrame, c.fault))
    GTEST_SKIP() << "this fault cannot be made here";
  const Seen volrec{
      "volrec",
      RunProgram(VOLREC_PATH,
                 {dir.file("scan/projections"), "--out", dir.file("slices"), "--centre", "15.5",
                  "--darks", dir.file("scan/darks"), "--flats", dir.file("scan/flats"),
                  "--flats-after", dir.file("scan/flats_after"), "--angles-file",
                  dir.file("scan/angles.txt")},
                 dir.path, {}, 60)};
  // A stack lists the frames it finds: one gone leaves an angle too many.
  ExpectFailureNaming(volrec, c.fault == Fault::kMissing ? "angles.txt" : kTiffFrame);
  EXPECT_EQ(volrec.result.status, 1);
  EXPECT_FALSE(FileExists(dir.file("slices"))) << "a folder of slices was left";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameFaults,
    testing::Values(FaultCase{"Missing", Fault::kMissing},
                    FaultCase{"ShortHeader", Fault::kShortHeader},
                    FaultCase{"ShortBody", Fault::kShortBody},
                    FaultCase{"WrongSize", Fault::kWrongSize},
                    FaultCase{"Unreadable", Fault::kUnreadable},
                    FaultCase{"LinkLoop", Fault::kLinkLoop},
                    FaultCase{"FolderInItsPlace", Fault::kFolder}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
