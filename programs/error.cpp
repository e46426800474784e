/*
 * Writes the message to standard error and ends the process with status 1.
 */
#include "error.h"

#include <cstdio>
#include <cstdlib>

void Error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(1);
}
