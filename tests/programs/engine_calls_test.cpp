// The programs' engine calls on an engine the caller owns: a failure comes
// back as the engine's line for the program to print (the programs end with
// status 1 on it); a host allocation failure at set-up is "memory allocation
// error.".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_calls.h"
#include "failing_new.h"

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// A device that CUDA_GPU cannot name is refused with the engine's message,
// and no rows are given.
TEST(EngineCalls, UnusableCudaGpuIsRefusedWithTheEnginesLine) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {{"-1", "bad device number assigned by CUDA_GPU.\n"},
               {"abc", "bad CUDA_GPU 'abc'.\n"},
               {"1", "CUDA_GPU 1 : only 1 device (0 .. 0).\n"}};
  for (const auto& c : cases) {
    ScopedEnv gpu("CUDA_GPU", c.value);
    Engine engine;
    double* before[1] = {nullptr};
    double** rows = before;
    const Status status = InitCBP(&engine, 8, 4, &rows);
    EXPECT_FALSE(status.ok()) << c.value;
    EXPECT_EQ(status.Text(), c.message) << c.value;
    EXPECT_EQ(rows, nullptr) << c.value;
  }
}

// The filter and back-projection named in the environment are refused with
// the parser's line before the engine is set up.
TEST(EngineCalls, UnknownSettingsAreRefusedBeforeSetUp) {
  const struct {
    const char* name;
    const char* value;
    const char* begins;
  } cases[] = {{"CBP_FILTER", "nope", "unknown filter 'nope'"},
               {"CBP_BACKPROJECTION", "nope", "unknown back-projection 'nope'"}};
  for (const auto& c : cases) {
    ScopedEnv setting(c.name, c.value);
    Engine engine;
    double** rows = nullptr;
    const Status status = InitCBP(&engine, 8, 4, &rows);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.Text().rfind(c.begins, 0), 0u) << status.Text();
    EXPECT_EQ(engine.width(), 0) << c.name;
  }
}

TEST(EngineCalls, RefusedLaunchGivesItsLine) {
  Engine engine;
  double** rows = nullptr;
  ASSERT_TRUE(InitCBP(&engine, 2, 65536, &rows).ok());
  double** slice = nullptr;
  const Status status = CBP(&engine, 1.0, 0.5, 0.0, &slice);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.Text(),
            "Cuda error: kernel execution failed. in file 'cbp.cu' in line 238 : "
            "invalid configuration argument.\n");
}

TEST(EngineCalls, BackProjectionOutOfMemoryGivesTheProgramsMessage) {
  Engine engine;
  double** rows = nullptr;
  ASSERT_TRUE(InitCBP(&engine, 64, 30, &rows).ok());
  Status status;
  {
    ScopedFailingNew failing(FailingNew::kParallelRegions);
    status = BeginCBP(&engine, 1.0, 31.5, 0.0);
    double** slice = nullptr;
    if (status.ok()) status = EndCBP(&engine, &slice);
  }
  EXPECT_EQ(status.code, kEngineNoMemory);
  EXPECT_EQ(status.Text(), "memory allocation error.\n");
}

// The program prints the message and ends with status 1.
TEST(EngineCalls, HostRowsTooLargeAreNoMemory) {
  Engine engine;
  double** rows = nullptr;
  const Status status = InitCBP(&engine, 1 << 29, 1 << 20, &rows);
  EXPECT_EQ(status.code, kEngineNoMemory);
  EXPECT_EQ(status.Text(), "memory allocation error.\n");
  EXPECT_EQ(rows, nullptr);
}

// One run and a begun-and-ended run at the same centre give the same slice,
// and the centre reaches the engine as given: a sinogram of one lit sample
// at the centre puts the slice's brightest pixel there.
TEST(EngineCalls, RunsAtTheGivenCentreAndTeardownSucceeds) {
  Engine engine;
  double** p = nullptr;
  ASSERT_TRUE(InitCBP(&engine, 9, 5, &p).ok());
  for (const double centre : {4.0, 3.0, 5.0}) {
    for (int m = 0; m < 5; ++m)
      for (int k = 0; k < 9; ++k) p[m][k] = k == static_cast<int>(centre) ? 1.0 : 0.0;
    double** once = nullptr;
    ASSERT_TRUE(CBP(&engine, 1.0, centre, 0.0, &once).ok());
    const double at_centre = once[4][4];
    int brightest_row = 0, brightest_column = 0;
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j)
        if (once[i][j] > once[brightest_row][brightest_column]) {
          brightest_row = i;
          brightest_column = j;
        }
    EXPECT_EQ(brightest_row, 4) << centre;
    EXPECT_EQ(brightest_column, 4) << centre;
    ASSERT_TRUE(BeginCBP(&engine, 1.0, centre, 0.0).ok());
    double** twice = nullptr;
    ASSERT_TRUE(EndCBP(&engine, &twice).ok());
    EXPECT_EQ(twice[4][4], at_centre) << centre;
    EXPECT_NE(at_centre, 0.0) << centre;
  }
  EXPECT_TRUE(TermCBP(&engine).ok());
  EXPECT_EQ(engine.width(), 0);
}

}  // namespace
