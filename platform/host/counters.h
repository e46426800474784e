// Round trips between the host and the "device" of the host platform: how
// many copies and waits (for the device or for a stream) the process has made
// so far.
// A GPU pays a bus transfer or a full pipeline drain for each; benchmarks and
// tests read the counts to see how many a piece of work makes.
#pragma once

struct HostCounters {
  long long copies = 0;  // cudaMemcpy(Async) calls that copied (or had nothing to copy)
  long long syncs = 0;   // cudaDeviceSynchronize and cudaStreamSynchronize calls,
                         // failed ones included
};

// The counts since the process started; safe to call from any thread.
HostCounters hostCounters();

// The counts from `before` to `after`.
inline HostCounters operator-(const HostCounters& after, const HostCounters& before) {
  HostCounters d;
  d.copies = after.copies - before.copies;
  d.syncs = after.syncs - before.syncs;
  return d;
}
