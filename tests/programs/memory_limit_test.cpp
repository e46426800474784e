// volrec under address-space limits too small for its threads, its FFT plans
// or its buffers: every run ends with its slices or with status 1 and a
// message of its own, never a wait for a thread that did not start (the
// alarm), an abort inside a library, or OpenMP ending the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(MemoryLimit, VolrecFinishesOrSaysWhy) {
  TempDir dir;
  const RunResult made =
      RunProgram(PHANTOMGEN_PATH, {"nxtomo", dir.file("scan"), "--width", "96", "--height", "5",
                                   "--projections", "150", "--centre", "48.3"},
                 dir.path);
  ASSERT_EQ(made.status, 0) << made.err;
  // Limits in KiB, from too little for the engine's buffers to enough for
  // the whole run, through those where the threads or FFT plans fail.
  for (int limit = 44000; limit <= 80000; limit += 4000) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    const std::string out = dir.file("out" + std::to_string(limit));
    const RunResult r = RunProgram(
        "/bin/sh",
        {"-c", "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"", VOLREC_PATH,
         dir.file("scan/scan.nxs"), "--out", out},
        dir.path, {}, 20);
    // A sanitizer build cannot map its shadow memory under the limit.
    if (r.err.find("Sanitizer") != std::string::npos) GTEST_SKIP() << r.err;
    EXPECT_NE(r.status, 128 + 14) << "still running after 20 s";
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    if (r.status == 1) {
      EXPECT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find("libgomp"), std::string::npos) << r.err;
      EXPECT_FALSE(FileExists(out)) << "a failed run left " << out;
    }
  }
}

}  // namespace
