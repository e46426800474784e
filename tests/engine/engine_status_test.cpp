// What the engine reports instead of ending the process: device choice,
// refused launches, sizes and calls out of order, each as a returned status
// with the programs' message, the engine left in a state that can go on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "cbp.h"

namespace {

// Sets CUDA_GPU (or unsets it, for no value) for the lifetime of the object.
class ScopedCudaGpu {
 public:
  explicit ScopedCudaGpu(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("CUDA_GPU")) old_ = old;
    if (value) {
      setenv("CUDA_GPU", value->c_str(), 1);
    } else {
      unsetenv("CUDA_GPU");
    }
  }
  ~ScopedCudaGpu() {
    if (old_) {
      setenv("CUDA_GPU", old_->c_str(), 1);
    } else {
      unsetenv("CUDA_GPU");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A failure with one message on standard error.
void ExpectFailure(const Status& status, int code, const std::string& message) {
  EXPECT_EQ(status.code, code);
  ASSERT_EQ(status.messages.size(), 1u) << status.Text();
  EXPECT_EQ(status.messages[0].channel, Channel::kErr);
  EXPECT_EQ(status.messages[0].text, message);
}

struct DeviceCase {
  const char* name;
  std::optional<std::string> cuda_gpu;
  int device;           // the ordinal passed to Init
  std::string message;  // empty when Init succeeds
  int code = kEngineBadArgument;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceChoice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceChoice, FollowsTheArgumentThenCudaGpu) {
  const DeviceCase& c = GetParam();
  ScopedCudaGpu env(c.cuda_gpu);
  Engine engine;
  const Status status = engine.Init(8, 4, c.device);
  if (c.message.empty()) {
    EXPECT_TRUE(status.ok()) << status.Text();
    EXPECT_NE(engine.rows(), nullptr);
  } else {
    ExpectFailure(status, c.code, c.message);
    EXPECT_EQ(engine.rows(), nullptr);
    // Nothing stays held: the same engine sets up on the one device there is.
    EXPECT_TRUE(engine.Init(8, 4, 0).ok());
  }
}

const char kBadCudaGpu[] = "bad device number assigned by CUDA_GPU.\n";
const char kOneDevice[] = " : only 1 device (0 .. 0).\n";

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceChoice,
    ::testing::Values(
        DeviceCase{"Unset", std::nullopt, kDeviceFromEnvironment, ""},
        DeviceCase{"Empty", std::string(""), kDeviceFromEnvironment, ""},
        DeviceCase{"Zero", std::string("0"), kDeviceFromEnvironment, ""},
        DeviceCase{"NotANumber", std::string("abc"), kDeviceFromEnvironment,
                   "bad CUDA_GPU 'abc'.\n"},
        DeviceCase{"TrailingText", std::string("0x"), kDeviceFromEnvironment,
                   "bad CUDA_GPU '0x'.\n"},
        DeviceCase{"LeadingSpace", std::string(" 0"), kDeviceFromEnvironment,
                   "bad CUDA_GPU ' 0'.\n"},
        DeviceCase{"Fraction", std::string("0.5"), kDeviceFromEnvironment,
                   "bad CUDA_GPU '0.5'.\n"},
        DeviceCase{"Negative", std::string("-1"), kDeviceFromEnvironment, kBadCudaGpu},
        DeviceCase{"PastTheLastDevice", std::string("1"), kDeviceFromEnvironment,
                   std::string("CUDA_GPU 1") + kOneDevice},
        DeviceCase{"BeyondAnInt", std::string("99999999999"), kDeviceFromEnvironment,
                   std::string("CUDA_GPU 99999999999") + kOneDevice},
        DeviceCase{"ArgumentOverridesNegative", std::string("-1"), 0, ""},
        DeviceCase{"ArgumentOverridesNotANumber", std::string("abc"), 0, ""},
        DeviceCase{"ArgumentOverridesZero", std::string("0"), 1,
                   std::string("device 1") + kOneDevice},
        DeviceCase{"NegativeArgument", std::nullopt, -2, "bad device number -2.\n"}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

TEST(EngineFailure, RefusedLaunchIsReportedWithItsLine) {
  // More projections than a grid may have rows: GxPQ cannot be launched.
  Engine engine;
  ASSERT_TRUE(engine.Init(2, 65536).ok());
  double** f = nullptr;
  ExpectFailure(engine.Run(1.0, 0.5, 0.0, &f), kEngineDeviceFailed,
                "Cuda error: kernel execution failed. in file 'cbp.cu' in line 238 : "
                "invalid configuration argument.\n");
  EXPECT_EQ(f, nullptr);
  EXPECT_TRUE(engine.Term().ok());

  // The failure is not left behind for the next engine's checks.
  Engine next;
  ASSERT_TRUE(next.Init(4, 3).ok());
  EXPECT_TRUE(next.Run(1.0, 1.5, 0.0, &f).ok());
}

TEST(EngineFailure, SizesOutsideTheEnginesRangeAreRefused) {
  const int sizes[][2] = {{0, 5}, {5, 0}, {-3, 5}, {5, -1}, {(1 << 29) + 1, 1}};
  for (const auto& s : sizes) {
    Engine engine;
    ExpectFailure(engine.Init(s[0], s[1]), kEngineBadArgument,
                  "bad slice size: width " + std::to_string(s[0]) + ", projections " +
                      std::to_string(s[1]) + ".\n");
    EXPECT_EQ(engine.rows(), nullptr);
  }
}

TEST(EngineFailure, CallsOutOfOrderAreRefused) {
  Engine engine;
  double** f = nullptr;
  ExpectFailure(engine.Begin(1.0, 1.0, 0.0), kEngineOutOfOrder, "engine not set up.\n");
  ExpectFailure(engine.Run(1.0, 1.0, 0.0, &f), kEngineOutOfOrder, "engine not set up.\n");
  ExpectFailure(engine.End(&f), kEngineOutOfOrder, "no slice run under way.\n");
  EXPECT_TRUE(engine.Term().ok());  // nothing to release

  ASSERT_TRUE(engine.Init(6, 4).ok());
  ExpectFailure(engine.Init(6, 4), kEngineOutOfOrder, "engine already set up.\n");
  ExpectFailure(engine.End(&f), kEngineOutOfOrder, "no slice run under way.\n");
  ASSERT_TRUE(engine.Begin(1.0, 2.5, 0.0).ok());
  ExpectFailure(engine.Begin(1.0, 2.5, 0.0), kEngineOutOfOrder, "slice run already under way.\n");
  EXPECT_TRUE(engine.End(&f).ok());
  EXPECT_NE(f, nullptr);
  ExpectFailure(engine.End(&f), kEngineOutOfOrder, "no slice run under way.\n");
}

// A run that Begin started and nobody collects is waited for by Term or the
// destructor (the sanitizer build sees a use after free otherwise).
TEST(EngineFailure, RunLeftRunningIsWaitedForAtTeardown) {
  {
    Engine engine;
    ASSERT_TRUE(engine.Init(200, 180).ok());
    ASSERT_TRUE(engine.Begin(1.0, 99.5, 0.0).ok());
    EXPECT_TRUE(engine.Term().ok());
  }
  Engine engine;
  ASSERT_TRUE(engine.Init(200, 180).ok());
  ASSERT_TRUE(engine.Begin(1.0, 99.5, 0.0).ok());
}

}  // namespace
