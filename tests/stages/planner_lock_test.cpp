// The stages that plan double-precision FFTs (phase retrieval, wavelet stripe
// removal) share one planner lock: while another thread holds it, neither
// plans; once it is released, both finish.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "fftw_planner.h"
#include "paganin.h"
#include "wavelet_stripes.h"

namespace {

struct PlanningCase {
  const char* name;
  std::function<Status()> run;
};

Status PhaseOfAnOpenBeam() {
  const long rows = 24;
  const int width = 40;
  std::vector<float> in(rows * width, 0.9f), out(rows * width);
  return RetrievePhase({50.0, 20.0, 0.1, 2.0}, in.data(), rows, width, out.data());
}

Status StripesOfARamp() {
  const int projections = 128, width = 128;
  std::vector<double> sinogram(projections * width);
  for (int k = 0; k < projections * width; ++k) sinogram[k] = (k % width) * 0.01;
  return RemoveStripesByWaveletFft(sinogram.data(), projections, width, 2, 1.0, 4);
}

TEST(PlannerLock, StagesWaitForTheDoublePrecisionPlanner) {
  const PlanningCase cases[] = {{"phase retrieval", PhaseOfAnOpenBeam},
                                {"wavelet stripes", StripesOfARamp}};
  for (const PlanningCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_lock<std::recursive_mutex> held(FftwPlannerLock(FftwPrecision::kDouble));
    std::future<Status> done = std::async(std::launch::async, c.run);
    // Without the planner the stage cannot finish, however long it is given.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    held.unlock();
    const Status status = done.get();
    EXPECT_TRUE(status.ok()) << status.Text();
  }
}

}  // namespace
