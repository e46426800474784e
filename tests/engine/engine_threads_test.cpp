// Engines driven from threads of their own, each on its own stream: set-up
// (FFT planning included), slice runs and teardown at the same time give
// exactly the slices that the same engines give one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "cbp.h"

namespace {

struct Job {
  int N, M;
  double centre, offset;
  BackProjection method;
};

std::vector<double> Sinogram(const Job& job, int slice) {
  std::vector<double> s(static_cast<size_t>(job.M) * job.N);
  for (int m = 0; m < job.M; ++m)
    for (int j = 0; j < job.N; ++j)
      s[static_cast<size_t>(m) * job.N + j] =
          std::sin(0.07 * j * (m + 1) + slice) + 0.01 * (j % 7);
  return s;
}

// Sets an engine up, runs its slices (overlapping each load with the run
// before) and releases it, twice over; returns every slice, or nothing on a
// failure.
std::vector<std::vector<double>> RunJob(const Job& job) {
  const int slices = 3;
  std::vector<std::vector<double>> images;
  for (int round = 0; round < 2; ++round) {
    Engine engine;
    EngineOptions options;
    options.method = job.method;
    if (!engine.Init(job.N, job.M, options).ok()) return {};
    for (int k = 0; k < slices; ++k) {
      const std::vector<double> s = Sinogram(job, k);
      double** p = engine.rows();
      for (int m = 0; m < job.M; ++m)
        for (int j = 0; j < job.N; ++j) p[m][j] = s[static_cast<size_t>(m) * job.N + j];
      double** f = nullptr;
      if (!engine.Begin(1.0, job.centre, job.offset).ok() || !engine.End(&f).ok()) return {};
      std::vector<double> image;
      for (int i = 0; i < job.N; ++i) image.insert(image.end(), f[i], f[i] + job.N);
      images.push_back(image);
    }
    if (!engine.Term().ok()) return {};
  }
  return images;
}

TEST(EngineThreads, TwoEnginesInTwoThreadsGiveTheSequentialSlices) {
  std::vector<Job> jobs = {{96, 80, 47.5, 0.2, BackProjection::kDirect},
                           {70, 64, 34.0, -0.1, BackProjection::kDirect}};
  if (KnownMethods().find("fourier") != std::string::npos)
    jobs.push_back({64, 50, 31.5, 0.0, BackProjection::kFourier});

  std::vector<std::vector<std::vector<double>>> sequential;
  for (const Job& job : jobs) sequential.push_back(RunJob(job));

  std::vector<std::vector<std::vector<double>>> together(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i)
    threads.emplace_back([&, i] { together[i] = RunJob(jobs[i]); });
  for (std::thread& t : threads) t.join();

  // The direct path gives the same bits; the Fourier path's non-uniform
  // transform adds its threads' sums in the order they finish, so it is held
  // to 1e-5 of the slice's range, as its other tests are.
  for (size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_FALSE(sequential[i].empty()) << "job " << i;
    ASSERT_EQ(together[i].size(), sequential[i].size()) << "job " << i;
    for (size_t k = 0; k < sequential[i].size(); ++k) {
      const std::vector<double>& want = sequential[i][k];
      const std::vector<double>& got = together[i][k];
      if (jobs[i].method == BackProjection::kDirect) {
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(double)))
            << "job " << i << ", slice " << k;
        continue;
      }
      const auto [low, high] = std::minmax_element(want.begin(), want.end());
      double worst = 0.0;
      for (size_t j = 0; j < want.size(); ++j) worst = std::max(worst, std::abs(got[j] - want[j]));
      EXPECT_LE(worst, 1e-5 * (*high - *low)) << "job " << i << ", slice " << k;
    }
  }
}

}  // namespace
