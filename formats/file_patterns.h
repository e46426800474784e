// The files a pattern names, for sources made of many files: a glob pattern
// ("proj/*.tif", "scan_[0-9]*.tiff") or a folder (every .tif and .tiff file
// in it), sorted by name.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// The regular files pattern names, sorted by name (byte order). Fails with
// kFormatCannotOpen, naming `what` ("projections") and the pattern, when none
// matches or the folder cannot be read, and naming the match when one is not
// a regular file (a folder, a link to nothing, a pipe).
Status ExpandFilePattern(const std::string& pattern, const char* what,
                         std::vector<std::string>* files);
