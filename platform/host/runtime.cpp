// Devices, memory, copies and error texts of the host platform.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cuda_runtime.h"
#include "launch.h"
#include "stream.h"

namespace {

const size_t kAlignment = 64;

// std::aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
// 100 becomes 128, and 0 becomes 64 so that a zero-byte request still gets a block.
void* alignedAlloc(size_t size) {
  size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded == 0) rounded = kAlignment;
  // A size within 63 of SIZE_MAX wraps on rounding to a smaller value (possibly 0, then 64), so it
  // is refused as a failed allocation.
  if (rounded < size) return nullptr;  // overflow
  return std::aligned_alloc(kAlignment, rounded);
}

cudaError_t checkDevice(int device) {
  // Only ordinal 0 exists.
  return device == 0 ? cudaSuccess : cudaErrorInvalidDevice;
}

}  // namespace

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return cudaErrorInvalidValue;
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) return cudaErrorInvalidValue;
  // Any non-zero error converts to true and is returned unchanged.
  if (cudaError_t e = checkDevice(device)) return e;
  std::memset(prop, 0, sizeof *prop);
  std::strcpy(prop->name, "host processor");
  prop->major = 1;
  prop->minor = 0;
  // hardware_concurrency may return 0 when the count is unknown.
  prop->multiProcessorCount = static_cast<int>(std::thread::hardware_concurrency());
  prop->maxThreadsPerBlock = 1024;
  prop->maxGridSize[0] = 2147483647;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) { return checkDevice(device); }

cudaError_t cudaDeviceSynchronize() {
  hostCountSync();
  return hostSynchronizeAll();
}

cudaError_t cudaMalloc(void** ptr, size_t size) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = alignedAlloc(size);
  // Both overflow and a failed allocation reach here as null.
  return *ptr ? cudaSuccess : cudaErrorMemoryAllocation;
}

// This waits for every stream, not only those that use ptr, because no record is kept of which
// stream touched which buffer.
cudaError_t cudaFree(void* ptr) {
  hostDrainAll();  // queued work may still use the buffer
  std::free(ptr);
  return cudaSuccess;
}

// Pinned host memory is the same aligned host memory as device memory here.
cudaError_t cudaMallocHost(void** ptr, size_t size) { return cudaMalloc(ptr, size); }

cudaError_t cudaFreeHost(void* ptr) { return cudaFree(ptr); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
    return cudaErrorInvalidMemcpyDirection;
  if (count != 0 && (dst == nullptr || src == nullptr)) return cudaErrorInvalidValue;
  // The count is taken before the zero check, so a zero-byte copy is counted but drains no stream.
  hostCountCopy();
  if (count == 0) return cudaSuccess;
  // Queued kernels may still be writing src or reading dst, so every stream finishes first.
  // memmove also allows the two ranges to overlap.
  hostDrainAll();
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
    return cudaErrorInvalidMemcpyDirection;
  if (count != 0 && (dst == nullptr || src == nullptr)) return cudaErrorInvalidValue;
  hostCountCopy();
  if (count == 0) return cudaSuccess;
  // Only the pointers are captured, so no data is copied until the worker runs this.
  hostEnqueue(stream, [dst, src, count] { std::memmove(dst, src, count); });
  return cudaSuccess;
}

cudaError_t cudaGetLastError() { return hostTakeLastError(true); }

cudaError_t cudaPeekAtLastError() { return hostTakeLastError(false); }

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorNoDevice: return "no device found";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
  }
  // Values outside the enumerators fall through the switch to here.
  return "unrecognized error code";
}
