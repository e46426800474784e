/*
 * Turns algorithm text such as "tv:iterations=50,weight=0.2" into AlgorithmSettings and back.
 * ParseAlgorithm matches the name against AlgorithmName for each algorithm, then checks each
 * comma-separated name=number item. Resolved fills open settings with defaults, and AlgorithmText
 * prints the resolved settings in the form ParseAlgorithm reads.
 */
#include "algorithm.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

Status Bad(const std::string& text) {
  return FailErr(Failure::kBadArgument, kAlgorithmBadSetting, "%s\n", text.c_str());
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the value finite, so "5x", "inf" and "nan" are rejected;
  // errno catches values that overflow a double.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

int DefaultIterations(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kSirt:
      return 100;
    case Algorithm::kCgls:
      return 30;
    case Algorithm::kTv:
      return 200;
    case Algorithm::kFbp:
      break;
  }
  // Only fbp, which iterates nothing, falls through to 0.
  return 0;
}

const char* AlgorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kSirt:
      return "sirt";
    case Algorithm::kCgls:
      return "cgls";
    case Algorithm::kTv:
      return "tv";
    case Algorithm::kFbp:
      break;
  }
  // Any value not matched above, kFbp included, is named fbp.
  return "fbp";
}

std::vector<std::string> AlgorithmNames() { return {"fbp", "sirt", "cgls", "tv"}; }

Status ParseAlgorithm(const std::string& text, AlgorithmSettings* settings) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  // Settings are built in a local copy and stored only on success, so a failure leaves *settings
  // untouched.
  AlgorithmSettings parsed;
  bool known = false;
  for (Algorithm a : {Algorithm::kFbp, Algorithm::kSirt, Algorithm::kCgls, Algorithm::kTv}) {
    if (name == AlgorithmName(a)) {
      parsed.algorithm = a;
      known = true;
    }
  }
  if (!known) return Bad("unknown algorithm '" + name + "' (known: fbp, sirt, cgls, tv).");
  // A name with no colon keeps every setting at its open default.
  if (colon != std::string::npos) {
    const std::string rest = text.substr(colon + 1);
    if (parsed.algorithm == Algorithm::kFbp)
      return Bad("the algorithm fbp takes no settings ('" + rest + "').");
    size_t start = 0;
    // An empty item, as in "sirt:" or after a trailing comma, has no '=' and fails below. A key
    // given twice keeps its last value.
    while (start <= rest.size()) {
      const size_t comma = rest.find(',', start);
      const std::string item =
          rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t eq = item.find('=');
      const std::string key = item.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      double number = 0.0;
      if (eq == std::string::npos || !ParseNumber(value, &number))
        return Bad("bad algorithm setting '" + item + "' (name=number).");
      if (key == "iterations") {
        // Whole numbers in any form strtod reads pass, e.g. "1e3" gives 1000, while 2.5 or 0 fail.
        if (number != std::floor(number) || number < 1 || number > 100000)
          return Bad("bad iterations '" + value + "' (a whole number from 1 to 100000).");
        parsed.iterations = static_cast<int>(number);
      } else if (key == "weight") {
        if (parsed.algorithm != Algorithm::kTv)
          return Bad(std::string("the algorithm ") + AlgorithmName(parsed.algorithm) +
                     " takes no weight (only tv).");
        if (number < 0) return Bad("bad weight '" + value + "' (0 or more).");
        parsed.weight = number;
      } else if (key == "nonnegative") {
        if (parsed.algorithm == Algorithm::kCgls)
          return Bad("the algorithm cgls takes no nonnegative (sirt and tv do).");
        if (number != 0 && number != 1) return Bad("bad nonnegative '" + value + "' (0 or 1).");
        parsed.nonnegative = number == 1;
      } else if (key == "tolerance") {
        if (number < 0 || number >= 1)
          return Bad("bad tolerance '" + value + "' (from 0 up to 1).");
        parsed.tolerance = number;
      } else {
        return Bad("unknown algorithm setting '" + key +
                   "' (known: iterations, weight, nonnegative, tolerance).");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  *settings = parsed;
  return Status();
}

AlgorithmSettings Resolved(const AlgorithmSettings& settings) {
  AlgorithmSettings r = settings;
  // Filtered back-projection takes no settings, so anything set alongside it is dropped.
  if (r.algorithm == Algorithm::kFbp) return AlgorithmSettings();
  if (r.iterations <= 0) r.iterations = DefaultIterations(r.algorithm);
  if (r.algorithm == Algorithm::kTv && r.weight < 0) r.weight = kDefaultTvWeight;
  // The weight sentinel -1 is restored for every algorithm but tv, so AlgorithmText never prints a
  // weight for them.
  if (r.algorithm != Algorithm::kTv) r.weight = -1.0;
  return r;
}

std::string AlgorithmText(const AlgorithmSettings& settings) {
  const AlgorithmSettings r = Resolved(settings);
  std::string text = AlgorithmName(r.algorithm);
  if (r.algorithm == Algorithm::kFbp) return text;
  text += ":iterations=" + std::to_string(r.iterations);
  char number[64];
  if (r.algorithm == Algorithm::kTv) {
    // %g prints the default weight as 0.1, so plain "tv" becomes "tv:iterations=200,weight=0.1".
    std::snprintf(number, sizeof number, "%g", r.weight);
    text += std::string(",weight=") + number;
  }
  if (r.nonnegative) text += ",nonnegative=1";
  if (r.tolerance > 0) {
    std::snprintf(number, sizeof number, "%g", r.tolerance);
    text += std::string(",tolerance=") + number;
  }
  return text;
}
