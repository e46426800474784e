/*
 * Reads CBP_ALGORITHM into settings, keeping the defaults when it is unset or empty, and prefixes
 * a parse failure's text with the variable's name.
 */
#include "slice_algorithm.h"

#include <cstdlib>


Status AlgorithmFromEnvironment(AlgorithmSettings* settings) {
  *settings = AlgorithmSettings();
  const char* value = std::getenv("CBP_ALGORITHM");
  if (value == nullptr || value[0] == '\0') return Status();
  const Status status = ParseAlgorithm(value, settings);
  if (status.ok()) return status;
  return FailErr(Failure::kBadArgument, 1, "CBP_ALGORITHM: %s", status.Text().c_str());
}
