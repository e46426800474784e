/*
 * Looks for the exact help flags anywhere after the program name and prints help text; a failed
 * flush gives status 1.
 */
#include "help.h"

#include <cstdio>
#include <cstring>

bool HelpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

int PrintHelp(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
