// -h and --help: a program asked for help prints its usage on standard output
// and ends with status 0, before it reads, writes, removes or sweeps anything.
// Only those two exact words ask for help; every other argument is read as
// the program always reads it.
#pragma once

#include <string>

// Whether one of argv[1..] is exactly "-h" or "--help".
bool HelpAsked(int argc, char** argv);

// Prints text on standard output; returns the status for main to end with (0).
int PrintHelp(const std::string& text);
