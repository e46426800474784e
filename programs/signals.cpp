#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "pending_temporaries.h"

namespace {

const int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                            SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};

// The program's stops held back (StopsHeldBack), and the signal that came
// meanwhile (0: none).
std::atomic<int> g_holds{0};
volatile sig_atomic_t g_held_signal = 0;

static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void Stop(int signal) {
  RemovePendingTemporaries();
  _exit(128 + signal);
}

// Async-signal-safe: getpid, atomics, unlink and _exit only.
void OnStop(int signal, siginfo_t* info, void*) {
  // The kernel's SIGPIPE for this process's own write to a pipe or socket
  // whose reader has gone names this process as its sender: the write fails
  // (EPIPE) and the run goes on.
  if (signal == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == getpid())
    return;
  if (g_holds.load() > 0) {
    if (g_held_signal == 0) g_held_signal = signal;
    return;
  }
  Stop(signal);
}

}  // namespace

void GuardOutputs(const char* folder, std::initializer_list<const char*> patterns) {
  struct sigaction action {};
  action.sa_sigaction = OnStop;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  for (int stop : kStopSignals) {
    struct sigaction before {};
    if (sigaction(stop, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(stop, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
  for (const char* pattern : patterns) RemoveStaleTemporaries(folder, pattern);
}

StopsHeldBack::StopsHeldBack() { g_holds.fetch_add(1); }

StopsHeldBack::~StopsHeldBack() {
  if (g_holds.fetch_sub(1) == 1 && g_held_signal != 0) Stop(g_held_signal);
}
