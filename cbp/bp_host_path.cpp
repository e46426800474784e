// Which inner loop of the host back-projection this processor can run. The
// library is built for the baseline instruction set; the wider loops live in
// their own files, built for their instructions, and are only called after
// these checks.
#include "bp_host.h"

bool BPPathAvailable(BPPath path) {
  switch (path) {
    case BPPath::kAuto:
    case BPPath::kScalar:
      return true;
    case BPPath::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case BPPath::kAvx512:
      return BPPathAvailable(BPPath::kAvx2) && __builtin_cpu_supports("avx512f");
  }
  return false;
}

BPPath BPBestPath() {
  if (BPPathAvailable(BPPath::kAvx512)) return BPPath::kAvx512;
  if (BPPathAvailable(BPPath::kAvx2)) return BPPath::kAvx2;
  return BPPath::kScalar;
}
