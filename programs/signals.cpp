#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include "pending_temporaries.h"

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: unlink and _exit only.
void OnStop(int signal) {
  RemovePendingTemporaries();
  _exit(128 + signal);
}

}  // namespace

void GuardOutputs(const char* folder, std::initializer_list<const char*> patterns) {
  struct sigaction action {};
  action.sa_handler = OnStop;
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
