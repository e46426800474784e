// Builds without FINUFFT: the projector refuses the Fourier method before it
// makes this pair, so none of these is reached.
#include "projector_fourier.h"

#include "engine.h"

namespace {
Status NotBuilt() {
  return FailErr(Failure::kBadArgument, kEngineBadArgument,
                 "the Fourier projector is not built in.\n");
}
}  // namespace

FourierProjector::~FourierProjector() = default;

Status FourierProjector::Init(int, int, const float2*, double, float,
                              const FourierProjectorOptions&) {
  return NotBuilt();
}

Status FourierProjector::Forward(const float*, float*) const { return NotBuilt(); }

Status FourierProjector::Back(const float*, float*) const { return NotBuilt(); }
