// Builds without the Fourier-domain back-projection: the engine refuses the
// method, so none of the step's operations is ever reached with a plan.
#include "fourier_step.h"

struct FourierStep {};

bool FourierStepBuilt() { return false; }

Status MakeFourierStep(int, int, const std::vector<double>&, bool, FourierStep** step) {
  *step = nullptr;
  return FailErr(Failure::kBadArgument, 1, "the Fourier back-projection is not built in.\n");
}

void LaunchFourierStep(FourierStep*, cudaStream_t, const float2*, float, float, float, float,
                       float, float*, const std::atomic<bool>*) {}

void LaunchFourierPairStep(FourierStep*, cudaStream_t, const float2*, const float2*, float, float,
                           float, float, float, float, float, float*, float*,
                           const std::atomic<bool>*) {}

Status FourierStepResult(const FourierStep*) {
  return FailErr(Failure::kBadArgument, 1, "the Fourier back-projection is not built in.\n");
}

void FreeFourierStep(FourierStep* step) { delete step; }
