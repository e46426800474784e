// The reconstruction algorithms a slice may be made with, and their
// settings as users write them: "NAME[:iterations=N,weight=W,nonnegative=1,
// tolerance=T]" (fbp, sirt, cgls, tv).
#pragma once

#include <string>
#include <vector>

#include "status.h"

enum class Algorithm { kFbp, kSirt, kCgls, kTv };

// Result code of a setting that cannot be used (kind kBadArgument).
const int kAlgorithmBadSetting = 2;

struct AlgorithmSettings {
  Algorithm algorithm = Algorithm::kFbp;
  int iterations = 0;        // 0: the algorithm's default
  double weight = -1.0;      // total variation's weight relative to the data; < 0: default
  bool nonnegative = false;  // SIRT and total variation: no value below 0
  double tolerance = 0.0;    // stop once an iteration changes the image by less (relative); 0: never
};

// The defaults where a setting is left open.
int DefaultIterations(Algorithm algorithm);  // sirt 100, cgls 30, tv 200 (fbp 0)
const double kDefaultTvWeight = 0.1;

const char* AlgorithmName(Algorithm algorithm);
std::vector<std::string> AlgorithmNames();  // fbp first
// Parses a name alone or with its settings; an unknown name or setting, a
// value out of range or a setting the algorithm does not take fails with a
// message that says which.
Status ParseAlgorithm(const std::string& text, AlgorithmSettings* settings);
// The settings as they are used, defaults filled in ("cgls:iterations=30"),
// for recording with a slice's other settings; "fbp" for filtered
// back-projection.
std::string AlgorithmText(const AlgorithmSettings& settings);
// The same settings with the defaults filled in.
AlgorithmSettings Resolved(const AlgorithmSettings& settings);
