// The Fourier-domain back-projection as an engine step on the host platform:
// the run is queued on the engine's stream like a kernel, so that it overlaps
// the caller's work as BP does.
#include <launch.h>

#include <new>

#include "engine.h"
#include "fourier_bp.h"
#include "fourier_step.h"

struct FourierStep {
  FourierBP plan;
  Status result;  // written by the stream's worker, read after the stream drains
};

bool FourierStepBuilt() { return true; }

Status MakeFourierStep(int N, int M, const std::vector<double>& radians, FourierStep** step) {
  *step = nullptr;
  FourierStep* made = new (std::nothrow) FourierStep;
  if (made == nullptr)
    return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  FourierBPOptions options;
  options.angles = radians;
  Status status = made->plan.Init(N, M, options);
  if (!status.ok()) {
    delete made;
    return status;
  }
  *step = made;
  return status;
}

void LaunchFourierStep(FourierStep* step, cudaStream_t stream, const float2* PQ, float rr,
                       float sn, float cs, float dth, float axis, float* F,
                       const std::atomic<bool>* cancel) {
  step->result = Status();
  const FourierBPSlice slice{rr, sn, cs, dth, axis};
  hostEnqueue(stream, [step, PQ, slice, F, cancel] {
    step->result = step->plan.Run(PQ, slice, F, cancel);
  });
}

Status FourierStepResult(const FourierStep* step) { return step->result; }

void FreeFourierStep(FourierStep* step) { delete step; }
