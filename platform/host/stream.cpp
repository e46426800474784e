// The streams: in-order queues of work, each served by a worker thread of its
// own, and the calling thread's last error.
//
// A piece of work that throws does not end the process: the worker records
// the failure (out of memory for std::bad_alloc, a launch failure for
// anything else), goes on with the queue, and the next wait for the stream
// returns the first failure since the wait before it. A worker that cannot be
// started, or whose OpenMP team cannot, counts as a failed allocation of the
// work it was to run.
//
// Every stream is listed so that device-wide waits can reach it. A stream and
// the list are shared: the list, the worker and a device-wide wait each hold
// it, so it lives until the last of them lets go. Nothing here is destroyed
// at the end of the process and no exit handler waits for a worker: a worker
// still running when the process ends is left to the operating system.
#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "launch.h"
#include "stream.h"
#include "thread_budget.h"

struct HostStream {
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable idle;
  std::deque<std::function<void()>> work;
  bool busy = false;
  bool started = false;    // its worker runs
  bool destroyed = false;  // cudaStreamDestroy was called: the worker ends once the queue is empty
  int threads = 0;         // OpenMP threads of its work; 0 leaves the worker's default
  unsigned long long order = 0;  // its place in the list: listed streams in ascending order
  cudaError_t failure = cudaSuccess;  // first failure of queued work since the last wait
};

namespace {

using SharedStream = std::shared_ptr<HostStream>;

struct StreamList {
  std::mutex mutex;
  std::vector<SharedStream> streams;  // in the order listed
  unsigned long long listed = 0;      // streams listed so far
};

// Never destroyed: workers may still use it while the process exits.
StreamList& streamList() {
  static StreamList* list = new StreamList;
  return *list;
}

HostStream* defaultStream() {
  static HostStream* s = [] {
    auto made = std::make_shared<HostStream>();
    StreamList& list = streamList();
    std::lock_guard<std::mutex> lock(list.mutex);
    made->order = ++list.listed;
    list.streams.push_back(made);
    return made.get();
  }();
  return s;
}

HostStream* resolve(cudaStream_t stream) { return stream != nullptr ? stream : defaultStream(); }

// The listed stream that holds s, or null once it has left the list.
SharedStream shared(HostStream* s) {
  StreamList& list = streamList();
  std::lock_guard<std::mutex> lock(list.mutex);
  for (const SharedStream& listed : list.streams)
    if (listed.get() == s) return listed;
  return nullptr;
}

void unlist(HostStream* s) {
  StreamList& list = streamList();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.streams.erase(std::remove_if(list.streams.begin(), list.streams.end(),
                                    [s](const SharedStream& listed) { return listed.get() == s; }),
                     list.streams.end());
}

// The first listed stream after order (0: the first of all), held, or null:
// device-wide waits go through the list one stream at a time, without the
// list's lock while they wait and without allocating (a wait in a destructor
// must not fail), whatever streams are listed or unlisted meanwhile.
SharedStream nextListed(unsigned long long order) {
  StreamList& list = streamList();
  std::lock_guard<std::mutex> lock(list.mutex);
  for (const SharedStream& listed : list.streams)
    if (listed->order > order) return listed;
  return nullptr;
}

thread_local cudaError_t lastError = cudaSuccess;

// Whether count more threads can run at once now: each is started and waits
// until every one has started (or one could not), then all end. A worker runs
// its work only when its OpenMP team can start: OpenMP ends the process when
// a team member cannot, and a pool that waits for a member that never
// started waits for ever. Threads that have ended leave their stacks for the
// next threads to start (the C library keeps them).
bool ThreadsCanStart(int count) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::thread> started;
  bool all = true;
  try {
    started.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int k = 0; k < count; ++k)
      started.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
      });
  } catch (const std::system_error&) {
    all = false;
  } catch (const std::bad_alloc&) {
    all = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  for (std::thread& thread : started) thread.join();
  return all;
}

void serve(SharedStream held) {
  HostStream* s = held.get();
  if (s->threads > 0) omp_set_num_threads(s->threads);
  // The rest of the worker's OpenMP team: without it no work is run.
  const bool team = ThreadsCanStart(s->threads - 1);
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->queued.wait(lock, [s] { return !s->work.empty() || s->destroyed; });
    if (s->work.empty()) break;  // destroyed, and nothing left to run
    std::function<void()> item = std::move(s->work.front());
    s->work.pop_front();
    s->busy = true;
    lock.unlock();
    cudaError_t failure = team ? cudaSuccess : cudaErrorMemoryAllocation;
    try {
      if (team) item();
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
  lock.unlock();
  unlist(s);
}

void drain(HostStream* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  s->idle.wait(lock, [s] { return s->work.empty() && !s->busy; });
}

cudaError_t synchronize(HostStream* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  s->idle.wait(lock, [s] { return s->work.empty() && !s->busy; });
  const cudaError_t failure = s->failure;
  s->failure = cudaSuccess;
  return failure;
}

}  // namespace

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  if (stream == nullptr) return cudaErrorInvalidValue;
  try {
    auto made = std::make_shared<HostStream>();
    made->threads = OpenMpThreadBudget();
    StreamList& list = streamList();
    std::lock_guard<std::mutex> lock(list.mutex);
    made->order = ++list.listed;
    list.streams.push_back(made);
    *stream = made.get();
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  if (stream == nullptr) return cudaErrorInvalidValue;
  bool started;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    stream->destroyed = true;
    started = stream->started;
    if (started) stream->queued.notify_one();  // the worker unlists it once idle
  }
  if (!started) unlist(stream);
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  hostCountSync();
  return hostSynchronize(stream);
}

void hostEnqueue(cudaStream_t stream, std::function<void()> work) {
  HostStream* s = resolve(stream);
  std::lock_guard<std::mutex> lock(s->mutex);
  try {
    if (!s->started) {
      SharedStream held = shared(s);
      if (held == nullptr) throw std::bad_alloc();  // destroyed: no worker can serve it
      std::thread(serve, std::move(held)).detach();
      s->started = true;
    }
    s->work.push_back(std::move(work));
  } catch (const std::bad_alloc&) {
    if (s->failure == cudaSuccess) s->failure = cudaErrorMemoryAllocation;
    return;
  } catch (const std::system_error&) {  // no thread for the worker
    if (s->failure == cudaSuccess) s->failure = cudaErrorMemoryAllocation;
    return;
  }
  s->queued.notify_one();
}

void hostDrain(cudaStream_t stream) { drain(resolve(stream)); }

void hostDrainAll() {
  for (SharedStream s = nextListed(0); s != nullptr; s = nextListed(s->order)) drain(s.get());
}

cudaError_t hostSynchronize(cudaStream_t stream) {
  const cudaError_t failure = synchronize(resolve(stream));
  if (failure != cudaSuccess) lastError = failure;
  return failure;
}

cudaError_t hostSynchronizeAll() {
  cudaError_t first = cudaSuccess;
  for (SharedStream s = nextListed(0); s != nullptr; s = nextListed(s->order)) {
    const cudaError_t failure = synchronize(s.get());
    if (first == cudaSuccess) first = failure;
  }
  if (first != cudaSuccess) lastError = first;
  return first;
}

void hostSetLastError(cudaError_t error) { lastError = error; }

cudaError_t hostTakeLastError(bool clear) {
  const cudaError_t error = lastError;
  if (clear) lastError = cudaSuccess;
  return error;
}

cudaError_t hostLaunch(dim3 grid, dim3 block, cudaStream_t stream, std::function<void()> work) {
  const bool refused = grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 ||
                       block.y == 0 || block.z == 0 || block.x > 1024 ||
                       block.y > 1024 || block.z > 64 ||
                       static_cast<unsigned long long>(block.x) * block.y * block.z > 1024 ||
                       grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535;
  if (refused) {
    hostSetLastError(cudaErrorInvalidConfiguration);
    return cudaErrorInvalidConfiguration;
  }
  hostEnqueue(stream, std::move(work));
  return cudaSuccess;
}
