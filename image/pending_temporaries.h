// The temporaries this process is writing, kept where a signal handler can
// remove them, and the sweep that removes temporaries left by writers that no
// longer run.
//
// Every OutputFile registers its temporary here while it exists. A program
// that wants no temporary left behind when it is stopped installs its own
// handler for the stop signals and calls RemovePendingTemporaries() from it;
// the library installs nothing. The table is a fixed set of slots, so that
// registering never allocates and the removal is async-signal-safe (atomic
// loads and unlink only). A temporary that finds no free slot (more than
// kPendingSlots written at once) is simply not registered.
//
// A temporary's name carries its writer's process id:
// ".<final name>.<pid>.<six random characters>". One left by a process that
// was killed outright (SIGKILL, a power cut) is removed by the next run's
// RemoveStaleTemporaries, which only ever removes those of processes that no
// longer exist on this host.
#pragma once

#include <string>

const int kPendingSlots = 64;

// Records path (copied; at most 4095 bytes) as being written; returns its
// slot, or -1 when it cannot be recorded.
int RegisterPendingTemporary(const char* path);

// Forgets the slot's path (no-op for -1).
void ForgetPendingTemporary(int slot);

// Unlinks every recorded temporary. Async-signal-safe: for a signal handler.
void RemovePendingTemporaries();

// Removes from folder the temporaries of final names matching pattern (shell
// wildcards, as fnmatch) whose writer's process no longer exists (kill(pid,
// 0) fails with ESRCH): never one of a live process, this one's included,
// nor an entry that is not a regular file; a folder that is a symbolic link
// is left alone. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const std::string& pattern);
