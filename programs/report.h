// How the programs print what a library call reported.
#pragma once

#include "status.h"

// Prints every message of status on its channel, in order, flushing standard
// output before standard error so that the two keep their order on a terminal.
void Report(const Status& status);
