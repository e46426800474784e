// The engine's header stands alone: it brings in no device platform, so a
// caller may declare the platform's names for its own purposes. This file
// compiles only while engine.h includes neither the CUDA runtime nor cuFFT
// (their float2, dim3, cudaError_t and cufftHandle would clash with these).
#include "engine.h"

#include <gtest/gtest.h>

struct float2 {
  double unrelated;
};
struct dim3 {
  const char* unrelated;
};
enum cudaError_t { kUnrelated };
using cufftHandle = float2;

namespace {

TEST(EngineHeader, NeedsNoDevicePlatform) {
  const float2 mine{0.5};
  Engine engine;
  ASSERT_TRUE(engine.Init(4, 3).ok());
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, 1.5, 0.0, &f).ok());
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(mine.unrelated, 0.5);
}

}  // namespace
