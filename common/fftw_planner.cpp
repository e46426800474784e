#include "fftw_planner.h"

std::recursive_mutex& FftwPlannerLock(FftwPrecision precision) {
  // Never destroyed: a plan may still be released while the process exits.
  static std::recursive_mutex* single_lock = new std::recursive_mutex;
  static std::recursive_mutex* double_lock = new std::recursive_mutex;
  return precision == FftwPrecision::kSingle ? *single_lock : *double_lock;
}
