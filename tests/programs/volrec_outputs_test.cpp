// volrec's outputs under what users do to them: every HDF5 ending names a
// volume, a scan of 9,000 projections gives its volume, a reader of its
// output that goes away or a signal leaves the volume whole or nothing, and
// volrec_mpi's files are placed as one set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kVolrec = VOLREC_PATH;
const std::string kPhantomgen = PHANTOMGEN_PATH;

void Generate(const std::string& folder, int width, int height, int projections) {
  const RunResult r = RunProgram(kPhantomgen, {"nxtomo", folder, "--width", std::to_string(width),
                                               "--height", std::to_string(height),
                                               "--projections", std::to_string(projections),
                                               "--no-truth"},
                                 ".");
  ASSERT_EQ(r.status, 0) << r.err;
}

bool IsHdf5File(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && H5Fis_hdf5(path.c_str()) > 0;
}

// The number of values of a dataset of the file; -1 when it cannot be opened.
long Values(const std::string& path, const char* dataset) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return -1;
  long count = -1;
  const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
  if (set >= 0) {
    const hid_t space = H5Dget_space(set);
    count = static_cast<long>(H5Sget_simple_extent_npoints(space));
    H5Sclose(space);
    H5Dclose(set);
  }
  H5Fclose(file);
  return count;
}

// A DEST ending as an NXtomo SOURCE may end is one HDF5 volume, never a folder.
TEST(VolrecOutputs, EveryHdf5EndingIsAVolume) {
  TempDir dir;
  Generate(dir.file("scan"), 16, 2, 24);
  for (const char* dest : {"vol.hdf5", "vol.hdf", "VOL.H5", "vol.NXS", "vol.h5"}) {
    SCOPED_TRACE(dest);
    const RunResult r = RunProgram(
        kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file(dest), "--centre", "7.5"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsHdf5File(dir.file(dest)));
    EXPECT_EQ(Values(dir.file(dest), "/entry/data/data"), 2L * 16 * 16);
  }
}

// 9,000 projections: the angles are stored with the volume, not refused at
// the end as too many for an attribute.
TEST(VolrecOutputs, VolumeOfNineThousandAngles) {
  TempDir dir;
  Generate(dir.file("scan"), 8, 1, 9000);
  const std::string dest = dir.file("vol.h5");
  const RunResult r =
      RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", dest, "--centre", "3.5"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Values(dest, "/entry/reconstruction/angles"), 9000);
  EXPECT_EQ(Values(dest, "/entry/data/centres"), 1);
  EXPECT_EQ(Values(dest, "/volume"), 64);
}

// A reader of volrec's output that goes away (`volrec ... | head -1`) does
// not cost the volume: the run goes on, writes it whole and ends with 0.
TEST(VolrecOutputs, ReaderThatGoesAwayLeavesTheVolumeWritten) {
  TempDir dir;
  Generate(dir.file("scan"), 16, 4, 24);
  WriteFile(dir.file("vol.h5"), "an earlier volume");
  const std::vector<std::string> command = {kVolrec, dir.file("scan/scan.nxs"), "--out",
                                            dir.file("vol.h5"), "--centre", "7.5"};
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The reader is gone before volrec writes its first line.
    close(pipe_ends[0]);
    dup2(pipe_ends[1], 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"scan", "vol.h5"}));
  EXPECT_TRUE(IsHdf5File(dir.file("vol.h5")));
  EXPECT_EQ(Values(dir.file("vol.h5"), "/volume"), 4L * 16 * 16);
}

// Runs command (quietly) until a temporary in folder holds a few layers of
// width samples, then sends it stop; the wait status, or -1 when the run
// ended first.
int StopWhileStoring(const std::vector<std::string>& command, const std::string& folder,
                     int width, int stop) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet < 0) _exit(127);
    dup2(quiet, 1);
    dup2(quiet, 2);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    for (const std::string& name : ListFolder(folder)) {
      struct stat st;
      if (name[0] == '.' && stat((folder + "/" + name).c_str(), &st) == 0 &&
          st.st_size > 2L * width * width * 4) {
        kill(pid, stop);
        waitpid(pid, &status, 0);
        return status;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    usleep(1000);
  }
}

// Every signal a user can send that ends volrec (besides the interrupt,
// terminate and hang-up signals that volrec_test sends) ends it with 128 +
// the signal, no temporary left, an earlier volume as it was.
TEST(VolrecOutputs, EveryStopSignalLeavesNothing) {
  TempDir dir;
  const int width = 256;
  const RunResult g = RunProgram(kPhantomgen, {"nxtomo", dir.file("scan"), "--width",
                                               std::to_string(width), "--height", "48",
                                               "--projections", "360", "--no-truth"},
                                 ".");
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  WriteFile(dir.file("out/vol.h5"), "an earlier volume");
  for (int stop : {SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM}) {
    SCOPED_TRACE(strsignal(stop));
    const int status = StopWhileStoring({kVolrec, dir.file("scan/scan.nxs"), "--out",
                                         dir.file("out/vol.h5"), "--centre", "128"},
                                        dir.file("out"), width, stop);
    ASSERT_NE(status, -1) << "the run ended before it was stopped";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + stop);
    EXPECT_EQ(ListFolder(dir.file("out")), std::vector<std::string>{"vol.h5"});
    EXPECT_EQ(ReadFile(dir.file("out/vol.h5")), "an earlier volume");
  }
}

}  // namespace

#ifdef VOLREC_MPI_PATH
namespace {

RunResult RunMpi(const std::vector<std::string>& program, const std::vector<std::string>& args,
                 const std::string& cwd) {
  std::vector<std::string> all = {"--oversubscribe", "-n", "2"};
  if (geteuid() == 0) all.insert(all.begin(), "--allow-run-as-root");
  all.insert(all.end(), program.begin(), program.end());
  all.insert(all.end(), args.begin(), args.end());
  // Leaks inside the MPI library are its own (sanitizer builds only).
  const std::map<std::string, std::string> env = {
      {"LSAN_OPTIONS", "suppressions=" MPI_LSAN_SUPPRESSIONS
                       ":print_suppressions=0:fast_unwind_on_malloc=0"}};
  return RunProgram(MPIRUN_PATH, all, cwd, env, 120);
}

// The ranks' parts and the joining file are placed as one set: when the
// rename of any one of them fails, the earlier volume and every earlier part
// are as they were (no part of the new run under its name, no temporary);
// a rerun that succeeds leaves the new set only.
TEST(VolrecOutputsMpi, PartsArePlacedAsOneSet) {
  TempDir dir;
  Generate(dir.file("scan"), 16, 4, 24);
  const std::string dest = dir.file("vol.h5");
  RunResult r = RunMpi({VOLREC_MPI_PATH}, {dir.file("scan/scan.nxs"), "--out", dest, "--centre",
                                           "7.5"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> names = ListFolder(dir.path);
  ASSERT_EQ(names, (std::vector<std::string>{"scan", "vol.h5", "vol.part0000.h5",
                                             "vol.part0001.h5"}));
  std::vector<std::string> earlier;
  for (const std::string& name : names) earlier.push_back(name == "scan" ? "" : ReadFile(dir.file(name)));
  const std::vector<std::string> rerun = {dir.file("scan/scan.nxs"), "--out", dest, "--centre", "7"};
  for (const char* failing : {"vol.part0000.h5", "vol.part0001.h5", "vol.h5"}) {
    SCOPED_TRACE(failing);
    r = RunMpi({"/usr/bin/env", std::string("LD_PRELOAD=") + RENAME_FAILS_PATH,
                std::string("CBP_RENAME_FAILS=") + failing,
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", VOLREC_MPI_PATH},
               rerun, dir.path);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(failing), std::string::npos) << r.err;
    EXPECT_EQ(ListFolder(dir.path), names);
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == "scan") continue;
      EXPECT_EQ(ReadFile(dir.file(names[k])), earlier[k]) << names[k];
    }
  }
  r = RunMpi({VOLREC_MPI_PATH}, rerun, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListFolder(dir.path), names);
  EXPECT_NE(ReadFile(dir.file("vol.part0001.h5")), earlier[3]);
}

}  // namespace
#endif
