// Glob patterns and folders expanded to sorted file lists.
#include "file_patterns.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>

#include "format_status.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends the files that pattern matches; the first match that is not a
// regular file (a folder, a link to nothing, a pipe) goes to odd.
void Glob(const std::string& pattern, std::vector<std::string>* files, std::string* odd) {
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (size_t k = 0; k < found.gl_pathc; ++k) {
      if (IsRegularFile(found.gl_pathv[k]))
        files->push_back(found.gl_pathv[k]);
      else if (odd->empty())
        *odd = found.gl_pathv[k];
    }
  globfree(&found);
}

}  // namespace

Status ExpandFilePattern(const std::string& pattern, const char* what,
                         std::vector<std::string>* files) {
  files->clear();
  std::string odd;
  if (IsFolder(pattern)) {
    const std::string folder = pattern.back() == '/' ? pattern : pattern + "/";
    Glob(folder + "*.tif", files, &odd);
    Glob(folder + "*.tiff", files, &odd);
  } else {
    Glob(pattern, files, &odd);
  }
  // A frame's name on something that is not a file is a frame that cannot be
  // read, not one to pass over (the stack would lose a projection).
  if (!odd.empty())
    return FailErr(Failure::kBadInput, kFormatCannotOpen, "%s file %s is not a regular file\n",
                   what, odd.c_str());
  std::sort(files->begin(), files->end());
  if (files->empty())
    return FailErr(Failure::kBadInput, kFormatCannotOpen, "no %s files match %s\n", what,
                   pattern.c_str());
  return Status();
}
