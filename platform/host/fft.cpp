// Batched, in-place, unscaled single-precision real transforms through FFTW,
// planned once per cufftPlan1d and executed on the default stream.
#include <fftw3.h>
#include <omp.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "cufft.h"
#include "fft_planning.h"
#include "launch.h"
#include "stream.h"

namespace {

struct Plan {
  fftwf_plan plan;
  cufftType type;
};

std::vector<Plan*> plans;  // handle - 1 indexes this table; null once destroyed

void initThreads() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_init_threads(); });
}

Plan* lookup(cufftHandle handle) {
  if (handle < 1 || static_cast<size_t>(handle) > plans.size()) return nullptr;
  return plans[handle - 1];
}

}  // namespace

// With estimated plans the engine's transforms take 1 to 3 % of a slice run of
// width 1024 or 2048; measured plans save at most a millisecond there but add
// seconds to set-up, patient ones minutes.
unsigned HostFftwPlanning() {
  const char* effort = std::getenv("CBP_FFTW_PLANNING");
  if (effort != nullptr) {
    if (std::string_view(effort) == "measure") return FFTW_MEASURE;
    if (std::string_view(effort) == "patient") return FFTW_PATIENT;
  }
  return FFTW_ESTIMATE;
}

cufftResult cufftPlan1d(cufftHandle* handle, int nx, cufftType type, int batch) {
  if (handle == nullptr) return CUFFT_INVALID_VALUE;
  if (type != CUFFT_R2C && type != CUFFT_C2R) return CUFFT_INVALID_TYPE;
  if (nx < 1 || batch < 1) return CUFFT_INVALID_SIZE;
  initThreads();
  hostDrain();  // planning must not overlap an execution
  fftwf_plan_with_nthreads(omp_get_max_threads());

  const int bins = nx / 2 + 1;
  const size_t floats = static_cast<size_t>(2) * bins * batch;
  float* scratch = fftwf_alloc_real(floats);
  if (scratch == nullptr) return CUFFT_ALLOC_FAILED;
  auto* complex = reinterpret_cast<fftwf_complex*>(scratch);
  const unsigned flags = HostFftwPlanning();
  fftwf_plan p = type == CUFFT_R2C
      ? fftwf_plan_many_dft_r2c(1, &nx, batch, scratch, nullptr, 1, 2 * bins, complex,
                                nullptr, 1, bins, flags)
      : fftwf_plan_many_dft_c2r(1, &nx, batch, complex, nullptr, 1, bins, scratch,
                                nullptr, 1, 2 * bins, flags);
  fftwf_free(scratch);
  if (p == nullptr) return CUFFT_SETUP_FAILED;
  plans.push_back(new Plan{p, type});
  *handle = static_cast<cufftHandle>(plans.size());
  return CUFFT_SUCCESS;
}

cufftResult cufftExecR2C(cufftHandle handle, cufftReal* idata, cufftComplex* odata) {
  Plan* plan = lookup(handle);
  if (plan == nullptr || plan->type != CUFFT_R2C) return CUFFT_INVALID_PLAN;
  if (idata == nullptr || reinterpret_cast<void*>(idata) != reinterpret_cast<void*>(odata))
    return CUFFT_INVALID_VALUE;  // this platform transforms in place only
  fftwf_plan p = plan->plan;
  hostEnqueue([p, idata] {
    fftwf_execute_dft_r2c(p, idata, reinterpret_cast<fftwf_complex*>(idata));
  });
  return CUFFT_SUCCESS;
}

cufftResult cufftExecC2R(cufftHandle handle, cufftComplex* idata, cufftReal* odata) {
  Plan* plan = lookup(handle);
  if (plan == nullptr || plan->type != CUFFT_C2R) return CUFFT_INVALID_PLAN;
  if (idata == nullptr || reinterpret_cast<void*>(idata) != reinterpret_cast<void*>(odata))
    return CUFFT_INVALID_VALUE;
  fftwf_plan p = plan->plan;
  hostEnqueue([p, idata] {
    fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex*>(idata),
                          reinterpret_cast<float*>(idata));
  });
  return CUFFT_SUCCESS;
}

cufftResult cufftDestroy(cufftHandle handle) {
  Plan* plan = lookup(handle);
  if (plan == nullptr) return CUFFT_INVALID_PLAN;
  hostDrain();  // an execution of this plan may still be queued
  fftwf_destroy_plan(plan->plan);
  delete plan;
  plans[handle - 1] = nullptr;
  return CUFFT_SUCCESS;
}
