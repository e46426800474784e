// Cancelling a slice run: the engine checks the caller's flag between its
// steps, the host back-projection between tiles and the Fourier step between
// its stages; a cancelled run ends with kEngineCancelled and leaves the
// engine ready for the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "bp_host.h"
#include "cbp.h"

namespace {

void Fill(double** p, int N, int M) {
  for (int m = 0; m < M; ++m)
    for (int j = 0; j < N; ++j) p[m][j] = std::sin(0.05 * j * (m + 3));
}

std::vector<double> Image(double** f, int N) {
  std::vector<double> image;
  for (int i = 0; i < N; ++i) image.insert(image.end(), f[i], f[i] + N);
  return image;
}

void ExpectCancelled(const Status& status) {
  EXPECT_EQ(status.code, kEngineCancelled);
  EXPECT_EQ(status.Text(), "cancelled.\n");
}

class EngineCancel : public ::testing::TestWithParam<BackProjection> {};

TEST_P(EngineCancel, EndsTheRunAndTheNextRunIsWhole) {
  if (GetParam() == BackProjection::kFourier &&
      KnownMethods().find("fourier") == std::string::npos)
    GTEST_SKIP() << "no Fourier back-projection in this build";
  const int N = 64, M = 48;
  std::atomic<bool> cancel{false};
  EngineOptions options;
  options.method = GetParam();
  options.cancel = &cancel;
  Engine engine;
  ASSERT_TRUE(engine.Init(N, M, options).ok());
  Fill(engine.rows(), N, M);
  double** f = nullptr;
  ASSERT_TRUE(engine.Run(1.0, 31.5, 0.1, &f).ok());
  const std::vector<double> whole = Image(f, N);

  // Asked before the run: nothing starts.
  cancel = true;
  ExpectCancelled(engine.Begin(1.0, 31.5, 0.1));
  EXPECT_EQ(engine.End(&f).code, kEngineOutOfOrder);

  // Asked while the back-projection runs: End reports it, not a slice.
  cancel = false;
  ASSERT_TRUE(engine.Begin(1.0, 31.5, 0.1).ok());
  cancel = true;
  f = nullptr;
  ExpectCancelled(engine.End(&f));
  EXPECT_EQ(f, nullptr);

  // The direct path gives the same bits again; the Fourier path's
  // non-uniform transform adds its threads' sums in the order they finish.
  cancel = false;
  ASSERT_TRUE(engine.Run(1.0, 31.5, 0.1, &f).ok());
  const std::vector<double> again = Image(f, N);
  if (GetParam() == BackProjection::kDirect) {
    EXPECT_EQ(again, whole);
  } else {
    const auto [low, high] = std::minmax_element(whole.begin(), whole.end());
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_NEAR(again[i], whole[i], 1e-5 * (*high - *low)) << i;
  }
  EXPECT_TRUE(engine.Term().ok());
}

INSTANTIATE_TEST_SUITE_P(Methods, EngineCancel,
                         ::testing::Values(BackProjection::kDirect, BackProjection::kFourier),
                         [](const ::testing::TestParamInfo<BackProjection>& info) {
                           return std::string(BackProjectionName(info.param));
                         });

// The host back-projection starts no tile once cancelled: the image keeps
// what it held, on the tiled path and on the plain per-pixel one.
TEST(BPHostCancel, StartsNoTileOnceCancelled) {
  const int N = 300, M = 40, L1 = 513;
  std::vector<float2> PQ(static_cast<size_t>(M) * L1, float2{1.0f, 0.0f});
  for (float axis : {-149.5f, -1e6f}) {  // the second takes the plain loop
    const double A = 149.5;
    const BPParams p{N, M, L1, 149.5f, static_cast<float>(A * A), 0.0f, 1.0f,
                     static_cast<float>(3.141592653589793 / M), axis};
    std::vector<float> F(static_cast<size_t>(N) * N, -7.0f);
    const std::atomic<bool> cancel{true};
    BPHost(p, PQ.data(), F.data(), BPPath::kAuto, &cancel);
    EXPECT_EQ(F, std::vector<float>(F.size(), -7.0f)) << axis;
    const std::atomic<bool> go_on{false};
    BPHost(p, PQ.data(), F.data(), BPPath::kAuto, &go_on);
    EXPECT_NE(F, std::vector<float>(F.size(), -7.0f)) << axis;
  }
}

}  // namespace
