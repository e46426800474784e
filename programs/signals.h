// What the programs do when they are stopped: on SIGINT, SIGTERM or SIGHUP
// the temporary being written is removed and the program ends with status
// 128 + the signal's number; SIGXFSZ is ignored, so that a write beyond the
// file size limit fails as a write error (and is reported as one) instead of
// ending the program with the temporary in place.
#pragma once

#include <initializer_list>

// Installs the handlers above (a stop signal that was ignored when the
// program started, as under nohup, stays ignored) and removes, from folder,
// temporaries of final names matching each pattern that earlier runs left
// when killed outright (RemoveStaleTemporaries). Called first in main.
void GuardOutputs(const char* folder, std::initializer_list<const char*> patterns);
