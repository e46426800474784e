// The programs' engine calls: an engine failure prints the engine's line on
// standard error and ends the process with status 1; a host allocation
// failure at set-up returns null for the program to report.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_calls.h"
#include "failing_new.h"

namespace {

using EngineCallsDeathTest = ::testing::Test;

TEST(EngineCallsDeathTest, DeviceChoiceFailureEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CUDA_GPU", "-1", 1);
        InitCBP(8, 4);
      },
      ::testing::ExitedWithCode(1), "^bad device number assigned by CUDA_GPU.\n$");
}

// A device that CUDA_GPU cannot name ends the program with status 1 and the
// engine's message.
TEST(EngineCallsDeathTest, UnusableCudaGpuEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* value;
    const char* message;
  } cases[] = {{"abc", "^bad CUDA_GPU 'abc'.\n$"},
               {"1", "^CUDA_GPU 1 : only 1 device \\(0 \\.\\. 0\\).\n$"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          setenv("CUDA_GPU", c.value, 1);
          InitCBP(8, 4);
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.value;
  }
}

TEST(EngineCallsDeathTest, RefusedLaunchEndsWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InitCBP(2, 65536);
        CBP(1.0, -0.5, 0.0);
      },
      ::testing::ExitedWithCode(1),
      "^Cuda error: kernel execution failed. in file 'cbp.cu' in line 238 : "
      "invalid configuration argument.\n$");
}

TEST(EngineCallsDeathTest, BackProjectionOutOfMemoryEndsWithTheProgramsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InitCBP(64, 30);
        SetFailingNew(FailingNew::kParallelRegions);
        BeginCBP(1.0, -31.5, 0.0);
        EndCBP();
        std::exit(7);
      },
      ::testing::ExitedWithCode(1), "^memory allocation error.\n$");
}

// The program goes on to print "memory allocation error." itself. (Standard
// error is not checked: the sanitizer build warns there of the failed
// allocation.)
TEST(EngineCallsDeathTest, HostRowsTooLargeGiveNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(InitCBP(1 << 29, 1 << 20) == nullptr ? 7 : 8),
              ::testing::ExitedWithCode(7), "");
}

TEST(EngineCallsDeathTest, RunsAndTeardownSucceed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        double** p = InitCBP(9, 5);
        for (int m = 0; m < 5; ++m)
          for (int k = 0; k < 9; ++k) p[m][k] = 1.0;
        double** once = CBP(1.0, -4.0, 0.0);
        const double centre = once[4][4];
        BeginCBP(1.0, -4.0, 0.0);
        double** twice = EndCBP();
        const bool same = twice[4][4] == centre && centre != 0.0;
        TermCBP();
        std::exit(same ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
