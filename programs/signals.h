// What the programs do when they are stopped. Every signal a user can send
// that would end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM) removes the temporary being
// written, and the program ends with status 128 + the signal's number: no
// temporary stays and an earlier file of the name stays as it was.
//
// A reader of standard output that goes away (`volrec ... | head -1`) is
// not a stop: the SIGPIPE that the program's own write raises is let pass,
// the write fails, and the run goes on to write its files whole; the lines
// it prints after that are lost, and it ends with the status it would have
// had. (A SIGPIPE sent by another process is a stop like the others.)
//
// SIGXFSZ is ignored, so that a write beyond the file size limit fails as a
// write error (and is reported as one) instead of ending the program with
// the temporary in place.
#pragma once

#include <initializer_list>

// Installs the handlers above (a stop signal that was ignored when the
// program started, as under nohup, stays ignored) and removes, from folder,
// temporaries of final names matching each pattern that earlier runs left
// when killed outright (RemoveStaleTemporaries). Called first in main.
void GuardOutputs(const char* folder, std::initializer_list<const char*> patterns);

// While one lives, a stop signal is held back: it ends the program (as
// above) when the last one goes, not between the renames of files that
// must appear together. For the program's main thread.
class StopsHeldBack {
 public:
  StopsHeldBack();
  ~StopsHeldBack();
  StopsHeldBack(const StopsHeldBack&) = delete;
  StopsHeldBack& operator=(const StopsHeldBack&) = delete;
};
