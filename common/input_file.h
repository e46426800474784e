// Opening an input file without ever blocking on it: only a regular file is
// opened. A named pipe, a device, a socket or a folder under an input's name
// is refused at once, as if the file could not be opened, instead of waiting
// for a writer that may never come.
#pragma once

#include <cstdio>
#include <string>

// Opens path for reading. Returns a descriptor in blocking mode, or -1 with
// errno set (EINVAL when path is there but is not a regular file). The check
// is made on the opened file itself, so no other kind of file can be swapped
// in between the check and the reads.
int OpenInputFile(const std::string& path);

// The same as a buffered stream for reading; null with errno set.
FILE* OpenInputStream(const std::string& path);
