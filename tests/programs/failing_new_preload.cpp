// Preloaded into a program (LD_PRELOAD), makes its operator new throw
// std::bad_alloc from the n-th call made after main has started on, n from
// FAILING_NEW_AFTER (unset: never): memory running out at any point of a
// program's own run, for the tests of what the programs do then.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> started{false};  // main has been called
std::atomic<long> calls{0};        // allocations since

using Main = int (*)(int, char**, char**);
Main program_main = nullptr;

int CountingMain(int argc, char** argv, char** env) {
  started.store(true);
  return program_main(argc, argv, env);
}

long Limit() {
  static const long limit = [] {
    const char* text = std::getenv("FAILING_NEW_AFTER");
    return text != nullptr ? std::atol(text) : -1;
  }();
  return limit;
}

void* Allocate(std::size_t size) {
  const long limit = Limit();
  if (limit >= 0 && started.load() && calls.fetch_add(1) >= limit) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// The C library's start of a program, which calls main: main is called
// through CountingMain.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  program_main = main;
  return start(CountingMain, argc, argv, init, fini, rtld_fini, stack_end);
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
