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

Status MakeFourierStep(int N, int M, const std::vector<double>& radians, bool pairs,
                       FourierStep** step) {
  *step = nullptr;
  FourierStep* made = new (std::nothrow) FourierStep;
  if (made == nullptr)
    return FailErr(Failure::kNoMemory, kEngineNoMemory, "memory allocation error.\n");
  FourierBPOptions options;
  options.angles = radians;
  options.pairs = pairs;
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

void LaunchFourierPairStep(FourierStep* step, cudaStream_t stream, const float2* PQ,
                           const float2* secondPQ, float rr, float secondRr, float sn, float cs,
                           float dth, float axis, float secondAxis, float* F, float* secondF,
                           const std::atomic<bool>* cancel) {
  step->result = Status();
  const FourierBPSlice first{rr, sn, cs, dth, axis}, second{secondRr, sn, cs, dth, secondAxis};
  hostEnqueue(stream, [step, PQ, secondPQ, first, second, F, secondF, cancel] {
    step->result = step->plan.RunPair(PQ, first, F, secondPQ, second, secondF, cancel);
  });
}

Status FourierStepResult(const FourierStep* step) { return step->result; }

void FreeFourierStep(FourierStep* step) { delete step; }
