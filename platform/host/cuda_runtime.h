// CPU stand-in for the parts of the CUDA runtime that the engine uses.
//
// "Device" memory is 64-byte-aligned host memory. A stream (the default one,
// 0, or one that cudaStreamCreate makes) is an in-order queue served by a
// worker thread of its own: a kernel launch, an FFT execution or an
// asynchronous copy returns at once and runs while the caller goes on, and
// streams run at the same time as each other. cudaMemcpy is synchronous and
// waits for the work of every stream first, as cudaFree does. Queued work
// that fails (throws) is reported by the next wait for its stream
// (cudaStreamSynchronize, or cudaDeviceSynchronize, which waits for every
// stream): cudaErrorMemoryAllocation for a failed host allocation,
// cudaErrorLaunchFailure otherwise. The last error is kept per host thread.
// There is one device, ordinal 0.
//
// Nothing of the platform waits at the end of the process: the workers are
// left to the operating system, so exit() returns whatever is queued.
#pragma once

#include <cstddef>

#define __host__
#define __device__
#define __global__
#define __forceinline__ inline

struct float2 {
  float x;
  float y;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

enum cudaError_t {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorLaunchFailure = 719,
};

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

// A stream: null for the default stream.
struct HostStream;
typedef HostStream* cudaStream_t;

struct cudaDeviceProp {
  char name[256];
  size_t totalGlobalMem;
  int major;
  int minor;
  int multiProcessorCount;
  int maxThreadsPerBlock;
  int maxGridSize[3];
};

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaMalloc(void** ptr, size_t size);
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMallocHost(void** ptr, size_t size);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
// Queues the copy on the stream; the caller keeps both buffers until it has run.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
// A new stream with a worker of its own (started with the first work). A
// worker's kernels use as many OpenMP threads as the creating thread would.
cudaError_t cudaStreamCreate(cudaStream_t* stream);
// Returns at once; the stream's queued work still runs, then it goes.
cudaError_t cudaStreamDestroy(cudaStream_t stream);
// Waits for the stream's queued work; returns its first failure since the
// last wait for it (and makes it the calling thread's last error).
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);

template <class T>
cudaError_t cudaMalloc(T** ptr, size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
template <class T>
cudaError_t cudaMallocHost(T** ptr, size_t size) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
