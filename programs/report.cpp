/*
 * Writes each message of a status, in order, to standard output or standard error.
 */
#include "report.h"

#include <cstdio>

void Report(const Status& status) {
  for (const Message& m : status.messages) {
    if (m.channel == Channel::kOut) {
      std::fputs(m.text.c_str(), stdout);
    } else {
      std::fflush(stdout);
      std::fputs(m.text.c_str(), stderr);
    }
  }
}
