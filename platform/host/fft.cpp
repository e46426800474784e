// Batched, in-place, unscaled single-precision real transforms through FFTW,
// planned once per cufftPlan1d (under the planner's lock) and executed on the
// plan's stream.
#include <fftw3.h>
#include <omp.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "cufft.h"
#include "fftw_planner.h"
#include "fft_planning.h"
#include "launch.h"
#include "stream.h"
#include "thread_budget.h"

namespace {

struct Plan {
  fftwf_plan plan;
  cufftType type;
  cudaStream_t stream;
};

// The plans by handle: handle - 1 indexes the table; null once destroyed.
// Never destroyed, like FFTW's own state.
struct PlanTable {
  std::mutex mutex;
  std::vector<Plan*> plans;
};

PlanTable& planTable() {
  static PlanTable* table = new PlanTable;
  return *table;
}

// The plan of a handle, copied, or false for a handle that names none.
bool lookup(cufftHandle handle, Plan* plan) {
  PlanTable& table = planTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || static_cast<size_t>(handle) > table.plans.size()) return false;
  const Plan* found = table.plans[handle - 1];
  if (found == nullptr) return false;
  *plan = *found;
  return true;
}

// FFTW's parallel loops, run by the calling thread's OpenMP team rather than
// FFTW's own thread pool: a pool thread that cannot be started (no memory for
// its stack) leaves FFTW waiting for it for ever, whereas a stream's team is
// known to start before its worker runs any work (stream.cpp).
void ParallelLoop(void* (*work)(char*), char* jobs, size_t size, int count, void*) {
#pragma omp parallel for schedule(static) num_threads(count)
  for (int k = 0; k < count; ++k) work(jobs + size * static_cast<size_t>(k));
}

// FFTW ends the process when an allocation of its own fails (setting its
// planner and threads up, planning). Before it is called, memory for what it
// may need is asked for and given back, so that too little memory is a failed
// allocation while that can still be reported: the planner's set-up takes
// well under a megabyte, a plan a few times its transform's data.
const size_t kPlannerHeadroom = size_t{4} << 20;

bool Headroom(size_t bytes) {
  void* volatile block = std::malloc(bytes);  // volatile: the request is made
  if (block == nullptr) return false;
  std::free(block);
  return true;
}

}  // namespace

std::recursive_mutex& HostFftwPlannerLock() { return FftwPlannerLock(FftwPrecision::kSingle); }

void HostFftwPlannerLockFn(void*) { HostFftwPlannerLock().lock(); }

void HostFftwPlannerUnlockFn(void*) { HostFftwPlannerLock().unlock(); }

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
  Plan* made = new (std::nothrow) Plan{nullptr, type, nullptr};
  if (made == nullptr) return CUFFT_ALLOC_FAILED;
  {
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    const int bins = nx / 2 + 1;
    const size_t floats = static_cast<size_t>(2) * bins * batch;
    if (!Headroom(kPlannerHeadroom + 4 * floats * sizeof(float))) {
      delete made;
      return CUFFT_ALLOC_FAILED;
    }
    static bool threads = false;
    if (!threads) {
      threads = fftwf_init_threads() != 0;
      if (threads) fftwf_threads_set_callback(ParallelLoop, nullptr);
    }
    fftwf_plan_with_nthreads(OpenMpThreadBudget());
    float* scratch = fftwf_alloc_real(floats);
    if (scratch == nullptr) {
      delete made;
      return CUFFT_ALLOC_FAILED;
    }
    auto* complex = reinterpret_cast<fftwf_complex*>(scratch);
    const unsigned flags = HostFftwPlanning();
    made->plan = type == CUFFT_R2C
        ? fftwf_plan_many_dft_r2c(1, &nx, batch, scratch, nullptr, 1, 2 * bins, complex,
                                  nullptr, 1, bins, flags)
        : fftwf_plan_many_dft_c2r(1, &nx, batch, complex, nullptr, 1, bins, scratch,
                                  nullptr, 1, 2 * bins, flags);
    fftwf_free(scratch);
  }
  if (made->plan == nullptr) {
    delete made;
    return CUFFT_SETUP_FAILED;
  }
  PlanTable& table = planTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  try {
    table.plans.push_back(made);
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    fftwf_destroy_plan(made->plan);
    delete made;
    return CUFFT_ALLOC_FAILED;
  }
  *handle = static_cast<cufftHandle>(table.plans.size());
  return CUFFT_SUCCESS;
}

cufftResult cufftSetStream(cufftHandle handle, cudaStream_t stream) {
  PlanTable& table = planTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || static_cast<size_t>(handle) > table.plans.size() ||
      table.plans[handle - 1] == nullptr)
    return CUFFT_INVALID_PLAN;
  table.plans[handle - 1]->stream = stream;
  return CUFFT_SUCCESS;
}

cufftResult cufftExecR2C(cufftHandle handle, cufftReal* idata, cufftComplex* odata) {
  Plan plan;
  if (!lookup(handle, &plan) || plan.type != CUFFT_R2C) return CUFFT_INVALID_PLAN;
  if (idata == nullptr || reinterpret_cast<void*>(idata) != reinterpret_cast<void*>(odata))
    return CUFFT_INVALID_VALUE;  // this platform transforms in place only
  fftwf_plan p = plan.plan;
  hostEnqueue(plan.stream, [p, idata] {
    fftwf_execute_dft_r2c(p, idata, reinterpret_cast<fftwf_complex*>(idata));
  });
  return CUFFT_SUCCESS;
}

cufftResult cufftExecC2R(cufftHandle handle, cufftComplex* idata, cufftReal* odata) {
  Plan plan;
  if (!lookup(handle, &plan) || plan.type != CUFFT_C2R) return CUFFT_INVALID_PLAN;
  if (idata == nullptr || reinterpret_cast<void*>(idata) != reinterpret_cast<void*>(odata))
    return CUFFT_INVALID_VALUE;
  fftwf_plan p = plan.plan;
  hostEnqueue(plan.stream, [p, idata] {
    fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex*>(idata),
                          reinterpret_cast<float*>(idata));
  });
  return CUFFT_SUCCESS;
}

cufftResult cufftDestroy(cufftHandle handle) {
  Plan* plan = nullptr;
  {
    PlanTable& table = planTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (handle < 1 || static_cast<size_t>(handle) > table.plans.size()) return CUFFT_INVALID_PLAN;
    plan = table.plans[handle - 1];
    table.plans[handle - 1] = nullptr;
  }
  if (plan == nullptr) return CUFFT_INVALID_PLAN;
  hostDrain(plan->stream);  // an execution of this plan may still be queued
  {
    std::lock_guard<std::recursive_mutex> planner(HostFftwPlannerLock());
    fftwf_destroy_plan(plan->plan);
  }
  delete plan;
  return CUFFT_SUCCESS;
}
