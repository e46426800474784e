// The default stream: an in-order queue of work served by one worker thread,
// and the runtime's last error.
//
// A piece of work that throws does not end the process: the worker records
// the failure (out of memory for std::bad_alloc, a launch failure for
// anything else), goes on with the queue, and the next device-wide wait
// returns the first failure since the wait before it.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "launch.h"
#include "stream.h"

namespace {

struct Stream {
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable idle;
  std::deque<std::function<void()>> work;
  bool busy = false;
  bool started = false;
  cudaError_t last_error = cudaSuccess;
  cudaError_t failure = cudaSuccess;  // first failure of queued work since the last wait
};

// Never destroyed: the worker may still be waiting on it while the process
// exits.
Stream& stream() {
  static Stream* s = new Stream;
  return *s;
}

void serve(Stream* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->queued.wait(lock, [s] { return !s->work.empty(); });
    std::function<void()> item = std::move(s->work.front());
    s->work.pop_front();
    s->busy = true;
    lock.unlock();
    cudaError_t failure = cudaSuccess;
    try {
      item();
    } catch (const std::bad_alloc&) {
      failure = cudaErrorMemoryAllocation;
    } catch (...) {
      failure = cudaErrorLaunchFailure;
    }
    item = nullptr;  // whatever the work holds goes before the stream counts as idle
    lock.lock();
    if (s->failure == cudaSuccess) s->failure = failure;
    s->busy = false;
    if (s->work.empty()) s->idle.notify_all();
  }
}

}  // namespace

void hostEnqueue(std::function<void()> work) {
  Stream& s = stream();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.started) {
    std::thread(serve, &s).detach();
    s.started = true;
  }
  s.work.push_back(std::move(work));
  s.queued.notify_one();
}

void hostDrain() {
  Stream& s = stream();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.idle.wait(lock, [&s] { return s.work.empty() && !s.busy; });
}

cudaError_t hostSynchronize() {
  Stream& s = stream();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.idle.wait(lock, [&s] { return s.work.empty() && !s.busy; });
  const cudaError_t failure = s.failure;
  s.failure = cudaSuccess;
  if (failure != cudaSuccess) s.last_error = failure;
  return failure;
}

void hostSetLastError(cudaError_t error) {
  Stream& s = stream();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_error = error;
}

cudaError_t hostTakeLastError(bool clear) {
  Stream& s = stream();
  std::lock_guard<std::mutex> lock(s.mutex);
  cudaError_t error = s.last_error;
  if (clear) s.last_error = cudaSuccess;
  return error;
}

cudaError_t hostLaunch(dim3 grid, dim3 block, std::function<void()> work) {
  const bool refused = grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 ||
                       block.y == 0 || block.z == 0 || block.x > 1024 ||
                       block.y > 1024 || block.z > 64 ||
                       static_cast<unsigned long long>(block.x) * block.y * block.z > 1024 ||
                       grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535;
  if (refused) {
    hostSetLastError(cudaErrorInvalidConfiguration);
    return cudaErrorInvalidConfiguration;
  }
  hostEnqueue(std::move(work));
  return cudaSuccess;
}
